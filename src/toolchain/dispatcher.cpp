#include "context/context.h"
#include "platform/system.h"
#include "platform/text.h"
#include "toolchain/actions.h"
#include "toolchain/dispatcher.h"
#include "toolchain/winget.h"

namespace kcm {

namespace {

const char* const kNotCompleted = "Die automatische Installation wurde nicht abgeschlossen.";

ActionResult runAction(const ToolchainSession& session, const Package& package, const automaticInstallRoute& route) {
    const std::string& action = route.Action;
    if (action.empty()) return std::string();
    if (action == "zip") return installZipRoute(session, package, route);
    if (action == "7z") return install7zRoute(session, package, route);
    if (action == "inno" || action == "b4j") return installInnoRoute(session, package, route, {});
    if (action == "inno-current-user") return installInnoRoute(session, package, route, {"/CURRENTUSER"});
    if (action == "nullsoft") return installNullsoftRoute(session, package, route);
    if (action == "msi") return installMSIRoute(session, package, route);
    if (action == "opam") return installOpamRoute(session, package, route);
    if (action == "ghcup") return installGHCupRoute(session, package, route);
    if (action == "vala") return installValaRoute(session, package, route);
    if (action == "squirrel") return installSquirrelRoute(session, package, route);
    return Error{"unbekannte automatische Installationsaktion: " + action};
}

}  // namespace

OperationResult dispatchToolchainRoute(const ToolchainSession& session, const RouteTable& routes,
                                       const Package& package) {
    const auto found = routes.find(package.ID);
    if (found == routes.end())
        return {false, "Für diese Programmiersprache ist keine automatische Windows-Installation hinterlegt.", ""};
    const automaticInstallRoute& route = found->second;

    std::vector<std::string> lines;
    for (const std::string& id : route.WingetIDs) {
        WingetOutcome outcome = installWingetPackage(session, id);
        if (!outcome.status) return {false, kNotCompleted, outcome.status.error().text + "\n" + outcome.text};
        if (!outcome.text.empty()) lines.push_back(id + ": " + outcome.text);
    }
    refreshWindowsPath(session.host);

    ActionResult folder = runAction(session, package, route);
    if (!folder) return {false, kNotCompleted, folder.error().text};
    if (!folder->empty()) lines.push_back("Installationsordner: " + *folder);
    return {true, package.Toolchain.Name + " wurde automatisch installiert.", join(lines, "\n")};
}

OperationResult installToolchainAutomatically(const App& app, const Package& package) {
    if (Status pins = embeddedArtifactPinsStatus(); !pins) return {false, kNotCompleted, pins.error().text};
    return dispatchToolchainRoute({app, systemToolchainHost()}, automaticInstallRoutes(), package);
}

void refreshWindowsPath(const ToolchainHost& host) {
    std::vector<std::string> parts;
    const std::string machine = host.readRegistryPath(
        RegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
    const std::string user = host.readRegistryPath(RegistryRoot::CurrentUser, "Environment");
    if (!machine.empty()) parts.push_back(machine);
    if (!user.empty()) parts.push_back(user);
    std::string programFiles = trimSpace(getEnv("ProgramFiles"));
    if (programFiles.empty()) programFiles = "C:\\Program Files";
    const fs::path erlang = toPath(programFiles) / "Erlang OTP" / "bin";
    if (isDirectory(erlang)) parts.push_back(pathText(erlang));
    if (!parts.empty()) setEnv("PATH", join(parts, std::string(1, pathListSeparator())));
}

void refreshWindowsPath() { refreshWindowsPath(systemToolchainHost()); }

}  // namespace kcm
