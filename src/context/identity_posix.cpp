// POSIX stand-in for the folder below LOCALAPPDATA: LOCALAPPDATA when set, else XDG_DATA_HOME,
// else ~/.local/share.
#include "context/identity.h"
#include "platform/system.h"
#include "platform/text.h"

namespace kcm {

Result<fs::path> identityBaseFolder() {
    std::string base = trimSpace(getEnv("LOCALAPPDATA"));
    if (base.empty()) base = trimSpace(getEnv("XDG_DATA_HOME"));
    if (base.empty()) {
        const std::string home = trimSpace(getEnv("HOME"));
        if (home.empty()) return Error{"weder XDG_DATA_HOME noch HOME ist gesetzt"};
        base = pathText(toPath(home) / ".local" / "share");
    }
    return toPath(base) / "HolmvikSoftware" / "KalestrinCoreManager";
}

}  // namespace kcm
