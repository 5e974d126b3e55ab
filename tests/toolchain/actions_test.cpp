#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/toolchain_fixture.h"

namespace kcm::test {
namespace {

class Actions : public ToolchainFixture {
protected:
    fs::path toolchains() { return temp.path() / "data" / "toolchains"; }
    // The cached copy keeps the artifact's own name, so tests can predict the path a program is
    // given.
    fs::path cachedFile(const std::string& name) { return temp.path() / "data" / "cache" / "toolchains" / name; }
    // An artifact that is neither cached nor offline: obtaining it would need the network.
    toolchainArtifact remote(const std::string& name) {
        // Made as an offline file first so that the record carries check data for real content;
        // deleting the file then removes the local source but leaves the record complete.
        toolchainArtifact artifact = offlineArtifact(name, "remote");
        fs::remove(offline / name);
        return artifact;
    }
};

TEST_F(Actions, ZipExtractsEveryArchiveIntoOneStageNamedBySharedID) {
    const toolchainArtifact vm = offlineArtifact("vm.zip", "virtual machine");
    const toolchainArtifact image = offlineArtifact("image.zip", "image");
    // The shared ID is padded with spaces on purpose: the folder expected below is "shared-tool",
    // so the route has to trim it.
    const automaticInstallRoute route{{}, {vm, image}, "zip", "L", " shared-tool "};
    // A file of the former installation shows later whether the destination was replaced or merely
    // merged into.
    writeText(toolchains() / "shared-tool" / "old.txt", "old installation");

    ActionResult result = installZipRoute(session(), package("smalltalk"), route);
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(toPath(*result), cleanPath(toolchains() / "shared-tool"));
    const fs::path stage = cleanPath(toolchains() / "shared-tool.stage");
    // Both archives go into the same stage, in the order of the route's artifact list.
    EXPECT_EQ(extracted, (std::vector<std::string>{"vm.zip -> " + pathText(stage), "image.zip -> " + pathText(stage)}));
    EXPECT_EQ(readText(toolchains() / "shared-tool" / "vm.zip.txt"), "virtual machine");
    EXPECT_EQ(readText(toolchains() / "shared-tool" / "image.zip.txt"), "image");
    EXPECT_FALSE(fs::exists(toolchains() / "shared-tool" / "old.txt"));
    EXPECT_FALSE(fs::exists(stage));
    // With a shared ID set, the package's own ID names no folder.
    EXPECT_FALSE(fs::exists(toolchains() / "smalltalk"));
}

TEST_F(Actions, ZipFailureLeavesTheDestinationUntouched) {
    writeText(toolchains() / "zig" / "old.txt", "old installation");
    // Replaces the extraction hook with one that fails at once, so the error text must come back
    // unchanged.
    host.extract = [](const fs::path&, const fs::path&) -> Status { return Error{"Archiv überschreitet die Grenzen"}; };
    ActionResult result =
        installZipRoute(session(), package("zig"), {{}, {offlineArtifact("zig.zip", "z")}, "zip", "L", ""});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, "Archiv überschreitet die Grenzen");
    EXPECT_EQ(readText(toolchains() / "zig" / "old.txt"), "old installation");
    EXPECT_FALSE(fs::exists(toolchains() / "zig.stage"));
}

TEST_F(Actions, SevenZipChecksArtifactsAndProgramBeforeDownloading) {
    // Remote artifacts make the order visible: a route that fetched before counting its archives
    // would raise the download counter.
    const automaticInstallRoute two{{}, {remote("a.7z"), remote("b.7z")}, "7z", "L", ""};
    ActionResult result = install7zRoute(session(), package("octave"), two);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, "7z-Route erwartet genau ein Archiv");

    result = install7zRoute(session(), package("octave"), {{}, {remote("a.7z")}, "7z", "L", ""});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, "7-Zip wurde nach der Installation nicht gefunden");
    // The counter is not reset in between, so zero covers both refusals above.
    EXPECT_EQ(downloads, 0);
    EXPECT_FALSE(fs::exists(cachedFile("a.7z")));
}

TEST_F(Actions, SevenZipExtractsIntoTheStage) {
    installStandin("7z");
    const automaticInstallRoute route{{}, {offlineArtifact("octave.7z", "archive")}, "7z", "L", ""};
    ActionResult result = install7zRoute(session(), package("octave"), route);
    ASSERT_TRUE(result.ok()) << result.error().text;
    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 1u);
    const fs::path stage = cleanPath(toolchains() / "octave.stage");
    // 7-Zip wants the output folder joined to "-o" without a space. The archive is named by its
    // cached path, not by the offline folder it came from.
    EXPECT_EQ(recorded[0].arguments,
              (std::vector<std::string>{"x", "-y", "-o" + pathText(stage), pathText(cachedFile("octave.7z"))}));
    EXPECT_TRUE(fs::exists(toolchains() / "octave" / "extracted-by-7z.txt"));
}

TEST_F(Actions, InnoInstallerGetsTheStandardArgumentsAndOptionallyCurrentUser) {
    const toolchainArtifact installer = offlineProgram("setup-inno.exe");
    for (const bool currentUser : {false, true}) {
        // The log is cleared so that the second round also sees exactly one call. That round
        // installs over the result of the first.
        fs::remove(log);
        std::vector<std::string> extra;
        if (currentUser) extra.push_back("/CURRENTUSER");
        ActionResult result = installInnoRoute(session(), package("ruby"), {{}, {installer}, "inno", "L", ""}, extra);
        ASSERT_TRUE(result.ok()) << result.error().text;
        const auto recorded = calls();
        ASSERT_EQ(recorded.size(), 1u);
        std::vector<std::string> expected = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                                             "/DIR=" + pathText(cleanPath(toolchains() / "ruby.stage"))};
        // Extra arguments come after the standard ones, so "/CURRENTUSER" is expected behind
        // "/DIR=".
        expected.insert(expected.end(), extra.begin(), extra.end());
        EXPECT_EQ(recorded[0].arguments, expected);
        EXPECT_TRUE(fs::exists(toolchains() / "ruby" / "installed.txt"));
    }
}

TEST_F(Actions, FailedInstallerLeavesThePreviousInstallation) {
    writeText(toolchains() / "r" / "old.txt", "old installation");
    // The variable carries the program's name in capitals without its suffix and with the hyphen
    // as an underscore: setup-inno.exe becomes SETUP_INNO.
    env.set("KCM_STANDIN_SETUP_INNO_EXIT", "4");
    env.set("KCM_STANDIN_SETUP_INNO_OUTPUT", "  Setup abgebrochen  ");
    ActionResult result =
        installInnoRoute(session(), package("r"), {{}, {offlineProgram("setup-inno.exe")}, "inno", "L", ""}, {});
    ASSERT_FALSE(result.ok());
    // A find from the end limited to position 0 yields 0 only if the text starts with the prefix.
    // What follows the prefix is left open.
    EXPECT_EQ(result.error().text.rfind("Installation fehlgeschlagen: ", 0), 0u) << result.error().text;
    // The output was set with blanks around it; matching the text directly after the line break
    // shows that the leading ones were trimmed.
    EXPECT_NE(result.error().text.find("\nSetup abgebrochen"), std::string::npos) << result.error().text;
    EXPECT_EQ(readText(toolchains() / "r" / "old.txt"), "old installation");
    EXPECT_FALSE(fs::exists(toolchains() / "r" / "installed.txt"));
}

TEST_F(Actions, NullsoftInstallerRunsSilentlyIntoTheStage) {
    ActionResult result = installNullsoftRoute(session(), package("tool"),
                                               {{}, {offlineProgram("nsis-installer.exe")}, "nullsoft", "L", ""});
    ASSERT_TRUE(result.ok()) << result.error().text;
    ASSERT_EQ(calls().size(), 1u);
    // NSIS requires "/D=" as the last argument, because it takes the rest of the command line as
    // the folder. Nothing may be appended after it.
    EXPECT_EQ(calls()[0].arguments,
              (std::vector<std::string>{"/S", "/D=" + pathText(cleanPath(toolchains() / "tool.stage"))}));
    EXPECT_TRUE(fs::exists(toolchains() / "tool" / "installed.txt"));
}

TEST_F(Actions, MsiInstallsPerUserAndCreatesTheDestinationEvenOnFailure) {
    installStandin(executableSuffix().empty() ? "msiexec.exe" : "msiexec");
    // The trailing underscore keeps this variable from hiding the package() helper called below.
    const toolchainArtifact package_ = offlineArtifact("clojure.msi", "msi package");
    env.set("KCM_STANDIN_MSIEXEC_EXIT", "1603");
    ActionResult result = installMSIRoute(session(), package("clojure"), {{}, {package_}, "msi", "L", ""});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text.rfind("MSI-Installation fehlgeschlagen: ", 0), 0u) << result.error().text;
    // There is no stage to discard here, so the destination exists although the installer failed.
    EXPECT_TRUE(fs::is_directory(toolchains() / "clojure"));
    const fs::path destination = cleanPath(toolchains() / "clojure");
    ASSERT_EQ(calls().size(), 1u);
    // Windows Installer reads ALLUSERS=2 together with MSIINSTALLPERUSER=1 as a request for a
    // per-user installation, which needs no elevation.
    EXPECT_EQ(calls()[0].arguments,
              (std::vector<std::string>{"/i", pathText(cachedFile("clojure.msi")), "/qn", "/norestart", "ALLUSERS=2",
                                        "MSIINSTALLPERUSER=1", "APPLICATIONFOLDER=" + pathText(destination)}));

    env.unset("KCM_STANDIN_MSIEXEC_EXIT");
    // The second run meets the folder left by the failed one and must accept it.
    result = installMSIRoute(session(), package("clojure"), {{}, {package_}, "msi", "L", ""});
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(toPath(*result), destination);
}

TEST_F(Actions, InstallerRoutesNeedExactlyOneArtifact) {
    // The routes are called directly, not through the dispatcher, so the made-up action "x" plays
    // no part and each route has to count its artifacts itself.
    const automaticInstallRoute none{{}, {}, "x", "L", ""};
    EXPECT_EQ(installInnoRoute(session(), package("p"), none, {}).error().text, "Inno-Route erwartet genau einen Installer");
    EXPECT_EQ(installNullsoftRoute(session(), package("p"), none).error().text,
              "Nullsoft-Route erwartet genau einen Installer");
    EXPECT_EQ(installMSIRoute(session(), package("p"), none).error().text, "MSI-Route erwartet genau einen Installer");
    EXPECT_EQ(installOpamRoute(session(), package("p"), none).error().text, "opam-Route erwartet genau ein Programm");
    EXPECT_EQ(installGHCupRoute(session(), package("p"), none).error().text, "GHCup-Route erwartet genau ein Programm");
    EXPECT_EQ(installValaRoute(session(), package("p"), none).error().text, "Vala-Route erwartet genau ein MSYS2-Archiv");
    EXPECT_EQ(installSquirrelRoute(session(), package("p"), none).error().text,
              "Squirrel-Route erwartet Quellarchiv und WinLibs-Archiv");
}

TEST_F(Actions, DispatcherReportsTheInstallationFolder) {
    const OperationResult result = dispatchToolchainRoute(
        session(), RouteTable{{"zig", {{}, {offlineArtifact("zig.zip", "z")}, "zip", "Zig", ""}}}, package("zig"));
    EXPECT_TRUE(result.OK) << result.Detail;
    // The folder is named after the package ID "zig", not after the toolchain name "Zig".
    EXPECT_EQ(result.Detail, "Installationsordner: " + pathText(cleanPath(toolchains() / "zig")));
}

}  // namespace
}  // namespace kcm::test
