#include <conio.h>
#include <windows.h>

#include <shellapi.h>

#include <csignal>
#include <filesystem>

#include "console.h"
#include "path_text.h"

namespace bridge {

std::vector<std::string> programArguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(simlink::utf8(std::filesystem::path(wide[i])));
    }
    ::LocalFree(wide);
    return arguments;
}

void useUtf8Console() {
    ::SetConsoleOutputCP(CP_UTF8);
}

int readConsoleKey() {
    const int key = ::_getch();
    if (key == 0 || key == 0xE0) {
        ::_getch();  // arrow and function keys come as a prefix and a code
        return 0;
    }
    return key;
}

void onInterrupt(int) {
    // Runs on a thread of its own; it touches no bridge state.
    static constexpr char kMessage[] = "\r\nShutting down...\r\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), kMessage, sizeof kMessage - 1, &written, nullptr);
    ::ExitProcess(0);
}

void installInterruptHandler() { std::signal(SIGINT, onInterrupt); }

}  // namespace bridge
