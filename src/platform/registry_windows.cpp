#include "platform/registry.h"
#include "platform/windows_api.h"

namespace kcm {

struct UserRegistryKey::State {
    HKEY key = nullptr;
    ~State() {
        if (key) RegCloseKey(key);
    }
};

UserRegistryKey::UserRegistryKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
UserRegistryKey::UserRegistryKey(UserRegistryKey&&) noexcept = default;
UserRegistryKey& UserRegistryKey::operator=(UserRegistryKey&&) noexcept = default;
UserRegistryKey::~UserRegistryKey() = default;

Result<UserRegistryKey> UserRegistryKey::open(const std::string& keyPath) {
    auto state = std::make_unique<State>();
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, widen(keyPath).c_str(), 0, nullptr, 0,
                                           KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &state->key, nullptr);
    if (status != ERROR_SUCCESS) return Error{windowsErrorText(static_cast<DWORD>(status))};
    return UserRegistryKey(std::move(state));
}

std::optional<std::string> UserRegistryKey::readString(const std::string& name) const {
    const std::wstring wideName = widen(name);
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(state_->key, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(state_->key, wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return narrow(value);
}

Status UserRegistryKey::writeString(const std::string& name, const std::string& value) {
    const std::wstring wide = widen(value);
    const LSTATUS status =
        RegSetValueExW(state_->key, widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return Error{windowsErrorText(static_cast<DWORD>(status))};
    return {};
}

}  // namespace kcm
