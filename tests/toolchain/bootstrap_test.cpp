#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "base/text.h"
#include "platform/digest.h"
#include "platform/system.h"
#include "support/toolchain_fixture.h"

namespace kcm::test {
namespace {

class Bootstrap : public ToolchainFixture {
protected:
    // Both roots are redirected before a test body runs, so that a route called without further
    // setup stays inside the temporary folder.
    Bootstrap() {
        ocamlRoot = temp.path() / "ocaml";
        env.set("KALESTRIN_OCAML_INSTALL_ROOT", pathText(ocamlRoot));
        env.set("KALESTRIN_GHCUP_INSTALL_ROOT", pathText(temp.path() / "ghc"));
    }
    // The winget ID is part of the route but is not acted on here: the action is called directly,
    // and only the dispatcher works through the IDs.
    automaticInstallRoute opamRoute() { return {{"Git.Git"}, {offlineProgram("opam-test.exe")}, "opam", "L", ""}; }
    fs::path toolchains() { return temp.path() / "data" / "toolchains"; }
    // The folder the route hands to opam as TEMP. It has to be gone after success and after
    // failure.
    fs::path ocamlTemp() { return temp.path() / "local" / "Temp" / "HolmvikSoftware" / "KalestrinCoreManager" / "OCaml"; }

    // The names beside a folder that begin with its own name and a dot.
    static std::vector<std::string> siblingsOf(const fs::path& folder) {
        // The dot keeps the folder itself out of the result: for "ocaml", the name
        // "ocaml.previous" matches, while "ocaml" and "ocaml-old" do not.
        const std::string prefix = pathText(folder.filename()) + ".";
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
            const std::string name = pathText(entry.path().filename());
            if (name.rfind(prefix, 0) == 0) found.push_back(name);
        }
        // Directory iteration has no defined order, so the names are sorted to make them
        // comparable with a fixed list.
        std::sort(found.begin(), found.end());
        return found;
    }
    static std::string ocamlcName() { return "ocamlc" + executableSuffix(); }

    fs::path ocamlRoot;
};

TEST_F(Bootstrap, OpamBuildsOCamlWithAFilteredEnvironmentAndPutsOcamlcFirstOnPath) {
    // The artifact runs under its cached name; opam is copied to bin/opam.exe and runs as "opam".
    const fs::path git = installStandin("git");
    // The two names differ in case and in their ending, so the filter has to recognise both a
    // token and an API key whatever the spelling.
    env.set("MY_GITHUB_TOKEN", "secret-1");
    env.set("service_api_key", "secret-2");
    // An inherited TEMP must be replaced for opam, not passed through.
    env.set("TEMP", "/somewhere/else");
    // Sets the root again with blanks around it; the result is compared with the bare path, so the
    // value has to be trimmed.
    env.set("KALESTRIN_OCAML_INSTALL_ROOT", "  " + pathText(ocamlRoot) + "  ");
    ActionResult result = installOpamRoute(session(), package("ocaml"), opamRoute());
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(toPath(*result), ocamlRoot);

    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 2u);
    const std::string root = pathText(ocamlRoot / "opam-root");
    // The git location is the folder that holds git, not the path of the program.
    EXPECT_EQ(recorded[0].arguments,
              (std::vector<std::string>{"init", "--bare", "--no-setup", "--disable-sandboxing",
                                        "--cygwin-internal-install", "--root", root, "--yes", "--git-location",
                                        pathText(git.parent_path())}));
    // The switch is created only after the root has been initialised, and it must use the same
    // "--root"; otherwise opam would look for it elsewhere.
    EXPECT_EQ(recorded[1].arguments, (std::vector<std::string>{"switch", "create", "5.4.0", "ocaml-base-compiler.5.4.0",
                                                               "--root", root, "--yes", "--jobs=4"}));
    for (const StandinCall& call : recorded) {
        EXPECT_EQ(call.name, "opam");
        EXPECT_EQ(toPath(call.folder), ocamlRoot);
        EXPECT_FALSE(call.hasVariable("MY_GITHUB_TOKEN"));
        EXPECT_FALSE(call.hasVariable("service_api_key"));
        // The filter removes single variables and does not start from an empty environment:
        // programs started by opam still need PATH.
        EXPECT_TRUE(call.hasVariable("PATH"));
        EXPECT_EQ(call.variable("TEMP"), pathText(ocamlTemp()));
        EXPECT_EQ(call.variable("OPAMROOT"), root);
        EXPECT_EQ(call.variable("OPAMYES"), "true");
        EXPECT_EQ(call.variable("OPAMCOLOR"), "never");
    }
    const std::string ocamlcFolder = pathText(ocamlRoot / "opam-root" / "5.4.0" / "bin");
    // This is the PATH of the test process itself, so later steps in the same process find ocamlc.
    // Including the separator in the prefix makes sure a whole entry is matched and not just the
    // beginning of a longer folder name.
    EXPECT_EQ(getEnv("PATH").rfind(ocamlcFolder + pathListSeparator(), 0), 0u) << getEnv("PATH");
    EXPECT_TRUE(fs::exists(ocamlRoot / "bin" / "opam.exe"));
    // After success neither the temporary folder nor a backup beside the installation may remain.
    EXPECT_FALSE(fs::exists(ocamlTemp()));
    EXPECT_FALSE(fs::exists(ocamlRoot.string() + ".previous"));
}

TEST_F(Bootstrap, OpamFailureRestoresThePreviousInstallation) {
    writeText(ocamlRoot / "bin" / "opam.exe", "old OCaml");
    writeText(ocamlRoot / "opam-root" / "config", "old root");
    // Taken before the run, it holds the former installation that the failure has to bring back.
    const auto old = treeSnapshot(ocamlRoot);
    // Only the second opam step fails. The first one has already run by then, so there is a
    // half-built installation to undo.
    env.set("KCM_STANDIN_OPAM_SWITCH_EXIT", "5");
    env.set("KCM_STANDIN_OPAM_SWITCH_OUTPUT", "compiler build failed");
    ActionResult result = installOpamRoute(session(), package("ocaml"), opamRoute());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text.rfind("OCaml-5.4.0-Installation fehlgeschlagen: ", 0), 0u) << result.error().text;
    EXPECT_NE(result.error().text.find("\ncompiler build failed"), std::string::npos);
    EXPECT_EQ(readText(ocamlRoot / "bin" / "opam.exe"), "old OCaml");
    EXPECT_EQ(treeSnapshot(ocamlRoot), old);  // nothing of the failed build is left in it
    // Neither a backup nor a partly built folder may stay beside the restored one.
    EXPECT_TRUE(siblingsOf(ocamlRoot).empty());
    EXPECT_FALSE(fs::exists(ocamlTemp()));
    // Without git on the machine, opam's initialisation runs without a git location.
    const auto recorded = calls();
    // Stops the test here if nothing was recorded, since the next line reads the first call.
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(std::count(recorded[0].arguments.begin(), recorded[0].arguments.end(), "--git-location"), 0);
}

// The destination is replaced only when it is absent, empty or laid out as this action's
// installation; any other is refused before opam runs, and every name and byte beside it stays.
TEST_F(Bootstrap, OpamReplacesOnlyADestinationItLaidOutItself) {
    // One row per state of the destination. The last field decides which half of the loop below
    // applies: empty means the route must install, otherwise it holds the expected refusal.
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> make;  // false: cannot be made here
        std::string refusal;                        // %s: the destination; empty: accepted
    };
    // The common end of the refusals; only the part before it names the reason.
    const std::string advice = "; bitte in KALESTRIN_OCAML_INSTALL_ROOT einen leeren oder neuen Ordner angeben";
    const std::string foreign = "Ordner %s enthält Dateien, die nicht von der OCaml-Installation stammen" + advice;
    const Case cases[] = {
        {"absent", [](const fs::path&) { return true; }, ""},
        {"empty", [](const fs::path& d) { return fs::create_directories(d); }, ""},
        {"former installation",
         [](const fs::path& d) {
             // The old compiler is version 4.14.0 while the route installs 5.4.0, so a former
             // installation is recognised by its layout and not by its version.
             writeText(d / "bin" / "opam.exe", "old opam");
             writeText(d / "opam-root" / "4.14.0" / "bin" / "ocamlc", "old ocamlc");
             return true;
         },
         ""},
        {"user folder",
         [](const fs::path& d) {
             writeText(d / "thesis" / "chapter1.tex", "mine");
             writeText(d / "notes.txt", "mine");
             return true;
         },
         foreign},
        {"foreign file beside bin",
         [](const fs::path& d) {
             // With bin/opam.exe alone the folder could pass as an installation; the one extra
             // file has to be enough for a refusal.
             writeText(d / "bin" / "opam.exe", "old opam");
             writeText(d / "README.txt", "mine");
             return true;
         },
         foreign},
        {"a file",
         [](const fs::path& d) {
             writeText(d, "mine");
             return true;
         },
         "%s ist kein Ordner" + advice},
        {"a link to a user folder",
         [](const fs::path& d) {
             // The target is laid out like an installation, so its content gives no reason to
             // refuse. Only the fact that the destination is a link does.
             const fs::path target = d.parent_path() / "linked";
             writeText(target / "bin" / "opam.exe", "mine");
             // The overload with an error code does not throw, so a system that does not permit
             // links reports false and the case is skipped.
             std::error_code code;
             fs::create_directory_symlink(target, d, code);
             return !code;
         },
         "%s ist eine Verknüpfung" + advice},
    };
    const std::string opamDigest = sha256File(toPath(standinPath())).value();
    int index = 0;
    for (const Case& c : cases) {
        // Every case gets a parent folder of its own, numbered from 0, so that the snapshot of
        // that parent covers the destination and its neighbours but nothing from other cases.
        const fs::path place = temp.path() / "places" / std::to_string(index++);
        const fs::path destination = place / "KalOCaml";
        fs::create_directories(place);
        if (!c.make(destination)) continue;  // no links here
        env.set("KALESTRIN_OCAML_INSTALL_ROOT", pathText(destination));
        // Calls from an earlier accepted case would otherwise spoil the check that a refused case
        // ran nothing.
        fs::remove(log);
        // Must come after the case has been set up and before the route runs. It covers the parent
        // folder, so a backup created beside the destination would show up too.
        const auto before = treeSnapshot(place);
        ActionResult result = installOpamRoute(session(), package("ocaml"), opamRoute());
        if (c.refusal.empty()) {
            ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().text;
            // One call initialises the root and one creates the switch.
            EXPECT_EQ(callNames(), (std::vector<std::string>{"opam", "opam"})) << c.what;
            // The whole tree is compared, not just single files, so a leftover such as
            // opam-root/4.14.0 would fail the test.
            EXPECT_EQ(treeSnapshot(destination),
                      (std::map<std::string, std::string>{{"bin", "<folder>"},
                                                          {"bin/opam.exe", "<sha256 " + opamDigest + ">"},
                                                          {"opam-root", "<folder>"},
                                                          {"opam-root/5.4.0", "<folder>"},
                                                          {"opam-root/5.4.0/bin", "<folder>"},
                                                          {"opam-root/5.4.0/bin/" + ocamlcName(), "ocamlc"}}))
                << c.what;
            EXPECT_TRUE(siblingsOf(destination).empty()) << c.what;
        } else {
            // The condition avoids asking a successful result for its error: a route that wrongly
            // installs shows up as "installed" in the failure message.
            EXPECT_EQ(result.ok() ? "installed" : result.error().text, format(c.refusal, {pathText(destination)}))
                << c.what;
            EXPECT_TRUE(calls().empty()) << c.what;
            EXPECT_EQ(treeSnapshot(place), before) << c.what;
        }
    }
}

// A folder named like the old fixed backup is the user's: no run, failed or successful, touches it.
TEST_F(Bootstrap, OpamLeavesAUsersOwnPreviousFolderAlone) {
    const fs::path mine = ocamlRoot.string() + ".previous";
    writeText(mine / "bin" / "opam.exe", "the user's own");
    writeText(ocamlRoot / "bin" / "opam.exe", "old OCaml");
    const auto before = treeSnapshot(mine);
    // The failing run comes first, because restoring the old installation is where a fixed backup
    // name would collide with the user's folder. The successful run then follows in the same
    // place.
    env.set("KCM_STANDIN_OPAM_SWITCH_EXIT", "5");
    ASSERT_FALSE(installOpamRoute(session(), package("ocaml"), opamRoute()).ok());
    EXPECT_EQ(treeSnapshot(mine), before);
    EXPECT_EQ(readText(ocamlRoot / "bin" / "opam.exe"), "old OCaml");
    env.unset("KCM_STANDIN_OPAM_SWITCH_EXIT");
    ActionResult result = installOpamRoute(session(), package("ocaml"), opamRoute());
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(treeSnapshot(mine), before);
    // The user's folder is the only neighbour left, so whatever backup the route made under
    // another name has been removed.
    EXPECT_EQ(siblingsOf(ocamlRoot), (std::vector<std::string>{"ocaml.previous"}));
}

TEST_F(Bootstrap, InstallRootMustBeAnAbsoluteSubfolder) {
    // Two ways to miss the rule: the first path is not absolute, the second is absolute but is the
    // root itself and not a folder below it.
    for (const std::string& bad : {std::string("relative/ocaml"), pathText(temp.path().root_path())}) {
        env.set("KALESTRIN_OCAML_INSTALL_ROOT", bad);
        Result<fs::path> destination = ocamlInstallDestination();
        ASSERT_FALSE(destination.ok()) << bad;
        EXPECT_EQ(destination.error().text, "KALESTRIN_OCAML_INSTALL_ROOT muss ein absoluter Unterordner sein");
        // The route has to pass on the same error text as the function that reads the variable.
        ActionResult result = installOpamRoute(session(), package("ocaml"), opamRoute());
        EXPECT_EQ(result.error().text, destination.error().text);
    }
    EXPECT_TRUE(calls().empty());
    // A value of blanks counts as not set, so the default folder below the local data folder
    // applies.
    env.set("KALESTRIN_OCAML_INSTALL_ROOT", "   ");
    EXPECT_EQ(*ocamlInstallDestination(), temp.path() / "local" / "KalOCaml");
    // The GHCup variable follows the same rule; a bare name is a relative path.
    env.set("KALESTRIN_GHCUP_INSTALL_ROOT", "ghc");
    EXPECT_EQ(ghcupInstallDestination().error().text, "KALESTRIN_GHCUP_INSTALL_ROOT muss ein absoluter Unterordner sein");
}

TEST_F(Bootstrap, GhcupGetsItsEnvironmentAndLandsOnPath) {
    // Unlike opam, GHCup receives the environment unfiltered. The last environment check below
    // fails if someone applies the same filter here.
    env.set("MY_GITHUB_TOKEN", "kept for GHCup");
    // The MSYS2 folder is derived from the system drive: "D:" has to give "D:\msys64", where a
    // fixed "C:" would be wrong.
    env.set("SystemDrive", "D:");
    // An inherited value has to lose against the folder inside the GHC root, or packages would
    // land in another installation.
    env.set("CABAL_DIR", "/inherited/cabal");
    const fs::path ghc = temp.path() / "ghc";
    ActionResult result = installGHCupRoute(
        session(), package("haskell"), {{"MSYS2.MSYS2"}, {offlineProgram("ghcup-test.exe")}, "ghcup", "L", ""});
    ASSERT_TRUE(result.ok()) << result.error().text;
    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 1u);
    // The artifact is called ghcup-test.exe, but the program has to run under its plain name.
    EXPECT_EQ(recorded[0].name, "ghcup");
    EXPECT_EQ(recorded[0].arguments, (std::vector<std::string>{"install", "ghc", "9.10.3", "--set"}));
    EXPECT_EQ(toPath(recorded[0].folder), ghc);
    EXPECT_EQ(recorded[0].variable("GHCUP_INSTALL_BASE_PREFIX"), pathText(ghc));
    EXPECT_EQ(recorded[0].variable("GHCUP_MSYS2"), "D:\\msys64");
    EXPECT_EQ(recorded[0].variable("CABAL_DIR"), pathText(ghc / "cabal"));
    EXPECT_EQ(recorded[0].variable("MY_GITHUB_TOKEN"), "kept for GHCup");
    // As with OCaml, the new folder has to be the first entry on the PATH of this process.
    EXPECT_EQ(getEnv("PATH").rfind(pathText(ghc / "ghcup" / "bin") + pathListSeparator(), 0), 0u);
}

TEST_F(Bootstrap, ValaStopsAtTheFirstFailingPacmanCommand) {
    const automaticInstallRoute route{{}, {offlineProgram("msys2-base-test.sfx.exe")}, "vala", "L", ""};
    writeText(toolchains() / "vala" / "old.txt", "old MSYS2");
    env.set("KCM_STANDIN_BASH_FAIL_ON", "pacman -Syuu");
    ActionResult result = installValaRoute(session(), package("vala"), route);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text.rfind("Vala-Installation fehlgeschlagen: ", 0), 0u) << result.error().text;
    // The unpacker, the key setup and the failing update ran; the second update and the
    // installation of Vala did not.
    EXPECT_EQ(callNames(), (std::vector<std::string>{"msys2-base-test.sfx", "bash", "bash"}));
    EXPECT_EQ(readText(toolchains() / "vala" / "old.txt"), "old MSYS2");

    // Clearing the log lets the indices below start at the unpacker again.
    fs::remove(log);
    env.unset("KCM_STANDIN_BASH_FAIL_ON");
    result = installValaRoute(session(), package("vala"), route);
    ASSERT_TRUE(result.ok()) << result.error().text;
    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 5u);
    // The base archive unpacks itself. Like 7-Zip, it takes the target folder joined to "-o", and
    // that folder is the stage.
    EXPECT_EQ(recorded[0].arguments,
              (std::vector<std::string>{"-y", "-o" + pathText(cleanPath(toolchains() / "vala.stage"))}));
    const std::vector<std::string> commands = {"pacman-key --init && pacman-key --populate msys2",
                                               "pacman -Syuu --noconfirm", "pacman -Su --noconfirm",
                                               "pacman -S --needed --noconfirm mingw-w64-ucrt-x86_64-vala"};
    for (size_t i = 0; i < commands.size(); ++i) {
        // Call 0 is the unpacker, so command i is found at i + 1: four commands and one unpacker
        // make the five calls asserted above. The command is one argument, which leaves "&&" to
        // bash.
        EXPECT_EQ(recorded[i + 1].arguments, (std::vector<std::string>{"-lc", commands[i]}));
    }
    // The unpacked tree has to arrive complete under the final name.
    EXPECT_TRUE(fs::exists(toolchains() / "vala" / "msys64" / "usr" / "bin"));
    EXPECT_FALSE(fs::exists(toolchains() / "vala" / "old.txt"));
}

class Squirrel : public Bootstrap {
protected:
    // The source archive unpacks into the given top folders; the WinLibs archive holds g++.
    void unpackAs(std::vector<std::string> topFolders) {
        // Captures by copy, because the hook is called long after unpackAs has returned and its
        // parameter is gone.
        host.extract = [=](const fs::path& archive, const fs::path& destination) -> Status {
            // The archives are told apart by name: "squirrel-source.zip" contains "source",
            // "winlibs.zip" does not. Renaming the artifacts in route() would break this.
            if (pathText(archive.filename()).find("source") != std::string::npos) {
                for (const std::string& top : topFolders) {
                    const fs::path root = destination / top;
                    writeText(root / "squirrel" / "sqvm.cpp", "");
                    writeText(root / "squirrel" / "sqapi.cpp", "");
                    // A header among the sources: it must not appear on the compiler's command
                    // line.
                    writeText(root / "squirrel" / "sqvm.h", "");
                    writeText(root / "sqstdlib" / "sqstdio.cpp", "");
                    writeText(root / "sq" / "sq.c", "");
                    writeText(root / "include" / "squirrel.h", "");
                }
            } else {
                const fs::path bin = destination / "mingw64" / "bin";
                // The folder must exist before the copy, since copy_file does not create parents.
                fs::create_directories(bin);
                const fs::path compiler = bin / toPath("g++" + executableSuffix());
                fs::copy_file(toPath(standinPath()), compiler);
                // Adds the owner's rights, including execution, to those the copy already has, so
                // that the route can start it as the compiler.
                fs::permissions(compiler, fs::perms::owner_all, fs::perm_options::add);
            }
            return {};
        };
    }
    automaticInstallRoute route() {
        // The order counts: the source archive comes first and the WinLibs archive second.
        return {{}, {offlineArtifact("squirrel-source.zip", "src"), offlineArtifact("winlibs.zip", "gcc")}, "squirrel",
                "L", ""};
    }
};

TEST_F(Squirrel, BuildsFromTheSingleSourceFolderWithTheWinLibsCompiler) {
    unpackAs({"squirrel3"});
    ActionResult result = installSquirrelRoute(session(), package("squirrel"), route());
    ASSERT_TRUE(result.ok()) << result.error().text;
    const fs::path stage = cleanPath(toolchains() / "squirrel.stage");
    // The compiler runs before the stage is moved, so the paths it is given still point into the
    // stage.
    const fs::path root = stage / "source" / "squirrel3";
    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].name, "g++");
    EXPECT_EQ(toPath(recorded[0].folder), stage);
    // sqapi.cpp is expected before sqvm.cpp although the hook wrote them the other way round, so
    // the route may not depend on the order in which files were created.
    EXPECT_EQ(recorded[0].arguments,
              (std::vector<std::string>{"-O2", "-m64", "-D_SQ64", "-DSQUSEDOUBLE", "-fno-exceptions", "-fno-rtti",
                                        "-fno-strict-aliasing", "-I" + pathText(root / "include"),
                                        "-I" + pathText(root / "squirrel"), "-I" + pathText(root / "sqstdlib"),
                                        pathText(root / "squirrel" / "sqapi.cpp"),
                                        pathText(root / "squirrel" / "sqvm.cpp"),
                                        pathText(root / "sqstdlib" / "sqstdio.cpp"), pathText(root / "sq" / "sq.c"),
                                        "-o", pathText(stage / "bin" / "sq.exe")}));
    const fs::path destination = toolchains() / "squirrel";
    EXPECT_TRUE(fs::exists(destination / "bin" / "sq.exe"));
    // The compiler was asked only for sq.exe, so the second program name has to be added by the
    // route.
    EXPECT_TRUE(fs::exists(destination / "bin" / "squirrel.exe"));
    // Sources and compiler are needed only for the build and must not reach the installation.
    EXPECT_FALSE(fs::exists(destination / "source"));
    EXPECT_FALSE(fs::exists(destination / "compiler"));
}

// With two top folders it is unclear which one holds the sources. The route has to refuse instead
// of picking one, and it has to do so before the compiler starts.
TEST_F(Squirrel, SourceArchiveWithTwoTopFoldersIsRefused) {
    unpackAs({"one", "two"});
    ActionResult result = installSquirrelRoute(session(), package("squirrel"), route());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, "Squirrel-Quellarchiv hat eine unerwartete Struktur");
    EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace kcm::test
