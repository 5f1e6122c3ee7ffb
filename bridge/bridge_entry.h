#pragma once
// The bridge program's entry: its command line and its two modes.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "file_bridge.h"
#include "simconnect_api.h"

namespace bridge {

struct CommandLine {
    bool fileMode = false;
    std::string dataFolder;  // empty: the legacy folder under APPDATA
};

// `arguments` excludes the program name. The first argument that is exactly
// "--file-mode" selects file mode and the next one, if any, is the folder;
// everything else is ignored.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// File mode: sets the bridge up and runs it. 0 when the connection failed
// (or run() ended), 1 when an exception escaped, after "[CUSTOM ERROR] "
// and its text on standard error.
int runFileMode(const simlink::SimConnectApi& api, const std::string& dataFolder,
                const std::function<void()>& installInterrupt, BridgeEnvironment environment = {});

// Simple test mode: one connection attempt with a retry dialogue on the
// console. Always 0.
int runSimpleTestMode(const simlink::SimConnectApi& api, std::ostream& out, const std::function<int()>& readKey);

}  // namespace bridge
