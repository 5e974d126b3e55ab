#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/toolchain_fixture.h"

namespace kcm::test {
namespace {

class Dispatcher : public ToolchainFixture {
protected:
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
    env.set("KCM_STANDIN_WINGET_LIST_OUTPUT", "OpenJS.NodeJS.LTS Rustlang.Rustup");
    const OperationResult result =
        dispatch({{"OpenJS.NodeJS.LTS", "Rustlang.Rustup"}, {}, "", "Node.js LTS und Rustup", ""});
    EXPECT_TRUE(result.OK) << result.Detail;
    EXPECT_EQ(result.Message, "Werkzeug pkg wurde automatisch installiert.");
    EXPECT_EQ(result.Detail,
              "OpenJS.NodeJS.LTS: OpenJS.NodeJS.LTS ist bereits installiert.\n"
              "Rustlang.Rustup: Rustlang.Rustup ist bereits installiert.");
    EXPECT_EQ(callNames().size(), 2u);
}

TEST_F(Dispatcher, FirstFailingWingetIdStopsTheRoute) {
    installStandin("winget");
    installStandin("7z");  // would make a "7z" action run
    env.set("KCM_STANDIN_WINGET_LIST_EXIT", "1");
    env.set("KCM_STANDIN_WINGET_INSTALL_EXIT", "2");
    env.set("KCM_STANDIN_WINGET_INSTALL_OUTPUT", "Paket nicht gefunden");
    const toolchainArtifact archive = offlineArtifact("a.7z", "7z archive");
    const OperationResult result = dispatch({{"First.Pkg", "Second.Pkg"}, {archive}, "7z", "L", ""});
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "Die automatische Installation wurde nicht abgeschlossen.");
    EXPECT_EQ(result.Detail.rfind("First.Pkg: ", 0), 0u) << result.Detail;
    EXPECT_NE(result.Detail.find("\nPaket nicht gefunden"), std::string::npos) << result.Detail;
    for (const StandinCall& call : calls()) {
        EXPECT_EQ(call.name, "winget");
        EXPECT_EQ(call.arguments[2], "First.Pkg");
    }
    EXPECT_FALSE(fs::exists(temp.path() / "data" / "toolchains"));
}

TEST_F(Dispatcher, UnknownActionFailsAfterWingetAndPathRefresh) {
    installStandin("winget");
    env.set("KCM_STANDIN_WINGET_LIST_OUTPUT", "Some.Pkg");
    const fs::path machine = temp.path() / "machine-bin";
    registry["HKLM"] = pathText(machine);
    const OperationResult result = dispatch({{"Some.Pkg"}, {}, "Zip", "L", ""});
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "Die automatische Installation wurde nicht abgeschlossen.");
    EXPECT_EQ(result.Detail, "unbekannte automatische Installationsaktion: Zip");
    EXPECT_EQ(callNames(), std::vector<std::string>{"winget"});
    EXPECT_EQ(getEnv("PATH"), pathText(machine));
}

TEST_F(Dispatcher, PathRefreshRebuildsPathFromRegistryAndErlang) {
    const std::string separator(1, pathListSeparator());
    const std::string before = getEnv("PATH");
    env.set("ProgramFiles", pathText(temp.path() / "Programs"));
    refreshWindowsPath(host);
    EXPECT_EQ(getEnv("PATH"), before) << "nothing read: PATH stays";

    registry["HKLM"] = "/machine";
    refreshWindowsPath(host);
    EXPECT_EQ(getEnv("PATH"), "/machine");

    registry["HKCU"] = "/user";
    const fs::path erlang = temp.path() / "Programs" / "Erlang OTP" / "bin";
    fs::create_directories(erlang);
    env.set("PATH", "/earlier-install" + separator + "/machine");
    refreshWindowsPath(host);
    EXPECT_EQ(getEnv("PATH"), "/machine" + separator + "/user" + separator + pathText(erlang));
}

}  // namespace
}  // namespace kcm::test
