#include <string>
#include <vector>

#include "bridge_entry.h"
#include "console.h"

int main(int argc, char** argv) {
    const bridge::CommandLine commandLine = bridge::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const simlink::SimConnectApi& api = simlink::systemSimConnectApi();
    if (!commandLine.fileMode) {
        return bridge::runSimpleTestMode(api, std::cout, bridge::readConsoleKey);
    }
    return bridge::runFileMode(api, commandLine.dataFolder, bridge::installInterruptHandler);
}
