/*
 * Checks the table that maps a package ID to its automatic Windows installation, together with the
 * pin data and the validation rules behind it. The first tests read the embedded manifest, routes
 * and pins, so a change to that data can fail them without any change to code. The remaining tests
 * feed small hand-made inputs to the decoder and the validator, mostly with a single defect each,
 * and compare the exact German message where the validator gives one.
 */
#include <gtest/gtest.h>

#include <set>

#include "catalogue/manifest.h"
#include "toolchain/routes.h"

namespace kcm {
namespace {

// An ID is enough here: validation finds the route by it and puts it into the message.
Package packageWithID(const std::string& id) {
    Package package;
    package.ID = id;
    return package;
}

TEST(RouteTable, EveryCatalogueLanguageHasExactlyOneValidRoute) {
    Result<Manifest> manifest = decodeManifest(embeddedManifest());
    ASSERT_TRUE(manifest.ok());
    const RouteTable& routes = automaticInstallRoutes();
    std::set<std::string> ids;
    for (const Package& package : manifest->Packages) {
        ids.insert(package.ID);
        EXPECT_TRUE(routes.count(package.ID)) << package.ID;
        Status valid = validateAutomaticInstaller(package);
        EXPECT_TRUE(valid.ok()) << package.ID << ": " << (valid.ok() ? "" : valid.error().text);
    }
    // The set counts distinct IDs, so a doubled package would lower it. With 49 IDs all found
    // among 49 routes, no route is left without a package. Adding a language means changing both
    // numbers.
    EXPECT_EQ(ids.size(), 49u);
    EXPECT_EQ(routes.size(), 49u);
}

TEST(RouteTable, GeneratedAndSharedRoutesHaveTheirShape) {
    const RouteTable& routes = automaticInstallRoutes();
    const automaticInstallRoute& rust = routes.at("rust");
    EXPECT_EQ(rust.WingetIDs, std::vector<std::string>{"Rustlang.Rustup"});
    // A route without a name of its own shows its WinGet ID as label.
    EXPECT_EQ(rust.Label, "Rustlang.Rustup");
    EXPECT_TRUE(rust.Action.empty());
    EXPECT_TRUE(rust.Artifacts.empty());

    for (const char* id : {"c", "cpp", "fortran"}) {
        EXPECT_EQ(routes.at(id).SharedID, "winlibs-posix-ucrt") << id;
        // Squirrel brings the same WinLibs archive as its last artifact. Its SharedID must still
        // be empty, as the loop below demands for every route but these three.
        EXPECT_EQ(routes.at(id).Artifacts.front().Name, routes.at("squirrel").Artifacts.back().Name);
    }
    for (const auto& [id, route] : routes) {
        if (id != "c" && id != "cpp" && id != "fortran") {
            EXPECT_TRUE(route.SharedID.empty()) << id;
        }
    }
    // These routes rely on WinGet alone, so an action or artifact here would be a mistake in the
    // table.
    for (const char* id : {"typescript-wasm", "lua", "tcl"}) {
        EXPECT_TRUE(routes.at(id).Action.empty());
        EXPECT_TRUE(routes.at(id).Artifacts.empty());
        EXPECT_FALSE(routes.at(id).WingetIDs.empty());
    }
    // Comparing the vectors also fixes their order, with Node.js before Rust.
    EXPECT_EQ(routes.at("typescript-wasm").WingetIDs, (std::vector<std::string>{"OpenJS.NodeJS.LTS", "Rustlang.Rustup"}));
    EXPECT_EQ(routes.at("smalltalk").Artifacts.size(), 2u);
    EXPECT_EQ(routes.at("ruby").Action, "inno-current-user");
}

// Every route artifact comes from the data file with an official HTTPS location; a pin is
// either complete and well-formed or absent.
TEST(RouteTable, ArtifactDataIsCompleteAndHonest) {
    // Decoded afresh, so that every artifact name in the routes can be looked up in the data file
    // itself.
    Result<ArtifactPins> pins = decodeArtifactPins(embeddedArtifactPins());
    ASSERT_TRUE(pins.ok()) << pins.error().text;
    for (const auto& [id, route] : automaticInstallRoutes()) {
        for (const toolchainArtifact& artifact : route.Artifacts) {
            ASSERT_TRUE(pins->count(artifact.Name)) << id << ": " << artifact.Name;
            EXPECT_EQ(artifact.URL.rfind("https://", 0), 0u) << artifact.Name;
            if (artifact.Pinned) {
                // SHA-256 yields 32 bytes, which makes 64 hex digits.
                EXPECT_EQ(artifact.SHA256.size(), 64u) << artifact.Name;
                EXPECT_GT(artifact.Bytes, 0) << artifact.Name;
            } else {
                // Without a pin both values must be absent. A digest or a size on its own would be
                // a half pin.
                EXPECT_TRUE(artifact.SHA256.empty());
                EXPECT_EQ(artifact.Bytes, 0);
            }
        }
    }
}

TEST(RouteTable, PinDataRejectsHalfPinsAndDuplicates) {
    // A digest without a size is refused as a whole rather than read as unpinned.
    EXPECT_FALSE(decodeArtifactPins(R"({"artifacts":[{"name":"a","url":"https://x/a","format":"zip",
        "sha256":"AB","bytes":null}]})").ok());
    // The two entries are identical, so the repeated name alone is the reason, not a contradiction
    // between them.
    EXPECT_FALSE(decodeArtifactPins(R"({"artifacts":[{"name":"a","url":"https://x/a","format":"zip"},
        {"name":"a","url":"https://x/a","format":"zip"}]})").ok());
    EXPECT_FALSE(decodeArtifactPins("[]").ok());
    // The two-digit digest passes, because the decoder only asks for digest and size together. Its
    // length is judged by the route validation, which refuses even 63 digits.
    Result<ArtifactPins> pinned = decodeArtifactPins(
        R"({"artifacts":[{"name":"a","url":"https://x/a","format":"zip","sha256":"ab","bytes":3}]})");
    ASSERT_TRUE(pinned.ok());
    EXPECT_TRUE(pinned->at("a").Pinned);
    EXPECT_EQ(pinned->at("a").Bytes, 3);
}

TEST(RouteValidation, RulesApplyInOrderAndNameThePackage) {
    const std::string digest(64, 'A');
    const toolchainArtifact good{"a.zip", "https://example.org/a.zip", digest, 10, "zip", true};
    struct Case {
        const char* what;
        automaticInstallRoute route;
        std::string expected;  // empty: valid
    };
    // The WinGet ID is valid here, so only the artifact or the label can break a rule.
    auto withArtifact = [&](toolchainArtifact artifact, std::string label = "Etwas") {
        return automaticInstallRoute{{"Good.Id"}, {std::move(artifact)}, "zip", std::move(label), ""};
    };
    toolchainArtifact capitals = good;
    capitals.URL = "HTTPS://example.org/a.zip";
    toolchainArtifact plain = good;
    plain.URL = "http://example.org/a.zip";
    toolchainArtifact shortURL = good;
    shortURL.URL = "https:/";
    toolchainArtifact shortDigest = good;
    shortDigest.SHA256 = std::string(63, 'A');
    toolchainArtifact empty = good;
    empty.Bytes = 0;
    toolchainArtifact letterG = good;
    // The length is right and the wrong character comes last, so the digits must be checked to the
    // very end.
    letterG.SHA256 = std::string(63, 'a') + "G";
    toolchainArtifact lower = good;
    // "f" is the upper end of the hex digits, and small letters are as good as capitals.
    lower.SHA256 = std::string(64, 'f');
    toolchainArtifact unpinned{"b.zip", "https://example.org/b.zip", "", 0, "zip", false};
    toolchainArtifact unpinnedHTTP{"b.zip", "http://example.org/b.zip", "", 0, "zip", false};

    // Order shows where a route breaks two rules: the blank label also has a plain http address,
    // and the label is what gets reported. An unpinned artifact may lack digest and size but not
    // HTTPS. A wrong length and a size of 0 share one message, while a wrong digit has its own.
    const std::vector<Case> cases = {
        {"valid", withArtifact(good), ""},
        {"lower-case digest", withArtifact(lower), ""},
        {"not yet pinned", withArtifact(unpinned), ""},
        {"blank label", withArtifact(plain, "   "), "leere Bezeichnung der Windows-Installation für pkg"},
        {"inner space", {{"Good.Id", "Bad Id"}, {}, "", "L", ""}, "ungültige Windows-Paketkennung für pkg"},
        {"line feed", {{"Bad.Id\n"}, {}, "", "L", ""}, "ungültige Windows-Paketkennung für pkg"},
        {"blank id", {{"  "}, {}, "", "L", ""}, "ungültige Windows-Paketkennung für pkg"},
        {"capital scheme", withArtifact(capitals), "Toolchain-Download muss HTTPS verwenden: pkg"},
        {"plain http", withArtifact(plain), "Toolchain-Download muss HTTPS verwenden: pkg"},
        {"scheme only", withArtifact(shortURL), "Toolchain-Download muss HTTPS verwenden: pkg"},
        {"unpinned over http", withArtifact(unpinnedHTTP), "Toolchain-Download muss HTTPS verwenden: pkg"},
        {"63 digits", withArtifact(shortDigest), "ungültige Toolchain-Prüfdaten für pkg"},
        {"size 0", withArtifact(empty), "ungültige Toolchain-Prüfdaten für pkg"},
        {"letter G", withArtifact(letterG), "ungültiger SHA-256 für pkg"},
        {"unknown action is not judged", {{"X.Y"}, {}, "Zip", "L", ""}, ""},
    };
    for (const Case& c : cases) {
        // A table with one entry keeps the rules apart from the real routes.
        const RouteTable routes = {{"pkg", c.route}};
        Status result = validateAutomaticInstaller(routes, packageWithID("pkg"));
        if (c.expected.empty()) {
            EXPECT_TRUE(result.ok()) << c.what << ": " << (result.ok() ? "" : result.error().text);
        } else {
            ASSERT_FALSE(result.ok()) << c.what;
            EXPECT_EQ(result.error().text, c.expected) << c.what;
        }
    }
    // A package without a route is an error, not a silent success.
    Status missing = validateAutomaticInstaller(RouteTable{}, packageWithID("nowhere"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "keine automatische Windows-Installation für nowhere");
}

}  // namespace
}  // namespace kcm
