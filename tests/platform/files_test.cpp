#include <gtest/gtest.h>

#include <functional>

#include "platform/files.h"
#include "platform/system.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

using test::TempDir;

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
