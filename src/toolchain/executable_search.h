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

}  // namespace kcm
