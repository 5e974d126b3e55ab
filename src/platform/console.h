// Standard output and error as UTF-8 text. On a Windows console window the text is shown as
// Unicode characters; redirected, the UTF-8 bytes are written unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kcm {

// A write to standard output that failed.
struct OutputFailure {
    // The reader went away (a closed pipe): the program ends quietly, as command-line tools do.
    bool readerGone = false;
    // The system's reason, for the user.
    std::string reason;
};

// Opens the null device on standard descriptors that were closed at start, so no file the program
// opens later takes their number; a standard output closed at start then fails every write.
void prepareStandardStreams();
std::optional<OutputFailure> writeOut(std::string_view text);
void writeErr(std::string_view text);

}  // namespace kcm
