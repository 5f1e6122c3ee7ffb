#pragma once
// Files under /static/, served from the static folder of the application.

#include <filesystem>
#include <string>

#include "study_server/http/http_reply.h"

namespace velkor {

// Content type by extension (compared in lower case); anything unknown is
// "application/octet-stream".
std::string content_type_for(const std::filesystem::path& file);

// `request_path` is the raw request target beginning with "/static/". The
// rest is taken literally (no percent-decoding, the query string kept) and
// must resolve inside `static_dir`; anything else does not exist.
HttpReply serve_static_file(const std::filesystem::path& static_dir, const std::string& request_path);

}  // namespace velkor
