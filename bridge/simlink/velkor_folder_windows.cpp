#include <windows.h>

#include <filesystem>
#include <string>

#include "path_text.h"
#include "velkor_folder.h"

namespace simlink {

char pathSeparator() { return '\\'; }

std::optional<std::string> appDataFolder() {
    // The process environment through the wide API: the narrow one converts
    // to the ANSI code page and loses a folder such as "Łukasz".
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, but empty
        }
        if (length < value.size()) {
            value.resize(length);
            return utf8(std::filesystem::path(value));
        }
        value.resize(length);  // too small: length is the room needed
    }
}

}  // namespace simlink
