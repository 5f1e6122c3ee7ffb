#pragma once
// One HTTP(S) POST to the cloud service. The client above decides what a
// reply means; this layer only carries bytes: cpp-httplib with OpenSSL on
// Linux (cloud_transport_httplib.cpp), WinHTTP on Windows
// (cloud_transport_winhttp.cpp), so Windows uses the system's certificate
// store and proxy settings.

#include <chrono>
#include <string>

namespace velkor {

struct CloudTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds read{10'000};
};

struct PostRequest {
    std::string scheme_host_port;  // "https://host[:port]"
    std::string path;              // with the base address's path prefix
    std::string api_key;
    std::string body;              // JSON text
    CloudTimeouts timeouts;
    std::string ca_cert_file;      // trust only these authorities when set (Linux)
};

struct PostResult {
    bool answered = false;  // a complete HTTP reply came back
    int status = 0;
    std::string body;
    std::string error;  // when not answered: what failed, worded for the log
};

PostResult post_json(const PostRequest& request);

// Error texts shared by both transports, so the log reads the same on both.
inline std::string unreachable_text(const std::string& what, const std::string& scheme_host_port) {
    return what + ": cannot reach " + scheme_host_port + " - check the network connection and DO_API_URL";
}
inline std::string incomplete_reply_text(const std::string& what, const std::string& scheme_host_port) {
    return what + ": no complete reply from " + scheme_host_port + " in time";
}

}  // namespace velkor
