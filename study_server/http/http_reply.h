#pragma once
// One reply of the local HTTP server, built whole in memory before anything
// is sent, so a failure half-way never leaves a client with a half reply.

#include <string>
#include <utility>
#include <vector>

namespace velkor {

struct HttpReply {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type/Length
};

// The server's standard error reply: the status with its reason and a short
// HTML page stating both (and `detail`, when given).
HttpReply standard_error_reply(int status, const std::string& detail = {});

// {"status":"error","error":<what>} with the given status.
HttpReply json_error_reply(int status, const std::string& what);

}  // namespace velkor
