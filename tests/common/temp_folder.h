#pragma once
// A fresh, uniquely named folder under the system's temporary folder, on any
// platform (the tests also run as Windows programs under Wine).

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace velkor::test {

inline std::filesystem::path make_unique_temp_folder(const std::string& tag) {
    static std::mt19937_64 engine{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / ("velkor-" + tag + "-" + std::to_string(engine() % 1'000'000'000));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) return candidate;
    }
    throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

}  // namespace velkor::test
