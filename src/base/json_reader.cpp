#include "base/json_reader.h"

#include <climits>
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

JsonReader::JsonReader(std::string_view text) {
    // Texts are always shorter than the document; a value takes at least one byte, most far more.
    if (text.size() >= UINT32_MAX) {
        fail("Dokument ist zu groß");
        return;
    }
    texts_.reserve(text.size());
    events_.reserve(text.size() / 8);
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
