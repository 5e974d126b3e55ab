// Finds executables of a program name below folders where toolchains live: the manager's own
// toolchains folder, the package manager's folders and a few well-known places. Runs nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/files.h"

namespace kcm {

// The lower-case file names that match a program name: its last path element, trimmed and
// lower-cased, plus ".exe", ".com", ".cmd" and ".bat" forms when it has no extension.
std::unordered_set<std::string> executableNames(const std::string& program);

// Every file below root (whole tree, lexical depth-first, links to folders not followed,
// unreadable folders skipped) whose lower-cased name is in the name set; Windows executables
// win over extension-less files; sorted stably by lower-cased full path.
std::vector<std::string> findExecutableCandidatesUnder(const std::string& root, const std::string& program);

// The folders extraProbeCandidates searches, in order, read through the given environment
// lookup. tableRoot is the folder the table of well-known folders hangs below (the system drive
// on Windows); without it the table is left out.
std::vector<fs::path> extraProbeFolders(const std::string& program,
                                        const std::function<std::string(const std::string&)>& environment,
                                        const std::optional<fs::path>& tableRoot);

// Matches in the well-known places for a program, concatenated in the folders' order.
std::vector<std::string> extraProbeCandidates(const std::string& program);

// The platform part: the root of the well-known-folder table for the current environment
// (SystemDrive, else "C:", on Windows; none on POSIX).
std::optional<fs::path> wellKnownFolderRoot();

// One folder's entries for the walk: names and whether each is a real folder to descend into
// (links to folders are not). False when the folder cannot be read.
struct FolderEntry {
    std::string name;
    bool descend = false;
};
bool readFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries);

// The native separator the walk joins names with.
char nativeSeparator();

}  // namespace kcm
