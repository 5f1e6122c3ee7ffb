/*
 * Carries the POST over WinHTTP on Windows, with the same result and error texts as the Linux
 * transport. The URL is split into host, port and path. A session, a connection and a request
 * handle are opened in that order, with the caller's time-outs and no keep-alive, and the body is
 * sent in one call. The status and the whole reply body are then read back. Every failed step
 * returns early with a log text built from the system's message for the last error code, and the
 * handle wrappers close whatever was opened.
 */
#include "study_server/cloud/cloud_transport.h"
#include "study_server/platform/windows_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winhttp.h>

#include <string>

namespace velkor {

namespace {

// Owns one WinHTTP handle and closes it when it leaves scope, and copying is deleted so a handle
// is never closed twice. Session, connection and request are declared in that order, so they close
// in reverse: the request first, the session last.
struct InternetHandle {
    HINTERNET value = nullptr;
    explicit InternetHandle(HINTERNET h) : value(h) {}
    ~InternetHandle() {
        if (value) WinHttpCloseHandle(value);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    explicit operator bool() const { return value != nullptr; }
};

using platform::widen;

// Looks the code up in winhttp.dll's message table as well as the system's, converts the text to
// UTF-8 and strips trailing line breaks and spaces. A code with no text gives just "error " and
// its number.
std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE |
                        FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        // The first call only measures the UTF-8 size. The second writes into the string sized to
        // it, and since length excludes any terminator, no null lands in the text.
        const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr, nullptr);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    }
    if (buffer) LocalFree(buffer);
    return text.empty() ? "error " + std::to_string(code) : text + " (error " + std::to_string(code) + ")";
}

// Failures before any byte of the request reached the service: worth the
// same advice as a refused connection on Linux.
bool connection_failure(DWORD code) {
    return code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
           code == ERROR_WINHTTP_TIMEOUT || code == ERROR_WINHTTP_CONNECTION_ERROR ||
           code == ERROR_WINHTTP_SECURE_FAILURE;
}

// WinHTTP's time-out calls take int milliseconds.
int milliseconds(std::chrono::milliseconds value) { return static_cast<int>(value.count()); }

}  // namespace

PostResult post_json(const PostRequest& request) {
    PostResult out;
    const std::wstring url = widen(request.scheme_host_port + request.path);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer makes WinHttpCrackUrl point into url instead of copying.
    // The host and path are therefore copied into their own strings right below, while url is
    // still alive.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.dwHostNameLength == 0) {
        out.error = "not a usable address: " + request.scheme_host_port;
        return out;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // The query part is appended back so the request keeps it, and an empty path becomes "/".
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    // nPort already holds the explicit port or the scheme's default, as WinHttpCrackUrl fills it
    // in.
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    // The system's proxy settings; older systems only know the default proxy.
    InternetHandle session(WinHttpOpen(L"MSFSVelkorResearch", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        session.value = WinHttpOpen(L"MSFSVelkorResearch", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        out.error = "cannot start WinHTTP: " + system_text(GetLastError());
        return out;
    }
    // Resolve and connect both take the connect time-out, and send and receive take the read one.
    // With the defaults that is 10,000 ms for each.
    WinHttpSetTimeouts(session.value, milliseconds(request.timeouts.connect), milliseconds(request.timeouts.connect),
                       milliseconds(request.timeouts.read), milliseconds(request.timeouts.read));

    InternetHandle connection(WinHttpConnect(session.value, host.c_str(), parts.nPort, 0));
    if (!connection) {
        out.error = unreachable_text(system_text(GetLastError()), request.scheme_host_port);
        return out;
    }
    InternetHandle call(WinHttpOpenRequest(connection.value, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!call) {
        out.error = unreachable_text(system_text(GetLastError()), request.scheme_host_port);
        return out;
    }
    // Set on the request too, with the wait for the reply's headers (90 s by
    // default): a service that takes the call and never answers must fail
    // within the read time-out like on Linux.
    WinHttpSetTimeouts(call.value, milliseconds(request.timeouts.connect), milliseconds(request.timeouts.connect),
                       milliseconds(request.timeouts.read), milliseconds(request.timeouts.read));
    DWORD reply_timeout = static_cast<DWORD>(request.timeouts.read.count());
    WinHttpSetOption(call.value, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &reply_timeout, sizeof reply_timeout);
    // One call per connection: a kept-alive connection would only hold a
    // server thread until it times out.
    DWORD no_keep_alive = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(call.value, WINHTTP_OPTION_DISABLE_FEATURE, &no_keep_alive, sizeof no_keep_alive);
    // Each header line ends in CRLF, and the length is passed in characters, as WinHTTP expects
    // for wide headers.
    const std::wstring headers = L"Content-Type: application/json\r\nX-API-Key: " + widen(request.api_key) + L"\r\n";
    const auto body_size = static_cast<DWORD>(request.body.size());
    // The whole body goes in the send call, so the total length equals the optional-data length
    // and no separate write follows. A failure of the send or of the wait for the reply's headers
    // lands in the same branch.
    if (!WinHttpSendRequest(call.value, headers.c_str(), static_cast<DWORD>(headers.size()),
                            const_cast<char*>(request.body.data()), body_size, body_size, 0) ||
        !WinHttpReceiveResponse(call.value, nullptr)) {
        // The code is read at once, because system_text makes further system calls that can
        // overwrite the last error.
        const DWORD code = GetLastError();
        out.error = connection_failure(code) ? unreachable_text(system_text(code), request.scheme_host_port)
                                             : incomplete_reply_text(system_text(code), request.scheme_host_port);
        return out;
    }

    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(call.value, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        out.error = incomplete_reply_text(system_text(GetLastError()), request.scheme_host_port);
        return out;
    }
    // Reads the body in chunks until WinHTTP reports no more data. Each chunk grows the string by
    // what is available and then shrinks it to what was actually read. Any failure leaves answered
    // false, and a failed read also clears the body.
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(call.value, &available)) {
            out.error = incomplete_reply_text(system_text(GetLastError()), request.scheme_host_port);
            return out;
        }
        if (available == 0) break;
        const size_t start = out.body.size();
        out.body.resize(start + available);
        DWORD read = 0;
        if (!WinHttpReadData(call.value, out.body.data() + start, available, &read)) {
            out.error = incomplete_reply_text(system_text(GetLastError()), request.scheme_host_port);
            out.body.clear();
            return out;
        }
        out.body.resize(start + read);
    }
    out.answered = true;
    out.status = static_cast<int>(status);
    return out;
}

}  // namespace velkor
