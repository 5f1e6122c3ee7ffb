#pragma once
// The study's cloud REST service: seven POST calls under /api/ (each needs
// the API key in "X-API-Key") and the two briefing videos under
// /static/videos/, served with range requests so a video player can seek.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cloud_store.h"

namespace httplib {
class Server;
}

namespace velkor::cloud {

struct CloudServiceOptions {
    std::string api_key;
    std::filesystem::path media_dir;                 // holds vid01.mov and vid02.mov
    std::function<void(const std::string&)> log;     // one line per call; stdout when empty
    // Adds further routes (the researcher's console) before serving starts.
    std::function<void(httplib::Server&)> add_routes = {};
};

class CloudService {
public:
    CloudService(CloudStore& store, CloudServiceOptions options);
    ~CloudService();
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    // Binds host:port (port 0 picks a free one) and returns the bound port.
    // Throws std::runtime_error when the address cannot be bound.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when serving failed.
    bool run();
    // Safe from any thread, also before run().
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::cloud
