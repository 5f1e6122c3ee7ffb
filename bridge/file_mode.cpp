/*
 * Runs the file-mode bridge from construction to teardown: it returns 0 once run() returns, and
 * turns any exception into exit code 1, printed only after the bridge is destroyed.
 */
#include <exception>
#include <optional>

#include "bridge_entry.h"

namespace bridge {

int runFileMode(const simlink::SimConnectApi& api, const std::string& dataFolder,
                const std::function<void()>& installInterrupt, BridgeEnvironment environment) {
    // Bound before the environment is moved into the bridge, so the catch block can still print to
    // the same stream after the bridge is gone.
    std::ostream& err = *environment.err;
    std::optional<FileBridge> bridge;
    try {
        bridge.emplace(api, std::move(environment));
        bridge->setupDataDirectory(dataFolder);
        bridge->installCallbacks();
        if (installInterrupt) {
            installInterrupt();
        }
        bridge->run();
        bridge.reset();
        return 0;
    } catch (const std::exception& e) {
        bridge.reset();
        err << (std::string("[CUSTOM ERROR] ") + e.what() + '\n') << std::flush;
        return 1;
    }
}

}  // namespace bridge
