// The local server's request handling: the intake's reading of raw request
// bytes, and every endpoint behind a target and a body (the real endpoints,
// with the cloud unreachable). A malformed request must get a 4xx, never a
// 5xx; anything else the sanitizers catch.
//
// Input: the raw bytes are first examined as a request as it arrives; then
// the first line is the target, a leading "P" makes it a POST, and the rest
// is the body.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/request_intake.h"
#include "fuzz_support.h"
#include "study_server/app/app_log.h"
#include "study_server/http/request_handler.h"
#include "study_server/study/study_endpoints.h"

namespace {

using namespace velkor;

struct Harness {
    Harness() {
        const auto folder = fuzz::temp_folder("local");
        paths = AppPaths::for_app_dir(folder);
        std::filesystem::create_directories(paths.temp_dir);
        std::filesystem::create_directories(paths.static_dir);
        open_app_log(paths.log_file);
        Settings settings;
        settings.do_api_url = "http://127.0.0.1:9";  // refused at once
        settings.do_api_key = std::string(64, 'k');
        settings.admin_password = "fuzz-password";
        EndpointOptions options;
        options.cloud_timeouts = {std::chrono::milliseconds(100), std::chrono::milliseconds(100)};
        options.fingerprint = [] { return std::string("0123456789abcdef"); };
        options.build_document = [](auto&&...) { return std::string("<html></html>"); };
        options.wrong_password_pause = std::chrono::milliseconds(0);
        endpoints = std::make_unique<StudyEndpoints>(paths, settings, options);
        handler = std::make_unique<VelkorRequestHandler>(*endpoints, paths.static_dir);
    }
    AppPaths paths;
    std::unique_ptr<StudyEndpoints> endpoints;
    std::unique_ptr<VelkorRequestHandler> handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    net::IntakeLimits limits;
    limits.max_header_bytes = 512;
    limits.max_body_bytes = 1024;
    const net::RequestProgress progress = net::examine_request(input, limits);
    if (progress.headers_done) {
        const std::string_view head = input.substr(0, progress.header_bytes);
        (void)net::request_target(head);
        (void)net::header_value(head, "Content-Length");
    }

    const size_t line_end = input.find('\n');
    std::string target(input.substr(0, line_end));
    const std::string body(line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1));
    const bool post = !target.empty() && target.front() == 'P';
    if (post) target.erase(0, 1);
    const HttpReply reply = post ? harness.handler->do_POST(target, body) : harness.handler->do_GET(target);
    if (reply.status >= 500) {
        std::fprintf(stderr, "%s %s answered %d: %s\n", post ? "POST" : "GET", target.c_str(), reply.status,
                     reply.body.c_str());
        std::abort();
    }
    return 0;
}
