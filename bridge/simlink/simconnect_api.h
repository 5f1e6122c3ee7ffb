#pragma once
// Our own view of the simulator's client library: the twelve functions the
// bridge uses, held as a table of function pointers, and the message layouts
// it reads. The table is filled by exactly one provider: a test fake, the
// simulator stand-in's client library, or (on Windows) the vendor DLL bound
// at run time. Layouts follow the library's documented wire structures; all
// fields are 32-bit unsigned unless noted, packed without padding.

#include <cstddef>
#include <cstdint>

namespace simlink {

// HRESULT-style result: 0 success, negative failure.
using SimResult = std::int32_t;
using SimHandle = void*;

inline constexpr SimResult kSimOk = 0;
inline constexpr SimResult kSimFail = static_cast<SimResult>(0x80004005u);  // E_FAIL

inline constexpr std::uint32_t kUnusedDatumId = 0xFFFFFFFFu;
inline constexpr std::uint32_t kUserAircraft = 0;

enum DataType : std::uint32_t {
    kDataTypeFloat64 = 4,
    kDataTypeInitPosition = 12,
};

enum Period : std::uint32_t {
    kPeriodNever = 0,
    kPeriodVisualFrame = 2,
};

inline constexpr std::uint32_t kDataRequestFlagChanged = 1;
inline constexpr std::uint32_t kGroupPriorityHighest = 1;
inline constexpr std::uint32_t kEventFlagGroupIdIsPriority = 0x10;

// Message kinds, from the common header's `id` field.
enum RecvId : std::uint32_t {
    kRecvNull = 0,
    kRecvException = 1,
    kRecvOpen = 2,
    kRecvQuit = 3,
    kRecvEvent = 4,
    kRecvSimObjectData = 8,
    kRecvSystemState = 15,
};

// Codes in RecvException::exception, as the simulator numbers them.
namespace exception {
inline constexpr std::uint32_t kError = 1;
inline constexpr std::uint32_t kUnrecognizedId = 3;
inline constexpr std::uint32_t kNameUnrecognized = 7;
inline constexpr std::uint32_t kEventIdDuplicate = 9;
inline constexpr std::uint32_t kInvalidDataType = 18;
inline constexpr std::uint32_t kInvalidDataSize = 19;
inline constexpr std::uint32_t kDataError = 20;
inline constexpr std::uint32_t kInvalidArray = 21;
inline constexpr std::uint32_t kIllegalOperation = 25;
inline constexpr std::uint32_t kInvalidEnum = 27;
}  // namespace exception

#pragma pack(push, 1)

struct RecvHeader {
    std::uint32_t size;     // whole message in bytes
    std::uint32_t version;
    std::uint32_t id;       // RecvId
};

struct RecvException : RecvHeader {
    std::uint32_t exception;  // exception code
    std::uint32_t sendId;
    std::uint32_t index;
};

struct RecvEvent : RecvHeader {
    std::uint32_t groupId;
    std::uint32_t eventId;
    std::uint32_t data;
};

struct RecvSimObjectData : RecvHeader {
    std::uint32_t requestId;
    std::uint32_t objectId;
    std::uint32_t defineId;
    std::uint32_t flags;
    std::uint32_t entryNumber;
    std::uint32_t outOf;
    std::uint32_t defineCount;
    std::uint32_t data;  // first 4 bytes of the data area, which runs to the end of the message
};

inline constexpr std::size_t kMaxPath = 260;

struct RecvSystemState : RecvHeader {
    std::uint32_t requestId;
    std::uint32_t integer;
    float floatValue;
    char path[kMaxPath];  // NUL-terminated
};

// Initial position of the user aircraft (data type kDataTypeInitPosition).
struct InitPosition {
    double latitude;   // degrees
    double longitude;  // degrees
    double altitude;   // feet
    double pitch;      // degrees
    double bank;       // degrees
    double heading;    // degrees
    std::uint32_t onGround;  // 1 on the ground, 0 airborne
    std::uint32_t airspeed;  // knots
};

#pragma pack(pop)

static_assert(sizeof(RecvHeader) == 12);
static_assert(sizeof(RecvException) == 24);
static_assert(sizeof(RecvEvent) == 24);
// The layouts derive from RecvHeader, so offsetof on them is only
// conditionally supported; these offsets follow from the packed sizes.
inline constexpr std::size_t kSimObjectDataAreaOffset = sizeof(RecvSimObjectData) - sizeof(std::uint32_t);
inline constexpr std::size_t kSystemStatePathOffset = sizeof(RecvSystemState) - kMaxPath;
static_assert(kSimObjectDataAreaOffset == 40);
static_assert(kSystemStatePathOffset == 24);
static_assert(sizeof(InitPosition) == 56);

// The twelve functions, same argument order as the library's C interface.
struct SimConnectApi {
    SimResult (*SimConnect_Open)(SimHandle* handle, const char* name, void* window, std::uint32_t userEvent,
                                 void* eventHandle, std::uint32_t configIndex);
    SimResult (*SimConnect_Close)(SimHandle handle);
    SimResult (*SimConnect_AddToDataDefinition)(SimHandle handle, std::uint32_t defineId, const char* datumName,
                                                const char* unitsName, std::uint32_t datumType, float epsilon,
                                                std::uint32_t datumId);
    SimResult (*SimConnect_RequestDataOnSimObject)(SimHandle handle, std::uint32_t requestId, std::uint32_t defineId,
                                                   std::uint32_t objectId, std::uint32_t period, std::uint32_t flags,
                                                   std::uint32_t origin, std::uint32_t interval, std::uint32_t limit);
    SimResult (*SimConnect_SetDataOnSimObject)(SimHandle handle, std::uint32_t defineId, std::uint32_t objectId,
                                               std::uint32_t flags, std::uint32_t arrayCount, std::uint32_t unitSize,
                                               void* data);
    SimResult (*SimConnect_MapClientEventToSimEvent)(SimHandle handle, std::uint32_t eventId, const char* eventName);
    SimResult (*SimConnect_AddClientEventToNotificationGroup)(SimHandle handle, std::uint32_t groupId,
                                                              std::uint32_t eventId, std::int32_t maskable);
    SimResult (*SimConnect_SetNotificationGroupPriority)(SimHandle handle, std::uint32_t groupId,
                                                         std::uint32_t priority);
    SimResult (*SimConnect_SubscribeToSystemEvent)(SimHandle handle, std::uint32_t eventId, const char* eventName);
    SimResult (*SimConnect_TransmitClientEvent)(SimHandle handle, std::uint32_t objectId, std::uint32_t eventId,
                                                std::uint32_t data, std::uint32_t groupId, std::uint32_t flags);
    SimResult (*SimConnect_RequestSystemState)(SimHandle handle, std::uint32_t requestId, const char* state);
    SimResult (*SimConnect_GetNextDispatch)(SimHandle handle, RecvHeader** message, std::uint32_t* size);
};

// The provider this build uses: the simulator stand-in's client library on
// Linux, the vendor DLL on Windows. Defined in simconnect_library_<platform>.cpp.
const SimConnectApi& systemSimConnectApi();

}  // namespace simlink
