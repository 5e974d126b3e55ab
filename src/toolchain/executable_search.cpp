/*
 * Turns a program name into a set of lower-case file names, walks folder trees for files with such
 * a name and returns their full paths in a fixed order. Walk gathers the raw matches, and
 * findExecutableCandidatesUnder then filters and sorts them. extraProbeFolders picks the trees
 * worth walking for a program, and extraProbeCandidates joins the results tree by tree. Nothing is
 * cached, so each call reads the folders again.
 */
#include "toolchain/executable_search.h"

#include <algorithm>

#include "base/path_style.h"
#include "base/program_search.h"
#include "base/text.h"
#include "platform/system.h"

namespace kcm {

namespace {

// Expects a name or path already in lower case; the extensions are compared byte for byte.
bool hasWindowsExecutableExtension(const std::string& lowerName) {
    for (std::string_view extension : kWindowsExecutableExtensions)
        if (endsWith(lowerName, extension)) return true;
    return false;
}

// Whether toLower(name) == lower, without making the copy: the walk asks this of every file.
bool lowerEquals(std::string_view name, std::string_view lower) {
    // Folding swaps bytes one for one and never changes the length, so unequal sizes can't match
    // and lower[i] stays in range below.
    if (name.size() != lower.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c + 32);
        } else if (c == 0xC3 && i + 1 < name.size()) {
            // toLower folds the Latin-1 capitals, which UTF-8 writes as 0xC3 0x80..0x9E.
            if (lower[i] != '\xC3') return false;
            auto d = static_cast<unsigned char>(name[++i]);
            // 0xC3 0x84 (Ä) becomes 0xC3 0xA4 (ä). 0x97 is left out because 0xC3 0x97 is the
            // multiplication sign, and adding 32 would turn it into the division sign 0xC3 0xB7.
            if (d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 32);
            if (static_cast<unsigned char>(lower[i]) != d) return false;
            // The ++i above has already consumed the second byte, so the comparison at the end of
            // the loop must not run for this pair.
            continue;
        }
        if (static_cast<unsigned char>(lower[i]) != c) return false;
    }
    return true;
}

// Collects the matching files below a folder in the order the system lists them; the caller
// sorts, so no folder's listing needs sorting.
struct Walk {
    std::vector<std::string> names;  // lower case
    // Refers to the caller's list, which must outlive the walk.
    std::vector<std::string>& found;
    // Scratch list shared by all levels of the recursion; its content is valid only until the next
    // call of folder.
    std::vector<FolderEntry> entries;

    bool matches(const std::string& name) const {
        return std::any_of(names.begin(), names.end(), [&](const std::string& lower) { return lowerEquals(name, lower); });
    }

    void folder(const std::string& path) {
        entries.clear();
        // A folder that cannot be read is skipped; one that fails part of the way gives what was read.
        (void)readFolderEntries(toPath(path), entries);
        // A root such as "C:\" already ends with a separator; adding another would put a doubled
        // one into every path found below it.
        const bool endsWithSeparator = !path.empty() && (path.back() == '/' || path.back() == nativeSeparator());
        const std::string prefix = endsWithSeparator ? path : path + nativeSeparator();
        std::vector<std::string> folders;
        for (FolderEntry& entry : entries) {
            if (entry.kind == EntryKind::Folder) {
                folders.push_back(prefix + entry.name);
            } else if (matches(entry.name)) {
                // Whatever isn't listed as a folder is judged by its name alone; the file isn't
                // opened or tested for being runnable.
                found.push_back(prefix + entry.name);
            }
        }
        // The recursion reuses the scratch list, so this folder's subfolders were taken out first.
        for (const std::string& below : folders) folder(below);
    }
};

}  // namespace

std::unordered_set<std::string> executableNames(const std::string& program) {
    const std::string name = toLower(trimSpace(lastPathElement(program, PathStyle::Windows)));
    std::unordered_set<std::string> names = {name};
    // A dot anywhere counts as an extension: "GCC" gives "gcc" plus one form for each Windows
    // extension, while "gcc.exe" gives only itself.
    if (name.find('.') == std::string::npos) {
        for (std::string_view extension : kWindowsExecutableExtensions) names.insert(name + std::string(extension));
    }
    return names;
}

std::vector<std::string> findExecutableCandidatesUnder(const std::string& root, const std::string& program) {
    std::vector<std::string> found;
    // A blank root or one that isn't a folder gives an empty list, not an error.
    if (trimSpace(root).empty() || !isDirectory(toPath(root))) return found;
    const std::unordered_set<std::string> names = executableNames(program);
    // The walk appends straight to found through its reference member, so found is complete once
    // folder returns.
    Walk walk{{names.begin(), names.end()}, found, {}};
    walk.folder(root);

    // Sorted by the lower-case path, and spellings that differ only in case by their bytes: the
    // order a walk through byte-sorted listings with a stable sort by lower case gives.
    std::vector<std::string> lowered;
    // lowered[i] belongs to found[i]. Sorting indexes instead of strings keeps the two lists in
    // step and folds each path only once.
    lowered.reserve(found.size());
    for (const std::string& path : found) lowered.push_back(toLower(path));
    // One Windows executable anywhere in the tree drops all matches without such an extension: of
    // "bin\tclsh" and "lib\tclsh.exe" only the second is kept.
    const bool anyWindowsExecutable = std::any_of(lowered.begin(), lowered.end(), hasWindowsExecutableExtension);
    std::vector<size_t> order;
    for (size_t i = 0; i < found.size(); ++i)
        if (!anyWindowsExecutable || hasWindowsExecutableExtension(lowered[i])) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // The second comparison makes the order total, so the result doesn't depend on the order
        // in which the system listed the files. "a\gcc.exe" comes before "B\gcc.exe", although "B"
        // is the smaller byte.
        return lowered[a] != lowered[b] ? lowered[a] < lowered[b] : found[a] < found[b];
    });

    std::vector<std::string> sorted;
    sorted.reserve(order.size());
    // Moving out of found is possible because order holds each index at most once and the
    // comparator is no longer needed.
    for (size_t index : order) sorted.push_back(std::move(found[index]));
    return sorted;
}

std::vector<fs::path> extraProbeFolders(const std::string& program,
                                        const std::function<std::string(const std::string&)>& environment,
                                        const std::optional<fs::path>& tableRoot) {
    std::vector<fs::path> folders;
    // The two WinGet folders apply to every program and come first, so their matches go ahead of
    // those from the special folders below.
    const std::string localAppData = trimSpace(environment("LOCALAPPDATA"));
    if (!localAppData.empty()) {
        const fs::path winget = toPath(localAppData) / "Microsoft" / "WinGet";
        folders.push_back(winget / "Links");
        folders.push_back(winget / "Packages");
    }

    std::string key = toLower(lastPathElement(program, PathStyle::Windows));
    // The table and the OCaml test use names without extension: "7z.exe" is looked up as "7z".
    if (const size_t dot = key.rfind('.'); dot != std::string::npos) key.erase(dot);

    if (key == "ocamlc" || key == "ocamlopt") {
        std::string ocamlRoot = trimSpace(environment("KALESTRIN_OCAML_INSTALL_ROOT"));
        // The explicit install root wins; the folder below LOCALAPPDATA is used only when that is
        // blank. With both blank no OCaml folder is added.
        if (ocamlRoot.empty() && !localAppData.empty()) ocamlRoot = pathText(toPath(localAppData) / "KalOCaml");
        if (!ocamlRoot.empty()) folders.push_back(toPath(ocamlRoot) / "opam-root");
    }

    // Folder parts are kept apart and joined below tableRoot, so the table itself names no drive.
    // "bash" gives msys64, usr, bin below that root.
    static const struct {
        const char* key;
        std::vector<const char*> parts;
    } table[] = {
        {"tclsh", {"Program Files", "Git", "mingw64", "bin"}},
        {"tclsh86", {"Program Files", "Git", "mingw64", "bin"}},
        {"7z", {"Program Files", "7-Zip"}},
        {"bash", {"msys64", "usr", "bin"}},
        {"valac", {"msys64", "ucrt64", "bin"}},
        {"erl", {"Program Files", "Erlang OTP", "bin"}},
        {"erlc", {"Program Files", "Erlang OTP", "bin"}},
        {"haxe", {"HaxeToolkit", "haxe"}},
    };
    if (tableRoot) {
        for (const auto& row : table) {
            if (key != row.key) continue;
            fs::path folder = *tableRoot;
            for (const char* part : row.parts) folder /= part;
            folders.push_back(folder);
        }
    }
    return folders;
}

std::vector<std::string> extraProbeCandidates(const std::string& program) {
    std::vector<std::string> candidates;
    // The folders' order is the priority: the list is sorted within each folder but not across
    // them, and findProgram takes its first element.
    for (const fs::path& folder : extraProbeFolders(program, getEnv, systemDriveRoot())) {
        for (std::string& match : findExecutableCandidatesUnder(pathText(folder), program))
            candidates.push_back(std::move(match));
    }
    return candidates;
}

}  // namespace kcm
