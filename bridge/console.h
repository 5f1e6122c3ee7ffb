#pragma once
// The console services the bridge needs, one implementation file per
// platform (console_<name>.cpp).

namespace bridge {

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
