// The bridge's readers of outside input: the command file the study
// application writes, and the simulator's messages (flight data, system
// state, exceptions) as the simulator link receives them.
//
// Input: two bytes give the command file's length, those bytes are the
// command file, and the rest is one message from the simulator.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "fake_simconnect.h"
#include "file_bridge.h"
#include "fuzz_support.h"

namespace {

struct Harness {
    Harness() {
        bridge::BridgeEnvironment env;
        env.out = &out;
        env.err = &err;
        env.monotonicNow = [] { return std::int64_t{5'000'000'000}; };
        env.wallNow = [] { return std::time_t{1740906303}; };
        file_bridge = std::make_unique<bridge::FileBridge>(fake.api(), env);
        file_bridge->setupDataDirectory(velkor::fuzz::temp_folder("bridge").string());
        file_bridge->installCallbacks();
        file_bridge->client().connect(bridge::kClientName);
    }
    simlink::testing::FakeSimConnect fake;
    std::ostringstream out;
    std::ostringstream err;
    std::unique_ptr<bridge::FileBridge> file_bridge;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    if (size < 2) return 0;
    const std::size_t command_length = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    std::ofstream(harness.file_bridge->commandFilePath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(command_length));
    harness.file_bridge->checkCommands();

    std::vector<unsigned char> message(data + 2 + command_length, data + size);
    if (!message.empty()) {
        harness.fake.queueMessage(std::move(message));
        harness.file_bridge->client().processMessages();
    }
    harness.out.str({});
    harness.err.str({});
    harness.fake.clearCalls();
    return 0;
}
