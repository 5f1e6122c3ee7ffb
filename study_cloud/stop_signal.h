#pragma once
// Ends the service cleanly on Ctrl+C or a termination request.

#include <functional>

namespace velkor::cloud {

// Call before any other thread starts: from then on the interrupt and
// termination signals run `stop` once, on a thread of their own.
void stop_on_signal(std::function<void()> stop);

}  // namespace velkor::cloud
