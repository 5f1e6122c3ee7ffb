/*
 * Serves files below the /static/ prefix. serve_static_file strips the prefix, and resolve_inside
 * canonicalises the rest against the static folder and rejects anything outside it.
 * read_whole_file loads the file into memory, and content_type_for picks the reply type from the
 * extension. A missing target, a folder and a target outside the static folder all get the same
 * 404; a read failure is logged and becomes a 500.
 */
#include "study_server/http/static_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <system_error>

#include "study_server/app/app_log.h"
#include "study_server/app/path_text.h"

namespace velkor {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "/static/";

// Compares paths element by element, so "/srv/static" contains "/srv/static/a.png" but not
// "/srv/staticx/a.png", which a plain text-prefix test would accept.
bool lies_inside(const fs::path& folder, const fs::path& target) {
    auto [folder_end, target_at] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
    return folder_end == folder.end();
}

// The target once symbolic links and ".." are resolved, or empty when it lies
// outside the static folder.
fs::path resolve_inside(const fs::path& static_dir, const std::string& relative) {
    std::error_code error;
    // The root is resolved too, so both paths are compared in the same canonical form; a root that
    // cannot be resolved serves nothing.
    const fs::path root = fs::weakly_canonical(static_dir, error);
    if (error) return {};
    // weakly_canonical follows links and removes "..", so "../secret.txt" resolves above the root
    // and fails the lies_inside test.
    const fs::path target = fs::weakly_canonical(root / fs::path(relative), error);
    if (error || !lies_inside(root, target)) return {};
    return target;
}

std::string read_whole_file(const fs::path& file) {
    if (fs::is_directory(file))
        throw std::system_error(std::make_error_code(std::errc::is_a_directory), utf8(file));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::system_category(), "cannot open " + utf8(file));
    std::string content;
    // The size comes from seeking to the end; the whole file is then read in one call, and a short
    // read counts as a failure.
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0) throw std::system_error(errno, std::system_category(), "cannot read " + utf8(file));
    content.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.gcount() != static_cast<std::streamsize>(content.size()))
        throw std::system_error(errno, std::system_category(), "cannot read " + utf8(file));
    return content;
}

}  // namespace

std::string content_type_for(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
        {".mp4", "video/mp4"},
        {".mov", "video/quicktime"},
        {".webm", "video/webm"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        // Browsers ignore a stylesheet sent with any other type.
        {".css", "text/css"},
    }};
    // Only the last extension counts and is lower-cased first, so "PHOTO.JPG" gets image/jpeg and
    // "a.tar.gz" is looked up as ".gz".
    std::string extension = utf8(file.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kTypes)
        if (extension == known) return std::string(type);
    return "application/octet-stream";
}

HttpReply serve_static_file(const fs::path& static_dir, const std::string& request_path) {
    // Drops the eight characters of "/static/", so "/static/img/a.png" gives "img/a.png"; min
    // keeps a shorter target from making substr throw.
    const std::string relative = request_path.substr(std::min(request_path.size(), kPrefix.size()));
    // Used only for the log line, so the log shows the requested location even when resolving
    // failed.
    const fs::path joined = static_dir / fs::path(relative);
    const fs::path target = resolve_inside(static_dir, relative);
    std::error_code error;
    // A folder is no file either; replies never name folders of this computer.
    if (target.empty() || !fs::exists(target, error) || fs::is_directory(target, error)) {
        log_message("[STATIC] File not found: " + utf8(joined));
        // The reply names the request target, not the folder on disk.
        return standard_error_reply(404, "File not found: " + request_path);
    }
    const std::string content_type = content_type_for(target);
    try {
        HttpReply reply;
        reply.body = read_whole_file(target);
        reply.content_type = content_type;
        reply.headers.emplace_back("Accept-Ranges", "bytes");
        log_message("[STATIC] Served: " + utf8(target.filename()) + " (" + content_type + ")");
        return reply;
    } catch (const std::exception& failure) {
        log_message(std::string("[STATIC ERROR] ") + failure.what());
        // The reply carries no file path; the details go only to the log.
        return standard_error_reply(500, "the file could not be read; see the log");
    }
}

}  // namespace velkor
