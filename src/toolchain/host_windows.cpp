// Windows: the registry's Path values.
#include "platform/system.h"
#include "platform/text.h"
#include "platform/windows_api.h"
#include "toolchain/host.h"

namespace kcm {

// A colon can't separate folders here, since it is part of drive names such as "C:".
char pathListSeparator() { return ';'; }

std::string readRegistryPath(RegistryRoot root, const std::string& subkey) {
    HKEY key = nullptr;
    const HKEY base = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (RegOpenKeyExW(base, widen(subkey).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return "";
    DWORD type = 0;
    DWORD size = 0;
    std::wstring value;
    // This first call passes no buffer and only asks for the type and the size in bytes.
    LSTATUS status = RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The size counts bytes and the string counts wide characters of two bytes: 20 bytes give
        // 10, plus one spare. A registry string may be stored with or without its terminator, so
        // the trailing zeros are stripped afterwards.
        value.resize(size / sizeof(wchar_t) + 1);
        // size is the buffer's limit going in and the length read coming out. If the value has
        // grown since the first call, the read fails and the result is empty.
        status = RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
        value.resize(status == ERROR_SUCCESS ? size / sizeof(wchar_t) : 0);
        while (!value.empty() && value.back() == L'\0') value.pop_back();
    }
    RegCloseKey(key);
    // An expandable value holds references such as %SystemRoot%; PATH needs them resolved.
    if (type == REG_EXPAND_SZ && !value.empty()) {
        // With no buffer the call returns the length needed, including the terminator.
        const DWORD needed = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        if (needed > 0) {
            std::wstring expanded(needed, L'\0');
            // A different count means a failure or a changed environment; the value then stays
            // unexpanded.
            if (ExpandEnvironmentStringsW(value.c_str(), expanded.data(), needed) == needed) {
                // Drops the terminator that needed counts: 11 leaves 10 characters.
                expanded.resize(needed - 1);
                value = expanded;
            }
        }
    }
    return trimSpace(narrow(value));
}

// Windows has no execute permission bit to set, so this succeeds without touching the file.
Status markExecutable(const fs::path&) { return {}; }

Result<fs::path> userHomeFolder() {
    const std::string home = trimSpace(getEnv("USERPROFILE"));
    // A blank USERPROFILE is an error, not an empty path, which would otherwise be taken relative
    // to the working folder.
    if (home.empty()) return Error{"der Benutzerordner ist nicht bekannt (USERPROFILE ist leer)"};
    return toPath(home);
}

}  // namespace kcm
