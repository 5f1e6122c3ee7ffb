/*
 * POSIX side of the test environment: setenv and unsetenv change the variable that the C runtime's
 * getenv reads, and tzset makes the runtime take up a changed TZ.
 */
#include <cstdlib>
#include <ctime>

#include "test_environment.h"

namespace simlink::testing {

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

std::optional<std::string> environmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void applyTimeZone() { ::tzset(); }

}  // namespace simlink::testing
