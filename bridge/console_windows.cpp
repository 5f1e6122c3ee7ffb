#include <conio.h>
#include <windows.h>

#include <csignal>

#include "console.h"

namespace bridge {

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
