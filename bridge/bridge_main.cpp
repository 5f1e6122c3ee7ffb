/*
 * Switches the console to UTF-8 and reads the arguments. It runs file mode for --file-mode and
 * otherwise the interactive simple test mode.
 */
#include <string>
#include <vector>

#include "bridge_entry.h"
#include "console.h"

int main(int argc, char** argv) {
    bridge::useUtf8Console();
    const bridge::CommandLine commandLine = bridge::parseCommandLine(bridge::programArguments(argc, argv));
    const simlink::SimConnectApi& api = simlink::systemSimConnectApi();
    if (!commandLine.fileMode) {
        return bridge::runSimpleTestMode(api, std::cout, bridge::readConsoleKey);
    }
    return bridge::runFileMode(api, commandLine.dataFolder, bridge::installInterruptHandler);
}
