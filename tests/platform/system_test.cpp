/*
 * Checks, outside Windows, where the user's documents folder is found. userDirsDocuments is tested
 * as a plain function of a text and a home folder; documentsFolder is then taken through its
 * sources step by step, with the variables and files added in order of rising priority. The order
 * of the steps matters, since each builds on what the previous one left behind.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/system.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

#ifndef _WIN32

TEST(UserDirs, DocumentsLine) {
    // An empty result means that no usable line was found. $HOME counts only when a slash or the
    // closing quote follows, so "$HOMEWORK/x" is refused and not read as the home folder plus
    // "WORK/x".
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/anna/Dokumente"},
        {"# written by xdg-user-dirs-update\r\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\r\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\r\n", "/home/anna/Dokumente"},
        {"  XDG_DOCUMENTS_DIR = \"/data/Akten\"  # absolute\n", ""},  // text after the quotes
        {"  XDG_DOCUMENTS_DIR = \"/data/Akten\"  \n", "/data/Akten"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Meine \\\"Texte\\\"\"", "/home/anna/Meine \"Texte\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/anna"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"", ""},
        {"XDG_DOCUMENTS_DIR=\"Dokumente\"", ""},      // relative
        {"XDG_DOCUMENTS_DIR=$HOME/Dokumente", ""},    // unquoted
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente", ""},  // unterminated
        {"#XDG_DOCUMENTS_DIR=\"$HOME/Alt\"", ""},
        {"XDG_DOCUMENTS_DIRS=\"$HOME/x\"\nXDG_DOWNLOAD_DIR=\"$HOME/y\"", ""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Alt\"\nXDG_DOCUMENTS_DIR=\"$HOME/Neu\"\nXDG_DOCUMENTS_DIR=kaputt\n",
         "/home/anna/Neu"},  // the last well-formed line wins
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(userDirsDocuments(c.text, "/home/anna"), c.expected) << c.text;
    // Without a home folder a $HOME line cannot be resolved, whereas an absolute path does not
    // need one.
    EXPECT_EQ(userDirsDocuments("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", ""), "");
    EXPECT_EQ(userDirsDocuments("XDG_DOCUMENTS_DIR=\"/srv/d\"", ""), "/srv/d");
}

TEST(UserDirs, DocumentsFolderOrder) {
    test::TempDir home;
    test::EnvGuard env;
    env.set("HOME", home.text());
    // Values from the user's own session would override the files written below.
    env.unset("XDG_DOCUMENTS_DIR");
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(*documentsFolder(), pathText(home.path() / "Documents"));

    test::writeText(home.path() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(*documentsFolder(), home.text() + "/Dokumente");

    // XDG_CONFIG_HOME names the folder of the file.
    env.set("XDG_CONFIG_HOME", pathText(home.path() / "cfg"));
    // The new folder has no file yet. The result is the default, not the entry in .config, which
    // is no longer consulted.
    EXPECT_EQ(*documentsFolder(), pathText(home.path() / "Documents"));
    test::writeText(home.path() / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/akten\"\n");
    EXPECT_EQ(*documentsFolder(), "/srv/akten");

    // The environment wins.
    env.set("XDG_DOCUMENTS_DIR", " /env/docs ");
    EXPECT_EQ(*documentsFolder(), "/env/docs");
}

#endif

}  // namespace
}  // namespace kcm
