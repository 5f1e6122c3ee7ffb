// Binds SimConnect.dll at run time into the function table, so the bridge
// neither links the vendor's import library nor needs its headers.

#include <windows.h>

#include <iostream>

#include "simconnect_api.h"

namespace simlink {

namespace {

// The library's functions are __stdcall, which x64 ignores: the table's plain
// function pointers match them only in 64-bit builds, the only kind the
// simulator supports.
static_assert(sizeof(void*) == 8, "SimConnect is bound for 64-bit Windows only");

// Stands in for every function when the library cannot be bound, so connect
// fails the ordinary way.
template <typename Function>
struct Failing;
template <typename... Args>
struct Failing<SimResult (*)(Args...)> {
    static SimResult call(Args...) { return kSimFail; }
};

SimConnectApi failingTable() {
    SimConnectApi api{};
    api.SimConnect_Open = &Failing<decltype(api.SimConnect_Open)>::call;
    api.SimConnect_Close = &Failing<decltype(api.SimConnect_Close)>::call;
    api.SimConnect_AddToDataDefinition = &Failing<decltype(api.SimConnect_AddToDataDefinition)>::call;
    api.SimConnect_RequestDataOnSimObject = &Failing<decltype(api.SimConnect_RequestDataOnSimObject)>::call;
    api.SimConnect_SetDataOnSimObject = &Failing<decltype(api.SimConnect_SetDataOnSimObject)>::call;
    api.SimConnect_MapClientEventToSimEvent = &Failing<decltype(api.SimConnect_MapClientEventToSimEvent)>::call;
    api.SimConnect_AddClientEventToNotificationGroup =
        &Failing<decltype(api.SimConnect_AddClientEventToNotificationGroup)>::call;
    api.SimConnect_SetNotificationGroupPriority =
        &Failing<decltype(api.SimConnect_SetNotificationGroupPriority)>::call;
    api.SimConnect_SubscribeToSystemEvent = &Failing<decltype(api.SimConnect_SubscribeToSystemEvent)>::call;
    api.SimConnect_TransmitClientEvent = &Failing<decltype(api.SimConnect_TransmitClientEvent)>::call;
    api.SimConnect_RequestSystemState = &Failing<decltype(api.SimConnect_RequestSystemState)>::call;
    api.SimConnect_GetNextDispatch = &Failing<decltype(api.SimConnect_GetNextDispatch)>::call;
    return api;
}

template <typename Function>
bool bind(HMODULE library, const char* name, Function& slot) {
    FARPROC address = GetProcAddress(library, name);
    if (address == nullptr) return false;
    // Through void(*)(), the generic function pointer type, as compilers expect.
    slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return true;
}

SimConnectApi loadTable() {
    HMODULE library = LoadLibraryA("SimConnect.dll");
    if (library == nullptr) {
        std::cerr << "[ERROR] Could not load SimConnect.dll (error " << GetLastError()
                  << "): place it beside velkor-tracker-bridge.exe" << std::endl;
        return failingTable();
    }
    SimConnectApi api{};
    const bool bound = bind(library, "SimConnect_Open", api.SimConnect_Open) &&
                       bind(library, "SimConnect_Close", api.SimConnect_Close) &&
                       bind(library, "SimConnect_AddToDataDefinition", api.SimConnect_AddToDataDefinition) &&
                       bind(library, "SimConnect_RequestDataOnSimObject", api.SimConnect_RequestDataOnSimObject) &&
                       bind(library, "SimConnect_SetDataOnSimObject", api.SimConnect_SetDataOnSimObject) &&
                       bind(library, "SimConnect_MapClientEventToSimEvent", api.SimConnect_MapClientEventToSimEvent) &&
                       bind(library, "SimConnect_AddClientEventToNotificationGroup",
                            api.SimConnect_AddClientEventToNotificationGroup) &&
                       bind(library, "SimConnect_SetNotificationGroupPriority",
                            api.SimConnect_SetNotificationGroupPriority) &&
                       bind(library, "SimConnect_SubscribeToSystemEvent", api.SimConnect_SubscribeToSystemEvent) &&
                       bind(library, "SimConnect_TransmitClientEvent", api.SimConnect_TransmitClientEvent) &&
                       bind(library, "SimConnect_RequestSystemState", api.SimConnect_RequestSystemState) &&
                       bind(library, "SimConnect_GetNextDispatch", api.SimConnect_GetNextDispatch);
    if (!bound) {
        std::cerr << "[ERROR] SimConnect.dll lacks a required function: replace it with the simulator's current one"
                  << std::endl;
        FreeLibrary(library);
        return failingTable();
    }
    // Kept loaded for the life of the process.
    return api;
}

}  // namespace

const SimConnectApi& systemSimConnectApi() {
    static const SimConnectApi api = loadTable();
    return api;
}

}  // namespace simlink
