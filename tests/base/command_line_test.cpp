/*
 * Checks the cmd.exe command line built for a batch file and which arguments are refused.
 */
#include <gtest/gtest.h>

#include "base/command_line.h"

namespace kcm {
namespace {

TEST(BatchCommandLine, QuotesEveryArgumentAndRefusesWhatCmdWouldExpand) {
    auto line = batchCommandLine("C:\\Windows\\System32\\cmd.exe", "C:\\a b\\x.bat", {"one", "a&b|c", "", "dir\\"});
    ASSERT_TRUE(line.ok());
    // One more pair of quotes encloses the quoted script and arguments; the empty argument stays
    // as "".
    EXPECT_EQ(*line, "C:\\Windows\\System32\\cmd.exe /e:ON /v:OFF /d /c \"\"C:\\a b\\x.bat\" \"one\" \"a&b|c\" \"\" \"dir\\\"\"");
    for (const std::string bad : {"%PATH%", "say \"hi\"", "two\nlines"})
        EXPECT_FALSE(batchCommandLine("cmd.exe", "x.bat", {bad}).ok()) << bad;
}

}  // namespace
}  // namespace kcm
