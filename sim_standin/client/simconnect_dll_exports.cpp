// The stand-in's client as a SimConnect.dll: the twelve functions the bridge
// binds by name, each handing on to the client's table. Built for Windows
// tests only; participants use the simulator's own library.

#include "simlink/simconnect_api.h"
#include "standin_client.h"

// extern "C" keeps the names unmangled so the bridge can bind them by plain name;
// __declspec(dllexport) puts each one in the DLL's export table.
#define VELKOR_EXPORT extern "C" __declspec(dllexport)

using simlink::RecvHeader;
using simlink::SimHandle;
using simlink::SimResult;

namespace {
// Every export goes through the one table clientApi() builds on first use, so the DLL and
// in-process callers share the same registry of connections.
const simlink::SimConnectApi& api() { return standin::clientApi(); }
}  // namespace

// Arguments pass straight through in the table's order and the result comes back unchanged; all
// checking happens in the client.
VELKOR_EXPORT SimResult SimConnect_Open(SimHandle* handle, const char* name, void* window, std::uint32_t userEvent,
                                        void* eventHandle, std::uint32_t configIndex) {
    return api().SimConnect_Open(handle, name, window, userEvent, eventHandle, configIndex);
}
// Fails for a handle that is unknown or already closed.
VELKOR_EXPORT SimResult SimConnect_Close(SimHandle handle) { return api().SimConnect_Close(handle); }
// The client refuses a null datum name and over-long texts before sending.
VELKOR_EXPORT SimResult SimConnect_AddToDataDefinition(SimHandle handle, std::uint32_t defineId, const char* datumName,
                                                       const char* unitsName, std::uint32_t datumType, float epsilon,
                                                       std::uint32_t datumId) {
    return api().SimConnect_AddToDataDefinition(handle, defineId, datumName, unitsName, datumType, epsilon, datumId);
}
// All nine are 32-bit words forwarded by position; swapping two would go unnoticed by the
// compiler.
VELKOR_EXPORT SimResult SimConnect_RequestDataOnSimObject(SimHandle handle, std::uint32_t requestId,
                                                          std::uint32_t defineId, std::uint32_t objectId,
                                                          std::uint32_t period, std::uint32_t flags,
                                                          std::uint32_t origin, std::uint32_t interval,
                                                          std::uint32_t limit) {
    return api().SimConnect_RequestDataOnSimObject(handle, requestId, defineId, objectId, period, flags, origin,
                                                   interval, limit);
}
// The byte count is arrayCount times unitSize, with 0 counted as one unit, worked out by the
// client.
VELKOR_EXPORT SimResult SimConnect_SetDataOnSimObject(SimHandle handle, std::uint32_t defineId, std::uint32_t objectId,
                                                      std::uint32_t flags, std::uint32_t arrayCount,
                                                      std::uint32_t unitSize, void* data) {
    return api().SimConnect_SetDataOnSimObject(handle, defineId, objectId, flags, arrayCount, unitSize, data);
}
VELKOR_EXPORT SimResult SimConnect_MapClientEventToSimEvent(SimHandle handle, std::uint32_t eventId,
                                                            const char* eventName) {
    return api().SimConnect_MapClientEventToSimEvent(handle, eventId, eventName);
}
// maskable is signed here and travels as the same 32 bits.
VELKOR_EXPORT SimResult SimConnect_AddClientEventToNotificationGroup(SimHandle handle, std::uint32_t groupId,
                                                                     std::uint32_t eventId, std::int32_t maskable) {
    return api().SimConnect_AddClientEventToNotificationGroup(handle, groupId, eventId, maskable);
}
VELKOR_EXPORT SimResult SimConnect_SetNotificationGroupPriority(SimHandle handle, std::uint32_t groupId,
                                                                std::uint32_t priority) {
    return api().SimConnect_SetNotificationGroupPriority(handle, groupId, priority);
}
VELKOR_EXPORT SimResult SimConnect_SubscribeToSystemEvent(SimHandle handle, std::uint32_t eventId,
                                                          const char* eventName) {
    return api().SimConnect_SubscribeToSystemEvent(handle, eventId, eventName);
}
// Five words, forwarded in this order.
VELKOR_EXPORT SimResult SimConnect_TransmitClientEvent(SimHandle handle, std::uint32_t objectId, std::uint32_t eventId,
                                                       std::uint32_t data, std::uint32_t groupId, std::uint32_t flags) {
    return api().SimConnect_TransmitClientEvent(handle, objectId, eventId, data, groupId, flags);
}
// A null or over-long state text fails in the client.
VELKOR_EXPORT SimResult SimConnect_RequestSystemState(SimHandle handle, std::uint32_t requestId, const char* state) {
    return api().SimConnect_RequestSystemState(handle, requestId, state);
}
// The pointer returned in message stays valid only until the next GetNextDispatch on the same
// handle; size may be null.
VELKOR_EXPORT SimResult SimConnect_GetNextDispatch(SimHandle handle, RecvHeader** message, std::uint32_t* size) {
    return api().SimConnect_GetNextDispatch(handle, message, size);
}
