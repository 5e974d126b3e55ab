#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/text.h"

namespace kcm {
namespace {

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

}  // namespace
}  // namespace kcm
