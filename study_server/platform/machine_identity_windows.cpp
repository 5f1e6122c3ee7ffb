// Windows: the adapter address from GetAdaptersAddresses, the DNS host name
// and the processor name the system keeps in the registry.
#include "study_server/platform/machine_identity.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>


namespace velkor {

namespace {

// Converts in two passes: the call with no buffer returns the byte count, and the second call
// fills a string of exactly that size.
std::string utf8_of(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Wired and wireless adapters first (virtual ones come and go); within a
// kind the adapter's GUID name decides, so the choice is stable.
std::uint64_t read_adapter_address() {
    // Starts with 16 KiB; on ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses stores the size it needs
    // in size, and the loop retries with that size, up to three calls in all.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Any other result throws, including an overflow still reported on the third call.
    if (result != NO_ERROR) throw std::runtime_error("GetAdaptersAddresses failed with code " + std::to_string(result));

    struct Candidate {
        bool physical;
        std::string name;
        std::uint64_t address;
    };
    std::vector<Candidate> candidates;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        // Only 6-byte hardware addresses qualify, because the result holds 48 bits.
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter->PhysicalAddressLength != 6) continue;
        std::uint64_t address = 0;
        // Packs the bytes most significant first, so 00-1A-2B-3C-4D-5E gives 0x001A2B3C4D5E.
        for (ULONG i = 0; i < 6; ++i) address = (address << 8) | adapter->PhysicalAddress[i];
        if (address == 0) continue;
        const bool physical = adapter->IfType == IF_TYPE_ETHERNET_CSMACD || adapter->IfType == IF_TYPE_IEEE80211;
        candidates.push_back({physical, adapter->AdapterName, address});
    }
    if (candidates.empty()) return 0;
    // Physical adapters sort before virtual ones, then by ascending name. The front is therefore
    // the first physical adapter by name, or the first virtual one when none is physical.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.physical != b.physical) return a.physical;
        return a.name < b.name;
    });
    return candidates.front().address;
}

std::string read_host_name() {
    DWORD size = 0;
    // This call has no buffer, so it fails but sets size to the length needed, terminator
    // included. The second call sets size to the length without the terminator, and the resize
    // applies it.
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size))
        throw std::runtime_error("cannot read the host name (code " + std::to_string(GetLastError()) + ")");
    name.resize(size);
    return utf8_of(name);
}

std::string read_processor() {
    const wchar_t* key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot read the processor name from the registry");
    // bytes includes the terminating null, so wcsnlen afterwards cuts the string at the first null
    // and the result carries none.
    std::wstring name(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name.data(), &bytes) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot read the processor name from the registry");
    name.resize(wcsnlen(name.c_str(), name.size()));
    return utf8_of(name);
}

}  // namespace

// Reads the three facts in turn, and the first one that fails stops the call with its exception.
MachineIdentity read_machine_identity() {
    MachineIdentity identity;
    identity.adapter_address = read_adapter_address();
    identity.host_name = read_host_name();
    identity.processor = read_processor();
    return identity;
}

}  // namespace velkor
