// A string value below HKEY_CURRENT_USER. On POSIX a file-backed stand-in below
// XDG_CONFIG_HOME (else $HOME/.config) with the same key path and value name.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace kcm {

class UserRegistryKey {
public:
    // Opens the key, creating it when missing, for querying and setting values.
    static Result<UserRegistryKey> open(const std::string& keyPath);

    UserRegistryKey(UserRegistryKey&&) noexcept;
    UserRegistryKey& operator=(UserRegistryKey&&) noexcept;
    ~UserRegistryKey();

    // The value when it exists and is a string.
    std::optional<std::string> readString(const std::string& name) const;
    Status writeString(const std::string& name, const std::string& value);

private:
    struct State;
    explicit UserRegistryKey(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kcm
