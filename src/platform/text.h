// Small text helpers shared by every group: trimming, case, splitting, formatting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kcm {

// Trims Unicode white space as Go's strings.TrimSpace does (ASCII blanks, NEL, NBSP and the
// other Unicode spaces written in UTF-8).
std::string trimSpace(std::string_view text);
// Lower-cases ASCII letters and the Latin-1 letters of UTF-8 text (Ä → ä, …).
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
bool equalFold(std::string_view a, std::string_view b);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// printf-like formatting with the conventions of the catalogue's texts: "%s" and "%v" and "%w"
// take the next text argument, "%d" the next number given as text, "%%" is a percent sign.
std::string format(std::string_view pattern, const std::vector<std::string>& arguments);

std::string hexLower(const unsigned char* bytes, size_t count);
std::string hexUpper(const unsigned char* bytes, size_t count);

// Length of the well-formed UTF-8 sequence that starts text (1 to 4), 0 when text is empty or
// starts with a byte that begins none: a stray or missing continuation, an overlong form, a
// surrogate (D800–DFFF) or a code point above 10FFFF.
size_t utf8SequenceLength(std::string_view text);

// The output shortening of the whole program: trimmed; above 4000 bytes the longest prefix of
// at most 4000 bytes that does not end inside a character, followed by " …".
std::string shortenOutput(std::string_view output);

}  // namespace kcm
