// The study window on Windows: Microsoft Edge in app mode (a window with the
// page and no browser controls). The embedded web-view SDK is not available
// to this build, and Edge ships with every supported Windows.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "study_server/app/path_text.h"
#include "study_server/platform/app_window.h"
#include "study_server/platform/windows_text.h"

namespace velkor {

namespace {

std::filesystem::path edge_from_registry(HKEY root) {
    wchar_t buffer[MAX_PATH * 2];
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr,
                     RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    return std::filesystem::path(buffer);
}

std::filesystem::path find_edge() {
    std::vector<std::filesystem::path> candidates{edge_from_registry(HKEY_LOCAL_MACHINE),
                                                  edge_from_registry(HKEY_CURRENT_USER)};
    for (const wchar_t* variable : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
        if (const wchar_t* folder = _wgetenv(variable); folder && *folder)
            candidates.push_back(std::filesystem::path(folder) / L"Microsoft" / L"Edge" / L"Application" /
                                 L"msedge.exe");
    }
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (!candidate.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

using platform::widen;

std::wstring in_quotes(const std::wstring& text) { return L"\"" + text + L"\""; }

}  // namespace

bool window_available(std::string& reason) {
    if (find_edge().empty()) {
        reason = "Microsoft Edge was not found";
        return false;
    }
    return true;
}

void run_app_window(const WindowOptions& options, const std::string& url, const std::string& html) {
    const std::filesystem::path edge = find_edge();
    if (edge.empty()) throw std::runtime_error("Microsoft Edge was not found");
    std::error_code ec;
    std::filesystem::create_directories(options.profile_dir, ec);
    if (ec) throw std::runtime_error("cannot create the window's profile folder " + utf8(options.profile_dir));

    std::wstring address = widen(url);
    if (address.empty()) {
        const auto page = options.profile_dir / L"window_page.html";
        std::ofstream(page, std::ios::binary) << html;
        address = L"file:///" + page.generic_wstring();
    }
    // A profile folder of our own makes this a separate Edge process even when
    // the participant has Edge open, so waiting for it means waiting for the
    // window.
    std::wstring command = in_quotes(edge.wstring()) + L" --app=" + in_quotes(address) +
                           L" --window-size=" + std::to_wstring(options.width) + L"," +
                           std::to_wstring(options.height) + L" --user-data-dir=" +
                           in_quotes(options.profile_dir.wstring()) + L" --no-first-run --no-default-browser-check";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(edge.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw std::runtime_error("cannot start Microsoft Edge (error " + std::to_string(GetLastError()) + ")");
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
}

}  // namespace velkor
