// Standard output and error as UTF-8 text. On a Windows console window the text is shown as
// Unicode characters; redirected, the UTF-8 bytes are written unchanged.
#pragma once

#include <string_view>

namespace kcm {

void writeOut(std::string_view text);
void writeErr(std::string_view text);

}  // namespace kcm
