#include "base/result.h"

#include "base/text.h"

namespace kcm {

Error formatError(std::string_view pattern, const std::vector<std::string>& arguments) {
    return Error{format(pattern, arguments)};
}

Error wrap(std::string_view pattern, const Error& cause) { return Error{replaceAll(pattern, "%w", cause.text)}; }

Error unexpectedFailure(std::string_view what) {
    std::string text = "Unerwarteter interner Fehler";
    if (!what.empty()) text += ": " + std::string(what);
    return Error{text};
}

}  // namespace kcm
