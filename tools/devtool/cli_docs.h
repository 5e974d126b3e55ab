// The bash completion script and the German manual page, made from the command table and the help text.
#pragma once

#include <string>
#include <vector>

namespace kcm {

// A bash completion script for KalestrinCoreManager: the command words, each command's options,
// and values where they are known (the locales, these package ids for --language, folders and files).
std::string bashCompletion(const std::vector<std::string>& packageIds);

// The manual page KalestrinCoreManager.1 (man macros, ASCII with groff escapes for other characters).
std::string manualPage();

}  // namespace kcm
