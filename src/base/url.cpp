#include "base/url.h"

#include <cctype>
#include <optional>
#include <vector>

#include "base/text.h"

namespace kcm {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Keeps existing escapes and the characters allowed in the component; encodes the rest.
std::string encode(std::string_view text, std::string_view extra) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isUnreserved(c) || isSubDelim(c) || c == '%' || extra.find(c) != std::string_view::npos) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

Error invalid(std::string_view text, std::string_view reason) {
    return Error{"Ungültige URL \"" + std::string(text) + "\": " + std::string(reason)};
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::vector<std::string_view> segments;
    const bool absolute = !input.empty() && input.front() == '/';
    std::string_view rest = absolute ? input.substr(1) : input;
    bool trailingSlash = false;
    while (true) {
        const size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (segment == ".") {
            trailingSlash = last;
        } else if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            trailingSlash = last;
        } else {
            segments.push_back(segment);
            trailingSlash = false;
        }
        if (last) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out += '/';
        out += segments[i];
    }
    if (trailingSlash && !segments.empty()) out += '/';
    return out;
}

// RFC 3986 section 5.2.3.
std::string mergePaths(const Url& base, const std::string& reference) {
    if (base.hasAuthority && base.path.empty()) return "/" + reference;
    const size_t slash = base.path.rfind('/');
    if (slash == std::string::npos) return reference;
    return base.path.substr(0, slash + 1) + reference;
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return invalid(text, "Steuerzeichen in der URL");
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
            return invalid(text, "ungültige Prozent-Kodierung");
        }
    }

    Url url;
    std::string_view rest = text;
    const size_t delimiter = rest.find_first_of(":/?#");
    if (delimiter != std::string_view::npos && rest[delimiter] == ':') {
        const std::string_view scheme = rest.substr(0, delimiter);
        if (scheme.empty()) return invalid(text, "fehlendes Schema");
        bool valid = isAlpha(scheme.front());
        for (char c : scheme) valid = valid && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
        if (!valid) return invalid(text, "ungültiges Schema");
        url.scheme = lower(scheme);
        rest.remove_prefix(delimiter + 1);
    }

    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.hasFragment = true;
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const size_t question = rest.find('?'); question != std::string_view::npos) {
        url.hasQuery = true;
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    if (rest.substr(0, 2) == "//") {
        url.hasAuthority = true;
        rest.remove_prefix(2);
        const size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
            url.userinfo = std::string(authority.substr(0, at));
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        if (!authority.empty() && authority.front() == '[') {
            const size_t close = authority.find(']');
            if (close == std::string_view::npos) return invalid(text, "IPv6-Adresse ohne schließende Klammer");
            host = authority.substr(0, close + 1);
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return invalid(text, "ungültiger Port");
                port = after.substr(1);
            }
        } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (!port.empty()) {
            const std::optional<int> number = port.size() <= 5 ? parseDigits<int>(port) : std::nullopt;
            if (!number || *number > 65535) return invalid(text, "ungültiger Port");
        }
        url.host = std::string(host);
        url.port = std::string(port);
    }
    url.path = std::string(rest);
    return url;
}

Url resolveReference(const Url& base, const Url& reference) {
    Url target;
    if (!reference.scheme.empty()) {
        target = reference;
        target.path = removeDotSegments(reference.path);
    } else {
        if (reference.hasAuthority) {
            target = reference;
            target.path = removeDotSegments(reference.path);
        } else {
            target.hasAuthority = base.hasAuthority;
            target.userinfo = base.userinfo;
            target.host = base.host;
            target.port = base.port;
            if (reference.path.empty()) {
                target.path = base.path;
                target.hasQuery = reference.hasQuery || base.hasQuery;
                target.query = reference.hasQuery ? reference.query : base.query;
            } else {
                target.path = reference.path.front() == '/' ? removeDotSegments(reference.path)
                                                           : removeDotSegments(mergePaths(base, reference.path));
                target.hasQuery = reference.hasQuery;
                target.query = reference.query;
            }
        }
        target.scheme = base.scheme;
    }
    target.hasFragment = reference.hasFragment;
    target.fragment = reference.fragment;
    return target;
}

std::string Url::text() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (hasAuthority) {
        out += "//";
        if (!userinfo.empty()) out += encode(userinfo, ":") + "@";
        out += hostPort();
    }
    out += encode(path, ":@/");
    if (hasQuery) out += "?" + encode(query, ":@/?");
    if (hasFragment) out += "#" + encode(fragment, ":@/?");
    return out;
}

std::string Url::hostPort() const { return port.empty() ? host : host + ":" + port; }

int Url::portNumber() const {
    if (!port.empty()) return parseDigits<int>(port).value_or(0);
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return 0;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding of one query component; nullopt on a broken escape.
std::optional<std::string> formUnescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string formEscape(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isUnreserved(static_cast<char>(c))) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

QueryValues parseQuery(std::string_view query) {
    QueryValues values;
    for (const std::string& pair : split(query, "&")) {
        if (pair.empty() || contains(pair, ";")) continue;
        const std::string_view text = pair;
        const size_t equals = text.find('=');
        auto key = formUnescape(text.substr(0, equals));
        auto value = formUnescape(equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1));
        if (!key || !value) continue;
        values[*key].push_back(*value);
    }
    return values;
}

std::string encodeQuery(const QueryValues& values) {
    std::string out;
    for (const auto& [key, list] : values) {
        for (const std::string& value : list) {
            if (!out.empty()) out += '&';
            out += formEscape(key) + "=" + formEscape(value);
        }
    }
    return out;
}

}  // namespace kcm
