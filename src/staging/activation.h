// Staging folders and their activation below the data root. The active and the previous folder
// are always whole or absent: a folder that is to go is first renamed aside into the data root's
// staging area and only then removed, so a run stopped at any point leaves nothing half deleted.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// A staging folder that is removed with its tree when the guard ends, unless it was kept.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

enum class ActivationStep {
    SetAside,     // moving the folder that is to go aside
    KeepCurrent,  // moving current to previous
    Activate,     // flushing the stage and moving it to current
};

struct ActivationFailure {
    ActivationStep step;
    Error error;
};

// Puts the stage in place of current. With a previous path the former current becomes previous
// and the former previous is discarded; with an empty one the former current is discarded. The
// stage's data is flushed to disk first. On failure every folder is back where it was (as far as
// the restoring renames succeed) and the stage is untouched.
std::optional<ActivationFailure> activate(const fs::path& stage, const fs::path& current, const fs::path& previous,
                                          const fs::path& root);

// Renames a file or folder strictly inside the data root aside into root/.staging and returns
// where it went, or an empty path when it did not exist; anything not inside the root is refused
// with the guarded removal's message.
Result<fs::path> setAside(const fs::path& path, const fs::path& root);

// setAside followed by the removal of the moved folder; only the move's failure is returned (an
// aside folder that stays is removed by clearLeftovers).
Status discardManaged(const fs::path& path, const fs::path& root);

// What lies at a folder that is to be replaced in place, judged by the names that its builder
// creates at its top (layout). Only Absent and Replaceable may be replaced.
enum class InPlaceContent {
    Absent,
    Replaceable,  // a folder that is empty or holds only real folders named in layout
    NotAFolder,
    Link,     // a symbolic link, junction or other reparse point: never renamed through
    Foreign,  // a folder holding anything else, or one that cannot be read
};
InPlaceContent inPlaceContent(const fs::path& folder, const std::vector<std::string>& layout);

// Replaces a folder whose new content must be built where it is to stay (a builder that records
// its own path cannot be staged and moved). begin() renames the old folder aside to a fresh
// sibling "<name>.previous-<16 hex digits>"; commit() removes that sibling. A guard that ends
// without commit renames the unfinished folder aside to a fresh "<name>.failed-<16 hex digits>",
// renames the old one back and removes the unfinished one; the old folder is never removed then.
// The caller makes sure that the folder is Absent or Replaceable before begin().
class InPlaceReplacement {
public:
    InPlaceReplacement(fs::path folder, std::vector<std::string> layout)
        : folder_(std::move(folder)), layout_(std::move(layout)) {}
    ~InPlaceReplacement();
    InPlaceReplacement(const InPlaceReplacement&) = delete;
    InPlaceReplacement& operator=(const InPlaceReplacement&) = delete;

    // Sets the old folder aside when there is one; on failure nothing has changed.
    Status begin();
    // The new folder is complete: removes the old one and the siblings that interrupted runs left
    // under the two names above, but only those whose content is Replaceable. Failures are ignored.
    void commit();
    // Where the old folder waits until commit; empty when there was none.
    const fs::path& previous() const { return previous_; }

private:
    void restore();
    void removeLeftovers();
    fs::path folder_;
    std::vector<std::string> layout_;
    fs::path previous_;
    bool begun_ = false;
    bool committed_ = false;
};

// Removes every staging and set-aside folder below root/.staging, the unfinished replacement
// files (".<16 hex digits>.new") of the data root's state files and the unfinished downloads
// (".<16 hex digits>.download") in its cache. Only the holder of the data
// root's lock may call it: another run's staging folder is in use while that run works.
Status clearLeftovers(const fs::path& root);

}  // namespace kcm
