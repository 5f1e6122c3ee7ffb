#pragma once
// A scriptable stand-in for the SimConnect function table, for tests: it
// records every call with its arguments, returns the results a test chooses
// and hands out queued messages from SimConnect_GetNextDispatch. One fake is
// active at a time (the table's functions are plain function pointers);
// calls from any thread are safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "simconnect_api.h"

namespace simlink::testing {

struct FakeCall {
    std::string function;           // e.g. "SimConnect_Open"
    std::vector<std::string> args;  // every argument but the handle, as text
                                    // (null pointers as "null")
    std::vector<unsigned char> data;  // SetDataOnSimObject: the bytes sent
};

class FakeSimConnect {
public:
    FakeSimConnect();  // becomes the active fake
    ~FakeSimConnect();
    FakeSimConnect(const FakeSimConnect&) = delete;
    FakeSimConnect& operator=(const FakeSimConnect&) = delete;

    const SimConnectApi& api() const;
    // The handle SimConnect_Open hands out.
    SimHandle handle() const;

    // Result of every later call of `function` (default kSimOk).
    void setResult(const std::string& function, SimResult result);
    // Results of the next calls of `function`, in order, before the default.
    void queueResults(const std::string& function, const std::vector<SimResult>& results);

    // Messages handed out, one per SimConnect_GetNextDispatch, in order; when
    // none is left the call fails.
    void queueMessage(std::vector<unsigned char> message);

    std::vector<FakeCall> calls() const;
    std::vector<FakeCall> calls(const std::string& function) const;
    void clearCalls();
    // Waits until `function` has been called `count` times in all.
    bool waitForCalls(const std::string& function, std::size_t count, std::chrono::milliseconds timeout) const;

    // Message builders with the library's layouts.
    static std::vector<unsigned char> exceptionMessage(std::uint32_t code);
    static std::vector<unsigned char> eventMessage(std::uint32_t eventId, std::uint32_t data = 0);
    static std::vector<unsigned char> simObjectDataMessage(std::uint32_t requestId, const std::vector<double>& values);
    static std::vector<unsigned char> systemStateMessage(std::uint32_t requestId, std::uint32_t integer,
                                                         float floatValue, const std::string& path);
    static std::vector<unsigned char> headerOnlyMessage(std::uint32_t kind);

    // Used by the table's functions.
    SimResult record(FakeCall call);
    SimResult nextDispatch(RecvHeader** message, std::uint32_t* size);

private:
    SimResult resultFor(const std::string& function);

    mutable std::mutex mutex_;
    mutable std::condition_variable called_;
    std::vector<FakeCall> calls_;
    std::map<std::string, SimResult> results_;
    std::map<std::string, std::deque<SimResult>> queuedResults_;
    std::deque<std::vector<unsigned char>> messages_;
    std::vector<unsigned char> current_;  // valid until the next dispatch call
};

}  // namespace simlink::testing
