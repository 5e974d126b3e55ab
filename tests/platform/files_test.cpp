#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

using test::TempDir;
using test::writeText;

std::vector<std::string> relativeNames(const std::vector<ListedEntry>& entries, const fs::path& base) {
    std::vector<std::string> names;
    for (const ListedEntry& entry : entries) {
        const std::u8string text = entry.path.lexically_relative(base).generic_u8string();
        names.emplace_back(text.begin(), text.end());
    }
    return names;
}

// Entries come sorted by their names' bytes with what stands there, links not followed; the tree
// goes depth first and never through a link.
TEST(ListFolder, SortedEntriesAndADepthFirstTreeThatStaysOutOfLinks) {
    TempDir dir;
    const fs::path base = dir.path() / "top";
    writeText(base / "b" / "inner.txt", "x");
    writeText(base / "a-b.txt", "x");
    writeText(base / "a" / "z" / "deep.txt", "x");
    writeText(base / "B.txt", "x");
    writeText(dir.path() / "outside" / "secret.txt", "x");
    std::error_code code;
    fs::create_directory_symlink(dir.path() / "outside", base / "c-link", code);
    const bool linked = !code;

    auto top = listFolder(base);
    ASSERT_TRUE(top.ok()) << top.error().text;
    std::vector<std::string> expected = {"B.txt", "a", "a-b.txt", "b"};
    if (linked) expected.push_back("c-link");
    EXPECT_EQ(relativeNames(*top, base), expected);
    EXPECT_TRUE((*top)[0].regularFile);
    EXPECT_EQ((*top)[1].kind, EntryKind::Folder);
    EXPECT_FALSE((*top)[1].regularFile);
    if (linked) {
        EXPECT_EQ(top->back().kind, EntryKind::Link);
        EXPECT_FALSE(top->back().regularFile);
    }

    auto tree = listFolderTree(base);
    ASSERT_TRUE(tree.ok()) << tree.error().text;
    expected = {"B.txt", "a", "a/z", "a/z/deep.txt", "a-b.txt", "b", "b/inner.txt"};
    if (linked) expected.push_back("c-link");
    EXPECT_EQ(relativeNames(*tree, base), expected);
}

// A folder that cannot be listed, at the top or anywhere below, is an error that names it.
TEST(ListFolder, AListingThatFailsNamesTheFolder) {
    TempDir dir;
    auto missing = listFolder(dir.path() / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text.rfind("Ordner " + pathText(dir.path() / "missing") + " kann nicht gelesen werden: ", 0),
              0u)
        << missing.error().text;

    writeText(dir.path() / "top" / "sub" / "file.txt", "x");
    test::FileFault fault([](std::string_view operation, const fs::path& path, const fs::path&) {
        return operation == "list" && path.filename() == "sub";
    });
    EXPECT_TRUE(listFolder(dir.path() / "top").ok());
    auto tree = listFolderTree(dir.path() / "top");
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error().text, "Ordner " + pathText(dir.path() / "top" / "sub") + " kann nicht gelesen werden: " +
                                     test::kInjectedFault);
}

}  // namespace
}  // namespace kcm
