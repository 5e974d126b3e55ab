#include "base/json_reader.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace kcm {

namespace {
constexpr int kMaxDepth = 64;
}  // namespace

std::string describeJsonSyntaxError(size_t byte, size_t length) {
    if (byte > length) return "unerwartetes Ende (Byte " + std::to_string(length) + ")";
    return "Syntaxfehler (Byte " + std::to_string(byte > 0 ? byte - 1 : 0) + ")";
}

// Records nlohmann/json's parse events for the reader; stops at the depth limit.
class JsonEventSink {
public:
    using Json = nlohmann::json;
    using Event = JsonReader::Event;
    using Kind = Event::Kind;

    JsonEventSink(JsonReader& reader, size_t length) : reader_(reader), length_(length) {}

    bool null() { return add(Kind::Null); }
    bool boolean(bool value) {
        add(Kind::Bool);
        events().back().flag = value;
        return true;
    }
    bool number_integer(Json::number_integer_t value) {
        add(Kind::Integer);
        events().back().integer = value;
        events().back().floating = static_cast<double>(value);
        return true;
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (value <= static_cast<Json::number_unsigned_t>(LLONG_MAX))
            return number_integer(static_cast<Json::number_integer_t>(value));
        add(Kind::Unsigned, std::to_string(value));
        events().back().floating = static_cast<double>(value);
        return true;
    }
    bool number_float(Json::number_float_t value, const Json::string_t& written) {
        add(Kind::Float, written);
        events().back().floating = value;
        return true;
    }
    bool string(Json::string_t& value) { return add(Kind::String, value); }
    bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values
    bool key(Json::string_t& value) { return add(Kind::Key, value); }
    bool start_object(std::size_t) { return open(Kind::Object); }
    bool end_object() { return close(Kind::EndObject); }
    bool start_array(std::size_t) { return open(Kind::Array); }
    bool end_array() { return close(Kind::EndArray); }
    bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception&) {
        reader_.fail(describeJsonSyntaxError(byte, length_));
        return false;
    }

private:
    std::vector<Event>& events() { return reader_.events_; }
    bool add(Kind kind, std::string_view text = {}) {
        Event& event = events().emplace_back();
        event.kind = kind;
        event.at = static_cast<std::uint32_t>(reader_.texts_.size());
        event.size = static_cast<std::uint32_t>(text.size());
        reader_.texts_ += text;
        return true;
    }
    bool open(Kind kind) {
        if (++depth_ > kMaxDepth) {
            reader_.fail("zu tief verschachtelt");
            return false;
        }
        return add(kind);
    }
    bool close(Kind kind) {
        --depth_;
        return add(kind);
    }

    JsonReader& reader_;
    size_t length_;
    int depth_ = 0;
};

// Records the events of the documents the program writes itself, about ten times faster than the
// event parser: plain ASCII and UTF-8 text, the usual escapes, integers of up to 18 digits and
// decimal numbers. Whatever it does not know, including every syntax error, it declines, and the
// event parser decides; so what it accepts, it records exactly as the event parser would.
class QuickJsonScanner {
public:
    using Event = JsonReader::Event;
    using Kind = Event::Kind;

    QuickJsonScanner(std::string_view text, std::vector<Event>& events, std::string& texts)
        : at_(text.data()), end_(text.data() + text.size()), events_(events), texts_(texts) {}

    // Whether the whole text is one value it could record.
    bool scan() {
        if (!value(0)) return false;
        skipSpace();
        return at_ == end_;
    }

private:
    void skipSpace() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }
    bool take(char c) {
        skipSpace();
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }
    Event& add(Kind kind) {
        Event& event = events_.emplace_back();
        event.kind = kind;
        event.at = static_cast<std::uint32_t>(texts_.size());
        return event;
    }

    bool value(int depth) {
        skipSpace();
        if (at_ == end_) return false;
        switch (*at_) {
            case '{': return container(depth, Kind::Object, Kind::EndObject, '}');
            case '[': return container(depth, Kind::Array, Kind::EndArray, ']');
            case '"': return string(Kind::String);
            case 't': return word("true", Kind::Bool, true);
            case 'f': return word("false", Kind::Bool, false);
            case 'n': return word("null", Kind::Null, false);
            default: return number();
        }
    }

    bool container(int depth, Kind open, Kind close, char closing) {
        if (depth + 1 > kMaxDepth) return false;
        ++at_;
        add(open);
        if (!take(closing)) {
            do {
                if (open == Kind::Object && !(key() && take(':'))) return false;
                if (!value(depth + 1)) return false;
            } while (take(','));
            if (!take(closing)) return false;
        }
        add(close);
        return true;
    }

    bool key() {
        skipSpace();
        return at_ != end_ && *at_ == '"' && string(Kind::Key);
    }

    bool word(std::string_view literal, Kind kind, bool flag) {
        if (static_cast<size_t>(end_ - at_) < literal.size() || std::string_view(at_, literal.size()) != literal)
            return false;
        at_ += literal.size();
        add(kind).flag = flag;
        return true;
    }

    bool string(Kind kind) {
        ++at_;  // the opening quote
        Event& event = add(kind);
        while (at_ != end_) {
            const char* plain = at_;
            while (at_ != end_ && static_cast<unsigned char>(*at_) >= 0x20 && *at_ != '"' && *at_ != '\\' &&
                   static_cast<unsigned char>(*at_) < 0x80)
                ++at_;
            texts_.append(plain, at_);
            if (at_ == end_) return false;
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                ++at_;
                event.size = static_cast<std::uint32_t>(texts_.size() - event.at);
                return true;
            }
            const bool taken = c == '\\' ? escape() : c >= 0x80 && utf8Sequence();
            if (!taken) return false;
        }
        return false;
    }

    // The escapes other than \u, which the event parser handles.
    bool escape() {
        if (end_ - at_ < 2) return false;
        static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        const size_t which = from.find(at_[1]);
        if (which == std::string_view::npos) return false;
        texts_ += to[which];
        at_ += 2;
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes (no surrogates, nothing above U+10FFFF).
    bool utf8Sequence() {
        const auto lead = static_cast<unsigned char>(*at_);
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end_ - at_ < length) return false;
        for (int i = 1; i < length; ++i) {
            const auto c = static_cast<unsigned char>(at_[i]);
            if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return false;
        }
        texts_.append(at_, static_cast<size_t>(length));
        at_ += length;
        return true;
    }

    static bool digit(const char* at, const char* end) { return at != end && *at >= '0' && *at <= '9'; }
    const char* digits(const char* at) const {
        while (digit(at, end_)) ++at;
        return at;
    }

    bool number() {
        const char* start = at_;
        const char* at = start + (*start == '-');
        if (!digit(at, end_)) return false;
        const char* whole = at;
        at = *at == '0' ? at + 1 : digits(at);
        const char* wholeEnd = at;
        bool decimal = false;
        if (at != end_ && *at == '.') {
            if (!digit(++at, end_)) return false;
            at = digits(at);
            decimal = true;
        }
        if (at != end_ && (*at == 'e' || *at == 'E')) {
            ++at;
            if (at != end_ && (*at == '+' || *at == '-')) ++at;
            if (!digit(at, end_)) return false;
            at = digits(at);
            decimal = true;
        }
        at_ = at;
        if (!decimal) return integer(start, whole, wholeEnd);
        double value = 0;
        // The event parser refuses a number too large for a double; a tiny one is rounded by both.
        const auto [end, problem] = std::from_chars(start, at, value);
        if (problem != std::errc() || end != at || !std::isfinite(value)) return false;
        Event& event = add(Kind::Float);
        texts_.append(start, at);
        event.size = static_cast<std::uint32_t>(at - start);
        event.floating = value;
        return true;
    }

    bool integer(const char* start, const char* whole, const char* wholeEnd) {
        if (wholeEnd - whole > 18) return false;  // may not fit; the event parser knows what it becomes
        long long value = 0;
        for (const char* d = whole; d != wholeEnd; ++d) value = value * 10 + (*d - '0');
        if (*start == '-') value = -value;
        Event& event = add(Kind::Integer);
        event.integer = value;
        event.floating = static_cast<double>(value);
        return true;
    }

    const char* at_;
    const char* end_;
    std::vector<Event>& events_;
    std::string& texts_;
};

JsonReader::JsonReader(std::string_view text, Parser parser) {
    // Texts are always shorter than the document; a value takes at least one byte, most far more.
    if (text.size() >= UINT32_MAX) {
        fail("Dokument ist zu groß");
        return;
    }
    texts_.reserve(text.size());
    events_.reserve(text.size() / 8);
    if (parser == Parser::Quick && QuickJsonScanner(text, events_, texts_).scan()) return;
    events_.clear();
    texts_.clear();
    decidedBy_ = Parser::Thorough;
    JsonEventSink sink(*this, text.size());
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sink) && error_.empty())
        fail(describeJsonSyntaxError(0, 0));
    if (failed()) events_.clear();
}

void JsonReader::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    at_ = events_.size();
}

const JsonReader::Event* JsonReader::next() const { return at_ < events_.size() ? &events_[at_] : nullptr; }

void JsonReader::typeMismatch(const char* field, const char* expected) {
    const char* found = "number";
    switch (events_[at_].kind) {
        case Event::Kind::String: found = "string"; break;
        case Event::Kind::Object: found = "object"; break;
        case Event::Kind::Array: found = "array"; break;
        case Event::Kind::Bool: found = "bool"; break;
        default: break;
    }
    fail(std::string("json: cannot unmarshal ") + found + " into field " + field + " of type " + expected);
}

void JsonReader::text(std::string& target, const char* field) {
    const Event* event = next();
    if (!event) return;
    if (event->kind == Event::Kind::String) {
        target = textOf(events_[at_++]);
    } else if (event->kind == Event::Kind::Null) {
        ++at_;
    } else {
        typeMismatch(field, "string");
    }
}

void JsonReader::integer(long long& target, const char* field) {
    const Event* event = next();
    if (!event) return;
    switch (event->kind) {
        case Event::Kind::Integer: target = event->integer; ++at_; return;
        case Event::Kind::Null: ++at_; return;
        case Event::Kind::Unsigned:
        case Event::Kind::Float:
            return fail("json: cannot unmarshal number " + std::string(textOf(*event)) + " into field " + field +
                        " of type int");
        default: return typeMismatch(field, "int");
    }
}

void JsonReader::number(double& target, const char* field) {
    const Event* event = next();
    if (!event) return;
    switch (event->kind) {
        case Event::Kind::Integer:
        case Event::Kind::Unsigned:
        case Event::Kind::Float: target = event->floating; ++at_; return;
        case Event::Kind::Null: ++at_; return;
        default: return typeMismatch(field, "float64");
    }
}

void JsonReader::boolean(bool& target, const char* field) {
    const Event* event = next();
    if (!event) return;
    if (event->kind == Event::Kind::Bool) {
        target = event->flag;
        ++at_;
    } else if (event->kind == Event::Kind::Null) {
        ++at_;
    } else {
        typeMismatch(field, "bool");
    }
}

void JsonReader::texts(std::vector<std::string>& target, const char* field) {
    const Event* event = next();
    if (event && event->kind == Event::Kind::Null) {
        ++at_;
        return;
    }
    std::vector<std::string> items;
    array(field, [&] { text(items.emplace_back(), field); });
    if (!failed()) target = std::move(items);
}

void JsonReader::object(const char* field, const std::function<void(std::string_view key)>& member) {
    const Event* event = next();
    if (!event) return;
    if (event->kind == Event::Kind::Null) {
        ++at_;
        return;
    }
    if (event->kind != Event::Kind::Object) return typeMismatch(field, "object");
    ++at_;
    while (!failed() && events_[at_].kind == Event::Kind::Key) {
        member(textOf(events_[at_++]));
    }
    if (!failed()) ++at_;  // the end of the object
}

void JsonReader::array(const char* field, const std::function<void()>& element) {
    const Event* event = next();
    if (!event) return;
    if (event->kind == Event::Kind::Null) {
        ++at_;
        return;
    }
    if (event->kind != Event::Kind::Array) return typeMismatch(field, "array");
    ++at_;
    while (!failed() && events_[at_].kind != Event::Kind::EndArray) element();
    if (!failed()) ++at_;
}

void JsonReader::skip() {
    const Event* event = next();
    if (!event) return;
    int depth = 0;
    do {
        switch (events_[at_++].kind) {
            case Event::Kind::Object:
            case Event::Kind::Array: ++depth; break;
            case Event::Kind::EndObject:
            case Event::Kind::EndArray: --depth; break;
            default: break;
        }
    } while (depth > 0);
}

void JsonReader::finish() {
    if (!failed() && at_ != events_.size()) fail("unerwarteter Inhalt nach dem Wert");
}

}  // namespace kcm
