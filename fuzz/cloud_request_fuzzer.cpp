// The cloud service's handling of request bodies: every call, with the key,
// through a real server on a loopback port. A malformed body must get a
// 4xx, never a 5xx.
//
// Input: the first byte picks the call, the rest is the body.

#include <cstdint>
#include <cstdio>
#include <thread>

#include <httplib.h>

#include "cloud_service.h"
#include "cloud_store.h"
#include "fuzz_support.h"

namespace {

using namespace velkor::cloud;

const char* const kPaths[] = {"/api/check-participation",      "/api/create-participant",
                              "/api/give-consent",             "/api/update-progress",
                              "/api/update-participant-info",  "/api/complete-study-submission",
                              "/api/save-flight-recording"};
const std::string kKey(64, 'k');

struct Harness {
    Harness() : store(velkor::fuzz::temp_folder("cloud")), service(store, {kKey, {}, [](const std::string&) {}}) {
        port = service.bind("127.0.0.1", 0);
        thread = std::thread([this] { service.run(); });
    }
    CloudStore store;
    CloudService service;
    int port = 0;
    std::thread thread;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness* harness = new Harness;  // serves until the process ends
    if (size == 0) return 0;
    const char* path = kPaths[data[0] % (sizeof kPaths / sizeof kPaths[0])];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    httplib::Client client("127.0.0.1", harness->port);
    client.set_read_timeout(10, 0);
    auto res = client.Post(path, {{"X-API-Key", kKey}}, body, "application/json");
    if (!res) {
        std::fprintf(stderr, "no reply from %s: %s\n", path, httplib::to_string(res.error()).c_str());
        std::abort();
    }
    if (res->status >= 500) {
        std::fprintf(stderr, "%s answered %d: %s\n", path, res->status, res->body.c_str());
        std::abort();
    }
    return 0;
}
