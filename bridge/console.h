#pragma once
// The console and command-line services the bridge needs, one
// implementation file per platform (console_<name>.cpp).

#include <string>
#include <vector>

namespace bridge {

// The program's arguments (without its name) as UTF-8. On Windows they come
// from the wide command line: argv there is in the ANSI code page and loses
// a folder such as "Łukasz".
std::vector<std::string> programArguments(int argc, char** argv);

// Makes the console show the bridge's UTF-8 output as UTF-8 (on Windows the
// console's code page is the OEM one, which turns "°" into "┬░").
void useUtf8Console();

// Reads one key from the console without echo and without waiting for
// ENTER. Returns the key code, or kEndOfInput when the input has ended.
inline constexpr int kEndOfInput = -1;
inline constexpr int kEscapeKey = 27;
int readConsoleKey();

// Interrupt (Ctrl+C) handling: onInterrupt prints a line break and
// "Shutting down..." and ends the process at once with exit code 0.
void onInterrupt(int signal);
void installInterruptHandler();

}  // namespace bridge
