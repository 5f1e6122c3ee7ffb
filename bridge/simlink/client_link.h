#pragma once
// Internal: the part of SimConnectClient that the detached aircraft-state
// threads share. Each such thread holds the Link, so the Link outlives the
// client when a thread is still waiting; the client's destructor marks it
// closing under the mutex before it closes the connection, and a thread sends
// its request only while holding the mutex and seeing the link connected.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "simconnect_api.h"
#include "simconnect_client.h"

namespace simlink {

struct SimConnectClient::Link {
    Link(const SimConnectApi& api, std::ostream& out, std::ostream& err) : api_(api), out_(out), err_(err) {}

    // One whole line per call, written at once and flushed, so lines from the
    // client's threads (and the owner's own output) never interleave.
    void print(std::ostream& stream, const std::string& line) {
        std::lock_guard lock(consoleMutex_);
        stream << (line + '\n') << std::flush;
    }

    const SimConnectApi& api_;
    std::ostream& out_;
    std::ostream& err_;
    std::mutex consoleMutex_;

    std::mutex mutex_;  // orders delayed requests against the close
    std::condition_variable wake_;
    bool closing_ = false;                // guarded by mutex_
    SimHandle handle_ = nullptr;          // set by connect, cleared by destruction
    std::atomic<bool> connected_{false};  // read from any thread
};

}  // namespace simlink
