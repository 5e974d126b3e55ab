/*
 * Checks how a program name is looked up in a PATH text under Windows and POSIX rules. The rules,
 * the PATH and the file test are all passed in, so no case depends on the machine's real files or
 * environment.
 */
#include <gtest/gtest.h>

#include "base/program_search.h"
#include "base/text.h"

namespace kcm {
namespace {

TEST(PathSearch, WindowsRulesUseExtensionsAndSkipRelativeFolders) {
    // Extensions come out in lower case with a leading dot, and a blank list gives the four
    // defaults.
    const PathSearchRules windows{true, pathExtensions(".COM;.EXE;BAT")};
    EXPECT_EQ(windows.extensions, (std::vector<std::string>{".com", ".exe", ".bat"}));
    EXPECT_EQ(pathExtensions("  "), (std::vector<std::string>{".com", ".exe", ".bat", ".cmd"}));
    // C:\bin holds only tool.bat, so finding it before the other folder's tool.exe shows that
    // folder order outranks extension order.
    const std::vector<std::string> files = {".\\tool.exe", "C:\\bin\\tool.bat", "C:\\Other Dir\\tool.exe",
                                            "C:\\bin\\B4J.exe", "D:\\x\\run.exe"};
    auto exists = [&](const std::string& path) {
        for (const std::string& file : files)
            if (equalFold(file, path)) return true;
        return false;
    };
    // The current folder's tool.exe does not count; the first absolute folder with a match wins.
    EXPECT_EQ(searchProgram("tool", ".;C:\\bin;C:\\Other Dir", windows, exists), "C:\\bin\\tool.bat");
    // The empty entry is skipped and the quotes around the folder are removed.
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
    // bin/tool exists here, so a search that used the relative entry would return it first.
    auto exists = [](const std::string& path) { return path == "bin/tool" || path == "/usr/bin/tool"; };
    EXPECT_EQ(searchProgram("tool", "::bin:/usr/bin", posix, exists), "/usr/bin/tool");
    EXPECT_EQ(searchProgram("tool.exe", "/usr/bin", posix, exists), std::nullopt);
    EXPECT_EQ(searchProgram("tool", "", posix, exists), std::nullopt);
}

}  // namespace
}  // namespace kcm
