/*
 * Tests how an N16 date range is checked, how a generator is found, run and judged, and how
 * existing data is verified, kept or replaced. The generation tests mostly go through
 * GeneratorFixture, which packs a program into an archive, lists it in the catalogue with its
 * digest and size, and lets GenerateN16 fetch, unpack and start it without a network. Results are
 * judged by their German or English texts and by the data root: n16Coverage reads back the range,
 * and tree snapshots show that a refused or failed run changed nothing. The coverage test works
 * without a generator, on written data that each case damages in its own way.
 */
#include "install/n16.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/text.h"
#include "context/context.h"
#include "platform/digest.h"
#include "platform/json_file.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/zip_fixture.h"

namespace kcm {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// The detail given with format and order errors. A range that is well formed but too narrow gets
// kRangeHint instead, which tells the user which way to move each end.
const std::string kCoverage = "Erforderlich ist mindestens 1850-01-01 bis 2150-01-01.";
const std::string kRangeHint =
    "Verwenden Sie einen Beginn spätestens am 1850-01-01 und ein Ende frühestens am 2150-01-01.";

// An empty or blank end stands for its default, 1850-01-01 or 2150-01-01, so a case with one end
// given tests that end alone. The format is strict: " 1850-01-01" with its leading space and
// "1850-1-1" are both refused.
TEST(N16Range, ChecksFormatOrderAndCoverage) {
    struct Case {
        const char* start;
        const char* stop;
        const char* message;  // empty: accepted
        std::string detail;
    };
    // The checks run in a fixed order: format, then start before stop, then coverage. "2200-01-01"
    // to "1800-01-01" fails both later checks but is reported as an order error. Leap days follow
    // the Gregorian rule: 1600 is divisible by 400 and has a 29 February, 1700 is not and has
    // none. Years run from 0001 to 9999, so 0000 and 10000 count as format errors. "1600-01-01" to
    // "1700-01-01" is long, yet it ends before 2150 and is too short.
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
            // The streamed operands are evaluated only when the expectation fails, so
            // problem->Message is read only when there is a problem to read.
            EXPECT_FALSE(problem) << c.start << " " << c.stop << ": " << problem->Message;
        } else {
            // Must be an ASSERT, since the next two lines dereference the problem.
            ASSERT_TRUE(problem) << c.start << " " << c.stop;
            EXPECT_EQ(problem->Message, c.message) << c.start << " " << c.stop;
            EXPECT_EQ(problem->Detail, c.detail);
        }
    }
    // The second argument of n16RangeProblem picks the language: true gives English texts, false
    // German ones.
    const auto english = n16RangeProblem(n16Range("1900-01-01", ""), true);
    EXPECT_EQ(english->Message, "The selected N16 range is too short for the released calculation cores.");
    EXPECT_EQ(english->Detail, "Use a start no later than 1850-01-01 and an end no earlier than 2150-01-01.");

    // Only a generating run passes the range on. With the verify flag the same range is dropped
    // and --verify takes its place.
    const N16Range wide = n16Range("1800-01-01", "2200-12-31");
    EXPECT_EQ(n16Arguments("/data", false, wide),
              (std::vector<std::string>{"--output", "/data", "--start", "1800-01-01", "--stop", "2200-12-31"}));
    EXPECT_EQ(n16Arguments("/data", true, wide), (std::vector<std::string>{"--output", "/data", "--verify"}));
}

// Fixes the order of the early checks: each call below fails on a different one, and the last line
// shows that none of them created a file or folder, not even for staging or the cache.
TEST(GenerateN16, FailsEarlyWithoutTouchingTheDisk) {
    TempDir root;
    App app;
    app.Manifest = *decodeManifest(embeddedManifest());
    app.Root = root.text();
    app.OS = "windows";
    app.Arch = "x86";
    app.Locale = "en";
    // "nonsense" is no date, yet the missing architecture is reported, so the generator lookup
    // comes before the range check.
    OperationResult result = GenerateN16(app, "nonsense", "");
    EXPECT_EQ(result.Message, "No N16 generator is available for this architecture.") << "before any date";
    EXPECT_EQ(result.Detail, "");

    app.Arch = "x64";
    app.Locale = "de";
    result = GenerateN16(app, "1850-01-01", "1850-01-01");
    EXPECT_EQ(result.Message, "Das N16-Enddatum muss nach dem Startdatum liegen.");

    // The range is left empty and so is valid, which leaves the unknown system as the reason for
    // the failure. It gets the general text, not the one about the architecture.
    app.OS = "plan9";
    result = GenerateN16(app, "", "");
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "Für Betriebssystem, Architektur und Sprache ist kein N16-Erzeuger vorhanden.");
    EXPECT_TRUE(fs::is_empty(root.path()));
}

// The walk visits "0", "a" and "b" in that order and goes down into each before the next. It
// therefore meets a/deep/<name> before b/<name>, although the second lies one level higher; a
// breadth-first walk would return "late".
TEST(FindN16Generator, TakesTheFirstMatchOfADepthFirstLexicalWalkIgnoringCase) {
    TempDir dir;
    const std::string name = n16GeneratorName();
    writeText(dir.path() / "b" / name, "late");
    writeText(dir.path() / "a" / "deep" / toLower(name), "first");
    fs::create_directories(dir.path() / "0" / name);  // a folder of that name is no match
    auto found = findN16Generator(dir.path());
    ASSERT_TRUE(found.ok());
    // Two levels of result: ok() says that the walk itself succeeded, and the value inside says
    // whether it met a match. Both must hold before **found is read.
    ASSERT_TRUE(*found);
    EXPECT_EQ(readText(**found), "first");

    TempDir empty;
    writeText(empty.path() / "README.txt", "");
    // A walk without a match is a success with an empty value, not an error.
    EXPECT_FALSE(*findN16Generator(empty.path()));
}

// A context whose catalogue offers one generator archive, served from an offline source folder.
struct GeneratorFixture {
    TempDir root;
    TempDir source;
    App app;

    // entryName is the generator's path inside the archive. "bin/x" gives the folder "bin/"; for a
    // name without a slash, rfind returns npos, npos + 1 wraps to 0 and the folder is empty, so
    // both files lie at the top of the archive.
    explicit GeneratorFixture(const fs::path& program, const std::string& entryName) {
        // The demonstration generator speaks German when its LIESMICH.txt lies beside it.
        const std::string folder = entryName.substr(0, entryName.rfind('/') + 1);
        // The mode 0100755 describes a regular file with its execute bits set.
        const std::string zip = test::buildZip({test::unixEntry(folder + "LIESMICH.txt", "Demo", 0100755),
                                                 test::unixEntry(entryName, *readFile(program), 0100755)});
        writeText(source.path() / "downloads" / "generator.zip", zip);
        app.Manifest = *decodeManifest(embeddedManifest());
        // The embedded entries are removed so that the one added next, for this host, x64 and
        // German, is the only generator on offer. Its digest and size are computed from the very
        // bytes written to the source folder, so they agree with the archive.
        app.Manifest.Data.N16Generator.clear();
        app.Manifest.Data.N16Generator[hostOS()]["x64"]["de"] =
            DownloadArtifact{"downloads/generator.zip", sha256Hex(zip).value(), static_cast<long long>(zip.size()), "", ""};
        app.Root = root.text();
        app.SourceRoot = source.text();
        // These three values must match the keys of the catalogue entry above, or no generator
        // would be found for the context.
        app.OS = hostOS();
        app.Arch = "x64";
        app.Locale = "de";
    }
    // A staging folder that was never created counts as empty. The exists test has to come first,
    // because this form of is_empty throws for a missing path.
    bool stagingEmpty() const {
        return !fs::exists(root.path() / ".staging") || fs::is_empty(root.path() / ".staging");
    }
};

// The start of the refusal text. What follows it is the fault that the coverage check reports for
// the generated data.
const std::string kRefused = "Die erzeugten N16-Daten wurden abgelehnt, nichts wurde übernommen: N16-Daten unvollständig: ";

// The range the generated data (index and samples) covers below root.
std::string coverageText(const fs::path& root) {
    const auto coverage = n16Coverage(root);
    // Gives "start stop" on success and the fault's text otherwise, so a failed comparison shows
    // at once why the data was not accepted.
    return coverage ? coverage->start + " " + coverage->stop : coverage.error().text;
}

// The steps build on each other in one data root: generate, verify, refuse a wider range, replace,
// then verify damaged data. They can't be reordered, since each expects the coverage left by the
// one before.
TEST(GenerateN16, GeneratesThenVerifiesWithTheDemonstrationGenerator) {
    // The name is in upper case inside the archive, so this run also depends on the search
    // ignoring case.
    GeneratorFixture f(test::n16Generator(), "bin/" + toUpper(n16GeneratorName()));
    // Beyond the years a clock in nanoseconds holds (1677 to 2262).
    OperationResult result = GenerateN16(f.app, "1600-01-01", "2300-01-01");
    ASSERT_TRUE(result.OK) << result.Message << "\n" << result.Detail;
    EXPECT_EQ(result.Message, "N16-Präzisionsdaten wurden erzeugt und geprüft.");
    EXPECT_NE(result.Detail.find("1600-01-01"), std::string::npos) << result.Detail;
    EXPECT_EQ(coverageText(f.root.path()), "1600-01-01 2300-01-01");
    EXPECT_TRUE(n16DataComplete(f.root.path()));
    EXPECT_TRUE(f.stagingEmpty());
    // The downloaded archive stays in the cache, under a name built from system, architecture and
    // language.
    EXPECT_TRUE(fs::exists(f.root.path() / "cache" / ("n16-generator-" + hostOS() + "-x64-de.zip")));

    // A range inside the data's is verified.
    result = GenerateN16(f.app, "", "");
    ASSERT_TRUE(result.OK) << result.Message << "\n" << result.Detail;
    EXPECT_EQ(result.Message, "Vorhandene N16-Präzisionsdaten wurden geprüft.");

    // A range beyond it is named, with the way to generate it, and the data stays as it was.
    const auto before = test::treeSnapshot(f.root.path() / "core-data");
    // Only the start is out of range, but the message names both ends, with the default 2150-01-01
    // filled in for the empty one. The suggested command repeats these dates.
    result = GenerateN16(f.app, "1500-01-01", "");
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message,
              "Die vorhandenen N16-Daten decken 1600-01-01 bis 2300-01-01 ab, nicht 1500-01-01 bis 2150-01-01; sie "
              "bleiben unverändert.");
    EXPECT_EQ(result.Detail,
              "Den gewählten Zeitraum erzeugen und die vorhandenen Daten ersetzen, sobald die neuen geprüft sind:\n"
              "  KalestrinCoreManager n16 --start 1500-01-01 --stop 2150-01-01 --replace");
    EXPECT_EQ(test::treeSnapshot(f.root.path() / "core-data"), before);
    f.app.Locale = "en";
    result = GenerateN16(f.app, "", "2400-01-01");
    EXPECT_EQ(result.Message,
              "The existing N16 data covers 1600-01-01 through 2300-01-01, not 1850-01-01 through 2400-01-01; it stays "
              "unchanged.");
    f.app.Locale = "de";

    // Replacing it puts the new range in place.
    result = GenerateN16(f.app, "1500-01-01", "", true);
    ASSERT_TRUE(result.OK) << result.Message << "\n" << result.Detail;
    EXPECT_EQ(result.Message, "N16-Präzisionsdaten wurden erzeugt und geprüft.");
    EXPECT_EQ(coverageText(f.root.path()), "1500-01-01 2150-01-01");
    EXPECT_TRUE(f.stagingEmpty());

    // Damage that leaves the data complete (a coordinate of the first sample) fails the verification.
    for (const auto& entry : fs::directory_iterator(f.root.path() / "core-data" / "n16")) {
        if (entry.path().extension() == ".bin") {
            std::string content = readText(entry.path());
            // Flips a single bit at offset 31. The file keeps its size, so n16DataComplete still
            // accepts the data, as the ASSERT below confirms, and only the generator's own
            // verification can notice the change.
            content[20 + 8 + 3] ^= 1;
            writeText(entry.path(), content);
            break;
        }
    }
    ASSERT_TRUE(n16DataComplete(f.root.path()));
    result = GenerateN16(f.app, "", "");
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "N16-Erzeugung fehlgeschlagen: exit status 1");
    EXPECT_NE(result.Detail.find("N16-Daten sind beschädigt"), std::string::npos) << result.Detail;
}

TEST(GenerateN16, TheWholeCalendarIsGeneratedExactly) {
    // Here the generator lies at the top of the archive, not in a folder.
    GeneratorFixture f(test::n16Generator(), n16GeneratorName());
    const OperationResult result = GenerateN16(f.app, "0001-01-01", "9999-12-31");
    ASSERT_TRUE(result.OK) << result.Message << "\n" << result.Detail;
    EXPECT_EQ(coverageText(f.root.path()), "0001-01-01 9999-12-31");
    // File names carry the first and last date of their part, with years padded to four digits:
    // this one runs from 0001-01-01 to 0050-12-31.
    EXPECT_TRUE(fs::exists(f.root.path() / "core-data" / "n16" / "n16-00010101-00501231.bin"));
}

// Data written for 1850-01-01 to 2150-01-01, then changed by one case's fault.
TEST(N16Coverage, FindsEveryFaultThatLeavesTheDataIncomplete) {
    // Written once and only read afterwards. Each case damages a copy, so faults can't add up.
    TempDir pristine;
    test::writeN16Data(pristine.path());
    ASSERT_EQ(coverageText(pristine.path()), "1850-01-01 2150-01-01");
    const fs::path data = fs::path("core-data") / "n16";

    // Rewrites the index with a change and names it in manifest.json, as a generator would.
    const auto editIndex = [&](const fs::path& root, const std::function<void(Json&)>& change) {
        Json index = *readJSON(root / data / "index.json");
        change(index);
        // An ASSERT inside a lambda returns from the lambda alone; the test goes on and still
        // compares the coverage.
        ASSERT_TRUE(writeJSONAtomic(root / data / "index.json", index).ok());
        Json manifest = *readJSON(root / "manifest.json");
        // Without the new digest, an edited index would already fail as not the one manifest.json
        // names, and the case would not reach the fault it is meant to show.
        manifest["n16"]["index_sha256"] = *sha256File(root / data / "index.json");
        ASSERT_TRUE(writeJSONAtomic(root / "manifest.json", manifest).ok());
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> fault;
        const char* found;  // in the fault's text
    };
    // The faults go from missing files to contradictions between files that are all present.
    // Erasing entry 1 of the index drops the part from 1900 to 1949, so the part before ends on
    // 1899-12-31, the next starts on 1950-01-01, and the gap is reported there. In the
    // disagreement case only the index gets the later stop, while manifest.json keeps the old one.
    const Case cases[] = {
        {"no manifest", [&](const fs::path& root) { fs::remove(root / "manifest.json"); }, "manifest.json"},
        {"no index", [&](const fs::path& root) { fs::remove(root / data / "index.json"); }, "index.json"},
        {"index not the one named",
         [&](const fs::path& root) { writeText(root / data / "index.json", readText(root / data / "index.json") + " "); },
         "nicht der Index, den manifest.json nennt"},
        {"a file missing", [&](const fs::path& root) { fs::remove(root / data / "n16-19000101-19491231.bin"); },
         "n16-19000101-19491231.bin"},
        {"a file cut short",
         [&](const fs::path& root) {
             // Cuts one byte off the last file, which is enough to break the size recorded in the
             // index.
             const fs::path file = root / data / "n16-21491231-21500101.bin";
             std::string content = readText(file);
             writeText(file, content.substr(0, content.size() - 1));
         },
         "n16-21491231-21500101.bin hat nicht die im Index verzeichnete Größe und Form"},
        {"a file left out of the index",
         [&](const fs::path& root) { editIndex(root, [](Json& index) { index["files"].erase(1); }); },
         "Lücke nach 1899-12-31 in n16-19500101-19991231.bin"},
        {"index claims an earlier start",
         [&](const fs::path& root) {
             // Index and manifest are both moved to 1849 so that they agree with each other. The
             // false claim then shows only against the samples, which still start in 1850.
             editIndex(root, [](Json& index) { index["start"] = "1849-01-01"; });
             Json manifest = *readJSON(root / "manifest.json");
             manifest["n16"]["start"] = "1849-01-01";
             ASSERT_TRUE(writeJSONAtomic(root / "manifest.json", manifest).ok());
         },
         "die erste Stützstelle liegt nicht am 1849-01-01"},
        {"index claims a later stop",
         [&](const fs::path& root) {
             editIndex(root, [](Json& index) { index["stop"] = "2151-01-01"; });
             Json manifest = *readJSON(root / "manifest.json");
             manifest["n16"]["stop"] = "2151-01-01";
             ASSERT_TRUE(writeJSONAtomic(root / "manifest.json", manifest).ok());
         },
         "die letzte Stützstelle liegt am 2150-01-01 statt am 2151-01-01"},
        {"index and manifest disagree",
         [&](const fs::path& root) { editIndex(root, [](Json& index) { index["stop"] = "2151-01-01"; }); },
         "verschiedene Zeiträume"},
        {"a name that leaves the folder",
         [&](const fs::path& root) { editIndex(root, [](Json& index) { index["files"][0]["name"] = "../x.bin"; }); },
         "nennt die Datei ../x.bin"},
    };
    for (const Case& c : cases) {
        TempDir base;
        // A subfolder that doesn't exist yet, which the recursive copy creates as a twin of the
        // pristine folder.
        const fs::path root = base.path() / "data";
        fs::copy(pristine.path(), root, fs::copy_options::recursive);
        c.fault(root);
        const auto coverage = n16Coverage(root);
        ASSERT_FALSE(coverage.ok()) << c.name;
        // Only a part of the text is compared, because the wording around it can hold more, such
        // as paths.
        EXPECT_NE(coverage.error().text.find(c.found), std::string::npos) << c.name << ": " << coverage.error().text;
        EXPECT_FALSE(n16DataComplete(root)) << c.name;
    }
}

TEST(GenerateN16, AFailingGeneratorGivesItsOutputAndLeavesNoStaging) {
    const fs::path helper = test::helperProgram("failing_generator");
    GeneratorFixture f(helper, n16GeneratorName());
    const OperationResult result = GenerateN16(f.app, "", "");
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "N16-Erzeugung fehlgeschlagen: exit status 1");
    // The generator writes into a staging folder of its own below the data root.
    const std::string output = pathText(f.root.path() / ".staging" / "n16-");
    EXPECT_TRUE(startsWith(result.Detail, "generator failed; --output " + output)) << result.Detail;
    EXPECT_TRUE(endsWith(result.Detail, " --start 1850-01-01 --stop 2150-01-01")) << result.Detail;
    // The length fixes what the prefix and suffix checks leave open: between them stand exactly 16
    // more characters, the rest of the staging folder's name after "n16-". The two spaces in
    // "--output  --start" are those on either side of the path.
    EXPECT_EQ(result.Detail.size(), std::string("generator failed; --output  --start 1850-01-01 --stop 2150-01-01").size() +
                                        output.size() + 16);
    EXPECT_TRUE(f.stagingEmpty());
    EXPECT_FALSE(fs::exists(f.root.path() / "core-data"));

    // A range beyond the years a nanosecond clock holds reaches the generator unchanged.
    const OperationResult wide = GenerateN16(f.app, "1600-01-01", "2300-01-01");
    EXPECT_TRUE(endsWith(wide.Detail, " --start 1600-01-01 --stop 2300-01-01")) << wide.Detail;

    // Complete data stays as it was when a replacement fails.
    test::writeN16Data(f.root.path());
    // Taken of the whole data root, not only of core-data, so manifest.json is compared too.
    const auto before = test::treeSnapshot(f.root.path());
    EXPECT_FALSE(GenerateN16(f.app, "1800-01-01", "", true).OK);
    EXPECT_EQ(test::treeSnapshot(f.root.path()), before);
}

// The stand-in writes its samples from a year after the start and claims the whole range.
TEST(GenerateN16, DataShorterThanAskedIsRefusedAndNothingIsActivated) {
    GeneratorFixture f(test::helperProgram("short_generator"), n16GeneratorName());
    OperationResult result = GenerateN16(f.app, "1800-01-01", "2200-12-31");
    EXPECT_FALSE(result.OK);
    // The samples start on 1801-01-01 while the index claims 1800-01-01, so the claim is checked
    // against the samples and not believed.
    EXPECT_EQ(result.Message, kRefused + "die erste Stützstelle liegt nicht am 1800-01-01");
    EXPECT_NE(result.Detail.find("1801-01-01"), std::string::npos) << result.Detail;
    EXPECT_FALSE(fs::exists(f.root.path() / "core-data"));
    EXPECT_FALSE(fs::exists(f.root.path() / "manifest.json"));
    EXPECT_TRUE(f.stagingEmpty());

    // The same refusal with usable data in place: even with replacement allowed, the old set must
    // survive, because the new one is judged before it is activated.
    test::writeN16Data(f.root.path(), "1600-01-01", "2300-01-01");
    const auto before = test::treeSnapshot(f.root.path());
    result = GenerateN16(f.app, "1700-01-01", "", true);
    EXPECT_EQ(result.Message, kRefused + "die erste Stützstelle liegt nicht am 1700-01-01");
    EXPECT_EQ(test::treeSnapshot(f.root.path()), before);
}

// The stand-in's index names the shorter range it wrote.
TEST(GenerateN16, DataOfAnotherRangeThanAskedIsRefused) {
    GeneratorFixture f(test::helperProgram("short_generator"), n16GeneratorName());
    // The generator runs as a child process and inherits this variable, so it must be set before
    // the call. It is removed right after the call, before any assertion, so that later tests in
    // the same process don't see it.
    setEnv("KCM_SHORT_GENERATOR", "honest");
    const OperationResult result = GenerateN16(f.app, "1800-01-01", "2200-12-31");
    unsetEnv("KCM_SHORT_GENERATOR");
    EXPECT_FALSE(result.OK);
    // This data is consistent in itself, from 1801 to 2200, so the coverage check passes. It is
    // refused by the separate comparison with the range that was asked for.
    EXPECT_EQ(result.Message,
              "Die erzeugten N16-Daten decken 1801-01-01 bis 2200-12-31 ab statt 1800-01-01 bis 2200-12-31; nichts "
              "wurde übernommen.");
    EXPECT_FALSE(fs::exists(f.root.path() / "core-data"));
    EXPECT_FALSE(fs::exists(f.root.path() / "manifest.json"));
    EXPECT_TRUE(f.stagingEmpty());
}

TEST(GenerateN16, AnArchiveWithoutTheGeneratorIsRefused) {
    // The archive holds the working generator under another name, which shows that the search goes
    // by file name and not by content.
    GeneratorFixture f(test::n16Generator(), "bin/other-program");
    const OperationResult result = GenerateN16(f.app, "", "");
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "N16-Erzeuger wurde im geprüften Archiv nicht gefunden");
    EXPECT_TRUE(f.stagingEmpty());
}

}  // namespace
}  // namespace kcm
