// Plays Microsoft Edge for the study application's window test under Wine:
// writes its command line (UTF-8) to edge_command_line.txt beside itself,
// then stays open, as a window would, until a file named close_window
// appears there (or two minutes pass).

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace {

std::wstring own_folder() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace

int main() {
    const std::wstring folder = own_folder();
    const wchar_t* command_line = GetCommandLineW();
    const int size = WideCharToMultiByte(CP_UTF8, 0, command_line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, command_line, -1, text.data(), size, nullptr, nullptr);

    HANDLE out = CreateFileW((folder + L"edge_command_line.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 2;
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(out);

    const std::wstring close_file = folder + L"close_window";
    for (int i = 0; i < 1200; ++i) {
        if (GetFileAttributesW(close_file.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(100);
    }
    return 3;
}
