#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "console.h"

namespace bridge {

namespace {

int readByte() {
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? byte : kEndOfInput;
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// Linux terminals take UTF-8 as it is.
void useUtf8Console() {}

int readConsoleKey() {
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
        return readByte();  // not a terminal (pipe or file): take the next byte as the key
    }
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    int key = readByte();
    if (key == kEscapeKey) {
        // Arrow and function keys arrive as ESC followed at once by more bytes;
        // swallow them so that only a lone ESC counts as ESC.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        bool sequence = false;
        while (readByte() != kEndOfInput) {
            sequence = true;
        }
        if (sequence) {
            key = 0;
        }
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return key;
}

void onInterrupt(int) {
    // Only async-signal-safe calls here: every earlier line was flushed when
    // it was printed, so nothing is lost by skipping the stream buffers.
    static constexpr char kMessage[] = "\nShutting down...\n";
    [[maybe_unused]] auto written = ::write(STDOUT_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(0);
}

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace bridge
