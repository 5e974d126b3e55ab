/*
 * Orders environment entries for a Windows block and expands %NAME% references in text. Both are
 * pure text work: the environment and the variable lookup come from the caller.
 */
#include "base/environment.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace kcm {

Result<std::vector<std::string>> environmentBlockEntries(const std::vector<std::string>& environment) {
    // The name ends at the first "=" after the first character: names such as "=C:" exist.
    auto nameOf = [](const std::string& entry) { return toUpper(entry.substr(0, entry.find('=', 1))); };
    // Pairs of upper-case name and original entry: comparisons use the name, while the result
    // keeps the entry's own spelling. Given Path=a and then PATH=b, only PATH=b remains.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& text : environment) {
        // A NUL ends an entry inside the block, so one within the text would split it in two.
        if (text.find('\0') != std::string::npos) return Error{"Die Umgebung enthält ein NUL-Zeichen."};
        std::string name = nameOf(text);
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
        if (same != entries.end()) entries.erase(same);
        entries.emplace_back(std::move(name), text);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> ordered;
    ordered.reserve(entries.size());
    for (auto& entry : entries) ordered.push_back(std::move(entry.second));
    return ordered;
}

std::string expandEnvironmentReferences(std::string_view text,
                                        const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    std::string expanded;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('%', at);
        if (open == std::string_view::npos) break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        expanded.append(text.substr(at, open - at));
        const std::string name(text.substr(open + 1, close - open - 1));
        // An empty name, as in "%%", is not looked up and stays as written. A known variable with
        // an empty value does count as found, so its reference disappears.
        const std::optional<std::string> value = name.empty() ? std::nullopt : lookup(name);
        if (value) {
            expanded += *value;
        } else {
            expanded.append(text.substr(open, close - open + 1));
        }
        // The scan goes on behind the closing sign, so inserted values are not expanded again and
        // a closing % does not open the next reference. With A unknown, "%A%B%" looks up only A
        // and keeps the whole text.
        at = close + 1;
    }
    expanded.append(text.substr(std::min(at, text.size())));
    return expanded;
}

}  // namespace kcm
