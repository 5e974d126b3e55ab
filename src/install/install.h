// The install transaction's building blocks, shared by uninstall, rollback and the planet data:
// guarded removal below the data root, staging folders and the installed record.
#pragma once

#include <string>

#include "install/rows.h"
#include "platform/files.h"
#include "platform/result.h"

namespace kcm {

inline constexpr const char* kRemovalRefused = "Löschen außerhalb des verwalteten Datenordners verweigert";

// Whether target lies strictly below root; both absolute and clean, compared lexically. The root
// itself, its parents and its siblings are not inside.
bool isStrictlyInside(const fs::path& target, const fs::path& root);

// Removes a file or folder tree that lies strictly inside the data root; a missing path is no
// error. Anything else, the root included, is refused with kRemovalRefused.
Status removeManaged(const fs::path& path, const fs::path& root);

// A fresh, not yet existing staging folder root/.staging/<name>-<16 hex digits>; creates
// root/.staging.
Result<fs::path> newStagingFolder(const fs::path& root, const std::string& name);

// Writes the record as installed.json into the folder (atomic replacement, stored JSON form).
Status writeInstalledRecord(const fs::path& folder, const InstalledRecord& record);

}  // namespace kcm
