/*
 * Finds the first "--file-mode", takes the next argument as the folder if there is one, and stops.
 * Without the flag, the bridge stays in simple test mode.
 */
#include "bridge_entry.h"

namespace bridge {

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--file-mode") {
            result.fileMode = true;
            if (i + 1 < arguments.size()) {
                result.dataFolder = arguments[i + 1];
            }
            break;
        }
    }
    return result;
}

}  // namespace bridge
