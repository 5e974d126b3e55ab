#include <gtest/gtest.h>

#include "base/json.h"

namespace kcm {
namespace {

TEST(Json, StoredJsonForm) {
    // The doubles 0.0 and 38.0 must lose their fraction. "b" stands before "a" so that sorting the
    // members instead of keeping their order would show.
    Json value{{"text", "a&b <x>"},      {"zero", 0.0},   {"whole", 38.0},    {"fraction", 0.08},
               {"integer", 20},          {"empty", Json::object()}, {"list", Json::array()},
               {"nothing", nullptr},     {"nested", Json{{"b", true}, {"a", Json::array({1, "x"})}}},
               {"control", "tab\tline\n\x01"}, {"umlaut", "Prüfung – ok"}};
    EXPECT_EQ(encodeJSON(value),
              "{\n"
              "  \"text\": \"a\\u0026b \\u003cx\\u003e\",\n"
              "  \"zero\": 0,\n"
              "  \"whole\": 38,\n"
              "  \"fraction\": 0.08,\n"
              "  \"integer\": 20,\n"
              "  \"empty\": {},\n"
              "  \"list\": [],\n"
              "  \"nothing\": null,\n"
              "  \"nested\": {\n"
              "    \"b\": true,\n"
              "    \"a\": [\n"
              "      1,\n"
              "      \"x\"\n"
              "    ]\n"
              "  },\n"
              "  \"control\": \"tab\\tline\\n\\u0001\",\n"
              "  \"umlaut\": \"Prüfung – ok\"\n"
              "}");
    // Very large and very small numbers switch to an exponent of at least two digits, so 1.5e-7
    // ends in e-07.
    EXPECT_EQ(encodeJSON(Json(1e21)), "1e+21");
    EXPECT_EQ(encodeJSON(Json(123456.789)), "123456.789");
    EXPECT_EQ(encodeJSON(Json(1.5e-7)), "1.5e-07");
}

}  // namespace
}  // namespace kcm
