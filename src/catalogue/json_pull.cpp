/*
 * Decodes JSON in one forward pass over the text: the typed readers ask peek() what comes next,
 * consume that value and write it to the caller's target, while object() and array() hand control
 * to a callback for each member or element. They share the position, the nesting depth and the
 * first error. After an error peek() reports the end of the text, so the enclosing loops unwind. A
 * caller reads the top-level value, calls finish() and then looks at failed(); targets may be
 * partly filled by then.
 */
#include "catalogue/json_pull.h"

#include <charconv>
#include <cstdlib>

namespace kcm {

namespace {
// Nested values recurse through the callbacks, so this bounds the stack: 64 open objects and
// arrays are accepted, the 65th fails.
constexpr int kMaxDepth = 64;

const char* kindName(char c) {
    switch (c) {
        case '"': return "string";
        case '{': return "object";
        case '[': return "array";
        case 't':
        case 'f': return "bool";
        default: return "number";
    }
}

// The lead byte carries the top bits and each following byte six more: 0xE9 becomes 0xC0 | 3 and
// 0x80 | 0x29, that is C3 A9.
void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
}  // namespace

// Keeps the first error, as later ones only follow from it. The message must take the position
// before at_ jumps to the end, which is what makes every later consume() fail.
void JsonPull::fail(const std::string& message) {
    if (error_.empty()) error_ = message + " (Byte " + std::to_string(at_) + ")";
    at_ = text_.size();
}

// Callers let syntaxProblem() rule out the end and invalid characters first, so the character at
// at_ starts a value and tells its kind.
void JsonPull::typeMismatch(const char* field, const char* expected) {
    const char c = at_ < text_.size() ? text_[at_] : ' ';
    if (error_.empty())
        error_ = std::string("json: cannot unmarshal ") + kindName(c) + " into field " + field + " of type " + expected;
    at_ = text_.size();
}

// Skips white space but leaves the value itself unread, so calling it twice gives the same kind.
// Literals are judged by their first letter; readLiteral() checks the rest.
JsonPull::Kind JsonPull::peek() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
        ++at_;
    if (failed() || at_ >= text_.size()) return Kind::End;
    switch (text_[at_]) {
        case '"': return Kind::String;
        case '{': return Kind::Object;
        case '[': return Kind::Array;
        case 't': return Kind::True;
        case 'f': return Kind::False;
        case 'n': return Kind::Null;
        case '-': return Kind::Number;
        default: return text_[at_] >= '0' && text_[at_] <= '9' ? Kind::Number : Kind::Invalid;
    }
}

bool JsonPull::syntaxProblem(Kind kind) {
    if (kind == Kind::End) fail("unerwartetes Ende");
    if (kind == Kind::Invalid) fail(std::string("ungültiges Zeichen '") + text_[at_] + "'");
    return kind == Kind::End || kind == Kind::Invalid;
}

// White space is skipped even when c does not follow; that is harmless, since it is only ever
// called between tokens.
bool JsonPull::consume(char c) {
    peek();
    if (at_ < text_.size() && text_[at_] == c) {
        ++at_;
        return true;
    }
    return false;
}

void JsonPull::readLiteral(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return fail("ungültiges Literal");
    at_ += word.size();
}

// Expects at_ on the opening quote and leaves it behind the closing one. On failure the part read
// so far is returned, so callers rely on failed().
std::string JsonPull::readString() {
    std::string out;
    ++at_;  // opening quote
    while (at_ < text_.size()) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control
        // characters below.
        const auto c = static_cast<unsigned char>(text_[at_++]);
        if (c == '"') return out;
        if (c < 0x20) {
            fail("Steuerzeichen in Zeichenkette");
            return out;
        }
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        // A backslash as the last character leaves the loop and is reported as an unterminated
        // string.
        if (at_ >= text_.size()) break;
        const char e = text_[at_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto hex4 = [&](unsigned& code) {
                    if (at_ + 4 > text_.size()) return false;
                    auto r = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
                    // Conversion stops at the first character that is no hex digit, so anything
                    // short of four digits is refused.
                    if (r.ptr != text_.data() + at_ + 4) return false;
                    at_ += 4;
                    return true;
                };
                unsigned code = 0;
                if (!hex4(code)) {
                    fail("ungültige \\u-Folge");
                    return out;
                }
                // A high surrogate needs the low one from the next escape: D83D and DE00 give
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the second escape is no low
                // surrogate, both together become U+FFFD.
                if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
                    at_ += 2;
                    unsigned low = 0;
                    if (!hex4(low)) {
                        fail("ungültige \\u-Folge");
                        return out;
                    }
                    code = (low >= 0xDC00 && low < 0xE000) ? 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
                } else if (code >= 0xD800 && code < 0xE000) {
                    code = 0xFFFD;
                }
                appendUtf8(out, code);
                break;
            }
            default: fail("ungültige Escape-Folge"); return out;
        }
    }
    fail("unerwartetes Ende in Zeichenkette");
    return out;
}

// Checks the JSON number grammar and returns a view into the text; conversion is left to the
// caller.
std::string_view JsonPull::readNumber() {
    const size_t start = at_;
    auto digits = [&] {
        const size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // A leading zero stands alone: of 012 only the 0 is read, and the caller then fails on the 1
    // where it expects a comma or a closing bracket.
    if (at_ < text_.size() && text_[at_] == '0') {
        ++at_;
    } else if (!digits()) {
        fail("ungültiger Wert");
        return {};
    }
    if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        if (!digits()) fail("ungültige Zahl");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
        ++at_;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
        if (!digits()) fail("ungültige Zahl");
    }
    return text_.substr(start, at_ - start);
}

void JsonPull::text(std::string& target, const char* field) {
    const Kind kind = peek();
    if (kind == Kind::Null) return readLiteral("null");
    // The order matters: syntaxProblem() reports malformed text, and only a well-formed value of
    // another kind becomes a type mismatch.
    if (kind != Kind::String) return syntaxProblem(kind) ? void() : typeMismatch(field, "string");
    target = readString();
}

void JsonPull::integer(long long& target, const char* field) {
    const Kind kind = peek();
    if (kind == Kind::Null) return readLiteral("null");
    if (kind != Kind::Number) return syntaxProblem(kind) ? void() : typeMismatch(field, "int");
    const std::string_view number = readNumber();
    if (failed()) return;
    auto result = std::from_chars(number.data(), number.data() + number.size(), target);
    // Conversion stops at a point or exponent, so 12.5 and 1e3 are refused here although they are
    // valid JSON. The target already holds the 12 or 1 by then.
    if (result.ptr != number.data() + number.size())
        error_ = "json: cannot unmarshal number " + std::string(number) + " into field " + field + " of type int";
}

void JsonPull::number(double& target, const char* field) {
    const Kind kind = peek();
    if (kind == Kind::Null) return readLiteral("null");
    if (kind != Kind::Number) return syntaxProblem(kind) ? void() : typeMismatch(field, "float64");
    const std::string_view number = readNumber();
    if (failed()) return;
    // strtod needs a terminated string, which the view into the text is not.
    target = std::strtod(std::string(number).c_str(), nullptr);
}

void JsonPull::boolean(bool& target, const char* field) {
    const Kind kind = peek();
    if (kind == Kind::Null) return readLiteral("null");
    if (kind == Kind::True) return target = true, readLiteral("true");
    if (kind == Kind::False) return target = false, readLiteral("false");
    syntaxProblem(kind) ? void() : typeMismatch(field, "bool");
}

// Fills a separate list so that the target is replaced as a whole or not at all. Null is handled
// first, because array() accepts it too and the empty list would then clear the target. A null
// element stays an empty string.
void JsonPull::texts(std::vector<std::string>& target, const char* field) {
    if (peek() == Kind::Null) return readLiteral("null");
    std::vector<std::string> items;
    array(field, [&] { text(items.emplace_back(), field); });
    if (!failed()) target = std::move(items);
}

void JsonPull::object(const char* field, const std::function<void(const std::string& key)>& member) {
    const Kind kind = peek();
    if (kind == Kind::Null) return readLiteral("null");
    if (kind != Kind::Object) return syntaxProblem(kind) ? void() : typeMismatch(field, "object");
    // The depth is not restored on the failing returns, as the reader yields nothing more after an
    // error.
    if (++depth_ > kMaxDepth) return fail("zu tief verschachtelt");
    ++at_;
    if (!consume('}')) {
        do {
            // This also refuses a trailing comma, since '}' is no string.
            if (peek() != Kind::String) return fail("Schlüssel erwartet");
            const std::string key = readString();
            if (!consume(':')) return fail("':' erwartet");
            member(key);
            if (failed()) return;
        } while (consume(','));
        if (!consume('}')) return fail("'}' erwartet");
    }
    --depth_;
}

void JsonPull::array(const char* field, const std::function<void()>& element) {
    const Kind kind = peek();
    if (kind == Kind::Null) return readLiteral("null");
    if (kind != Kind::Array) return syntaxProblem(kind) ? void() : typeMismatch(field, "array");
    if (++depth_ > kMaxDepth) return fail("zu tief verschachtelt");
    ++at_;
    if (!consume(']')) {
        do {
            // After a trailing comma the element reader meets ']' and fails there, as no value
            // starts with it.
            element();
            if (failed()) return;
        } while (consume(','));
        if (!consume(']')) return fail("']' erwartet");
    }
    --depth_;
}

// Runs the same readers and drops their results, so ignored values get the full syntax check. The
// empty field name never shows, as the kind is known to match.
void JsonPull::skip() {
    switch (peek()) {
        case Kind::String: readString(); return;
        case Kind::Number: readNumber(); return;
        case Kind::Object: return object("", [&](const std::string&) { skip(); });
        case Kind::Array: return array("", [&] { skip(); });
        case Kind::True: return readLiteral("true");
        case Kind::False: return readLiteral("false");
        case Kind::Null: return readLiteral("null");
        case Kind::End:
        case Kind::Invalid: syntaxProblem(peek()); return;
    }
}

void JsonPull::finish() {
    // After an earlier error peek() gives End, so that error stands.
    if (peek() != Kind::End) fail("unerwarteter Inhalt nach dem Wert");
}

}  // namespace kcm
