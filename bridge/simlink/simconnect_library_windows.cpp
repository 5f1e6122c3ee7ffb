// Binds SimConnect.dll at run time into the function table, so the bridge
// neither links the vendor's import library nor needs its headers. The
// library is searched in the bridge's own folder, then in the simulator
// SDK's folder (%MSFS_SDK%\SimConnect SDK\lib), by absolute path only.

#include <windows.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "path_text.h"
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

// The simulator SDK's installer names its folder in this variable; the
// library sits in this folder below it.
constexpr const wchar_t* kSdkVariable = L"MSFS_SDK";
constexpr const wchar_t* kSdkLibraryFolder = L"SimConnect SDK\\lib";
constexpr const wchar_t* kLibraryName = L"SimConnect.dll";

std::filesystem::path programFolder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

std::optional<std::filesystem::path> sdkLibraryFolder() {
    std::wstring value(MAX_PATH, L'\0');
    DWORD length = ::GetEnvironmentVariableW(kSdkVariable, value.data(), static_cast<DWORD>(value.size()));
    if (length >= value.size()) {
        value.resize(length);
        length = ::GetEnvironmentVariableW(kSdkVariable, value.data(), static_cast<DWORD>(value.size()));
    }
    if (length == 0 || length >= value.size()) return std::nullopt;
    value.resize(length);
    const std::filesystem::path folder(value);
    // A relative value would be resolved against the current folder, which
    // is exactly what this search must never use.
    if (!folder.is_absolute()) return std::nullopt;
    return folder / kSdkLibraryFolder;
}

// Only absolute paths of the folders we trust: the bridge's own folder first,
// then the SDK's. Never the current folder or PATH, where anyone could have
// left a library of that name.
std::vector<std::filesystem::path> candidateFiles() {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path own = programFolder();
    if (own.is_absolute()) files.push_back(own / kLibraryName);
    if (const auto sdk = sdkLibraryFolder()) files.push_back(*sdk / kLibraryName);
    return files;
}

SimConnectApi loadTable() {
    const std::vector<std::filesystem::path> files = candidateFiles();
    HMODULE library = nullptr;
    for (const auto& file : files) {
        if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        // Its own dependencies come from its folder and System32 only.
        library = ::LoadLibraryExW(file.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (library == nullptr) {
            const DWORD error = ::GetLastError();
            std::cerr << "[ERROR] Could not load " << utf8(file) << " (error " << error
                      << "): replace it with the 64-bit SimConnect.dll from the simulator SDK" << std::endl;
            return failingTable();
        }
        break;
    }
    if (library == nullptr) {
        const std::string folder = files.empty() ? std::string("the bridge's folder") : utf8(files.front().parent_path());
        std::cerr << "[ERROR] SimConnect.dll is missing: put it into " << folder
                  << " beside velkor-tracker-bridge.exe (it comes with the simulator SDK, in \"SimConnect SDK\\lib\")"
                  << std::endl;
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
