#include "install/n16.h"

#include <algorithm>
#include <chrono>

#include "context/context.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/process.h"
#include "platform/progress.h"
#include "platform/system.h"
#include "platform/text.h"
#include "staging/activation.h"
#include "staging/artifact.h"
#include "staging/extract.h"

namespace kcm {

namespace {

struct Texts {
    const char* architecture;
    const char* format;
    const char* order;
    const char* tooShort;
    const char* noGenerator;
    const char* failed;
    const char* verified;
    const char* generated;
    const char* coverageHint;
    const char* rangeHint;
};

const Texts kGerman{
    "Für diese Architektur ist kein N16-Erzeuger vorhanden.",
    "Der N16-Zeitraum muss im Format JJJJ-MM-TT angegeben werden.",
    "Das N16-Enddatum muss nach dem Startdatum liegen.",
    "Der gewählte N16-Zeitraum ist für die veröffentlichten Rechenkerne zu kurz.",
    "Für Betriebssystem, Architektur und Sprache ist kein N16-Erzeuger vorhanden.",
    "N16-Erzeugung fehlgeschlagen: ",
    "Vorhandene N16-Präzisionsdaten wurden geprüft.",
    "N16-Präzisionsdaten wurden erzeugt und geprüft.",
    "Erforderlich ist mindestens 1850-01-01 bis 2150-01-01.",
    "Verwenden Sie einen Beginn spätestens am 1850-01-01 und ein Ende frühestens am 2150-01-01.",
};

const Texts kEnglish{
    "No N16 generator is available for this architecture.",
    "The N16 date range must use the YYYY-MM-DD format.",
    "The N16 end date must be later than the start date.",
    "The selected N16 range is too short for the released calculation cores.",
    "No N16 generator is available for this operating system, architecture, and language.",
    "N16 generation failed: ",
    "Existing N16 precision data was verified.",
    "N16 precision data was generated and verified.",
    "At least 1850-01-01 through 2150-01-01 is required.",
    "Use a start no later than 1850-01-01 and an end no earlier than 2150-01-01.",
};

const Texts& textsFor(bool english) { return english ? kEnglish : kGerman; }

constexpr auto kGeneratorLimit = std::chrono::hours(3);

Result<std::optional<fs::path>> findIn(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> entries;
    std::error_code code;
    fs::directory_iterator it(folder, code);
    if (code) return pathError("Ordner %s kann nicht gelesen werden", folder, errorText(code));
    for (const fs::directory_iterator end; it != end; it.increment(code)) entries.push_back(it->path());
    if (code) return pathError("Ordner %s kann nicht gelesen werden", folder, errorText(code));
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return pathText(a.filename()) < pathText(b.filename()); });
    for (const fs::path& entry : entries) {
        const fs::file_status status = fs::symlink_status(entry, code);
        if (code) return pathError("%s kann nicht geprüft werden", entry, errorText(code));
        if (fs::is_directory(status)) {
            auto found = findIn(entry, name);
            if (!found || *found) return found;
        } else if (equalFold(pathText(entry.filename()), name)) {
            return std::optional<fs::path>(entry);
        }
    }
    return std::optional<fs::path>();
}

}  // namespace

N16Range n16Range(const std::string& start, const std::string& stop) {
    return {trimSpace(start).empty() ? kN16DefaultStart : start, trimSpace(stop).empty() ? kN16DefaultStop : stop};
}

std::optional<OperationResult> n16RangeProblem(const N16Range& range, bool english) {
    const Texts& texts = textsFor(english);
    const auto start = parseDate(range.start);
    const auto stop = parseDate(range.stop);
    if (!start || !stop) return OperationResult{false, texts.format, texts.coverageHint};
    if (!(*start < *stop)) return OperationResult{false, texts.order, texts.coverageHint};
    if (*start > *parseDate(kN16DefaultStart) || *stop < *parseDate(kN16DefaultStop))
        return OperationResult{false, texts.tooShort, texts.rangeHint};
    return std::nullopt;
}

std::string n16GeneratorName() { return "Kalestrin-N16-Generator" + executableSuffix(); }

Result<std::optional<fs::path>> findN16Generator(const fs::path& folder) { return findIn(folder, n16GeneratorName()); }

bool n16DataExists(const fs::path& root) {
    return pathExists(root / "manifest.json") && pathExists(root / "core-data" / "n16" / "index.json");
}

std::vector<std::string> n16Arguments(const std::string& root, bool existing, const N16Range& range) {
    if (existing) return {"--output", root, "--verify"};
    return {"--output", root, "--start", range.start, "--stop", range.stop};
}

OperationResult GenerateN16(const App& app, const std::string& start, const std::string& stop) {
    const bool english = app.Locale == "en";
    const Texts& texts = textsFor(english);
    if (app.Arch != "x64" && app.Arch != "arm64") return {false, texts.architecture, ""};

    const N16Range range = n16Range(start, stop);
    if (auto problem = n16RangeProblem(range, english)) return *problem;

    const auto& generators = app.Manifest.Data.N16Generator;
    const DownloadArtifact* artifact = nullptr;
    if (auto os = generators.find(app.OS); os != generators.end()) {
        if (auto arch = os->second.find(app.Arch); arch != os->second.end()) {
            if (auto locale = arch->second.find(app.Locale); locale != arch->second.end()) artifact = &locale->second;
        }
    }
    if (!artifact) return {false, texts.noGenerator, ""};
    // The generator writes core-data/n16 below the root.
    if (auto real = guardManagedFolders(app.rootPath(), {".staging", "cache", "core-data/n16"}); !real)
        return {false, real.error().text, ""};

    auto archive = obtainArtifact(app, format("n16-generator-%s-%s-%s.zip", {app.OS, app.Arch, app.Locale}), *artifact);
    if (!archive) return {false, archive.error().text, ""};

    auto stagingFolder = newStagingFolder(app.rootPath(), "n16-generator");
    if (!stagingFolder) return {false, stagingFolder.error().text, ""};
    const StagingFolder guard(*stagingFolder);
    const fs::path& staging = guard.path();

    if (auto made = createDirectories(staging); !made) return {false, made.error().text, ""};
    if (auto extracted = safeExtract(archive->file, staging); !extracted)
        return {false, extracted.error().text, ""};

    auto generator = findN16Generator(staging);
    if (!generator) return {false, generator.error().text, ""};
    if (!*generator) return {false, "N16-Erzeuger wurde im geprüften Archiv nicht gefunden", ""};

    // Archive entries carry no execute permission; the verified generator needs it on POSIX.
    std::error_code ignored;
    fs::permissions(**generator, fs::perms::owner_exec, fs::perm_options::add, ignored);

    const bool existing = n16DataExists(app.rootPath());
    // The generator reports nothing while it runs.
    ProgressStep progress = ProgressStep::spinner(existing ? "N16-Daten werden geprüft" : "N16-Daten werden erzeugt");
    const CommandResult run = commandWithTimeout(kGeneratorLimit, pathText(staging), pathText(**generator),
                                                 n16Arguments(app.Root, existing, range));

    const std::string detail = shortenOutput(run.output);
    if (!run.status) return {false, texts.failed + run.status.error().text, detail};
    return {true, existing ? texts.verified : texts.generated, detail};
}

}  // namespace kcm
