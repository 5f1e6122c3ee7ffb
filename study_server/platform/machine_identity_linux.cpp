#include "study_server/platform/machine_identity.h"

#include <unistd.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace velkor {

namespace fs = std::filesystem;

namespace {

// "aa:bb:cc:dd:ee:ff" -> 48-bit value; 0 when the text is not such an address.
std::uint64_t parse_hardware_address(const std::string& text) {
    std::uint64_t value = 0;
    int octets = 0;
    std::size_t pos = 0;
    while (pos < text.size() && octets < 6) {
        if (pos + 2 > text.size() || !isxdigit(static_cast<unsigned char>(text[pos])) ||
            !isxdigit(static_cast<unsigned char>(text[pos + 1])))
            return 0;
        value = (value << 8) | std::stoul(text.substr(pos, 2), nullptr, 16);
        ++octets;
        pos += 2;
        if (octets < 6) {
            if (pos >= text.size() || text[pos] != ':') return 0;
            ++pos;
        }
    }
    return octets == 6 ? value : 0;
}

// Adapters backed by a device come first: virtual ones (bridges, veth pairs)
// get fresh random addresses and would make the fingerprint unstable. Within
// each kind the interface name decides, so the choice does not depend on the
// order the kernel lists them in.
std::uint64_t read_adapter_address() {
    struct Candidate {
        bool physical;
        std::string name;
        std::uint64_t address;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "lo") continue;
        std::ifstream in(entry.path() / "address");
        std::string text;
        if (!(in >> text)) continue;
        const std::uint64_t address = parse_hardware_address(text);
        if (address == 0) continue;
        candidates.push_back({fs::exists(entry.path() / "device"), name, address});
    }
    if (candidates.empty()) return 0;  // no adapter: a constant keeps the value stable
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.physical != b.physical) return a.physical;
        return a.name < b.name;
    });
    return candidates.front().address;
}

std::string read_processor() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    // Some processors (many ARM boards) report no model name.
    utsname names{};
    if (uname(&names) != 0) throw std::runtime_error(std::string("uname failed: ") + std::strerror(errno));
    return names.machine;
}

}  // namespace

MachineIdentity read_machine_identity() {
    MachineIdentity identity;
    identity.adapter_address = read_adapter_address();
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        throw std::runtime_error(std::string("cannot read the host name: ") + std::strerror(errno));
    identity.host_name = host;
    identity.processor = read_processor();
    return identity;
}

}  // namespace velkor
