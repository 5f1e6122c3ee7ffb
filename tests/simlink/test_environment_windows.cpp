#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "test_environment.h"

namespace simlink::testing {

namespace {

std::wstring wide(const std::string& text) { return pathFromUtf8(text).wstring(); }

}  // namespace

// _wputenv_s changes the C runtime's copy and the process environment that
// GetEnvironmentVariableW reads; an empty value removes the variable.
void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
    ::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}

std::optional<std::string> environmentValue(const std::string& name) {
    const std::wstring key = wide(name);
    const DWORD length = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (length == 0) return std::nullopt;
    std::wstring value(length, L'\0');
    value.resize(::GetEnvironmentVariableW(key.c_str(), value.data(), length));
    return utf8(std::filesystem::path(value));
}

void applyTimeZone() { ::_tzset(); }

}  // namespace simlink::testing
