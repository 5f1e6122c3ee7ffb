#pragma once
// The few operating-system services the bridge needs, one implementation
// file per platform (platform_<name>.cpp, console_<name>.cpp).

#include <string>

namespace bridge {

// Creates one folder level (the parent must exist). False when it could not
// be created, which includes the normal case of an existing folder.
bool makeDirectory(const std::string& path);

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
