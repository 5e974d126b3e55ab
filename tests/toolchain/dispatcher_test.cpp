#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/toolchain_fixture.h"

namespace kcm::test {
namespace {

class Dispatcher : public ToolchainFixture {
protected:
    // The table holds just this route under the same ID as the package, so the lookup succeeds and
    // the test is about what follows it.
    OperationResult dispatch(const automaticInstallRoute& route, const std::string& id = "pkg") {
        return dispatchToolchainRoute(session(), RouteTable{{id, route}}, package(id));
    }
};

TEST_F(Dispatcher, PackageWithoutRouteIsRefused) {
    const OperationResult result = dispatchToolchainRoute(session(), RouteTable{}, package("cobol"));
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "Für diese Programmiersprache ist keine automatische Windows-Installation hinterlegt.");
    EXPECT_EQ(result.Detail, "");
}

TEST_F(Dispatcher, WingetOnlyRouteSucceedsWithTheToolchainName) {
    installStandin("winget");
    // A failing list call means that the package is not installed, so an install call has to
    // follow.
    env.set("KCM_STANDIN_WINGET_LIST_EXIT", "1");
    env.set("KCM_STANDIN_WINGET_INSTALL_OUTPUT", "Erfolgreich installiert");
    const OperationResult result =
        dispatch({{"OpenJS.NodeJS.LTS", "Rustlang.Rustup"}, {}, "", "Node.js LTS und Rustup", ""});
    EXPECT_TRUE(result.OK) << result.Detail;
    EXPECT_EQ(result.Message, "Werkzeug pkg wurde automatisch installiert.");
    // One line per winget ID, in route order, made of the ID and the output of its installation.
    EXPECT_EQ(result.Detail,
              "OpenJS.NodeJS.LTS: Erfolgreich installiert\n"
              "Rustlang.Rustup: Erfolgreich installiert");
    // Two IDs with one list and one install call each.
    EXPECT_EQ(callNames().size(), 4u);
}

// A route whose packages were all there already installed nothing and says so.
TEST_F(Dispatcher, RouteWithEverythingPresentSaysSoInsteadOfInstalled) {
    installStandin("winget");
    const fs::path lua = installStandin("lua");
    // Three ways to learn that a package is present: its command is found, the list output
    // contains its ID, or the install call itself says so.
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        const char* listOutput;
        std::string message;
    } cases[] = {
        {"known command", {"DEVCOM.Lua"}, "", "Werkzeug pkg ist bereits vorhanden (" + pathText(lua) +
                                                  "); es wurde nichts installiert."},
        {"listed by winget", {"OpenJS.NodeJS.LTS", "Rustlang.Rustup"}, "OpenJS.NodeJS.LTS Rustlang.Rustup",
         "Werkzeug pkg ist bereits vorhanden; es wurde nichts installiert."},
        {"installer reports it present", {"Some.Pkg"}, "",
         "Werkzeug pkg ist bereits vorhanden; es wurde nichts installiert."},
    };
    // The install call fails with exit code 3, yet the output about a missing upgrade has to count
    // as already present. Without that output the same code would be an error.
    env.set("KCM_STANDIN_WINGET_INSTALL_EXIT", "3");
    env.set("KCM_STANDIN_WINGET_INSTALL_OUTPUT", "Kein verfügbares Upgrade gefunden.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty output with a successful list call does not count as listed; "Some.Pkg"
        // therefore gets as far as the install call.
        env.set("KCM_STANDIN_WINGET_LIST_OUTPUT", c.listOutput);
        const OperationResult result = dispatch({c.ids, {}, "", "L", ""});
        EXPECT_TRUE(result.OK) << result.Detail;
        EXPECT_EQ(result.Message, c.message);
        EXPECT_EQ(result.Detail.find("wurde automatisch installiert"), std::string::npos) << result.Detail;
    }
}

// The check data of all downloads are looked at before the first step: nothing runs, nothing is
// created, and the answer names every file that lacks them.
TEST_F(Dispatcher, RouteWithoutCompleteCheckDataIsRefusedBeforeAnyStep) {
    installStandin("winget");
    env.set("KCM_STANDIN_WINGET_LIST_EXIT", "1");
    const toolchainArtifact pinned = offlineArtifact("b.zip", "zip b");
    // An empty digest and a size of 0 mark an artifact without check data.
    toolchainArtifact unpinned{"a-1.0.zip", "https://example.invalid/a-1.0.zip", "", 0, "zip", false};
    toolchainArtifact shortDigest = pinned;
    // One character short: the digest is there, so this is bad check data and not missing check
    // data, and it gets a different message.
    shortDigest.SHA256.pop_back();
    struct Case {
        const char* name;
        std::vector<toolchainArtifact> artifacts;
        std::string message;
        std::string detail;
    } cases[] = {
        {"unpinned after a pinned one", {pinned, unpinned, {unpinned.Name + "x", unpinned.URL, "", 0, "zip", false}},
         "Für Sprache pkg ist noch keine geprüfte automatische Installation hinterlegt. Bitte die Toolchain selbst "
         "installieren: https://example.invalid/pkg",
         "Noch ohne geprüfte Größe und SHA-256: a-1.0.zip, a-1.0.zipx"},
        {"pinned with a broken digest", {pinned, shortDigest},
         "Die automatische Installation wurde nicht abgeschlossen.", "ungültige Toolchain-Prüfdaten für pkg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal must not depend on the action, not even when there is none.
        for (const char* action : {"zip", "ghcup", ""}) {
            const OperationResult result = dispatch({{"Microsoft.OpenJDK.21", "Git.Git"}, c.artifacts, action, "L", ""});
            EXPECT_FALSE(result.OK);
            EXPECT_EQ(result.Message, c.message);
            EXPECT_EQ(result.Detail, c.detail);
        }
    }
    // The log is never cleared here, so this covers the six runs of two cases with three actions.
    EXPECT_TRUE(calls().empty()) << "winget ran before the refusal";
    EXPECT_EQ(downloads, 0);
    EXPECT_FALSE(fs::exists(temp.path() / "data" / "toolchains"));
}

TEST_F(Dispatcher, FirstFailingWingetIdStopsTheRoute) {
    installStandin("winget");
    installStandin("7z");  // would make a "7z" action run
    // Not installed according to the list call, so the install call is reached and fails.
    env.set("KCM_STANDIN_WINGET_LIST_EXIT", "1");
    env.set("KCM_STANDIN_WINGET_INSTALL_EXIT", "2");
    env.set("KCM_STANDIN_WINGET_INSTALL_OUTPUT", "Paket nicht gefunden");
    const toolchainArtifact archive = offlineArtifact("a.7z", "7z archive");
    const OperationResult result = dispatch({{"First.Pkg", "Second.Pkg"}, {archive}, "7z", "L", ""});
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "Die automatische Installation wurde nicht abgeschlossen.");
    // The detail starts with the ID that failed, which tells the user where the route stopped.
    EXPECT_EQ(result.Detail.rfind("First.Pkg: ", 0), 0u) << result.Detail;
    EXPECT_NE(result.Detail.find("\nPaket nicht gefunden"), std::string::npos) << result.Detail;
    for (const StandinCall& call : calls()) {
        EXPECT_EQ(call.name, "winget");
        // The ID is the third argument in both the list and the install call. A call for
        // "Second.Pkg" would show up here.
        EXPECT_EQ(call.arguments[2], "First.Pkg");
    }
    EXPECT_FALSE(fs::exists(temp.path() / "data" / "toolchains"));
}

TEST_F(Dispatcher, UnknownActionFailsAfterWingetAndPathRefresh) {
    installStandin("winget");
    // The ID is in the list output, so winget is called once and nothing gets installed.
    env.set("KCM_STANDIN_WINGET_LIST_OUTPUT", "Some.Pkg");
    const fs::path machine = temp.path() / "machine-bin";
    registry["HKLM"] = pathText(machine);
    // The action is compared exactly: "Zip" with a capital is not "zip".
    const OperationResult result = dispatch({{"Some.Pkg"}, {}, "Zip", "L", ""});
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "Die automatische Installation wurde nicht abgeschlossen.");
    EXPECT_EQ(result.Detail, "unbekannte automatische Installationsaktion: Zip");
    EXPECT_EQ(callNames(), std::vector<std::string>{"winget"});
    // PATH has changed although the action failed, which shows that the refresh comes before the
    // action.
    EXPECT_EQ(getEnv("PATH"), pathText(machine) + std::string(1, pathListSeparator()) + pathText(bin));
}

// The registry's folders lead and the process's own follow, each folder once whatever its case,
// so a toolchain found on the shell's PATH before the refresh is still found after it.
TEST_F(Dispatcher, PathRefreshPutsRegistryFirstAndKeepsTheProcessPath) {
    const std::string separator(1, pathListSeparator());
    const std::string before = getEnv("PATH");
    // Points the search for program folders into the temporary folder, so that software on the
    // test machine cannot add entries.
    env.set("ProgramFiles", pathText(temp.path() / "Programs"));
    refreshWindowsPath(host);
    EXPECT_EQ(getEnv("PATH"), before) << "nothing read: PATH stays";

    registry["HKLM"] = "/machine";
    refreshWindowsPath(host);
    EXPECT_EQ(getEnv("PATH"), "/machine" + separator + before);

    // The doubled separator makes an empty entry, and "/Machine" repeats "/machine" in another
    // case; neither may appear in the result.
    registry["HKCU"] = "/user" + separator + separator + "/Machine";
    const fs::path erlang = temp.path() / "Programs" / "Erlang OTP" / "bin";
    // Created only now, so the two refreshes above could not find it. It has to be placed behind
    // the registry folders and before those of the process.
    fs::create_directories(erlang);
    // Of these five entries "/venv/bin" and "/earlier-install" stay. "/MACHINE" is already there
    // from the registry, the empty one is dropped, and the second "/venv/bin" is a repeat.
    env.set("PATH", "/venv/bin" + separator + "/MACHINE" + separator + separator + "/earlier-install" + separator +
                        "/venv/bin");
    refreshWindowsPath(host);
    EXPECT_EQ(getEnv("PATH"), "/machine" + separator + "/user" + separator + pathText(erlang) + separator + "/venv/bin" +
                                  separator + "/earlier-install");
}

}  // namespace
}  // namespace kcm::test
