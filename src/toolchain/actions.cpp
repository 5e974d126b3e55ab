// The archive and installer actions: everything but msi builds in a stage and swaps it in.
#include "toolchain/actions.h"

#include "staging/activation.h"
#include "toolchain/downloads.h"

namespace kcm {

namespace {

constexpr std::chrono::seconds kInstallerLimit{1800};

// The destination named by the package id with an empty stage beside it.
struct Staging {
    fs::path destination;
    fs::path stage;
};

Result<Staging> stageFor(const App& app, const Package& package, const std::string& sharedID = "") {
    Result<fs::path> destination = toolchainDestination(app, package, sharedID);
    if (!destination) return destination.error();
    Result<fs::path> stage = prepareToolchainStage(*destination);
    if (!stage) return stage.error();
    return Staging{*destination, *stage};
}

ActionResult activate(const Staging& staging) {
    if (Status activated = activateToolchainStage(staging.stage, staging.destination); !activated)
        return activated.error();
    return pathText(staging.destination);
}

// Obtains the single artifact, stages, runs the installer with the stage folder, swaps it in.
ActionResult runStagedInstaller(const ToolchainSession& session, const Package& package,
                                const automaticInstallRoute& route, const char* failure,
                                const std::function<std::vector<std::string>(const fs::path& stage)>& arguments) {
    Result<fs::path> installer = obtainToolchainArtifact(session, route.Artifacts.front());
    if (!installer) return installer.error();
    Result<Staging> staging = stageFor(session.app, package);
    if (!staging) return staging.error();
    const StagingFolder unfinished(staging->stage);
    if (Status runnable = markExecutable(*installer); !runnable) return runnable.error();
    const CommandResult result =
        session.host.run(kInstallerLimit, "", pathText(*installer), arguments(staging->stage));
    if (!result.status) return programFailure(failure, result);
    return activate(*staging);
}

}  // namespace

ActionResult installZipRoute(const ToolchainSession& session, const Package& package,
                             const automaticInstallRoute& route) {
    Result<Staging> staging = stageFor(session.app, package, route.SharedID);
    if (!staging) return staging.error();
    const StagingFolder unfinished(staging->stage);
    for (const toolchainArtifact& artifact : route.Artifacts) {
        Result<fs::path> archive = obtainToolchainArtifact(session, artifact);
        if (!archive) return archive.error();
        if (Status extracted = session.host.extract(*archive, staging->stage); !extracted) return extracted.error();
    }
    return activate(*staging);
}

ActionResult install7zRoute(const ToolchainSession& session, const Package& package,
                            const automaticInstallRoute& route) {
    if (route.Artifacts.size() != 1) return Error{"7z-Route erwartet genau ein Archiv"};
    const std::string sevenZip = findProgram(session.host, "7z");
    if (sevenZip.empty()) return Error{"7-Zip wurde nach der Installation nicht gefunden"};
    Result<fs::path> archive = obtainToolchainArtifact(session, route.Artifacts.front());
    if (!archive) return archive.error();
    Result<Staging> staging = stageFor(session.app, package);
    if (!staging) return staging.error();
    const StagingFolder unfinished(staging->stage);
    const CommandResult result =
        session.host.run(kInstallerLimit, "", sevenZip, {"x", "-y", "-o" + pathText(staging->stage), pathText(*archive)});
    if (!result.status) return programFailure("7z-Entpacken fehlgeschlagen", result);
    return activate(*staging);
}

ActionResult installInnoRoute(const ToolchainSession& session, const Package& package,
                              const automaticInstallRoute& route, const std::vector<std::string>& extraArguments) {
    if (route.Artifacts.size() != 1) return Error{"Inno-Route erwartet genau einen Installer"};
    return runStagedInstaller(session, package, route, "Installation fehlgeschlagen", [&](const fs::path& stage) {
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
                                  return std::vector<std::string>{"/S", "/D=" + pathText(stage)};
                              });
}

ActionResult installMSIRoute(const ToolchainSession& session, const Package& package,
                             const automaticInstallRoute& route) {
    if (route.Artifacts.size() != 1) return Error{"MSI-Route erwartet genau einen Installer"};
    Result<fs::path> installer = obtainToolchainArtifact(session, route.Artifacts.front());
    if (!installer) return installer.error();
    Result<fs::path> destination = toolchainDestination(session.app, package);
    if (!destination) return destination.error();
    if (Status created = createDirectories(*destination); !created) return created.error();
    // Found through the refreshed PATH; an unresolved name is left to the runner to report.
    std::string msiexec = session.host.searchPath("msiexec.exe");
    if (msiexec.empty()) msiexec = "msiexec.exe";
    const CommandResult result =
        session.host.run(kInstallerLimit, "", msiexec,
                         {"/i", pathText(*installer), "/qn", "/norestart", "ALLUSERS=2", "MSIINSTALLPERUSER=1",
                          "APPLICATIONFOLDER=" + pathText(*destination)});
    if (!result.status) return programFailure("MSI-Installation fehlgeschlagen", result);
    return pathText(*destination);
}

}  // namespace kcm
