// Shared test fixtures: temporary folders, environment overrides, a recording console.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/files.h"

namespace kcm::test {

// A fresh folder below the system's temporary folder, removed with its content at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string text() const { return pathText(path_); }

private:
    fs::path path_;
};

// Sets environment variables for the scope and restores their former values.
class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Points the identity folder and the registry stand-in into a temporary folder, so tests never
// touch the user's own (LOCALAPPDATA, XDG_CONFIG_HOME; on Windows the registry key is real).
class IsolatedUser {
public:
    IsolatedUser();
    const fs::path& home() const { return home_.path(); }
    EnvGuard env;

private:
    TempDir home_;
};

class RecordingConsole : public Console {
public:
    void out(std::string_view text) override { stdoutText += text; }
    void err(std::string_view text) override { stderrText += text; }
    std::string stdoutText;
    std::string stderrText;
};

// Writes a file, creating its folders.
void writeText(const fs::path& path, const std::string& content);
std::string readText(const fs::path& path);

}  // namespace kcm::test
