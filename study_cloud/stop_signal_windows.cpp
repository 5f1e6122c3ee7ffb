#include "stop_signal.h"

#include <utility>

#include <windows.h>

namespace velkor::cloud {

namespace {
std::function<void()>* stop_action = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        if (stop_action) (*stop_action)();
        return TRUE;
    }
    return FALSE;
}
}  // namespace

void stop_on_signal(std::function<void()> stop) {
    // Console handlers run on a thread of their own, as the interface promises.
    static std::function<void()> action;
    action = std::move(stop);
    stop_action = &action;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace velkor::cloud
