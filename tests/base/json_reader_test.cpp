/*
 * Checks how JSON text becomes C++ values and error messages. Constructing a reader already parses
 * the whole document into events; object and the typed reads then walk through them, and finish
 * comes before the error is asked for. A quick scanner and a thorough event parser can both
 * produce the events, so the later tests compare the two on fixed and random documents. A probe
 * with access to the reader's private members supplies what they compare.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/json_reader.h"

namespace kcm {

// What a reader recorded, in a form two readers can be compared by.
struct JsonReaderProbe {
    static std::string events(const JsonReader& reader) {
        std::string out;
        for (const auto& event : reader.events_) {
            // The bits are compared instead of a decimal text: they keep 0 and -0 apart, and
            // std::to_string would cut a double to six decimals.
            std::uint64_t bits = 0;
            std::memcpy(&bits, &event.floating, sizeof bits);
            out += std::to_string(static_cast<int>(event.kind)) + ":" + std::to_string(event.flag) + ":" +
                   std::string(reader.textOf(event)) + ":" + std::to_string(event.integer) + ":" +
                   std::to_string(bits) + "\n";
        }
        // The error belongs to the comparison, so two readers that stop after the same events with
        // different messages still differ.
        return out + "error:" + reader.error();
    }
    // Tells whose result the reader holds. Events alone cannot show it, because they have to be
    // equal whichever parser ran.
    static JsonReader::Parser decidedBy(const JsonReader& reader) { return reader.decidedBy_; }
};

namespace {

using Parser = JsonReader::Parser;

// Reads {"n": …} as a record with one field of the given kind; the reader's error or "".
std::string readOne(const std::string& document, const char* kind) {
    JsonReader reader(document);
    std::string text;
    long long integer = 0;
    double number = 0;
    bool flag = false;
    std::vector<std::string> texts;
    // Each path through the callback takes the value of its key, by a typed read or by skip.
    reader.object("Record", [&](std::string_view key) {
        if (key != "n") return reader.skip();
        const std::string k = kind;
        if (k == "text") return reader.text(text, "n");
        if (k == "integer") return reader.integer(integer, "n");
        if (k == "number") return reader.number(number, "n");
        if (k == "boolean") return reader.boolean(flag, "n");
        if (k == "skip") return reader.skip();
        // A kind not named above ends here, so a misspelled kind is read as a list of texts.
        reader.texts(texts, "n");
    });
    reader.finish();
    return reader.error();
}

// The byte is a zero-based offset. In {"n":01} the 0 is byte 5 and may not be followed by a digit,
// so byte 6 is named; a document that ends too early names its length.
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
    // Several documents hold a number or an array where text is asked for. The syntax error must
    // win even when it comes later, as in {"n":1} x, where the wrong type precedes the stray x.
    for (const auto& c : cases) EXPECT_EQ(readOne(c.document, "text"), c.error) << c.document;
    // The outer object counts as a level: 63 arrays inside it make 64 and pass, while the 64
    // arrays above make 65. Reading with skip keeps the array from being a type error.
    EXPECT_EQ(readOne("{\"n\":" + std::string(63, '[') + std::string(63, ']') + "}", "skip"), "");
}

// For integers the spelling decides, not the value: 1e3 is refused although it is whole. The
// limits are those of 64 bits, so 9223372036854775807 passes and one more fails. A null is no type
// error, and the "n" nested under "x" is skipped with its parent.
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
    // Starts with a value, so that a null which cleared the field would show.
    std::string s, keep = "kept";
    long long i = 0;
    double u = 0, f = 0;
    // Starts as true, because a false that was never read would otherwise look like a success.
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
    // Keys arrive in document order, and the "a" deep inside "skip" is missing because skip takes
    // the nested value whole.
    EXPECT_EQ(keys, (std::vector<std::string>{"s", "i", "u", "f", "b", "l", "keep", "skip"}));
    EXPECT_EQ(s, "\xC3\x84 \xF0\x9F\x98\x80 \"q\" /");
    EXPECT_EQ(i, -42);
    EXPECT_DOUBLE_EQ(u, 18446744073709551615.0);
    EXPECT_DOUBLE_EQ(f, -1500);
    EXPECT_FALSE(b);
    EXPECT_EQ(l, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(keep, "kept");
}

// The quick scanner must record exactly what the event parser records, or decline.
void expectQuickMatchesThorough(const std::string& document) {
    // Asking for the quick scanner must give the same events and error even for a document it
    // declines, so that case has to end with the event parser's result.
    const JsonReader quick(document, Parser::Quick), thorough(document, Parser::Thorough);
    EXPECT_EQ(JsonReaderProbe::events(quick), JsonReaderProbe::events(thorough)) << document;
}

TEST(JsonReader, TheQuickScannerReadsTheUsualDocumentsAsTheEventParserDoes) {
    const char* documents[] = {
        R"({"package_id": "rust", "locale": "de", "self_test_estimate_seconds": 60,)"
        R"( "self_test_duration_seconds": 1.25, "installed_utc": "2026-12-15T06:00:00.123456789Z"})",
        "{\"text\": \"Ä Größe € \xF0\x9F\x98\x80 \\\"q\\\" \\\\ \\/ \\b\\f\\n\\r\\t \x7F\"}",
        R"([0, -0, 7, -42, 999999999999999999, -999999999999999999, 0.5, -1.5e3, 1E+2, 1.0])",
        R"( {"a": [true, false, null, {}, [], {"b": [[]]}], "": ""} )",
    };
    for (const char* document : documents) {
        expectQuickMatchesThorough(document);
        // Without this check a scanner that declined everything would pass, since the comparison
        // above also holds then.
        EXPECT_EQ(JsonReaderProbe::decidedBy(JsonReader(document)), Parser::Quick) << document;
    }
}

// Random documents from a grammar that mixes valid and broken pieces, then mutated byte-wise:
// whatever the scanner accepts must match the event parser, events and errors alike.
TEST(JsonReader, TheQuickScannerAgreesWithTheEventParserOnRandomDocuments) {
    // The fixed seed repeats the same documents on each run with one standard library; another
    // library's uniform_int_distribution may draw others.
    std::mt19937 random(20261216);
    // Valid and broken atoms lie close together: numbers beyond the range of a double or a 64-bit
    // integer, a lone surrogate escape, and UTF-8 that is cut off, overlong, a surrogate or above
    // U+10FFFF. U+FFFF and byte 7F are valid in a string, byte 01 is not.
    const char* atoms[] = {"0", "-0", "01", "1.", ".5", "1.5", "-1.25e-3", "1e", "1e+5", "1E400", "2e-400", "-", "12345678901234567",
                           "123456789012345678", "1234567890123456789", "99999999999999999999999", "-9223372036854775809",
                           "true", "tru", "false", "null", "nul", "\"\"", "\"a b\"", "\"\\u00e4\"", "\"\\ud83d\\ude00\"",
                           "\"\\ud83d\"", "\"\\q\"", "\"\\\"\"", "\"\xC3\xA4\"", "\"\xC3\"", "\"\xE0\x80\x80\"",
                           "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xEF\xBF\xBF\"", "\"\x01\"", "\"\x7F\""};
    // Returns 0 to n - 1. n must not be 0, because n - 1 would wrap to the largest size_t.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        // depth is a budget rather than the true nesting: about one child in three costs 8 instead
        // of 1, and beyond 70 only atoms follow, which ends the recursion.
        const size_t kind = depth > 70 ? 0 : pick(4);
        if (kind == 0 || kind == 1) return atoms[pick(std::size(atoms))];
        const bool object = kind == 2;
        std::string out = object ? "{" : "[";
        const size_t members = pick(4);
        for (size_t i = 0; i < members; ++i) {
            // About one separator in twenty is left out, here and for the colon below, to break
            // the structure itself.
            if (i > 0) out += pick(20) == 0 ? " " : ",";
            if (object) out += std::string("\"k") + std::to_string(i) + "\"" + (pick(20) == 0 ? "" : " : ");
            out += value(depth + (pick(3) == 0 ? 8 : 1));
        }
        return out + (object ? "}" : "]");
    };
    int quick = 0, declined = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string document = (pick(8) == 0 ? " \t\r\n" : "") + value(0);
        // About a third of the documents get one to three changes. An erase can empty a short
        // document, and the loop must then stop before pick(0).
        for (size_t mutations = pick(3) == 0 ? pick(3) + 1 : 0; mutations > 0 && !document.empty(); --mutations) {
            const size_t at = pick(document.size());
            // The literal is split because \x80a would be read as a single hex escape. It holds 15
            // bytes, and pick(15) leaves out the closing NUL.
            const char byte = "{}[],:\"\\ 0e-.\x80" "a"[pick(15)];
            switch (pick(3)) {
                case 0: document.erase(at, 1); break;
                case 1: document.insert(at, 1, byte); break;
                default: document[at] = byte; break;
            }
        }
        expectQuickMatchesThorough(document);
        (JsonReaderProbe::decidedBy(JsonReader(document)) == Parser::Quick ? quick : declined)++;
    }
    // Both counts must exceed a tenth of the 4000 rounds, so that neither accepting nor declining
    // goes untested.
    EXPECT_GT(quick, 400);
    EXPECT_GT(declined, 400);
}

}  // namespace
}  // namespace kcm
