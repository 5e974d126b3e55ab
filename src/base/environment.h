// Rules of environment variables that are the same on every system: the Windows environment
// block and the expansion of %NAME% references.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kcm {

// The entries of a Windows environment block in their order: sorted by name without regard to
// case, as Windows expects, a later entry of a name replacing an earlier one. Refused when an entry
// holds a NUL.
Result<std::vector<std::string>> environmentBlockEntries(const std::vector<std::string>& environment);

// The expansion of a REG_EXPAND_SZ value: each %NAME% whose name the lookup knows becomes its
// value; an unknown %NAME% and a % without a closing one stay as written.
std::string expandEnvironmentReferences(std::string_view text,
                                        const std::function<std::optional<std::string>(const std::string&)>& lookup);

}  // namespace kcm
