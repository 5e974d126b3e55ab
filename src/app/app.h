// The application context of one run: catalogue, data root, locale, host, identity, update state.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/manifest.h"
#include "kcm_version.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/result.h"

namespace kcm {

// The options every command accepts.
struct CommonFlags {
    std::string root;
    std::string sourceRoot;
    std::string locale;
    bool portable = false;
};

// The stored update state (update-state.json).
struct UpdateState {
    std::string LastCheckDate;
    std::string LatestVersion;
    std::string FirstSeenDate;
};

// The update fields as one consistent triple.
struct UpdateSnapshot {
    UpdateState Update;
    bool UpdateBlocked = false;
    std::string UpdateMessage;
};

// The outcome of a user-level operation.
struct OperationResult {
    bool OK = false;
    std::string Message;
    std::string Detail;
};

inline constexpr const char* kProgramVersion = KCM_PROJECT_VERSION;
inline constexpr const char* kIdentityKeyPath = "Software\\HolmvikSoftware\\KalestrinCoreManager";
inline constexpr const char* kIdentityValueName = "{7FBE0D19-6A7D-4DC1-9745-41D3F1623B8E}";

class App {
public:
    App() = default;
    App(App&& other) noexcept;
    App& operator=(App&& other) noexcept;

    kcm::Manifest Manifest;
    std::string Root;
    std::string SourceRoot;
    std::string Locale;
    std::string OS;
    std::string Arch;
    std::string InstallID;
    std::vector<std::string> TempWarnings;

    // The clock of every date decision; tests inject their own.
    std::function<SystemTime()> Now = [] { return std::chrono::system_clock::now(); };

    fs::path rootPath() const { return toPath(Root); }

    // The update fields are shared between the update check and the tasks that read them; each
    // read or write takes the lock, so a reader sees the old or the new triple, never a mix.
    UpdateSnapshot updateSnapshot() const;
    void setUpdateSnapshot(UpdateSnapshot snapshot);

private:
    mutable std::mutex updateMutex_;
    UpdateSnapshot update_;
};

// The program version: the build setting, the project version when it is blank.
std::string programVersion();

// A command's claim on the data root's writer lock.
struct RootLockHold {
    // Take the lock as soon as the data root exists and keep it for the whole command; otherwise
    // newApp takes it only while it migrates legacy data.
    bool wanted = false;
    // Called once, with the German notice, when another run holds the lock and this one waits.
    std::function<void(const std::string& notice)> onWait;
    FileLock lock;
};

// Builds the context; the first failing step's error is returned.
Result<App> newApp(const CommonFlags& flags, RootLockHold* hold = nullptr);

// The writer lock file below a data root; it is never removed.
fs::path rootLockPath(const fs::path& dataRoot);
// How long a run waits for another run's writer lock: 10 minutes, or the milliseconds in
// KALESTRIN_TEST_LOCK_WAIT_MS (for tests).
std::chrono::milliseconds rootLockWaitLimit();
// Takes the writer lock of the data root, which every change below the root needs: waits up to
// rootLockWaitLimit(), calling onWait once with the German notice when it has to wait. While the
// lock is held, no other run changes anything below the root.
Result<FileLock> lockDataRoot(const fs::path& dataRoot,
                              const std::function<void(const std::string& notice)>& onWait);

Result<fs::path> defaultRoot(bool portable, const fs::path& programFile);
Result<fs::path> platformDefaultRoot();
fs::path selectWindowsDataRoot(bool developerFolderExists, const fs::path& developerFolder,
                               const std::string& documents);
Result<fs::path> platformIdentityRoot(const fs::path& dataRoot, bool portable);

std::string detectLocale();
// "de" when the text equals "de" ignoring case, else "en".
std::string normaliseLocale(const std::string& text);
std::string nativeArch();

// One temporary folder setting of the host: the name used in warnings and the folder (trimmed;
// empty when the variable is not set).
struct TempFolderSetting {
    std::string label;
    std::string folder;
};
// The settings the host's programs take their temporary folder from, in the order they are checked:
// TEMP and TMP on Windows; TMPDIR, or /tmp when it is not set, on POSIX.
std::vector<TempFolderSetting> temporaryFolderSettings();
// The advice appended to an unusable temporary folder's warning: " Speicher freigeben und erneut
// versuchen." where the cause may be space, else empty.
std::string temporaryFolderAdvice(const Error& cause);

// Warnings about the temporary folder settings, in the order of temporaryFolderSettings(): an unset
// variable, or a folder where a small file cannot be created, written, forced and removed.
std::vector<std::string> tempWarnings();

// Appends one line to logs/core-manager.log below the data root; never reports a failure.
void logLine(const fs::path& dataRoot, const std::string& text);

}  // namespace kcm
