// Portable part of the registry seam: the expansion of expandable values.
#include "platform/registry.h"

namespace kcm {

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
        const std::optional<std::string> value = name.empty() ? std::nullopt : lookup(name);
        if (value) {
            expanded += *value;
        } else {
            expanded.append(text.substr(open, close - open + 1));
        }
        at = close + 1;
    }
    expanded.append(text.substr(std::min(at, text.size())));
    return expanded;
}

}  // namespace kcm
