#include "platform/console.h"
#include "platform/windows_api.h"

namespace kcm {

namespace {
void writeTo(DWORD which, std::string_view text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console window: hand it UTF-16 so every character shows whatever its code page.
        const std::wstring wide = widen(text);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0)
            return;
        text.remove_prefix(written);
    }
}
}  // namespace

void writeOut(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void writeErr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

}  // namespace kcm
