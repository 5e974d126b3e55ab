#include "install/n16.h"

#include <gtest/gtest.h>

#include "context/context.h"
#include "platform/digest.h"
#include "platform/system.h"
#include "platform/text.h"
#include "support/fixtures.h"
#include "support/zip_fixture.h"

namespace kcm {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

const std::string kCoverage = "Erforderlich ist mindestens 1850-01-01 bis 2150-01-01.";
const std::string kRangeHint =
    "Verwenden Sie einen Beginn spätestens am 1850-01-01 und ein Ende frühestens am 2150-01-01.";

TEST(N16Range, ChecksFormatOrderAndCoverage) {
    struct Case {
        const char* start;
        const char* stop;
        const char* message;  // empty: accepted
        std::string detail;
    };
    const Case cases[] = {
        {"", "  ", "", ""},
        {"1800-01-01", "2200-12-31", "", ""},
        {"1850-01-01", "2150-01-01", "", ""},
        {"1850-1-1", "", "Der N16-Zeitraum muss im Format JJJJ-MM-TT angegeben werden.", kCoverage},
        {" 1850-01-01", "", "Der N16-Zeitraum muss im Format JJJJ-MM-TT angegeben werden.", kCoverage},
        {"", "2150-02-30", "Der N16-Zeitraum muss im Format JJJJ-MM-TT angegeben werden.", kCoverage},
        {"1850-01-01", "1850-01-01", "Das N16-Enddatum muss nach dem Startdatum liegen.", kCoverage},
        {"2200-01-01", "1800-01-01", "Das N16-Enddatum muss nach dem Startdatum liegen.", kCoverage},
        {"1900-01-01", "", "Der gewählte N16-Zeitraum ist für die veröffentlichten Rechenkerne zu kurz.", kRangeHint},
        {"", "2149-12-31", "Der gewählte N16-Zeitraum ist für die veröffentlichten Rechenkerne zu kurz.", kRangeHint},
        // The whole calendar, far beyond what a clock in nanoseconds holds.
        {"1600-01-01", "2300-01-01", "", ""},
        {"0001-01-01", "9999-12-31", "", ""},
        {"1600-02-29", "", "", ""},
        {"1700-02-29", "", "Der N16-Zeitraum muss im Format JJJJ-MM-TT angegeben werden.", kCoverage},
        {"0000-12-31", "", "Der N16-Zeitraum muss im Format JJJJ-MM-TT angegeben werden.", kCoverage},
        {"", "10000-01-01", "Der N16-Zeitraum muss im Format JJJJ-MM-TT angegeben werden.", kCoverage},
        {"9999-12-31", "0001-01-01", "Das N16-Enddatum muss nach dem Startdatum liegen.", kCoverage},
        {"1600-01-01", "1700-01-01", "Der gewählte N16-Zeitraum ist für die veröffentlichten Rechenkerne zu kurz.", kRangeHint},
        {"1900-01-01", "2300-01-01", "Der gewählte N16-Zeitraum ist für die veröffentlichten Rechenkerne zu kurz.", kRangeHint},
    };
    for (const Case& c : cases) {
        const auto problem = n16RangeProblem(n16Range(c.start, c.stop), false);
        if (std::string(c.message).empty()) {
            EXPECT_FALSE(problem) << c.start << " " << c.stop << ": " << problem->Message;
        } else {
            ASSERT_TRUE(problem) << c.start << " " << c.stop;
            EXPECT_EQ(problem->Message, c.message) << c.start << " " << c.stop;
            EXPECT_EQ(problem->Detail, c.detail);
        }
    }
    const auto english = n16RangeProblem(n16Range("1900-01-01", ""), true);
    EXPECT_EQ(english->Message, "The selected N16 range is too short for the released calculation cores.");
    EXPECT_EQ(english->Detail, "Use a start no later than 1850-01-01 and an end no earlier than 2150-01-01.");

    const N16Range wide = n16Range("1800-01-01", "2200-12-31");
    EXPECT_EQ(n16Arguments("/data", false, wide),
              (std::vector<std::string>{"--output", "/data", "--start", "1800-01-01", "--stop", "2200-12-31"}));
    EXPECT_EQ(n16Arguments("/data", true, wide), (std::vector<std::string>{"--output", "/data", "--verify"}));
}

TEST(GenerateN16, FailsEarlyWithoutTouchingTheDisk) {
    TempDir root;
    App app;
    app.Manifest = *decodeManifest(embeddedManifest());
    app.Root = root.text();
    app.OS = "windows";
    app.Arch = "x86";
    app.Locale = "en";
    OperationResult result = GenerateN16(app, "nonsense", "");
    EXPECT_EQ(result.Message, "No N16 generator is available for this architecture.") << "before any date";
    EXPECT_EQ(result.Detail, "");

    app.Arch = "x64";
    app.Locale = "de";
    result = GenerateN16(app, "1850-01-01", "1850-01-01");
    EXPECT_EQ(result.Message, "Das N16-Enddatum muss nach dem Startdatum liegen.");

    app.OS = "plan9";
    result = GenerateN16(app, "", "");
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "Für Betriebssystem, Architektur und Sprache ist kein N16-Erzeuger vorhanden.");
    EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(FindN16Generator, TakesTheFirstMatchOfADepthFirstLexicalWalkIgnoringCase) {
    TempDir dir;
    const std::string name = n16GeneratorName();
    writeText(dir.path() / "b" / name, "late");
    writeText(dir.path() / "a" / "deep" / toLower(name), "first");
    fs::create_directories(dir.path() / "0" / name);  // a folder of that name is no match
    auto found = findN16Generator(dir.path());
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(*found);
    EXPECT_EQ(readText(**found), "first");

    TempDir empty;
    writeText(empty.path() / "README.txt", "");
    EXPECT_FALSE(*findN16Generator(empty.path()));
}

// A context whose catalogue offers one generator archive, served from an offline source folder.
struct GeneratorFixture {
    TempDir root;
    TempDir source;
    App app;

    explicit GeneratorFixture(const fs::path& program, const std::string& entryName) {
        // The demonstration generator speaks German when its LIESMICH.txt lies beside it.
        const std::string folder = entryName.substr(0, entryName.rfind('/') + 1);
        const std::string zip = test::buildZip({test::unixEntry(folder + "LIESMICH.txt", "Demo", 0100755),
                                                 test::unixEntry(entryName, *readFile(program), 0100755)});
        writeText(source.path() / "downloads" / "generator.zip", zip);
        app.Manifest = *decodeManifest(embeddedManifest());
        app.Manifest.Data.N16Generator.clear();
        app.Manifest.Data.N16Generator[hostOS()]["x64"]["de"] =
            DownloadArtifact{"downloads/generator.zip", sha256Hex(zip).value(), static_cast<long long>(zip.size()), "", ""};
        app.Root = root.text();
        app.SourceRoot = source.text();
        app.OS = hostOS();
        app.Arch = "x64";
        app.Locale = "de";
    }
    bool stagingEmpty() const {
        return !fs::exists(root.path() / ".staging") || fs::is_empty(root.path() / ".staging");
    }
};

fs::path demoGenerator() { return fs::path(KCM_TEST_BINARY_DIR) / "n16gen" / ("Kalestrin-N16-Generator" + executableSuffix()); }

TEST(GenerateN16, GeneratesThenVerifiesWithTheDemonstrationGenerator) {
    GeneratorFixture f(demoGenerator(), "bin/" + toUpper(n16GeneratorName()));
    OperationResult result = GenerateN16(f.app, "1800-01-01", "2200-12-31");
    ASSERT_TRUE(result.OK) << result.Message << "\n" << result.Detail;
    EXPECT_EQ(result.Message, "N16-Präzisionsdaten wurden erzeugt und geprüft.");
    EXPECT_NE(result.Detail.find("1800-01-01"), std::string::npos) << result.Detail;
    EXPECT_TRUE(fs::exists(f.root.path() / "manifest.json"));
    EXPECT_TRUE(fs::exists(f.root.path() / "core-data" / "n16" / "index.json"));
    EXPECT_TRUE(f.stagingEmpty());
    EXPECT_TRUE(fs::exists(f.root.path() / "cache" / ("n16-generator-" + hostOS() + "-x64-de.zip")));

    result = GenerateN16(f.app, "", "");
    ASSERT_TRUE(result.OK) << result.Message << "\n" << result.Detail;
    EXPECT_EQ(result.Message, "Vorhandene N16-Präzisionsdaten wurden geprüft.");

    // Damaged data fail the verification.
    for (const auto& entry : fs::directory_iterator(f.root.path() / "core-data" / "n16")) {
        if (entry.path().extension() == ".bin") {
            std::string content = readText(entry.path());
            content[content.size() / 2] ^= 1;
            writeText(entry.path(), content);
            break;
        }
    }
    result = GenerateN16(f.app, "", "");
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "N16-Erzeugung fehlgeschlagen: exit status 1");
    EXPECT_NE(result.Detail.find("N16-Daten sind beschädigt"), std::string::npos) << result.Detail;
}

TEST(GenerateN16, AFailingGeneratorGivesItsOutputAndLeavesNoStaging) {
    const fs::path helper = test::helperProgram("failing_generator");
    GeneratorFixture f(helper, n16GeneratorName());
    const OperationResult result = GenerateN16(f.app, "", "");
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "N16-Erzeugung fehlgeschlagen: exit status 1");
    EXPECT_EQ(result.Detail, "generator failed; --output " + f.root.text() + " --start 1850-01-01 --stop 2150-01-01");
    EXPECT_TRUE(f.stagingEmpty());

    // A range beyond the years a nanosecond clock holds reaches the generator unchanged.
    const OperationResult wide = GenerateN16(f.app, "1600-01-01", "2300-01-01");
    EXPECT_EQ(wide.Detail, "generator failed; --output " + f.root.text() + " --start 1600-01-01 --stop 2300-01-01");
}

TEST(GenerateN16, AnArchiveWithoutTheGeneratorIsRefused) {
    GeneratorFixture f(demoGenerator(), "bin/other-program");
    const OperationResult result = GenerateN16(f.app, "", "");
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "N16-Erzeuger wurde im geprüften Archiv nicht gefunden");
    EXPECT_TRUE(f.stagingEmpty());
}

}  // namespace
}  // namespace kcm
