#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/command_line.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

using namespace std::chrono_literals;

std::string helper(const std::string& name) {
    return pathText(test::helperProgram(name));
}

std::string lines(std::string text) { return replaceAll(text, "\r\n", "\n"); }

TEST(CompactDuration, WritesGoForm) {
    const struct {
        std::chrono::nanoseconds duration;
        const char* text;
    } cases[] = {
        {45s, "45s"},         {60s, "1m0s"},  {10min, "10m0s"},     {3h, "3h0m0s"}, {30min, "30m0s"},
        {2h, "2h0m0s"},       {0s, "0s"},     {1500ms, "1.5s"},     {300ms, "300ms"}, {1h + 1s, "1h0m1s"},
        {2500us, "2.5ms"},    {7ns, "7ns"},   {-45s, "-45s"},
    };
    for (const auto& c : cases) EXPECT_EQ(compactDuration(c.duration), c.text) << c.text;
}

TEST(PathSearch, WindowsRulesUseExtensionsAndSkipRelativeFolders) {
    const PathSearchRules windows{true, pathExtensions(".COM;.EXE;BAT")};
    EXPECT_EQ(windows.extensions, (std::vector<std::string>{".com", ".exe", ".bat"}));
    EXPECT_EQ(pathExtensions("  "), (std::vector<std::string>{".com", ".exe", ".bat", ".cmd"}));
    const std::vector<std::string> files = {".\\tool.exe", "C:\\bin\\tool.bat", "C:\\Other Dir\\tool.exe",
                                            "C:\\bin\\B4J.exe", "D:\\x\\run.exe"};
    auto exists = [&](const std::string& path) {
        for (const std::string& file : files)
            if (equalFold(file, path)) return true;
        return false;
    };
    // The current folder's tool.exe does not count; the first absolute folder with a match wins.
    EXPECT_EQ(searchProgram("tool", ".;C:\\bin;C:\\Other Dir", windows, exists), "C:\\bin\\tool.bat");
    EXPECT_EQ(searchProgram("tool", ";\"C:\\Other Dir\";C:\\bin", windows, exists), "C:\\Other Dir\\tool.exe");
    EXPECT_EQ(searchProgram("tool", ".", windows, exists), std::nullopt);
    EXPECT_EQ(searchProgram("B4J.exe", "C:\\bin\\", windows, exists), "C:\\bin\\B4J.exe");
    // A name with a folder part is only completed, never searched on PATH.
    EXPECT_EQ(searchProgram("D:\\x\\run", "C:\\bin", windows, exists), "D:\\x\\run.exe");
    EXPECT_EQ(searchProgram("x\\tool", "C:\\bin", windows, exists), std::nullopt);
    EXPECT_EQ(searchProgram("", "C:\\bin", windows, exists), std::nullopt);
}

TEST(PathSearch, PosixRulesSkipEmptyAndRelativeEntries) {
    const PathSearchRules posix{};
    auto exists = [](const std::string& path) { return path == "bin/tool" || path == "/usr/bin/tool"; };
    EXPECT_EQ(searchProgram("tool", "::bin:/usr/bin", posix, exists), "/usr/bin/tool");
    EXPECT_EQ(searchProgram("tool.exe", "/usr/bin", posix, exists), std::nullopt);
    EXPECT_EQ(searchProgram("tool", "", posix, exists), std::nullopt);
}

TEST(BatchCommandLine, QuotesEveryArgumentAndRefusesWhatCmdWouldExpand) {
    auto line = batchCommandLine("C:\\Windows\\System32\\cmd.exe", "C:\\a b\\x.bat", {"one", "a&b|c", "", "dir\\"});
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, "C:\\Windows\\System32\\cmd.exe /e:ON /v:OFF /d /c \"\"C:\\a b\\x.bat\" \"one\" \"a&b|c\" \"\" \"dir\\\"\"");
    for (const std::string bad : {"%PATH%", "say \"hi\"", "two\nlines"})
        EXPECT_FALSE(batchCommandLine("cmd.exe", "x.bat", {bad}).ok()) << bad;
}

TEST(EnvironmentBlock, SortsByNameWithoutCaseAndKeepsTheLastEntryOfAName) {
    const struct {
        std::vector<std::string> given;
        std::vector<std::string> block;
    } cases[] = {
        {{"b=2", "A=1", "Path=x"}, {"A=1", "b=2", "Path=x"}},
        // A later entry replaces an earlier one of the same name in any case, at its sorted place.
        {{"path=old", "HOME=h", "PATH=new"}, {"HOME=h", "PATH=new"}},
        // Names end at the first "=" after the first character; "=C:" names a drive's folder.
        {{"X==y", "=C:=C:\\w", "A_B=1", "A=2"}, {"=C:=C:\\w", "A=2", "A_B=1", "X==y"}},
        // Only "=" ends a name: "KCM_A" and "KCM_A_LONGER" are two entries.
        {{"KCM_A_LONGER=x", "KCM_A=first"}, {"KCM_A=first", "KCM_A_LONGER=x"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        const auto block = environmentBlockEntries(c.given);
        ASSERT_TRUE(block.ok()) << join(c.given, " ");
        EXPECT_EQ(*block, c.block) << join(c.given, " ");
    }
    const auto refused = environmentBlockEntries({"A=1", std::string("B=x\0y", 5)});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text, "Die Umgebung enthält ein NUL-Zeichen.");
}

TEST(Runner, BatchFileGetsItsArgumentsLiterally) {
    if (hostOS() != "windows") GTEST_SKIP() << "batch files run on Windows only";
    test::TempDir temp;
    test::writeText(temp.path() / "show.cmd", "@echo %1\r\n");
    const CommandResult result = commandWithTimeout(30s, "", pathText(temp.path() / "show.cmd"), {"a&echo injected"});
    ASSERT_TRUE(result.status.ok()) << result.status.error().text;
    // %1 keeps the quotes: the whole text arrived as one argument and nothing ran beside it.
    EXPECT_EQ(lines(result.output), "\"a&echo injected\"\n");
}

TEST(Runner, KeepsBothStreamsInWriteOrder) {
    const CommandResult result = commandWithTimeout(30s, "", helper("streams"), {"3"});
    ASSERT_TRUE(result.status.ok()) << result.status.error().text;
    EXPECT_EQ(lines(result.output), "out 1\nerr 1\nout 2\nerr 2\nout 3\nerr 3\n");
}

TEST(Runner, ReportsExitCodeWithOutputAndPassesArgumentsVerbatim) {
    const std::vector<std::string> arguments = {"3", "two words", "", "quote \" inside", "back\\slash\\"};
    const CommandResult result = commandWithTimeout(30s, "", helper("exit_code"), arguments);
    ASSERT_FALSE(result.status.ok());
    EXPECT_EQ(result.status.error().text, "exit status 3");
    EXPECT_EQ(lines(result.output), "two words\n\nquote \" inside\nback\\slash\\\n");
}

TEST(Runner, StandardInputIsEmpty) {
    const CommandResult result = commandWithTimeout(30s, "", helper("read_stdin"), {});
    ASSERT_TRUE(result.status.ok()) << result.status.error().text;
    EXPECT_EQ(lines(result.output), "read 0 bytes\n");
}

TEST(Runner, OutcomeTellsHowTheRunEnded) {
    const CommandResult exited = commandWithTimeout(30s, "", helper("exit_code"), {"3"});
    EXPECT_EQ(exited.outcome.kind, RunOutcome::Kind::Exited);
    EXPECT_EQ(exited.outcome.code, 3);

    const CommandResult missing = commandWithTimeout(30s, "", "kcm-no-such-program-anywhere", {});
    EXPECT_EQ(missing.outcome.kind, RunOutcome::Kind::NotStarted);
    EXPECT_EQ(missing.status.error().text, missing.outcome.detail);

    const CommandResult stopped = commandWithTimeout(1s, "", helper("sleep"), {"60000"});
    EXPECT_EQ(stopped.outcome.kind, RunOutcome::Kind::TimedOut);
    EXPECT_EQ(stopped.outcome.limit, 1s);
}

// Polls for a file that a started program writes, for at most half a minute.
bool appears(const fs::path& path) {
    for (int i = 0; i < 300 && !pathExists(path); ++i) std::this_thread::sleep_for(100ms);
    return pathExists(path);
}

TEST(Launch, WaitedRunGivesTheExitCodeAndStartedProgramsRunOnAlone) {
    LaunchSettings waited;
    waited.program = helper("exit_code");
    waited.arguments = {"4"};
    const auto code = runProgram(waited);
    ASSERT_TRUE(code.ok()) << code.error().text;
    EXPECT_EQ(*code, 4);

    test::TempDir temp;
    LaunchSettings missing;
    missing.program = pathText(temp.path() / "absent");
    EXPECT_FALSE(runProgram(missing).ok());
    EXPECT_FALSE(startProgram(missing).ok());

    // As the hand-over to the native build starts the wizard, and as the wizard starts a helper.
    LaunchSettings detached;
    detached.program = helper("sleep");
    detached.arguments = {"300", pathText(temp.path() / "detached")};
    detached.streams = LaunchSettings::Streams::Discarded;
    detached.hidden = true;
    detached.detached = true;
    ASSERT_TRUE(startProgram(detached).ok());
    LaunchSettings searched;
    searched.program = helper("sleep");
    searched.arguments = {"300", pathText(temp.path() / "searched")};
    searched.hidden = true;
    searched.systemSearch = true;
    ASSERT_TRUE(startProgram(searched).ok());
    EXPECT_TRUE(appears(temp.path() / "detached"));
    EXPECT_TRUE(appears(temp.path() / "searched"));
}

TEST(Runner, StartErrorsComeWithoutOutput) {
    test::TempDir temp;
    const CommandResult missing = commandWithTimeout(30s, "", "kcm-no-such-program-anywhere", {});
    ASSERT_FALSE(missing.status.ok());
    EXPECT_TRUE(contains(missing.status.error().text, "kcm-no-such-program-anywhere"));
    EXPECT_EQ(missing.output, "");

    const CommandResult noFile = commandWithTimeout(30s, "", pathText(temp.path() / "absent"), {});
    ASSERT_FALSE(noFile.status.ok());
    EXPECT_EQ(noFile.output, "");

    const CommandResult noFolder = commandWithTimeout(30s, pathText(temp.path() / "gone"), helper("streams"), {});
    ASSERT_FALSE(noFolder.status.ok());
    EXPECT_TRUE(contains(noFolder.status.error().text, "gone")) << noFolder.status.error().text;
    EXPECT_EQ(noFolder.output, "");
}

#ifdef _WIN32
TEST(Runner, StartLostBySystemIsTriedAgainABoundedNumberOfTimes) {
    failNextStartsForTests(2);
    const CommandResult retried = commandWithTimeout(30s, "", helper("streams"), {"1"});
    ASSERT_TRUE(retried.status.ok()) << retried.status.error().text;
    EXPECT_EQ(lines(retried.output), "out 1\nerr 1\n");

    failNextStartsForTests(3);
    const CommandResult lost = commandWithTimeout(30s, "", helper("streams"), {"1"});
    ASSERT_FALSE(lost.status.ok());
    EXPECT_TRUE(contains(lost.status.error().text, "kcm-helper-streams")) << lost.status.error().text;
    EXPECT_EQ(lost.output, "");
    // The seam is used up: the next start runs.
    EXPECT_TRUE(commandWithTimeout(30s, "", helper("streams"), {"1"}).status.ok());
}
#endif

TEST(Runner, WorkingFolderAndExplicitEnvironment) {
    test::TempDir temp;
    const fs::path here = fs::current_path();
    const CommandResult inherited = commandWithTimeout(30s, "", helper("environment"), {});
    ASSERT_TRUE(inherited.status.ok()) << inherited.status.error().text;
    EXPECT_TRUE(equalFold(lines(inherited.output), "cwd=" + here.string() + "\n")) << inherited.output;

    test::EnvGuard env;
    env.set("KCM_PARENT_ONLY", "parent");
    const CommandResult explicitEnv = commandWithTimeoutEnvironment(
        30s, temp.text(), {"KCM_B=second", "KCM_A=first value", "KCM_A_LONGER=x"}, helper("environment"),
        {"KCM_A", "KCM_B", "KCM_PARENT_ONLY"});
    ASSERT_TRUE(explicitEnv.status.ok()) << explicitEnv.status.error().text;
    const std::vector<std::string> got = split(lines(explicitEnv.output), "\n");
    ASSERT_EQ(got.size(), 5u) << explicitEnv.output;
    EXPECT_TRUE(equalFold(got[0], "cwd=" + temp.path().string())) << got[0];
    EXPECT_EQ(got[1], "KCM_A=first value");
    EXPECT_EQ(got[2], "KCM_B=second");
    EXPECT_EQ(got[3], "KCM_PARENT_ONLY unset");
}

// Limits that must let a start finish are seconds long: under Wine one start can take a second.
TEST(Runner, DeadlineStopsTheWholeTreeAndKeepsEarlierOutput) {
    test::TempDir temp;
    const fs::path marker = temp.path() / "grandchild-survived";
    const CommandResult result =
        commandWithTimeout(5s, "", helper("sleeper_parent"), {"6500", pathText(marker)});
    ASSERT_FALSE(result.status.ok());
    EXPECT_EQ(result.status.error().text, "Zeitüberschreitung nach 5s");
    EXPECT_TRUE(contains(result.output, "parent started")) << result.output;
    // The grandchild would write its marker 6.5 s after its start if it had survived.
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(pathExists(marker));
}

TEST(Runner, InterruptStopsTheWholeTreeAndEveryLaterStart) {
    struct Cleared {
        ~Cleared() { clearInterruptRequest(); }
    } cleared;
    test::TempDir temp;
    const fs::path marker = temp.path() / "grandchild-survived";
    // What the Ctrl-C handler does, while the program and its own child run.
    std::thread interrupter([] {
        std::this_thread::sleep_for(2s);
        requestInterrupt();
    });
    const CommandResult result = commandWithTimeout(60s, "", helper("sleeper_parent"), {"5000", pathText(marker)});
    interrupter.join();
    ASSERT_FALSE(result.status.ok()) << "the program ran to its end";
    EXPECT_EQ(result.status.error().text, "Abgebrochen.");
    EXPECT_TRUE(contains(result.output, "parent started")) << result.output;

    const CommandResult later = commandWithTimeout(60s, "", helper("exit_code"), {"0", "ran"});
    ASSERT_FALSE(later.status.ok());
    EXPECT_EQ(later.status.error().text, "Abgebrochen.");
    EXPECT_EQ(later.output, "") << "nothing starts after the request";

    // The grandchild would write its marker 5 s after its start if it had survived.
    std::this_thread::sleep_for(4s);
    EXPECT_FALSE(pathExists(marker));
}

TEST(Runner, TimeLimitTextUsesTheCallersLimit) {
    const CommandResult result = commandWithTimeout(1s, "", helper("sleep"), {"60000"});
    ASSERT_FALSE(result.status.ok());
    EXPECT_EQ(result.status.error().text, "Zeitüberschreitung nach 1s");
    EXPECT_EQ(lines(result.output), "started\n");
}

TEST(Runner, ConcurrentCallsDoNotShareOutputOrPipes) {
    // A slow call beside quick ones: if a quick child inherited the slow call's pipe, or the other
    // way round, outputs would mix or the quick calls would wait for the slow one.
    std::atomic<int> failures{0};
    std::thread slow([&] {
        const CommandResult result = commandWithTimeout(30s, "", helper("sleep"), {"1500"});
        if (!result.status.ok() || lines(result.output) != "started\n") ++failures;
    });
    std::vector<std::thread> quick;
    for (int t = 0; t < 4; ++t) {
        quick.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                const CommandResult result = commandWithTimeout(30s, "", helper("exit_code"), {"0", tag});
                if (!result.status.ok() || lines(result.output) != tag + "\n") ++failures;
            }
        });
    }
    for (auto& thread : quick) thread.join();
    slow.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(Runner, EscapedGrandchildCannotHoldTheCallForever) {
    if (hostOS() == "windows") GTEST_SKIP() << "the job object holds every descendant there";
    test::TempDir temp;
    const auto start = std::chrono::steady_clock::now();
    const CommandResult result =
        commandWithTimeout(300ms, "", helper("sleeper_parent"), {"8000", pathText(temp.path() / "m"), "escape"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.status.ok());
    EXPECT_EQ(result.status.error().text, "Zeitüberschreitung nach 300ms");
    // Without a bound the call would last until the escaped child ends after 8 s.
    EXPECT_LT(elapsed, 6s);
}

TEST(Runner, LeavesNoDescriptorOpen) {
    // Under Wine /proc lists the emulator's own descriptors, not the program's handles.
    if (hostOS() == "windows" || !isDirectory("/proc/self/fd")) GTEST_SKIP() << "no descriptor listing here";
    auto count = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = count();
    for (int i = 0; i < 5; ++i) (void)commandWithTimeout(30s, "", helper("exit_code"), {"1"});
    (void)commandWithTimeout(200ms, "", helper("sleep"), {"5000"});
    (void)commandWithTimeout(30s, "", "kcm-no-such-program-anywhere", {});
    EXPECT_EQ(count(), before);
}

}  // namespace
}  // namespace kcm
