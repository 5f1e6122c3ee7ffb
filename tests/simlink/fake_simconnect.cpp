/*
 * Implements the fake function table. Each function in kFakeApi turns its arguments into text and
 * forwards them, under a global lock, to whichever FakeSimConnect is active. That fake records the
 * call and answers with a queued, fixed or default result. The constructor sets the active pointer
 * and the destructor clears it, so a call made with no fake alive returns kSimFail. Locks are
 * always taken as activeMutex first and then the fake's mutex_. Message builders lay out the
 * library's structs as byte vectors, which nextDispatch hands out one at a time.
 */
#include "fake_simconnect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace simlink::testing {

namespace {

// Guards `active` and is held for a whole forwarded call, so the fake it points to stays alive
// until the call returns.
std::mutex activeMutex;
// The one fake that the plain function pointers can reach.
FakeSimConnect* active = nullptr;
// Only the address is used, as the handle value; its contents are never read.
int handleTarget = 0;

// Renders an argument for FakeCall::args. Null strings and pointers become "null" and any other
// pointer becomes "ptr", so tests compare only whether a pointer is null.
std::string text(const char* value) { return value == nullptr ? "null" : value; }
std::string text(std::uint32_t value) { return std::to_string(value); }
std::string text(std::int32_t value) { return std::to_string(value); }
std::string text(const void* value) { return value == nullptr ? "null" : "ptr"; }
// %g drops trailing zeros, so an epsilon of 0 is recorded as "0".
std::string text(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    return buffer;
}

// Returns kSimFail when no fake is active; otherwise the fake's record call chooses the result.
template <typename... Args>
SimResult forward(const char* function, std::vector<unsigned char> data, const Args&... args) {
    std::lock_guard lock(activeMutex);
    if (active == nullptr) return kSimFail;
    // Each argument goes through its matching text overload in parameter order, so args lists the
    // parameters minus the handle.
    return active->record(FakeCall{function, {text(args)...}, std::move(data)});
}

// The handle is set from the recorded result: success hands out the shared handle, any other
// result null.
SimResult fakeOpen(SimHandle* handle, const char* name, void* window, std::uint32_t userEvent, void* eventHandle,
                   std::uint32_t configIndex) {
    // Pointers are cast to const void* so they select the "null"/"ptr" overload instead of the
    // C-string one.
    const SimResult result = forward("SimConnect_Open", {}, name, static_cast<const void*>(window), userEvent,
                                     static_cast<const void*>(eventHandle), configIndex);
    *handle = result == kSimOk ? &handleTarget : nullptr;
    return result;
}

// The handle is dropped here as in every other function, so Close records no arguments.
SimResult fakeClose(SimHandle) { return forward("SimConnect_Close", {}); }

SimResult fakeAddToDataDefinition(SimHandle, std::uint32_t defineId, const char* datumName, const char* unitsName,
                                  std::uint32_t datumType, float epsilon, std::uint32_t datumId) {
    return forward("SimConnect_AddToDataDefinition", {}, defineId, datumName, unitsName, datumType, epsilon,
                   datumId);
}

SimResult fakeRequestDataOnSimObject(SimHandle, std::uint32_t requestId, std::uint32_t defineId,
                                     std::uint32_t objectId, std::uint32_t period, std::uint32_t flags,
                                     std::uint32_t origin, std::uint32_t interval, std::uint32_t limit) {
    return forward("SimConnect_RequestDataOnSimObject", {}, requestId, defineId, objectId, period, flags, origin,
                   interval, limit);
}

// Copies the payload at call time, so tests can read the bytes after the client's buffer is gone.
SimResult fakeSetDataOnSimObject(SimHandle, std::uint32_t defineId, std::uint32_t objectId, std::uint32_t flags,
                                 std::uint32_t arrayCount, std::uint32_t unitSize, void* data) {
    // An array count of 0 or 1 both mean one element.
    const std::size_t bytes = static_cast<std::size_t>(unitSize) * (arrayCount > 1 ? arrayCount : 1);
    std::vector<unsigned char> copy;
    // A null data pointer is recorded as an empty payload.
    if (data != nullptr) {
        const auto* begin = static_cast<const unsigned char*>(data);
        copy.assign(begin, begin + bytes);
    }
    return forward("SimConnect_SetDataOnSimObject", std::move(copy), defineId, objectId, flags, arrayCount,
                   unitSize);
}

SimResult fakeMapClientEventToSimEvent(SimHandle, std::uint32_t eventId, const char* eventName) {
    return forward("SimConnect_MapClientEventToSimEvent", {}, eventId, eventName);
}

SimResult fakeAddClientEventToNotificationGroup(SimHandle, std::uint32_t groupId, std::uint32_t eventId,
                                                std::int32_t maskable) {
    return forward("SimConnect_AddClientEventToNotificationGroup", {}, groupId, eventId, maskable);
}

SimResult fakeSetNotificationGroupPriority(SimHandle, std::uint32_t groupId, std::uint32_t priority) {
    return forward("SimConnect_SetNotificationGroupPriority", {}, groupId, priority);
}

SimResult fakeSubscribeToSystemEvent(SimHandle, std::uint32_t eventId, const char* eventName) {
    return forward("SimConnect_SubscribeToSystemEvent", {}, eventId, eventName);
}

SimResult fakeTransmitClientEvent(SimHandle, std::uint32_t objectId, std::uint32_t eventId, std::uint32_t data,
                                  std::uint32_t groupId, std::uint32_t flags) {
    return forward("SimConnect_TransmitClientEvent", {}, objectId, eventId, data, groupId, flags);
}

SimResult fakeRequestSystemState(SimHandle, std::uint32_t requestId, const char* state) {
    return forward("SimConnect_RequestSystemState", {}, requestId, state);
}

// Dispatch goes to nextDispatch instead of record, because it fills output pointers and scripted
// results do not apply to it.
SimResult fakeGetNextDispatch(SimHandle, RecvHeader** message, std::uint32_t* size) {
    std::lock_guard lock(activeMutex);
    if (active == nullptr) return kSimFail;
    return active->nextDispatch(message, size);
}

// Positional aggregate initialization: each function must sit in the slot of the SimConnectApi
// member it stands for.
const SimConnectApi kFakeApi{
    fakeOpen,
    fakeClose,
    fakeAddToDataDefinition,
    fakeRequestDataOnSimObject,
    fakeSetDataOnSimObject,
    fakeMapClientEventToSimEvent,
    fakeAddClientEventToNotificationGroup,
    fakeSetNotificationGroupPriority,
    fakeSubscribeToSystemEvent,
    fakeTransmitClientEvent,
    fakeRequestSystemState,
    fakeGetNextDispatch,
};

// Lays a message struct into bytes, with its common header filled in and
// `extra` bytes after it.
template <typename Message>
std::vector<unsigned char> bytesOf(Message message, std::uint32_t kind, std::size_t size = sizeof(Message)) {
    // The header's size field takes the requested size, which can exceed the struct when a data
    // area follows it.
    message.size = static_cast<std::uint32_t>(size);
    message.version = 1;
    message.id = kind;
    // The buffer is zeroed and at least as large as the struct, so the copy always fits. Resizing
    // to the declared size then either leaves zeroed room past the struct or cuts it short.
    std::vector<unsigned char> bytes(std::max(size, sizeof message), 0);
    std::memcpy(bytes.data(), &message, sizeof message);
    bytes.resize(size);
    return bytes;
}

}  // namespace

// Throws if another fake is still active, since the static function pointers can reach only one
// fake.
FakeSimConnect::FakeSimConnect() {
    std::lock_guard lock(activeMutex);
    if (active != nullptr) throw std::logic_error("only one FakeSimConnect may be active");
    active = this;
}

// Blocks while a forwarded call is inside this fake, because forward holds activeMutex until
// record returns.
FakeSimConnect::~FakeSimConnect() {
    std::lock_guard lock(activeMutex);
    active = nullptr;
}

// Every fake returns the same static table; which fake it reaches depends only on `active`.
const SimConnectApi& FakeSimConnect::api() const { return kFakeApi; }

// Equals what a successful fakeOpen stores, so tests can compare handles.
SimHandle FakeSimConnect::handle() const { return &handleTarget; }

void FakeSimConnect::setResult(const std::string& function, SimResult result) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier fixed result; queued results still take precedence over it.
    results_[function] = result;
}

void FakeSimConnect::queueResults(const std::string& function, const std::vector<SimResult>& results) {
    std::lock_guard lock(mutex_);
    auto& queue = queuedResults_[function];
    // Appends to the queue, so repeated calls extend the same queue instead of replacing it.
    queue.insert(queue.end(), results.begin(), results.end());
}

void FakeSimConnect::queueMessage(std::vector<unsigned char> message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

std::vector<FakeCall> FakeSimConnect::calls() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a test can iterate it while client threads keep recording.
    return calls_;
}

std::vector<FakeCall> FakeSimConnect::calls(const std::string& function) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeCall> matching;
    for (const FakeCall& call : calls_) {
        if (call.function == function) matching.push_back(call);
    }
    return matching;
}

void FakeSimConnect::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Counts every matching call in the log, including ones recorded before the wait began; clearCalls
// resets that count. Returns false on timeout.
bool FakeSimConnect::waitForCalls(const std::string& function, std::size_t count,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // record and nextDispatch notify after each append, which rechecks this predicate.
    return called_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const FakeCall& call : calls_) seen += call.function == function ? 1 : 0;
        return seen >= count;
    });
}

// The caller must hold mutex_. A queued result comes first, then a fixed one, then kSimOk; an
// empty queue falls through to the next source.
SimResult FakeSimConnect::resultFor(const std::string& function) {
    auto queued = queuedResults_.find(function);
    if (queued != queuedResults_.end() && !queued->second.empty()) {
        const SimResult result = queued->second.front();
        queued->second.pop_front();
        return result;
    }
    auto fixed = results_.find(function);
    return fixed == results_.end() ? kSimOk : fixed->second;
}

// The result is chosen and the call logged under one lock, so concurrent calls consume queued
// results in the order they appear in the log.
SimResult FakeSimConnect::record(FakeCall call) {
    std::lock_guard lock(mutex_);
    const SimResult result = resultFor(call.function);
    calls_.push_back(std::move(call));
    called_.notify_all();
    return result;
}

SimResult FakeSimConnect::nextDispatch(RecvHeader** message, std::uint32_t* size) {
    std::lock_guard lock(mutex_);
    // Logged with no arguments; only the message queue decides what a dispatch returns.
    calls_.push_back(FakeCall{"SimConnect_GetNextDispatch", {}, {}});
    called_.notify_all();
    // An empty queue nulls both outputs and answers kSimFail.
    if (messages_.empty()) {
        *message = nullptr;
        *size = 0;
        return kSimFail;
    }
    // The message moves into current_, so the pointer handed out stays valid until the next
    // dispatch replaces it.
    current_ = std::move(messages_.front());
    messages_.pop_front();
    *message = reinterpret_cast<RecvHeader*>(current_.data());
    *size = static_cast<std::uint32_t>(current_.size());
    return kSimOk;
}

// Only the exception code is set; bytesOf fills in the header.
std::vector<unsigned char> FakeSimConnect::exceptionMessage(std::uint32_t code) {
    RecvException message{};
    message.exception = code;
    return bytesOf(message, kRecvException);
}

std::vector<unsigned char> FakeSimConnect::eventMessage(std::uint32_t eventId, std::uint32_t data) {
    RecvEvent message{};
    message.eventId = eventId;
    message.data = data;
    return bytesOf(message, kRecvEvent);
}

// The header's size covers the offset plus the packed doubles; for example, nine values give
// kSimObjectDataAreaOffset + 72 bytes. defineCount is the number of values.
std::vector<unsigned char> FakeSimConnect::simObjectDataMessage(std::uint32_t requestId,
                                                                const std::vector<double>& values) {
    RecvSimObjectData message{};
    message.requestId = requestId;
    message.defineCount = static_cast<std::uint32_t>(values.size());
    const std::size_t dataBytes = values.size() * sizeof(double);
    auto bytes = bytesOf(message, kRecvSimObjectData, kSimObjectDataAreaOffset + dataBytes);
    // With no values there is nothing to copy, and the message ends at the offset.
    if (dataBytes > 0) std::memcpy(bytes.data() + kSimObjectDataAreaOffset, values.data(), dataBytes);
    return bytes;
}

std::vector<unsigned char> FakeSimConnect::systemStateMessage(std::uint32_t requestId, std::uint32_t integer,
                                                              float floatValue, const std::string& path) {
    RecvSystemState message{};
    message.requestId = requestId;
    message.integer = integer;
    message.floatValue = floatValue;
    // Copies at most kMaxPath - 1 bytes and cuts off longer paths; the value-initialized struct
    // supplies the terminating zero.
    std::memcpy(message.path, path.data(), std::min(path.size(), kMaxPath - 1));
    return bytesOf(message, kRecvSystemState);
}

// A message that is only a header, for kinds the client tells apart by ID alone.
std::vector<unsigned char> FakeSimConnect::headerOnlyMessage(std::uint32_t kind) {
    return bytesOf(RecvHeader{}, kind);
}

}  // namespace simlink::testing
