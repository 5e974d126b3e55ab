// The POSIX port: PATH holds ":"-separated folders, programs need the execute permission, and
// there are no registry Path values (the PATH refresh then leaves PATH as it is).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/system.h"
#include "platform/text.h"
#include "toolchain/host.h"

namespace kcm {

char pathListSeparator() { return ':'; }

std::string readRegistryPath(RegistryRoot, const std::string&) { return ""; }

Status markExecutable(const fs::path& path) {
    if (::chmod(path.c_str(), 0700) != 0) return Error{std::strerror(errno)};
    return {};
}

Result<fs::path> userHomeFolder() {
    const std::string home = trimSpace(getEnv("HOME"));
    if (home.empty()) return Error{"der Benutzerordner ist nicht bekannt (HOME ist leer)"};
    return toPath(home);
}

}  // namespace kcm
