/*
 * Writes JSON values as indented text and reads typed fields out of parsed objects. Encoding
 * descends recursively from encodeJSON through appendValue, which handles containers, strings and
 * floating-point numbers itself and leaves the other types to the library. Reading goes through
 * the readField overloads, which check the type before they touch the target, so a failed read
 * leaves the target as it was. The templates are defined here and instantiated at the end for both
 * JSON flavours.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace kcm {

namespace {

// A JSON string that is valid UTF-8 whatever the text holds: each byte that begins no
// well-formed UTF-8 sequence is written as one \ufffd.
void appendString(std::string& out, std::string_view text) {
    static const char* digits = "0123456789abcdef";
    out += '"';
    while (!text.empty()) {
        // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative,
        // fail the test below and be taken for control characters.
        const auto c = static_cast<unsigned char>(text[0]);
        if (c >= 0x80) {
            // A length of 0 means the text does not start with a well-formed sequence. Only one
            // byte is skipped then, so a valid character right behind a broken byte survives.
            const size_t length = utf8SequenceLength(text);
            if (length == 0) {
                out += "\\ufffd";
                text.remove_prefix(1);
            } else {
                out.append(text.substr(0, length));
                text.remove_prefix(length);
            }
            continue;
        }
        text.remove_prefix(1);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<':
            case '>':
            case '&':
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 15];
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Shortest text that reads back as the same double; plain decimals for ordinary magnitudes,
// exponent form below 1e-6 and from 1e21 on.
void appendFloat(std::string& out, double value) {
    // JSON has no notation for infinity or NaN, so both become null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Zero is excluded because it lies below 1e-6 but should print as plain 0. For example 0.00001
    // stays in decimals, while 1e-7 takes the exponent form.
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    // Without a precision, to_chars yields the shortest text that reads back exactly, so 2.0 is
    // written as 2. It adds no terminating NUL, hence the append up to result.ptr.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                exponent ? std::chars_format::scientific : std::chars_format::fixed);
    out.append(buffer, result.ptr);
}

void appendValue(std::string& out, const Json& value, int depth) {
    // Members sit one level deeper than their closing bracket: at depth 0 they are indented by two
    // blanks and the bracket by none.
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<size_t>(depth) * 2, ' ');
    switch (value.type()) {
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                // The separator is written before each member except the first, so no comma trails
                // the last one.
                if (!first) out += ",\n";
                first = false;
                out += indent;
                appendString(out, it.key());
                out += ": ";
                appendValue(out, it.value(), depth + 1);
            }
            out += "\n" + closing + "}";
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (size_t i = 0; i < value.size(); ++i) {
                if (i) out += ",\n";
                out += indent;
                appendValue(out, value[i], depth + 1);
            }
            out += "\n" + closing + "]";
            return;
        }
        case Json::value_t::string: appendString(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::number_float: appendFloat(out, value.template get<double>()); return;
        // Reached by null, booleans and integers, whose library text needs no escaping or special
        // number format.
        default: out += value.dump(); return;
    }
}

}  // namespace

std::string encodeJSON(const Json& value) {
    std::string out;
    appendValue(out, value, 0);
    return out;
}

namespace {
template <class J>
Error typeError(const char* key, const char* expected, const J& value) {
    return Error{std::string("json: cannot unmarshal ") + value.type_name() + " into field " + key + " of type " +
                 expected};
}
}  // namespace

template <class J>
Status readField(const J& object, const char* key, std::string& target) {
    // The order of these tests matters: contains is asked before object[key], because indexing a
    // const object with a missing key is undefined behaviour. The other readers start with the
    // same guard.
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) return {};
    const J& value = object[key];
    if (!value.is_string()) return typeError(key, "string", value);
    target = value.template get<std::string>();
    return {};
}

template <class J>
Status readField(const J& object, const char* key, bool& target) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) return {};
    const J& value = object[key];
    if (!value.is_boolean()) return typeError(key, "bool", value);
    target = value.template get<bool>();
    return {};
}

template <class J>
Status readField(const J& object, const char* key, long long& target) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) return {};
    const J& value = object[key];
    // Refuses numbers parsed as floating point, even whole ones such as 2.0, so no fraction is cut
    // off silently.
    if (!value.is_number_integer()) return typeError(key, "int", value);
    target = value.template get<long long>();
    return {};
}

template <class J>
Status readField(const J& object, const char* key, double& target) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) return {};
    const J& value = object[key];
    // Accepts integers too. This is needed for round trips, since appendFloat writes 2.0 as 2,
    // which parses back as an integer.
    if (!value.is_number()) return typeError(key, "float64", value);
    target = value.template get<double>();
    return {};
}

template <class J>
Status readField(const J& object, const char* key, std::vector<std::string>& target) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) return {};
    const J& value = object[key];
    if (!value.is_array()) return typeError(key, "[]string", value);
    // Items are collected aside and moved over at the end, so a wrong item in the middle does not
    // leave the target half filled. An empty array does replace the target with an empty list.
    std::vector<std::string> items;
    for (const J& item : value) {
        if (!item.is_string()) return typeError(key, "string", item);
        items.push_back(item.template get<std::string>());
    }
    target = std::move(items);
    return {};
}

template <class J, class T>
Status readOptionalField(const J& object, const char* key, std::optional<T>& target) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) return {};
    // The value has the plain type T, so the call below selects the plain reader and not the
    // optional one again. The target is engaged only after a successful read; a missing key or
    // null leaves it untouched.
    T value{};
    if (auto read = readField(object, key, value); !read) return read;
    target = std::move(value);
    return {};
}

template <class J>
Status readField(const J& object, const char* key, std::optional<std::string>& target) {
    return readOptionalField(object, key, target);
}

template <class J>
Status readField(const J& object, const char* key, std::optional<long long>& target) {
    return readOptionalField(object, key, target);
}

// The header only declares the templates, so callers elsewhere link against these instantiations.
// A new readField overload needs a line here as well, or its use from another source file fails to
// link.
#define KCM_READ_FIELDS(J)                                                          \
    template Status readField<J>(const J&, const char*, std::string&);              \
    template Status readField<J>(const J&, const char*, bool&);                     \
    template Status readField<J>(const J&, const char*, long long&);                \
    template Status readField<J>(const J&, const char*, double&);                   \
    template Status readField<J>(const J&, const char*, std::vector<std::string>&);         \
    template Status readField<J>(const J&, const char*, std::optional<std::string>&);       \
    template Status readField<J>(const J&, const char*, std::optional<long long>&);
KCM_READ_FIELDS(Json)
KCM_READ_FIELDS(nlohmann::json)
#undef KCM_READ_FIELDS

}  // namespace kcm
