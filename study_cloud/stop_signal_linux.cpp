#include "stop_signal.h"

#include <csignal>
#include <thread>

#include <pthread.h>

namespace velkor::cloud {

void stop_on_signal(std::function<void()> stop) {
    // Blocked here, the signals are inherited as blocked by every later
    // thread, so only the waiting thread below ever receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, stop = std::move(stop)] {
        int received = 0;
        sigwait(&signals, &received);
        stop();
    }).detach();
}

}  // namespace velkor::cloud
