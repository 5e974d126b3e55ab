/*
 * Tests how a toolchain is searched for and tried out. Small helper programs are copied to the
 * places where a candidate may lie, then probeOne or probePackageWithTimeout is called and its
 * path, output and message are compared. The candidates are the user's override, the PATH and the
 * toolchains folder below the data root, and each failed one adds its reason to the message. The
 * fixture points the environment at empty places, so tools installed on the machine don't
 * interfere.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "install/probe.h"
#include "platform/system.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

using namespace std::chrono_literals;

// Every failed probe of a command starts with this text. The candidates that were tried follow,
// each with its reason and separated by "; ".
const std::string kNotFound = "Toolchain nicht gefunden. Bitte installieren oder den Pfad auswählen.";

fs::path helper(const std::string& name) { return test::helperProgram(name); }

// Copies a helper program to the given place, as a toolchain's executable.
std::string install(const std::string& name, const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(helper(name), target, fs::copy_options::overwrite_existing);
    return pathText(target);
}

// With existenceOnly, a file that is present is accepted without being started.
CommandSpec command(const std::string& program, std::vector<std::string> args, bool existenceOnly = false) {
    CommandSpec spec;
    spec.Program = program;
    spec.Args = std::move(args);
    spec.ExistenceOnly = existenceOnly;
    return spec;
}

// The mode decides how the probes combine: "all" needs each of them, while "any" is content with
// the first that succeeds.
Package package(const std::string& mode, std::vector<CommandSpec> probes) {
    Package result;
    result.ID = "demo";
    result.Toolchain.ProbeMode = mode;
    result.Toolchain.Probes = std::move(probes);
    return result;
}

// A data root and an environment where PATH and the well-known places hold nothing of ours.
class ProbeTest : public ::testing::Test {
protected:
    ProbeTest() {
        fs::create_directories(root.path() / "empty-path");
        env.set("PATH", pathText(root.path() / "empty-path"));
        env.set("LOCALAPPDATA", pathText(root.path() / "local"));
        env.set("SystemDrive", pathText(root.path() / "drive"));
        env.unset("KALESTRIN_OCAML_INSTALL_ROOT");
        app.Root = root.text();
    }
    std::string tool(const std::string& name) const { return pathText(toolchains / toPath(name + executableSuffix())); }

    test::TempDir root;
    test::EnvGuard env;
    App app;
    // Initialised from root, so it must be declared after it: members are built in the order of
    // their declaration.
    fs::path toolchains = root.path() / "toolchains" / "demo" / "bin";
};

TEST_F(ProbeTest, ExecutableFromOverride) {
    const std::string file = install("exit_code", root.path() / "custom" / "anything");
    const std::string folder = pathText(root.path() / "custom");
    // Without an override there is no candidate. An existing file is taken as it is, whatever its
    // name; a folder gets the command's name plus the system's suffix, which "B4J.exe" doesn't
    // receive a second time. A path that doesn't exist is treated as a folder, and of "bin\fan"
    // only the last part, "fan", is used.
    EXPECT_EQ(executableFromOverride("", "cargo"), "");
    EXPECT_EQ(executableFromOverride(file, "cargo"), file);
    EXPECT_EQ(executableFromOverride(folder, "cargo"), pathText(toPath(folder) / toPath("cargo" + executableSuffix())));
    EXPECT_EQ(executableFromOverride(folder, "B4J.exe"), pathText(toPath(folder) / "B4J.exe"));
    EXPECT_EQ(executableFromOverride(folder + "/missing", "bin\\fan"),
              pathText(toPath(folder + "/missing") / toPath("fan" + executableSuffix())));
}

TEST_F(ProbeTest, FindsToolchainInDataRootAndRunsItThere) {
    const std::string path = install("environment", toolchains / toPath("kcmtool" + executableSuffix()));
    const ProbeResult result = probeOne(app, "", command("kcmtool", {}), 10s);
    ASSERT_TRUE(result.OK) << result.Message;
    EXPECT_EQ(result.Path, path);
    // The helper prints its working directory, which is the data root and not the folder of the
    // executable. Case is ignored in the comparison.
    EXPECT_TRUE(equalFold(result.Output, "cwd=" + root.path().string())) << result.Output;
    EXPECT_EQ(result.Message, "Toolchain gefunden und ausführbar.");
}

TEST_F(ProbeTest, FailuresAreListedInCandidateOrder) {
    const std::string override = pathText(root.path() / "user-folder");
    const std::string failing = install("exit_code", toolchains / toPath("kcmtool" + executableSuffix()));
    // The helper exits with the number in its first argument. The override folder doesn't exist,
    // but its candidate is still tried and listed first.
    const ProbeResult result = probeOne(app, override, command("kcmtool", {"3"}), 10s);
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Path, "");
    EXPECT_EQ(result.Output, "");
    const std::string overrideCandidate = executableFromOverride(override, "kcmtool");
    ASSERT_TRUE(startsWith(result.Message, kNotFound + " " + overrideCandidate + ": ")) << result.Message;
    // The start error of the first candidate is worded by the system, so the text is split at the
    // separator and only the second part is compared exactly.
    const size_t split = result.Message.find("; ");
    ASSERT_NE(split, std::string::npos) << result.Message;
    EXPECT_EQ(result.Message.substr(split + 2), failing + ": exit status 3");
}

TEST_F(ProbeTest, TimeLimitIsNotedAndTheNextCandidateTried) {
    const std::string slow = install("sleep", root.path() / "slow" / toPath("kcmtool" + executableSuffix()));
    const std::string good = install("exit_code", toolchains / toPath("kcmtool" + executableSuffix()));
    // Both candidates get the same argument: the slow one outlasts the limit of 5s with it, and
    // the other returns it as its exit code.
    const ProbeResult failed = probeOne(app, slow, command("kcmtool", {"9000"}), 5s);
    // POSIX keeps only the low eight bits of an exit code.
    const std::string code = hostOS() == "windows" ? "9000" : "40";
    EXPECT_EQ(failed.Message,
              kNotFound + " " + slow + ": Zeitüberschreitung nach 5s; " + good + ": exit status " + code);
}

TEST_F(ProbeTest, SameFileThroughPathAndToolchainsRunsOnce) {
    const std::string path = install("exit_code", toolchains / toPath("kcmtool" + executableSuffix()));
    // Windows compares paths ignoring case, so PATH names the folder in upper case there.
    const std::string folder = pathText(toolchains);
    env.set("PATH", hostOS() == "windows" ? toUpper(folder) : folder);
    const ProbeResult result = probeOne(app, "", command("kcmtool", {"4"}), 10s);
    // The file is reachable through PATH and through the toolchains folder. If it ran twice, the
    // message would list it twice.
    EXPECT_EQ(result.Message, kNotFound + " " + path + ": exit status 4");
}

TEST_F(ProbeTest, ExistenceOnlyProbes) {
    const fs::path present = root.path() / "fan-folder" / "fan";
    // The content can't be executed, so success shows that the file was not started.
    test::writeText(present, "not a program");
    ProbeResult result = probeOne(app, pathText(present), command("fan", {"-version"}, true), 10s);
    ASSERT_TRUE(result.OK);
    EXPECT_EQ(result.Path, pathText(present));
    EXPECT_EQ(result.Output, "Datei vorhanden.");
    EXPECT_EQ(result.Message, "Toolchain gefunden.");

    // A missing file is still started, and its start error noted.
    const std::string missing = executableFromOverride(pathText(root.path() / "nowhere"), "fan");
    result = probeOne(app, pathText(root.path() / "nowhere"), command("fan", {"-version"}, true), 10s);
    EXPECT_FALSE(result.OK);
    EXPECT_TRUE(startsWith(result.Message, kNotFound + " " + missing + ": ")) << result.Message;
}

TEST_F(ProbeTest, LongOutputIsShortened) {
    install("exit_code", toolchains / toPath("kcmtool" + executableSuffix()));
    const ProbeResult result = probeOne(app, "", command("kcmtool", {"0", std::string(5000, 'v')}), 10s);
    ASSERT_TRUE(result.OK) << result.Message;
    // Of the 5000 characters the first 4000 are kept, and the added " …" marks the cut.
    EXPECT_EQ(result.Output, std::string(4000, 'v') + " …");
}

TEST_F(ProbeTest, AllModeTriesTheOverrideForEveryCommandAndJoins) {
    // The override names one file, which then serves for node, cargo and zig alike, whatever the
    // command is called. That is why the joined path holds it three times.
    const std::string file = install("exit_code", root.path() / "one" / toPath("tool" + executableSuffix()));
    const Package both = package("all", {command("node", {"0", "v24"}), command("cargo", {"0"}),
                                          command("zig", {"0", "0.16"})});
    const ProbeResult result = probePackageWithTimeout(app, both, file, 10s);
    ASSERT_TRUE(result.OK) << result.Message;
    EXPECT_EQ(result.Path, file + ";" + file + ";" + file);
    // cargo got no second argument and printed nothing, so it is left out of the joined output.
    EXPECT_EQ(result.Output, "node: v24 | zig: 0.16");
    EXPECT_EQ(result.Message, "Alle erforderlichen Toolchains wurden gefunden.");

    const Package broken = package("all", {command("node", {"0"}), command("cargo", {"2"})});
    const ProbeResult failed = probePackageWithTimeout(app, broken, file, 10s);
    EXPECT_FALSE(failed.OK);
    // Only the failing command is named; node, which succeeded, doesn't appear.
    EXPECT_EQ(failed.Message, "cargo: " + kNotFound + " " + file + ": exit status 2");
}

TEST_F(ProbeTest, AnyModeReturnsFirstSuccessOrEveryFailure) {
    const std::string second = install("exit_code", toolchains / toPath("kcmsecond" + executableSuffix()));
    // kcmfirst is found nowhere, so the result is that of kcmsecond. Its output stands alone,
    // without the command's name that "all" puts in front.
    const ProbeResult found = probePackageWithTimeout(
        app, package("any", {command("kcmfirst", {}), command("kcmsecond", {"0", "2.0"})}), "", 10s);
    ASSERT_TRUE(found.OK) << found.Message;
    EXPECT_EQ(found.Path, second);
    EXPECT_EQ(found.Output, "2.0");

    // An empty mode and "ANY" in capitals act like "any". No candidate exists for either command,
    // so no path follows the text.
    for (const std::string mode : {"any", "", "ANY"}) {
        const ProbeResult none =
            probePackageWithTimeout(app, package(mode, {command("kcma", {}), command("kcmb", {})}), "", 10s);
        EXPECT_FALSE(none.OK);
        EXPECT_EQ(none.Message, "kcma: " + kNotFound + "; kcmb: " + kNotFound) << mode;
    }
}

TEST_F(ProbeTest, PackagesWithoutProbeCommands) {
    // With nothing to check, "all" holds trivially. "any" needs one success and can't have it, and
    // with no failure to report its message stays empty.
    const ProbeResult all = probePackageWithTimeout(app, package("all", {}), "", 10s);
    EXPECT_TRUE(all.OK);
    EXPECT_EQ(all.Path, "");
    EXPECT_EQ(all.Message, "Alle erforderlichen Toolchains wurden gefunden.");
    const ProbeResult any = probePackageWithTimeout(app, package("any", {}), "", 10s);
    EXPECT_FALSE(any.OK);
    EXPECT_EQ(any.Message, "");
}

}  // namespace
}  // namespace kcm
