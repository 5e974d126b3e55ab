// POSIX stand-ins for the Windows facts (see the design notes' table of the port).
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/system.h"
#include "platform/text.h"

extern char** environ;

namespace kcm {

std::string hostOS() {
#if defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

std::string nativeMachineArch() {
    struct utsname name {};
    if (uname(&name) != 0) return "x64";
    const std::string machine = name.machine;
    return machine == "aarch64" || machine == "arm64" ? "arm64" : "x64";
}

std::string executableSuffix() { return ""; }

Result<std::string> documentsFolder() {
    if (std::string xdg = trimSpace(getEnv("XDG_DOCUMENTS_DIR")); !xdg.empty()) return xdg;
    const std::string home = trimSpace(getEnv("HOME"));
    if (home.empty()) return Error{"HOME ist nicht gesetzt"};
    return pathText(toPath(home) / "Documents");
}

std::optional<fs::path> developerFolder() { return std::nullopt; }

bool uiLanguageIsGerman() { return false; }

std::string getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

bool hasEnv(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace kcm
