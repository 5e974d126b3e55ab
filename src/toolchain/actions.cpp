// The archive and installer actions: everything but msi builds in a stage and swaps it in.
#include "toolchain/actions.h"

#include "base/text.h"
#include "toolchain/downloads.h"
#include "toolchain/stage.h"

namespace kcm {

namespace {

// Thirty minutes for each program started in this file: a staged installer, 7z or msiexec. The
// limit applies per run and does not cover obtaining the artifact beforehand.
constexpr std::chrono::seconds kInstallerLimit{1800};

// The destination's text once the finished stage is in its place.
ActionResult putInPlace(const ToolchainSession& session, const ToolchainStage& staged) {
    // The destination is reported only after activation succeeded, so a caller that receives a
    // path can treat it as the installed folder.
    if (Status activated = activateToolchain(session.app, staged); !activated) return activated.error();
    return pathText(staged.destination);
}

// Obtains the single artifact, stages, runs the installer with the stage folder, swaps it in.
ActionResult runStagedInstaller(const ToolchainSession& session, const Package& package,
                                const automaticInstallRoute& route, const char* failure,
                                const std::function<std::vector<std::string>(const fs::path& stage)>& arguments) {
    // The artifact is obtained before the stage is created, so a failed download returns without a
    // stage having been prepared. Callers must have checked that the route has exactly one
    // artifact, because front() on an empty vector is undefined.
    Result<fs::path> installer = obtainToolchainArtifact(session, route.Artifacts.front());
    if (!installer) return installer.error();
    Result<ToolchainStage> staged = stageToolchain(session.app, package);
    if (!staged) return staged.error();
    if (Status runnable = markExecutable(*installer); !runnable) return runnable.error();
    // The arguments come from a callback because the stage path they contain is known only once
    // stageToolchain has succeeded.
    const CommandResult result =
        session.host.run(kInstallerLimit, "", pathText(*installer), arguments(staged->stage.path()));
    // A failed run returns before putInPlace, so a half-filled stage is not activated.
    if (!result.status) return programFailure(failure, result);
    return putInPlace(session, *staged);
}

}  // namespace

ActionResult installZipRoute(const ToolchainSession& session, const Package& package,
                             const automaticInstallRoute& route) {
    // SharedID goes to stageToolchain here, unlike in the other staged actions. The stage also
    // comes first because the loop fills it step by step.
    Result<ToolchainStage> staged = stageToolchain(session.app, package, route.SharedID);
    if (!staged) return staged.error();
    for (const toolchainArtifact& artifact : route.Artifacts) {
        // Archives are obtained and unpacked one after another into the same folder, in route
        // order. With two artifacts, the second is unpacked over the tree of the first, and an
        // error in either returns before activation.
        Result<fs::path> archive = obtainToolchainArtifact(session, artifact);
        if (!archive) return archive.error();
        if (Status extracted = session.host.extract(*archive, staged->stage.path()); !extracted)
            return extracted.error();
    }
    return putInPlace(session, *staged);
}

ActionResult install7zRoute(const ToolchainSession& session, const Package& package,
                            const automaticInstallRoute& route) {
    if (route.Artifacts.size() != 1) return Error{"7z-Route erwartet genau ein Archiv"};
    // The dispatcher has already handled the route's winget packages and refreshed PATH, so a 7z
    // installed by them can be found here. Looking it up before the download means a missing 7z
    // costs no transfer.
    const std::string sevenZip = findProgram(session.host, "7z");
    if (sevenZip.empty()) return Error{"7-Zip wurde nach der Installation nicht gefunden"};
    Result<fs::path> archive = obtainToolchainArtifact(session, route.Artifacts.front());
    if (!archive) return archive.error();
    Result<ToolchainStage> staged = stageToolchain(session.app, package);
    if (!staged) return staged.error();
    // 7z expects the output folder glued to its switch, so a stage at D:\s is passed as the single
    // argument "-oD:\s". With -y it answers its own prompts, as nobody is there to do so.
    const CommandResult result = session.host.run(kInstallerLimit, "", sevenZip,
                                                  {"x", "-y", "-o" + pathText(staged->stage.path()), pathText(*archive)});
    if (!result.status) return programFailure("7z-Entpacken fehlgeschlagen", result);
    return putInPlace(session, *staged);
}

ActionResult installInnoRoute(const ToolchainSession& session, const Package& package,
                              const automaticInstallRoute& route, const std::vector<std::string>& extraArguments) {
    if (route.Artifacts.size() != 1) return Error{"Inno-Route erwartet genau einen Installer"};
    return runStagedInstaller(session, package, route, "Installation fehlgeschlagen", [&](const fs::path& stage) {
        // The switches suppress the wizard, message boxes, restart and opening prompt, so that the
        // run needs no user. extraArguments is captured by reference, which holds because
        // runStagedInstaller calls the lambda before it returns.
        std::vector<std::string> arguments = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                                              "/DIR=" + pathText(stage)};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        return arguments;
    });
}

ActionResult installNullsoftRoute(const ToolchainSession& session, const Package& package,
                                  const automaticInstallRoute& route) {
    if (route.Artifacts.size() != 1) return Error{"Nullsoft-Route erwartet genau einen Installer"};
    return runStagedInstaller(session, package, route, "Nullsoft-Installation fehlgeschlagen",
                              [](const fs::path& stage) {
                                  // NSIS reads everything after /D= as the target folder, so this
                                  // has to stay the last argument; a switch added later belongs
                                  // before it.
                                  return std::vector<std::string>{"/S", "/D=" + pathText(stage)};
                              });
}

ActionResult installMSIRoute(const ToolchainSession& session, const Package& package,
                             const automaticInstallRoute& route) {
    if (route.Artifacts.size() != 1) return Error{"MSI-Route erwartet genau einen Installer"};
    Result<fs::path> installer = obtainToolchainArtifact(session, route.Artifacts.front());
    if (!installer) return installer.error();
    // Windows Installer registers the paths it installs to, so it is given the final folder
    // directly instead of a stage that would be renamed afterwards.
    Result<fs::path> destination = toolchainDestination(session.app, package);
    if (!destination) return destination.error();
    if (Status created = createDirectories(*destination); !created) return created.error();
    // Found through the refreshed PATH; an unresolved name is left to the runner to report.
    std::string msiexec = session.host.searchPath("msiexec.exe");
    if (msiexec.empty()) msiexec = "msiexec.exe";
    // ALLUSERS=2 together with MSIINSTALLPERUSER=1 asks Windows Installer for a per-user
    // installation. /qn removes all dialogs and /norestart keeps it from rebooting the machine.
    const CommandResult result =
        session.host.run(kInstallerLimit, "", msiexec,
                         {"/i", pathText(*installer), "/qn", "/norestart", "ALLUSERS=2", "MSIINSTALLPERUSER=1",
                          "APPLICATIONFOLDER=" + pathText(*destination)});
    if (!result.status) return programFailure("MSI-Installation fehlgeschlagen", result);
    return pathText(*destination);
}

Error programFailure(const std::string& prefix, const CommandResult& result) {
    // The test keeps error() from being called on a successful status; the cause is then empty and
    // the text still carries the prefix and the output.
    const std::string cause = result.status ? std::string() : result.status.error().text;
    return Error{prefix + ": " + cause + "\n" + shownOutput(result.output)};
}

}  // namespace kcm
