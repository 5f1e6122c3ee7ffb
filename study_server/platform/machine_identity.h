#pragma once
// The three facts about this computer that its device fingerprint is made
// of. Each platform reads them in its own file (machine_identity_<os>.cpp).

#include <cstdint>
#include <string>

namespace velkor {

struct MachineIdentity {
    std::uint64_t adapter_address = 0;  // 48-bit hardware address of a network adapter
    std::string host_name;
    std::string processor;              // processor description as the system reports it
};

// Throws std::runtime_error with the reason when a fact cannot be read.
MachineIdentity read_machine_identity();

}  // namespace velkor
