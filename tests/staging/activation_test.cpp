#include "staging/activation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "install/install.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

using test::readText;
using test::writeText;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code code;
    for (auto it = fs::directory_iterator(folder, code); !code && it != fs::directory_iterator(); it.increment(code))
        out.push_back(pathText(it->path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

void makeReadOnly(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// Whatever earlier runs left in the staging area goes, read-only files included, with the
// unfinished replacements of state files and the unfinished downloads in the cache; everything
// else stays, the user's ".bak" and the verified cache entries too.
TEST(ClearLeftovers, RemovesStagingAsideAndReplacementFilesOnly) {
    test::TempDir base;
    const fs::path root = base.path() / "data";
    writeText(root / ".staging" / "demo-0123456789abcdef" / "src" / "main.demo", "staged");
    makeReadOnly(root / ".staging" / "demo-0123456789abcdef" / "src" / "main.demo");
    writeText(root / ".staging" / "previous.removing-0123456789abcdef" / "LICENSE", "aside");
    writeText(root / ".staging" / "stray.txt", "x");
    writeText(root / "update-state.json.0123456789abcdef.new", "{");
    writeText(root / "reports" / "bericht.json.fedcba9876543210.new", "{");
    writeText(root / "cache" / "python-1.0-de.zip.0123456789abcdef.download", "part");
    writeText(root / "cache" / "python-1.0-de.zip", "verified");
    writeText(root / "cache" / "notes.download", "keep");
    const std::vector<std::string> keep = {"update-state.json", "update-state.json.bak", "notes.new",
                                           "x.0123456789ABCDEF.new", "x.0123456789abcde.new"};
    for (const std::string& name : keep) writeText(root / toPath(name), "keep");
    writeText(root / "cores" / "demo" / "current" / "installed.json.0123456789abcdef.new", "keep");

    ASSERT_TRUE(clearLeftovers(root).ok());
    EXPECT_TRUE(names(root / ".staging").empty());
    EXPECT_TRUE(names(root / "reports").empty());
    EXPECT_EQ(names(root / "cache"), (std::vector<std::string>{"notes.download", "python-1.0-de.zip"}));
    std::vector<std::string> expected = keep;
    expected.insert(expected.end(), {".staging", "cache", "cores", "reports"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(root), expected);
    EXPECT_TRUE(pathExists(root / "cores" / "demo" / "current" / "installed.json.0123456789abcdef.new"));

    // A data root without any of these is no error.
    EXPECT_TRUE(clearLeftovers(base.path() / "empty").ok());
}

TEST(Activation, SetAsideStaysInsideTheRootAndStagingFoldersGoUnlessKept) {
    test::TempDir base;
    const fs::path root = base.path() / "data";
    writeText(root / "cores" / "demo" / "current" / "LICENSE", "l");
    for (const fs::path& outside : {root, base.path(), root / "cores" / ".." / ".."}) {
        auto refused = setAside(outside, root);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text, kRemovalRefused);
    }
    auto missing = setAside(root / "cores" / "other", root);
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->empty());
    auto moved = setAside(root / "cores" / "demo", root);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved->parent_path(), root / ".staging");
    EXPECT_TRUE(pathText(moved->filename()).rfind("demo.removing-", 0) == 0) << pathText(*moved);
    EXPECT_EQ(readText(*moved / "current" / "LICENSE"), "l");
    EXPECT_FALSE(pathExists(root / "cores" / "demo"));

    {
        StagingFolder dropped(root / ".staging" / "a");
        writeText(dropped.path() / "f", "x");
    }
    {
        StagingFolder kept(root / ".staging" / "b");
        writeText(kept.path() / "f", "x");
        kept.keep();
    }
    EXPECT_FALSE(pathExists(root / ".staging" / "a"));
    EXPECT_TRUE(pathExists(root / ".staging" / "b" / "f"));
}

}  // namespace
}  // namespace kcm
