/*
 * Checks URL handling from text to text: parseUrl splits a string into parts, resolveReference
 * joins a reference to a base, and text() writes the result back in encoded form. Query strings
 * are tested apart from that, as a decode and encode pair that must round-trip. The tests share no
 * state; the resolve helper serves those that need both parsing and joining.
 */
#include <gtest/gtest.h>

#include "base/url.h"

namespace kcm {
namespace {

// EXPECT_TRUE records a parse failure but lets the function go on, so the empty return is needed
// to keep a failed result from being dereferenced.
std::string resolve(const std::string& base, const std::string& reference) {
    auto b = parseUrl(base);
    auto r = parseUrl(reference);
    EXPECT_TRUE(b.ok() && r.ok()) << base << " " << reference;
    if (!b || !r) return "";
    return resolveReference(*b, *r).text();
}

// The examples of RFC 3986 section 5.4, plus the catalogue's own shapes.
TEST(Url, ResolvesReferencesAsTheStandardDoes) {
    // The base has a path parameter and a query: an empty reference keeps both, "?y" keeps the
    // path d;p and replaces the query, and "g" replaces the last segment with its parameter.
    const std::string base = "http://a/b/c/d;p?q";
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
    };
    for (const auto& [reference, expected] : cases) {
        EXPECT_EQ(resolve(base, reference), expected) << reference;
    }

    EXPECT_EQ(resolve("https://downloads.example/kcm/", "downloads/languages/x.zip"),
              "https://downloads.example/kcm/downloads/languages/x.zip");
    // Without a closing slash, kcm is the last segment and is replaced; in the case above, the
    // slash makes it a folder that stays.
    EXPECT_EQ(resolve("https://downloads.example/kcm", "downloads/x.zip"), "https://downloads.example/downloads/x.zip");
    // A base with a host but an empty path still needs a slash between the host and the joined
    // path.
    EXPECT_EQ(resolve("https://downloads.example", "downloads/x.zip"), "https://downloads.example/downloads/x.zip");
    EXPECT_EQ(resolve("https://a/", "HTTP://other:8443/x"), "http://other:8443/x");
}

TEST(Url, ParsesAuthorityAndEncodesTheTextForm) {
    // One input covers an upper-case scheme, a bracketed IPv6 host whose colons must not be taken
    // for the port's, and characters that need encoding. ü becomes its two UTF-8 bytes, %C3%BC.
    auto url = parseUrl("HTTPS://user:pw@[::1]:8443/a b/ü?q=1 2#frag");
    ASSERT_TRUE(url.ok()) << url.error().text;
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->userinfo, "user:pw");
    EXPECT_EQ(url->host, "[::1]");
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->portNumber(), 8443);
    EXPECT_EQ(url->text(), "https://user:pw@[::1]:8443/a%20b/%C3%BC?q=1%202#frag");
    EXPECT_EQ(parseUrl("https://example.org/x")->portNumber(), 443);
    // Existing escapes stay as written: %41 is not decoded to A, nor is %2f raised to upper case.
    EXPECT_EQ(parseUrl("https://example.org/%41%2f")->text(), "https://example.org/%41%2f");
}

TEST(Url, RefusesMalformedText) {
    // Ports are plain digits up to 65535, so 65536 is the first value refused for its size, and a
    // sign is refused even where the number would fit.
    for (const char* text : {":no-scheme", "1http://x/", "https://x/%zz", "https://x/%4", "https://x:port/",
                             "https://x:99999/", "https://x:65536/", "https://x:+1/", "https://x:-1/",
                             "https://x:123456/", "https://[::1/", "https://x/\x01"}) {
        auto url = parseUrl(text);
        EXPECT_FALSE(url.ok()) << text;
        if (!url) {
            EXPECT_EQ(url.error().text.rfind("Ungültige URL \"", 0), 0u) << url.error().text;
        }
    }
}

TEST(Url, QueriesAreFormDecodedAndEncodedInKeyOrder) {
    // Dropped on the way in are the empty piece between && and the pairs with a broken escape or a
    // semicolon. A name without = gets an empty value, and an empty name is kept.
    const QueryValues parsed = parseQuery("z=1&a=b+c%2B&&a=%C3%A4&bad=%4&semi=1;2&=empty&flag&k%20ey=%7e");
    const QueryValues expected = {
        {"z", {"1"}}, {"a", {"b c+", "\xC3\xA4"}}, {"", {"empty"}}, {"flag", {""}}, {"k ey", {"~"}},
    };
    EXPECT_EQ(parsed, expected);
    // Names come out sorted, the empty one first, while the two values of a keep the order they
    // arrived in. The ~ that was read from %7e is written bare.
    EXPECT_EQ(encodeQuery(parsed), "=empty&a=b+c%2B&a=%C3%A4&flag=&k+ey=~&z=1");
    EXPECT_EQ(parseQuery(encodeQuery(parsed)), parsed);
    EXPECT_EQ(encodeQuery({{"id", {"a/b?c&d=e#f"}}}), "id=a%2Fb%3Fc%26d%3De%23f");
}

}  // namespace
}  // namespace kcm
