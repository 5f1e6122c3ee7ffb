#include <conio.h>
#include <windows.h>

#include <csignal>

#include "platform.h"

namespace bridge {

int readConsoleKey() { return ::_getch(); }

void onInterrupt(int) {
    // Runs on a thread of its own; it touches no bridge state.
    static constexpr char kMessage[] = "\r\nShutting down...\r\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), kMessage, sizeof kMessage - 1, &written, nullptr);
    ::ExitProcess(0);
}

void installInterruptHandler() { std::signal(SIGINT, onInterrupt); }

}  // namespace bridge
