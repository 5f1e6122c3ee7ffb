#include "standin_client.h"

namespace standin {
namespace {

simlink::SimResult notConnectedOpen(simlink::SimHandle* handle, const char*, void*, std::uint32_t, void*,
                                    std::uint32_t) {
    if (handle != nullptr) *handle = nullptr;
    return simlink::kSimFail;
}

}  // namespace

// Placeholder until the TCP transport lands: every open fails as if no
// simulator were running.
const simlink::SimConnectApi& clientApi() {
    static const simlink::SimConnectApi api{
        notConnectedOpen, [](simlink::SimHandle) { return simlink::kSimFail; },
        [](simlink::SimHandle, std::uint32_t, const char*, const char*, std::uint32_t, float, std::uint32_t) {
            return simlink::kSimFail;
        },
        [](simlink::SimHandle, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
           std::uint32_t, std::uint32_t, std::uint32_t) { return simlink::kSimFail; },
        [](simlink::SimHandle, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, void*) {
            return simlink::kSimFail;
        },
        [](simlink::SimHandle, std::uint32_t, const char*) { return simlink::kSimFail; },
        [](simlink::SimHandle, std::uint32_t, std::uint32_t, std::int32_t) { return simlink::kSimFail; },
        [](simlink::SimHandle, std::uint32_t, std::uint32_t) { return simlink::kSimFail; },
        [](simlink::SimHandle, std::uint32_t, const char*) { return simlink::kSimFail; },
        [](simlink::SimHandle, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
            return simlink::kSimFail;
        },
        [](simlink::SimHandle, std::uint32_t, const char*) { return simlink::kSimFail; },
        [](simlink::SimHandle, simlink::RecvHeader**, std::uint32_t*) { return simlink::kSimFail; },
    };
    return api;
}

}  // namespace standin
