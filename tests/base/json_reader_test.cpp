#include <gtest/gtest.h>

#include "base/json_reader.h"

namespace kcm {
namespace {

// Reads {"n": …} as a record with one field of the given kind; the reader's error or "".
std::string readOne(const std::string& document, const char* kind) {
    JsonReader reader(document);
    std::string text;
    long long integer = 0;
    double number = 0;
    bool flag = false;
    std::vector<std::string> texts;
    reader.object("Record", [&](std::string_view key) {
        if (key != "n") return reader.skip();
        const std::string k = kind;
        if (k == "text") return reader.text(text, "n");
        if (k == "integer") return reader.integer(integer, "n");
        if (k == "number") return reader.number(number, "n");
        if (k == "boolean") return reader.boolean(flag, "n");
        if (k == "skip") return reader.skip();
        reader.texts(texts, "n");
    });
    reader.finish();
    return reader.error();
}

TEST(JsonReader, SyntaxErrorsAreGermanAndNameTheByte) {
    const struct {
        std::string document;
        std::string error;
    } cases[] = {
        {"", "unerwartetes Ende (Byte 0)"},
        {R"({"n":"0.2)", "unerwartetes Ende (Byte 9)"},
        {R"({"n":1} x)", "Syntaxfehler (Byte 8)"},
        {R"({"n":[1,]})", "Syntaxfehler (Byte 8)"},
        {R"({"n":01})", "Syntaxfehler (Byte 6)"},
        {R"({"n":"\q"})", "Syntaxfehler (Byte 7)"},
        {"{\"n\":\"a\tb\"}", "Syntaxfehler (Byte 7)"},
        {"{\"n\":\"\xC3\"}", "Syntaxfehler (Byte 7)"},
        {"{\"n\":" + std::string(64, '[') + std::string(64, ']') + "}", "zu tief verschachtelt"},
    };
    for (const auto& c : cases) EXPECT_EQ(readOne(c.document, "text"), c.error) << c.document;
    EXPECT_EQ(readOne("{\"n\":" + std::string(63, '[') + std::string(63, ']') + "}", "skip"), "");
}

TEST(JsonReader, AValueOfTheWrongTypeNamesFieldAndType) {
    const struct {
        const char* document;
        const char* kind;
        const char* error;
    } cases[] = {
        {R"({"n":"1"})", "integer", "json: cannot unmarshal string into field n of type int"},
        {R"({"n":1.5})", "integer", "json: cannot unmarshal number 1.5 into field n of type int"},
        {R"({"n":1e3})", "integer", "json: cannot unmarshal number 1e3 into field n of type int"},
        {R"({"n":9223372036854775808})", "integer",
         "json: cannot unmarshal number 9223372036854775808 into field n of type int"},
        {R"({"n":true})", "text", "json: cannot unmarshal bool into field n of type string"},
        {R"({"n":{}})", "number", "json: cannot unmarshal object into field n of type float64"},
        {R"({"n":[]})", "boolean", "json: cannot unmarshal array into field n of type bool"},
        {R"({"n":["a",2]})", "texts", "json: cannot unmarshal number into field n of type string"},
        {R"(["n"])", "text", "json: cannot unmarshal array into field Record of type object"},
        {R"({"n":9223372036854775807,"x":[{"n":1},"skipped"]})", "integer", ""},
        {R"({"n":-9223372036854775808})", "integer", ""},
        {R"({"n":null})", "texts", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(readOne(c.document, c.kind), c.error) << c.document;
}

TEST(JsonReader, DecodesValuesAndLeavesFieldsOnNull) {
    JsonReader reader(R"({"s":"\u00c4 \ud83d\ude00 \"q\" \/","i":-42,"u":18446744073709551615,"f":-1.5e3,)"
                      R"("b":false,"l":["x","y"],"keep":null,"skip":{"deep":[[{"a":null}],1,true]}})");
    std::string s, keep = "kept";
    long long i = 0;
    double u = 0, f = 0;
    bool b = true;
    std::vector<std::string> l;
    std::vector<std::string> keys;
    reader.object("Record", [&](std::string_view key) {
        keys.emplace_back(key);
        if (key == "s") return reader.text(s, "s");
        if (key == "i") return reader.integer(i, "i");
        if (key == "u") return reader.number(u, "u");
        if (key == "f") return reader.number(f, "f");
        if (key == "b") return reader.boolean(b, "b");
        if (key == "l") return reader.texts(l, "l");
        if (key == "keep") return reader.text(keep, "keep");
        reader.skip();
    });
    reader.finish();
    ASSERT_FALSE(reader.failed()) << reader.error();
    EXPECT_EQ(keys, (std::vector<std::string>{"s", "i", "u", "f", "b", "l", "keep", "skip"}));
    EXPECT_EQ(s, "\xC3\x84 \xF0\x9F\x98\x80 \"q\" /");
    EXPECT_EQ(i, -42);
    EXPECT_DOUBLE_EQ(u, 18446744073709551615.0);
    EXPECT_DOUBLE_EQ(f, -1500);
    EXPECT_FALSE(b);
    EXPECT_EQ(l, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(keep, "kept");
}

}  // namespace
}  // namespace kcm
