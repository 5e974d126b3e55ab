/*
 * Checks the search for an executable below a folder and the list of extra folders probed for a
 * given program. The search tests build a small tree in a temporary root and compare complete
 * result lists, so order matters as much as content. The folder list is computed from a lookup
 * function and a drive passed in, without touching the real environment. The last test joins both
 * halves and therefore sets real variables under a guard.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/system.h"
#include "support/fixtures.h"
#include "toolchain/executable_search.h"

namespace kcm {
namespace {

using Paths = std::vector<std::string>;

// Creates the files (relative "/" paths) below the temporary root.
void makeFiles(const test::TempDir& root, const Paths& files) {
    for (const std::string& file : files) test::writeText(joinSlashPath(root.path(), file), "x");
}

// Spells an expected path as the search reports it, with the root in front, so results can be
// compared as plain text.
std::string under(const test::TempDir& root, const std::string& slashPath) {
    return pathText(joinSlashPath(root.path(), slashPath));
}

TEST(ExecutableNames, AddsWindowsExtensionsOnlyWithoutExtension) {
    // Blanks and the folder are dropped, with a backslash accepted as separator on every system,
    // and the rest is lower-cased before the endings are added.
    EXPECT_EQ(executableNames("  Tools\\TclSh "),
              (std::unordered_set<std::string>{"tclsh", "tclsh.exe", "tclsh.com", "tclsh.cmd", "tclsh.bat"}));
    EXPECT_EQ(executableNames("dir/B4J.exe"), (std::unordered_set<std::string>{"b4j.exe"}));
}

TEST(FindExecutableCandidates, MatchingRules) {
    // In the sorting row plain byte order would put "Mid" and "Zeta" before "alpha", as capitals
    // have lower byte values. In the last row C3 96 and C3 B6 are the capital and small O with two
    // dots in UTF-8, while C3 97 is the multiplication sign. That sign lies among the capitals but
    // has no small form, so its file must not match.
    const struct {
        const char* name;
        Paths files;
        const char* program;
        Paths expected;
    } cases[] = {
        {"Windows executable wins over extension-less", {"bin/tclsh.exe", "bin/tclsh"}, "tclsh", {"bin/tclsh.exe"}},
        {"extension-less file alone", {"bin/tclsh", "bin/other.exe"}, "tclsh", {"bin/tclsh"}},
        {"case ignored, no extra extension", {"b4j.exe", "B4J.exe.exe", "B4J"}, "B4J.exe", {"b4j.exe"}},
        {"sorted by lower-case path", {"Zeta/bin/gcc.exe", "alpha/bin/gcc.exe", "Mid/gcc.bat"}, "gcc",
         {"alpha/bin/gcc.exe", "Mid/gcc.bat", "Zeta/bin/gcc.exe"}},
        {"all four extensions, deep", {"a/b/c/d/e/run.cmd", "run.com", "x/RUN.BAT", "y/run.exe", "y/run.txt"}, "run",
         {"a/b/c/d/e/run.cmd", "run.com", "x/RUN.BAT", "y/run.exe"}},
        {"nothing matches", {"bin/python3.exe"}, "python", {}},
        {"Latin-1 capitals fold", {"bin/\xC3\x96LTOOL.EXE", "bin/\xC3\xB6ltool.txt", "bin/\xC3\x97ltool.exe"},
         "\xC3\x96ltool", {"bin/\xC3\x96LTOOL.EXE"}},
    };
    for (const auto& c : cases) {
        // A fresh root for each row keeps the files of one case out of the next.
        test::TempDir root;
        makeFiles(root, c.files);
        Paths expected;
        for (const std::string& file : c.expected) expected.push_back(under(root, file));
        EXPECT_EQ(findExecutableCandidatesUnder(root.text(), c.program), expected) << c.name;
    }
}

TEST(FindExecutableCandidates, CaseTwinsComeInByteOrder) {
    test::TempDir root;
    makeFiles(root, {"tool.exe", "b/tool.exe", "b/Tool.exe", "B/tool.exe", "Tool.exe"});
    // Where file names ignore case, the five names collapse into two files and there is no order
    // to test.
    if (findExecutableCandidatesUnder(root.text(), "tool").size() < 5) GTEST_SKIP() << "file names ignore case here";
    // Paths equal in lower case keep the byte order of their spelling, whatever order the folders list.
    EXPECT_EQ(findExecutableCandidatesUnder(root.text(), "tool"),
              (Paths{under(root, "B/tool.exe"), under(root, "b/Tool.exe"), under(root, "b/tool.exe"),
                     under(root, "Tool.exe"), under(root, "tool.exe")}));
}

TEST(FindExecutableCandidates, EmptyForBlankMissingOrFileRoots) {
    test::TempDir root;
    makeFiles(root, {"gcc.exe"});
    EXPECT_TRUE(findExecutableCandidatesUnder("   ", "gcc").empty());
    EXPECT_TRUE(findExecutableCandidatesUnder(under(root, "absent"), "gcc").empty());
    // The root is itself a file with a matching name, and still it is no candidate.
    EXPECT_TRUE(findExecutableCandidatesUnder(under(root, "gcc.exe"), "gcc").empty());
}

TEST(FindExecutableCandidates, DoesNotFollowFolderLinksAndSkipsUnreadableFolders) {
    test::TempDir root, outside;
    makeFiles(outside, {"gcc.exe"});
    makeFiles(root, {"open/gcc.exe", "locked/gcc.exe"});
    std::error_code code;
    // The linked folder holds a matching gcc.exe, so following the link would add a third path to
    // the result.
    fs::create_directory_symlink(outside.path(), root.path() / "link", code);
    if (code) GTEST_SKIP() << "no folder links here: " << code.message();
    fs::permissions(root.path() / "locked", fs::perms::none, code);
    // Where the permission does not bind (an administrator), the folder is simply read.
    std::error_code readError;
    // Tries to list the folder just as a search would, which shows whether the permission really
    // binds for this user.
    fs::directory_iterator probe(root.path() / "locked", readError);
    const bool locked = bool(readError);
    const Paths found = findExecutableCandidatesUnder(root.text(), "gcc");
    // Restored before the comparison, so the temporary tree can be deleted whatever the outcome.
    fs::permissions(root.path() / "locked", fs::perms::owner_all, code);
    Paths expected{under(root, "open/gcc.exe")};
    // Inserted in front because "locked/" sorts before "open/".
    if (!locked) expected.insert(expected.begin(), under(root, "locked/gcc.exe"));
    EXPECT_EQ(found, expected);
}

// A folder whose listing fails is left out on every system, even where permissions do not bind;
// its siblings, and the folders listed after it, are still searched.
TEST(FindExecutableCandidates, LeavesOutAFolderThatCannotBeListed) {
    test::TempDir root;
    makeFiles(root, {"a/gcc.exe", "b/gcc.exe", "b/inner/gcc.exe", "c/gcc.exe"});
    // Only the listing of "b" fails. Its subfolder "inner" is lost with it, since it could only be
    // discovered through that listing.
    test::FileFault fault([](std::string_view operation, const fs::path& path, const fs::path&) {
        return operation == "list" && path.filename() == "b";
    });
    EXPECT_EQ(findExecutableCandidatesUnder(root.text(), "gcc"), (Paths{under(root, "a/gcc.exe"), under(root, "c/gcc.exe")}));
    // A single hit shows that the failed folder is not tried again.
    EXPECT_EQ(fault.hits(), 1);
}

TEST(ExtraProbeFolders, FollowsTheEnvironment) {
    const fs::path drive = toPath("C:\\");
    std::map<std::string, std::string> env;
    // Captures by reference, so later changes to the map are seen. Asking count first keeps
    // operator[] from inserting empty entries for unknown names.
    auto lookup = [&](const std::string& name) { return env.count(name) ? env[name] : std::string(); };

    // Nothing set: no WinGet folders, no opam root; only the table entry.
    EXPECT_EQ(extraProbeFolders("ocamlc", lookup, drive), std::vector<fs::path>{});
    // The folder, the capitals and the ending are stripped before the table is consulted, so this
    // finds the entry for "erl".
    EXPECT_EQ(extraProbeFolders("bin\\Erl.exe", lookup, drive),
              (std::vector<fs::path>{drive / "Program Files" / "Erlang OTP" / "bin"}));
    // The table entry lies below the system drive, so without a drive nothing remains.
    EXPECT_EQ(extraProbeFolders("erl", lookup, std::nullopt), std::vector<fs::path>{});

    // The value is trimmed. Once it is set, the WinGet folders come first for the OCaml tools and
    // for 7z alike.
    env["LOCALAPPDATA"] = " /home/u/local ";
    const fs::path winget = toPath("/home/u/local") / "Microsoft" / "WinGet";
    EXPECT_EQ(extraProbeFolders("ocamlopt", lookup, drive),
              (std::vector<fs::path>{winget / "Links", winget / "Packages",
                                     toPath("/home/u/local") / "KalOCaml" / "opam-root"}));
    env["KALESTRIN_OCAML_INSTALL_ROOT"] = "/opt/ocaml";
    // The explicit install root replaces the default below LOCALAPPDATA. Only the last entry is
    // compared, because the opam folder comes last.
    EXPECT_EQ(extraProbeFolders("ocamlc", lookup, drive).back(), toPath("/opt/ocaml") / "opam-root");
    // The OCaml root is still set but adds nothing here, as it concerns only the OCaml tools.
    EXPECT_EQ(extraProbeFolders("7z", lookup, drive),
              (std::vector<fs::path>{winget / "Links", winget / "Packages", drive / "Program Files" / "7-Zip"}));
}

TEST(ExtraProbeCandidates, SearchesWinGetFoldersInOrder) {
    test::TempDir local;
    test::EnvGuard env;
    env.set("LOCALAPPDATA", local.text());
    env.unset("KALESTRIN_OCAML_INSTALL_ROOT");
    // Points the drive into the temporary root, so programs really installed on this machine
    // cannot slip into the result.
    env.set("SystemDrive", pathText(local.path() / "drive"));
    // The files are created in the reverse of the expected order. The one under Packages lies two
    // folders deeper, so that folder must be searched in depth.
    makeFiles(local, {"Microsoft/WinGet/Packages/Vendor.Tool/bin/node.exe", "Microsoft/WinGet/Links/node.exe"});
    EXPECT_EQ(extraProbeCandidates("node"),
              (Paths{under(local, "Microsoft/WinGet/Links/node.exe"),
                     under(local, "Microsoft/WinGet/Packages/Vendor.Tool/bin/node.exe")}));
}

}  // namespace
}  // namespace kcm
