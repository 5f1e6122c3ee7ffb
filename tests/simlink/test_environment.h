#pragma once
// What a test needs around the code under test: a temporary folder, an
// environment variable set for a while, and reading a whole file. Used by the
// simulator link's and the bridge's tests. Paths are UTF-8 text, as in the
// code under test; the setting of variables is per platform
// (test_environment_<platform>.cpp).

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "path_text.h"
#include "velkor_folder.h"

namespace simlink::testing {

// Sets (or, with no value, removes) a variable of the process environment,
// both for the C runtime and for the system's own calls.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> environmentValue(const std::string& name);
// Makes the C runtime take up a changed TZ.
void applyTimeZone();

// A fresh folder whose name holds letters outside every ANSI code page, so
// that every test also checks that paths travel as UTF-8 ("Łukasz").
class TempFolder {
public:
    TempFolder() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() /
                pathFromUtf8("velkor-test-\xC5\x81ukasz-" + std::to_string(random() % 1'000'000'000));
            if (std::filesystem::create_directory(candidate)) {
                path_ = utf8(candidate);
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(pathFromUtf8(path_), error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    // `name` below the folder, joined with the platform's separator as the
    // code under test joins it.
    std::string file(const std::string& name) const { return path_ + pathSeparator() + name; }

private:
    std::string path_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name), old_(environmentValue(name)) {
        setEnvironment(name_, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ~ScopedEnv() { setEnvironment(name_, old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace simlink::testing
