// URLs by the generic syntax of RFC 3986: parsing, reference resolution and the text form.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kcm {

struct Url {
    std::string scheme;  // lower case; empty for a relative reference
    bool hasAuthority = false;
    std::string userinfo;
    std::string host;  // as written; an IPv6 literal keeps its brackets
    std::string port;  // digits only, may be empty
    std::string path;
    bool hasQuery = false;
    std::string query;
    bool hasFragment = false;
    std::string fragment;

    // The canonical text: lower-case scheme, characters outside the URL syntax percent-encoded.
    std::string text() const;
    // host[:port] as written, the authority without userinfo.
    std::string hostPort() const;
    // The port number, or the scheme's default (443 for https, 80 for http), 0 when unknown.
    int portNumber() const;
};

// Parses an absolute URL or a relative reference. Fails on control characters, broken percent
// escapes, a missing scheme before ':' or a port that is not a number.
Result<Url> parseUrl(std::string_view text);

// The target of reference against base (RFC 3986 section 5.2).
Url resolveReference(const Url& base, const Url& reference);

// A query's parameters by key, each key's values in their order.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Form decoding of a query ("+" is a blank); a pair with a broken escape or a ";" is dropped.
QueryValues parseQuery(std::string_view query);
// Form encoding, keys in ascending order; only letters, digits and "-_.~" stay as they are.
std::string encodeQuery(const QueryValues& values);

}  // namespace kcm
