// Windows implementation of platform.h (built only on Windows).

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "study_server/app/path_text.h"
#include "study_server/platform/platform.h"
#include "study_server/platform/windows_text.h"

namespace velkor::platform {
namespace {

// Must be called right after the failing call, because GetLastError is read here.
std::system_error last_error(const std::string& what) {
    return std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// Owns one handle and closes it on destruction. Both null and INVALID_HANDLE_VALUE count as no
// handle, because OpenProcess reports failure with null and CreateToolhelp32Snapshot with
// INVALID_HANDLE_VALUE.
struct Handle {
    HANDLE value = nullptr;
    explicit Handle(HANDLE h) : value(h) {}
    ~Handle() {
        if (value && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return value && value != INVALID_HANDLE_VALUE; }
};

// Quotes one argument the way the C runtime splits a command line.
std::wstring quote_argument(const std::wstring& argument) {
    // An argument with no space, tab or quote passes unchanged, and an empty one becomes a pair of
    // quotes.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote itself is escaped, so a"b becomes
        // "a\"b".
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::atomic<bool> interrupted{false};

BOOL WINAPI on_console_event(DWORD) {
    interrupted = true;
    // Returning TRUE marks the event as handled, so the default handler that ends the process does
    // not run.
    return TRUE;
}

}  // namespace

std::string executable_suffix() { return ".exe"; }

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw last_error("cannot find the path of the running program");
        // A length equal to the buffer size means the path was cut off, so the buffer doubles
        // (260, then 520, and so on) and the call repeats.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int current_process_id() { return static_cast<int>(::GetCurrentProcessId()); }

std::vector<int> find_processes_by_executable_name(const std::string& file_name) {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) throw last_error("cannot read the process list");
    const std::wstring wanted = widen(file_name);
    std::vector<int> ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.value, &entry); more; more = ::Process32NextW(snapshot.value, &entry)) {
        // The comparison is ordinal and ignores case, so a name that differs only in letter case
        // also matches.
        if (::CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL)
            ids.push_back(static_cast<int>(entry.th32ProcessID));
    }
    return ids;
}

bool kill_process(int pid, const std::string& file_name) {
    Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(pid)));
    if (!process.valid()) return false;
    // The handle pins the process: check that the id still names our program.
    wchar_t image[MAX_PATH * 4];
    DWORD length = sizeof image / sizeof image[0];
    // length goes in as the buffer size in characters and comes back as the length of the path
    // written.
    if (!::QueryFullProcessImageNameW(process.value, 0, image, &length)) return false;
    if (std::filesystem::path(std::wstring(image, length)).filename() != std::filesystem::path(widen(file_name)))
        return false;
    if (!::TerminateProcess(process.value, 1)) return false;
    // Termination is asynchronous; wait so that the study port is free again.
    ::WaitForSingleObject(process.value, 2000);
    return true;
}

DetachedProcess::DetachedProcess(DetachedProcess&& other) noexcept : native_(other.native_) { other.native_ = -1; }

DetachedProcess& DetachedProcess::operator=(DetachedProcess&& other) noexcept {
    if (this != &other) {
        // The handle held before is closed first; the self check keeps a self-move from closing
        // the handle being kept.
        if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

// Closing our handle does not end the program.
DetachedProcess::~DetachedProcess() {
    if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

bool DetachedProcess::has_ended() {
    if (native_ == -1) return true;
    // Any result other than a timeout reads as ended, a failed wait included.
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(native_), 0) != WAIT_TIMEOUT;
}

DetachedProcess spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& output_file) {
    // The output handle is made inheritable so the child can use it as standard output and error,
    // and FILE_APPEND_DATA makes every write land at the end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle output(::CreateFileW(output_file.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output.valid()) throw last_error("cannot open " + utf8(output_file));

    // The program path goes first, as the child's argv[0], quoted like the other arguments.
    std::wstring command_line = quote_argument(program.wstring());
    for (const auto& argument : arguments) command_line += L" " + quote_argument(widen(argument));

    // Only the output handle is inherited, never our sockets or the log.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    // The first InitializeProcThreadAttributeList call only reported the size needed, and this
    // storage holds a list with room for one attribute.
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) throw last_error("cannot start " + utf8(program));
    HANDLE inherited[] = {output.value};
    ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = output.value;
    startup.StartupInfo.hStdError = output.value;
    startup.lpAttributeList = attributes;

    PROCESS_INFORMATION info{};
    // bInheritHandles is TRUE, but the handle list limits inheritance to the output handle.
    // CREATE_NO_WINDOW gives the child no console window, and hStdInput is null.
    const BOOL started = ::CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
                                          nullptr, nullptr, &startup.StartupInfo, &info);
    // The error is saved before cleanup so that DeleteProcThreadAttributeList cannot replace it.
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!started) throw std::system_error(static_cast<int>(error), std::system_category(), "cannot start " + utf8(program));
    ::CloseHandle(info.hThread);
    // The thread handle is closed because only the process handle is needed, and DetachedProcess
    // closes that one. Our output handle closes when output leaves scope, and the child keeps its
    // inherited copy.
    return DetachedProcess(reinterpret_cast<std::intptr_t>(info.hProcess));
}

std::string open_in_browser(const std::string& url) {
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32.
    if (result > 32) return {};
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

void show_error_message(const std::string& text) {
    ::MessageBoxW(nullptr, widen(text).c_str(), L"MSFS Velkor Research", MB_OK | MB_ICONERROR);
}

// Socket calls report their errors through WSAGetLastError, not GetLastError.
std::string last_socket_error_text() { return std::system_category().message(::WSAGetLastError()); }

void catch_interrupts() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

// Polls the flag once a second; on_console_event sets it from the thread the system runs console
// handlers on.
void wait_for_interrupt() {
    while (!interrupted) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace velkor::platform
