/*
 * Builds the per-user base folder from LOCALAPPDATA alone; a blank value is an error, with no
 * fallback.
 */
#include "context/identity.h"
#include "platform/system.h"
#include "platform/text.h"

namespace kcm {

Result<fs::path> identityBaseFolder() {
    const std::string base = trimSpace(getEnv("LOCALAPPDATA"));
    if (base.empty()) return Error{"LOCALAPPDATA ist nicht gesetzt"};
    return toPath(base) / "HolmvikSoftware" / "KalestrinCoreManager";
}

}  // namespace kcm
