#include "stop_signal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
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
        try {  // the thread's boundary: a failed stop must not abort the process
            stop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velkor-study-cloud: stopping failed: %s\n", e.what());
            std::_Exit(1);
        } catch (...) {
            std::_Exit(1);
        }
    }).detach();
}

}  // namespace velkor::cloud
