/*
 * Follows the installation of a WinGet package through its stages: a command that is already
 * present, then "winget list", then "winget install", and last the judgement of a failed run by
 * its output. Each test stops at a different stage. The winget put in place by installStandin
 * takes its output and exit code from KCM_STANDIN variables, which must be set before the call,
 * and calls() returns the recorded runs in order.
 */
#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/toolchain_fixture.h"
#include "toolchain/winget.h"

namespace kcm::test {
namespace {

using Winget = ToolchainFixture;

// The whole argument list is compared, so order and spelling count too.
const std::vector<std::string> kListArguments(const std::string& id) {
    return {"list", "--id", id, "--exact", "--source", "winget", "--accept-source-agreements",
            "--disable-interactivity"};
}

TEST_F(Winget, KnownCommandAnswersWithoutWinget) {
    // The package 7zip.7zip is recognised by its command 7z. Finding that on the path settles the
    // matter before winget is needed.
    const fs::path sevenZip = installStandin("7z");
    const WingetOutcome outcome = installWingetPackage(session(), "7zip.7zip");
    ASSERT_TRUE(outcome.status.ok());
    EXPECT_EQ(outcome.text, "7zip.7zip ist bereits installiert (" + pathText(sevenZip) + ").");
    EXPECT_TRUE(calls().empty());

    // For Rustup the command looked for is cargo, and a well-known folder is as good as the path.
    host.wellKnownCandidates = [](const std::string& program) {
        return program == "cargo" ? std::vector<std::string>{"/known/cargo"} : std::vector<std::string>{};
    };
    EXPECT_EQ(installWingetPackage(session(), "Rustlang.Rustup").text,
              "Rustlang.Rustup ist bereits installiert (/known/cargo).");
}

TEST_F(Winget, MissingWingetIsReported) {
    // No command answers for this package and no winget is installed, so an error remains and the
    // text stays empty.
    const WingetOutcome outcome = installWingetPackage(session(), "Microsoft.VCRedist.2015+.x64");
    ASSERT_FALSE(outcome.status.ok());
    EXPECT_EQ(outcome.status.error().text, "die Windows-Paketverwaltung (winget) ist nicht verfügbar");
    EXPECT_EQ(outcome.text, "");
}

TEST_F(Winget, ListNamingThePackageInAnyCaseCountsAsInstalled) {
    installStandin("winget");
    // The ID differs from the requested one only in its capitals. The answer repeats the spelling
    // of the request, not that of the list.
    env.set("KCM_STANDIN_WINGET_LIST_OUTPUT", "Name  Id\nVC    microsoft.vcredist.2015+.X64  14.0\n");
    const WingetOutcome outcome = installWingetPackage(session(), "Microsoft.VCRedist.2015+.x64");
    ASSERT_TRUE(outcome.status.ok());
    EXPECT_EQ(outcome.text, "Microsoft.VCRedist.2015+.x64 ist bereits installiert.");
    const auto recorded = calls();
    // A single call means that the installation was not started.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].arguments, kListArguments("Microsoft.VCRedist.2015+.x64"));
    const fs::path wingetTemp = temp.path() / "local" / "Temp" / "HolmvikSoftware" / "KalestrinCoreManager" / "WinGet";
    // Both names are redirected to the same folder, because programs may read either, and the
    // folder must exist by then.
    EXPECT_EQ(recorded[0].variable("TEMP"), pathText(wingetTemp));
    EXPECT_EQ(recorded[0].variable("TMP"), pathText(wingetTemp));
    EXPECT_TRUE(fs::is_directory(wingetTemp));
}

TEST_F(Winget, InstallationRunsWhenTheListDoesNotKnowThePackage) {
    installStandin("winget");
    env.set("KCM_STANDIN_WINGET_LIST_EXIT", "1");
    env.set("KCM_STANDIN_WINGET_LIST_OUTPUT", "Git.Git");  // not trusted from a failed list
    // The blanks and the line feed around the output must not reach the outcome's text.
    env.set("KCM_STANDIN_WINGET_INSTALL_OUTPUT", "  Erfolgreich installiert\n");
    const WingetOutcome outcome = installWingetPackage(session(), "Git.Git");
    ASSERT_TRUE(outcome.status.ok());
    EXPECT_EQ(outcome.text, "Erfolgreich installiert");
    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].arguments,
              (std::vector<std::string>{"install", "--id", "Git.Git", "--exact", "--source", "winget",
                                        "--accept-package-agreements", "--accept-source-agreements",
                                        "--disable-interactivity", "--silent"}));
}

TEST_F(Winget, FailedInstallationIsJudgedByItsShapedOutput) {
    installStandin("winget");
    // Every case ends with the same failing exit code, so the output alone decides between success
    // and error.
    env.set("KCM_STANDIN_WINGET_INSTALL_EXIT", "3");
    struct Case {
        std::string output;
        bool ok;
        std::string text;
    };
    // The closing words would mean "already installed", but they lie beyond 4000 characters. The
    // output is shortened before it is judged, so they are gone and the run counts as failed.
    const std::string longOutput = std::string(4500, 'x') + " no available upgrade found";
    const std::vector<Case> cases = {
        {"Kein verfügbares Upgrade gefunden.", true, "Go.Pkg ist bereits installiert."},
        {"Found an existing package already... already an existing package", true, "Go.Pkg ist bereits installiert."},
        {"Keine neueren Paketversionen verfügbar", true, "Go.Pkg ist bereits installiert."},
        {"Installer hash does not match.", false, "Installer hash does not match."},
        {longOutput, false, std::string(4000, 'x') + " …"},
    };
    for (const Case& c : cases) {
        env.set("KCM_STANDIN_WINGET_INSTALL_OUTPUT", c.output);
        const WingetOutcome outcome = installWingetPackage(session(), "Go.Pkg");
        EXPECT_EQ(outcome.status.ok(), c.ok) << c.output.substr(0, 40);
        EXPECT_EQ(outcome.text, c.text);
        if (!c.ok) {
            // The error names the package in front, while the outcome's text holds the bare
            // output.
            EXPECT_EQ(outcome.status.error().text.rfind("Go.Pkg: ", 0), 0u) << outcome.status.error().text;
        }
    }
}

TEST(EnvironmentWithOverrides, ReplacesByNameInAnyCaseAndAppendsInOrder) {
    // temp, Tmp and OPAMROOT give way to the overrides despite their different case, and the entry
    // without an equals sign passes through untouched. The new values follow the kept ones. TEMP
    // precedes TMP although it is given second, and opamroot comes out in capitals.
    const std::vector<std::string> merged = environmentWithOverrides(
        {"PATH=/bin", "temp=/old", "Tmp=/old2", "NOEQUALS", "OPAMROOT=/x", "HOME=/h"},
        {{"TMP", "/new"}, {"TEMP", "/new"}, {"opamroot", "/root"}});
    EXPECT_EQ(merged, (std::vector<std::string>{"PATH=/bin", "NOEQUALS", "HOME=/h", "TEMP=/new", "TMP=/new",
                                                "OPAMROOT=/root"}));
}

}  // namespace
}  // namespace kcm::test
