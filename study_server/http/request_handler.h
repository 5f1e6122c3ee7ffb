#pragma once
// Request dispatch of the local HTTP server: which request target reaches
// which endpoint, how POST bodies become JSON, and how an endpoint's error
// becomes a reply. Independent of the HTTP library so the tables can be
// exercised directly; http_server.cpp feeds it.

#include <filesystem>
#include <string>

#include "study_server/http/http_reply.h"
#include "study_server/http/study_api.h"

namespace velkor {

class VelkorRequestHandler {
public:
    VelkorRequestHandler(StudyApi& api, std::filesystem::path static_dir);

    // `target` is the raw request target, query string included; paths are
    // compared on it exactly. Never throws: every error becomes a reply.
    HttpReply do_GET(const std::string& target);
    HttpReply do_POST(const std::string& target, const std::string& body);

    // 200, "application/json", the value's JSON text in UTF-8.
    static HttpReply send_json_response(const ordered_json& value);

private:
    HttpReply handle_api_request(const std::string& target);
    HttpReply handle_api_post(const std::string& target, const std::string& body);
    template <class Dispatch>
    HttpReply guarded(const char* method, const std::string& target, Dispatch&& dispatch);

    StudyApi& api_;
    std::filesystem::path static_dir_;
};

// Same-origin guard: the API is only for the application's own pages. Returns
// why a request is refused, or an empty text. `host` is the Host header; an
// `origin` is checked on POST requests that carry one.
std::string refuse_foreign_request(const std::string& method, const std::string& host, bool has_origin,
                                   const std::string& origin, int port);

}  // namespace velkor
