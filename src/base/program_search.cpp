#include "base/program_search.h"

#include "base/path_style.h"
#include "base/text.h"

namespace kcm {

namespace {

bool isSeparator(char c, bool windows) { return c == '/' || (windows && (c == '\\' || c == ':')); }

bool hasFolderPart(const std::string& program, bool windows) {
    for (char c : program)
        if (isSeparator(c, windows)) return true;
    return false;
}

// A "." in the last element of the name.
bool hasExtension(const std::string& name, bool windows) {
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == '.') return true;
        if (isSeparator(name[i], windows)) return false;
    }
    return false;
}

std::optional<std::string> completeWithExtensions(const std::string& file, const PathSearchRules& rules,
                                                  const std::function<bool(const std::string&)>& isExecutable) {
    if (!rules.windows || rules.extensions.empty()) {
        if (isExecutable(file)) return file;
        return std::nullopt;
    }
    if (hasExtension(file, true) && isExecutable(file)) return file;
    for (const std::string& extension : rules.extensions)
        if (isExecutable(file + extension)) return file + extension;
    return std::nullopt;
}

// PATH entries; on Windows an entry may be quoted and the quotes are removed.
std::vector<std::string> pathEntries(const std::string& value, bool windows) {
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    for (char c : value) {
        if (windows && c == '"') {
            quoted = !quoted;
        } else if (c == (windows ? ';' : ':') && !quoted) {
            entries.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    entries.push_back(current);
    return entries;
}

}  // namespace

std::vector<std::string> pathExtensions(const std::string& pathext) {
    std::vector<std::string> extensions;
    for (const std::string& part : split(toLower(pathext), ";")) {
        const std::string extension = trimSpace(part);
        if (extension.empty()) continue;
        extensions.push_back(extension[0] == '.' ? extension : "." + extension);
    }
    if (extensions.empty()) extensions.assign(kWindowsExecutableExtensions.begin(), kWindowsExecutableExtensions.end());
    return extensions;
}

std::optional<std::string> searchProgram(const std::string& program, const std::string& pathValue,
                                         const PathSearchRules& rules,
                                         const std::function<bool(const std::string&)>& isExecutable) {
    if (program.empty()) return std::nullopt;
    if (hasFolderPart(program, rules.windows)) return completeWithExtensions(program, rules, isExecutable);
    // Only absolute entries count: a match reached through the current folder (an empty or
    // relative entry) could be any file that happens to lie there.
    for (const std::string& folder : pathEntries(pathValue, rules.windows)) {
        if (!isAbsolutePath(folder, rules.windows ? PathStyle::Windows : PathStyle::Posix)) continue;
        const char last = folder.back();
        const bool ends = last == '/' || (rules.windows && last == '\\');
        const std::string candidate = folder + (ends ? "" : rules.windows ? "\\" : "/") + program;
        if (auto found = completeWithExtensions(candidate, rules, isExecutable)) return found;
    }
    return std::nullopt;
}

}  // namespace kcm
