/*
 * Checks the package catalogue built into the program and the decoder that reads it. The embedded
 * JSON is decoded once and shared read-only by the tests, which compare it with fixed counts and
 * facts, with the records generated at build time, and with lookups by id or name. The decoding
 * test feeds its own small documents instead and tells two kinds of refusal apart: text that
 * cannot be read as a manifest, and a readable manifest that lacks required content.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "catalogue/manifest.h"

namespace kcm {
namespace {

// The function-local static is decoded at the first call and handed out by const reference, so
// later tests neither repeat the decoding nor change what others see. A test that needs a
// different manifest makes its own copy.
const Manifest& catalogue() {
    static const Manifest manifest = *decodeManifest(embeddedManifest());
    return manifest;
}

TEST(Catalogue, EmbeddedCatalogueHasTheFullContent) {
    const Manifest& m = catalogue();
    EXPECT_EQ(m.Schema, 1);
    EXPECT_EQ(m.ManagerVersion, "0.2.2");
    EXPECT_EQ(m.ReleaseVersion, "0.5.3");
    // The counts and versions here are literal, so a change to the catalogue's content needs a
    // matching change in this test. ASSERT stops the test before front() and back() could touch an
    // empty list.
    ASSERT_EQ(m.Packages.size(), 49u);
    EXPECT_EQ(m.Packages.front().ID, "freebasic");
    EXPECT_EQ(m.Packages.back().ID, "zig");
    EXPECT_TRUE(startsWith(m.PublicBaseURL, "https://"));
    EXPECT_TRUE(endsWith(m.PublicBaseURL, "/holmvik-software/kalestrin/"));
    // The update address must stay under the public base URL; both values come from the manifest,
    // so moving one without the other is noticed.
    EXPECT_EQ(m.UpdateURL, m.PublicBaseURL + "data/core-manager-version.json");
    EXPECT_EQ(m.Policy.size(), 6u);
    EXPECT_EQ(m.ProjectValidation.at("windows"), "complete");
    EXPECT_EQ(m.Data.Planets.URL, "downloads/kalestrin-planet-data-1850-2150.zip");
    EXPECT_EQ(m.Data.N16Generator.at("windows").at("arm64").at("en").URL,
              "downloads/kalestrin-n16-generator-windows-arm64-en.zip");

    size_t withSelfTests = 0, selfTests = 0;
    for (const Package& p : m.Packages) {
        SCOPED_TRACE(p.ID);
        EXPECT_EQ(p.Version, "0.5.3");
        EXPECT_EQ(p.Packages.at("de").URL, "downloads/languages/kalestrin-core-" + p.ID + "-de.zip");
        EXPECT_EQ(p.Required.size(), 3u);
        EXPECT_EQ(p.RequiredByLoc.at("en"), (std::vector<std::string>{"PACKAGE-NOTES.txt", "N16-QUICK-START.txt"}));
        EXPECT_TRUE(startsWith(p.LanguageURL, "https://"));
        EXPECT_TRUE(startsWith(p.Toolchain.OfficialURL, "https://"));
        EXPECT_FALSE(p.Toolchain.Probes.empty());
        // The bool adds 0 or 1, so this counts packages that have self-tests, while the next line
        // counts the tests themselves.
        withSelfTests += !p.SelfTests.empty();
        selfTests += p.SelfTests.size();
        for (const CommandSpec& test : p.SelfTests) EXPECT_EQ(test.Program, "$tool");
    }
    EXPECT_EQ(withSelfTests, 21u);
    // 22 tests spread over 21 packages mean that exactly one package has two.
    EXPECT_EQ(selfTests, 22u);
}

// The records generated at build time are what decoding the embedded JSON gives, field for field.
TEST(Catalogue, GeneratedRecordsEqualTheDecodedJson) {
    EXPECT_TRUE(embeddedCatalogue() == catalogue());
    // Equality alone could hold because the comparison skips nested fields. Adding one argument to
    // the last probe of the last package, deep inside the copy, must therefore make the two
    // unequal.
    Manifest changed = embeddedCatalogue();
    changed.Packages.back().Toolchain.Probes.back().Args.push_back("x");
    EXPECT_FALSE(changed == catalogue());
}

TEST(Catalogue, PackageFacts) {
    const Manifest& m = catalogue();
    EXPECT_EQ(selfTestEstimateSeconds(*findPackage("freebasic", m)), 60);
    // A package can have an estimate of 0 seconds.
    EXPECT_EQ(selfTestEstimateSeconds(*findPackage("cpp", m)), 0);
    EXPECT_EQ(selfTestEstimateSeconds(*findPackage("rust", m)), 120);
    EXPECT_EQ(findPackage("typescript-wasm", m)->Toolchain.ProbeMode, "all");
    EXPECT_TRUE(findPackage("b4x", m)->Toolchain.Probes[0].ExistenceOnly);
    // The whole Elixir expression is one argument; splitting it at its blanks would hand the
    // interpreter several pieces.
    EXPECT_EQ(findPackage("elixir", m)->SelfTests[0].Args,
              (std::vector<std::string>{"--no-halt", "-e", "Code.compile_file(\"kalestrin_core.ex\"); System.halt(0)"}));
    EXPECT_DOUBLE_EQ(findPackage("powershell", m)->Validation.MaximumArcsec, 38.0);
    EXPECT_EQ(findPackage("dart", m)->SelfTests[0].Cleanup, std::vector<std::string>{".kalestrin-selftest.exe"});

    EXPECT_FALSE(offeredOn(*findPackage("b4x", m), "linux"));
    EXPECT_TRUE(offeredOn(*findPackage("b4x", m), "windows"));
    EXPECT_FALSE(offeredOn(*findPackage("freebasic", m), "macos"));
    EXPECT_FALSE(offeredOn(*findPackage("rust", m), "Windows"));  // exact case
}

// The query is trimmed and lower-cased, then compared in full with ids and language names. So "c"
// finds C and not C# or C++, and "c#" finds the package whose id is csharp.
TEST(Catalogue, FindPackageMatchesWholeIdsAndNamesIgnoringCase) {
    const struct {
        const char* query;
        const char* id;
    } cases[] = {
        {"Rust", "rust"},        {"RUST", "rust"},     {"  rust  ", "rust"},
        {"c#", "csharp"},        {"CSHARP", "csharp"}, {"visual basic .net", "visual-basic"},
        {"Vala/Genie", "vala"},  {"c", "c"},           {"C++", "cpp"},
    };
    for (const auto& c : cases) {
        auto found = findPackage(c.query, catalogue());
        ASSERT_TRUE(found.ok()) << c.query;
        EXPECT_EQ(found->ID, c.id) << c.query;
    }
    // "rus" is the beginning of rust and "typescript" that of typescript-wasm; neither may match
    // in part. An empty query finds nothing either.
    for (const char* missing : {"typescript", "rus", "", "  "}) {
        auto found = findPackage(missing, catalogue());
        ASSERT_FALSE(found.ok());
        // The message repeats the query in its normalised form, so for the two blank queries it
        // ends right after the colon and space.
        EXPECT_EQ(found.error().text, "Programmiersprache nicht gefunden: " + toLower(trimSpace(missing)));
    }
    EXPECT_EQ(findPackage(" TypeScript ", catalogue()).error().text, "Programmiersprache nicht gefunden: typescript");
}

TEST(Catalogue, DecodingErrors) {
    const std::string incomplete = "Manifest ist unvollständig oder hat ein unbekanntes Schema";
    const std::string package = R"({"id":"x","language":"X"})";
    // Each document is valid JSON with the right types but has one thing wrong: schema 2, no
    // manager version, an empty package list or none at all. They share the message about
    // incompleteness.
    const struct {
        std::string document;
        std::string error;
    } cases[] = {
        {R"({"schema":2,"manager_version":"0.2.2","packages":[)" + package + "]}", incomplete},
        {R"({"schema":1,"packages":[)" + package + "]}", incomplete},
        {R"({"schema":1,"manager_version":"0.2.2","packages":[]})", incomplete},
        {R"({"schema":1,"manager_version":"0.2.2"})", incomplete},
    };
    for (const auto& c : cases) {
        auto decoded = decodeManifest(c.document);
        ASSERT_FALSE(decoded.ok()) << c.document;
        EXPECT_EQ(decoded.error().text, c.error);
    }
    // Here the types are wrong: a string for the schema, an object for the package list, an array
    // at the top, text for a number. This is reported as an invalid manifest even where required
    // keys are missing too, so reading fails before completeness is judged.
    for (const char* broken : {"not json", R"({"schema":"1"})", R"({"schema":1,"packages":{}})", "[1]",
                               R"({"schema":1,"manager_version":"x","packages":[{"validation":{"maximum_arcsec":"a"}}]})"}) {
        auto decoded = decodeManifest(broken);
        ASSERT_FALSE(decoded.ok()) << broken;
        EXPECT_TRUE(startsWith(decoded.error().text, "Manifest ist ungültig: ")) << decoded.error().text;
    }
    // Syntax is checked in full, also inside keys the catalogue does not know.
    for (const std::string& broken : {std::string(R"({"schema":1} x)"), std::string(R"({"schema":1,"manager_version":"0.2)"),
                                     std::string(R"({"x":[1,]})"), std::string(R"({"x":01})"), std::string(R"({"x":"\q"})"),
                                     std::string(R"({"x":tru})"), "{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}",
                                     std::string("{\"x\":\"a\tb\"}"), std::string("")}) {
        // The hundred nested arrays are well-formed JSON, so their refusal shows a bound on
        // nesting depth. The raw tab is refused because JSON strings must escape control
        // characters.
        auto decoded = decodeManifest(broken);
        ASSERT_FALSE(decoded.ok()) << broken;
        EXPECT_TRUE(startsWith(decoded.error().text, "Manifest ist ungültig: ")) << decoded.error().text;
    }
    auto escaped = decodeManifest(
        R"({"schema":1,"manager_version":"0.2.2","packages":[{"id":"x","language":"\u00c4 \ud83d\ude00 \"q\" \/","supported_os":null,"extra":{"deep":[[{"a":null}],-1.5e3,true]}}]})");
    ASSERT_TRUE(escaped.ok()) << escaped.error().text;
    EXPECT_EQ(escaped->Packages[0].Language, "\xC3\x84 \xF0\x9F\x98\x80 \"q\" /");

    // An id and a language are enough for a package; an unknown key at the top level is passed
    // over.
    auto minimal = decodeManifest(R"({"schema":1,"manager_version":"0.2.2","unknown":true,"packages":[)" + package + "]}");
    ASSERT_TRUE(minimal.ok());
    EXPECT_EQ(minimal->Packages[0].Language, "X");
}

}  // namespace
}  // namespace kcm
