// The operations the commands call, one per command; each group implements its own.
#pragma once

#include <string>

#include "app/app.h"
#include "catalogue/manifest.h"

namespace kcm {

// The outcome of a toolchain probe.
struct ProbeResult {
    bool OK = false;
    std::string Path;
    std::string Output;
    std::string Message;
};

// The wizard's distinct error when another wizard already runs; never printed.
inline constexpr const char* kManagerAlreadyRunning = "manager already running";

// Whether this host has the wizard window: success on Windows, else the German message that
// points to the command line. Checked before anything is created.
Status wizardAvailable();
Status runGUI(App& app);
Status checkForUpdate(App& app, bool force);
OperationResult GenerateN16(App& app, const std::string& start, const std::string& stop);
OperationResult CreateReport(App& app, const std::string& output);
OperationResult InstallPlanets(App& app);
OperationResult verifyInstalled(App& app, const std::string& language);
// verifyInstalled, then every file of the verified package archive compared with the installed one.
OperationResult verifyInstalledDeep(App& app, const std::string& language);
OperationResult Rollback(App& app, const std::string& language);
OperationResult Uninstall(App& app, const std::string& language);
OperationResult Install(App& app, const std::string& language, const std::string& locale,
                        const std::string& toolchain, bool skipSelfTest);
ProbeResult probePackage(App& app, const Package& package, const std::string& toolchain);
OperationResult installToolchainAutomatically(App& app, const Package& package);

}  // namespace kcm
