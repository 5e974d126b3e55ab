#include <gtest/gtest.h>

#include <functional>

#include "platform/files.h"
#include "platform/system.h"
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


TEST(Files, OnlyRegularFilesAreOpenedAsSuch) {
    TempDir dir;
    test::writeText(dir.path() / "file", "x");
    EXPECT_TRUE(File::openRegular(dir.path() / "file").ok());
    const fs::path device = hostOS() == "windows" ? fs::path("NUL") : fs::path("/dev/null");
    auto opened = File::openRegular(device);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text, notRegularFileText(device));
    // Windows refuses to open a folder as a file at all; POSIX opens it and the type check refuses.
    EXPECT_FALSE(File::openRegular(dir.path()).ok());
    EXPECT_FALSE(File::openRegular(dir.path() / "missing").ok());
}

// Every failed step names itself and the path in German first; the system's own text follows.
TEST(Files, FileErrorsNameTheStepAndThePath) {
    TempDir dir;
    const fs::path file = dir.path() / "file";
    const fs::path folder = dir.path() / "folder";
    test::writeText(file, "x");
    test::writeText(folder / "inner", "y");
    const fs::path missing = dir.path() / "missing";
    struct Case {
        const char* what;
        std::function<Status()> step;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"folder below a file", [&] { return createDirectories(file / "sub"); },
         "Ordner " + pathText(file / "sub") + " kann nicht angelegt werden"},
        {"open a missing file", [&] { return Status(readFile(missing).error()); },
         "Datei " + pathText(missing) + " kann nicht zum Lesen geöffnet werden"},
        {"create below a missing folder", [&] { return Status(File::create(missing / "x", false).error()); },
         "Datei " + pathText(missing / "x") + " kann nicht angelegt werden"},
        {"rename a missing entry", [&] { return renamePath(missing, dir.path() / "to"); },
         pathText(missing) + " kann nicht umbenannt werden in " + pathText(dir.path() / "to")},
        {"remove a folder with content as a file", [&] { return removeFile(folder); },
         "Datei " + pathText(folder) + " kann nicht entfernt werden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Status status = c.step();
        ASSERT_FALSE(status.ok());
        const std::string& text = status.error().text;
        EXPECT_TRUE(text.starts_with(c.sentence + ": ")) << text;
        EXPECT_GT(text.size(), c.sentence.size() + 2) << "the system's text is missing: " << text;
    }
}

#ifdef __linux__
// A full disk names the file that could not be written (the device that is always full stands in).
TEST(Files, AFullDiskNamesTheFileItCouldNotWrite) {
    auto file = File::create("/dev/full", false);
    ASSERT_TRUE(file.ok()) << file.error().text;
    const Status written = file->write(std::string(1 << 16, 'x'));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text, "Datei /dev/full kann nicht geschrieben werden: No space left on device");
}
#endif

}  // namespace
}  // namespace kcm
