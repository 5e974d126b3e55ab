#include "publisher_kit.h"

#include <algorithm>
#include <map>

#include "platform/digest.h"

namespace kcm::kit {

namespace {

using Files = std::map<std::string, zip::Entry>;

std::string text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

std::vector<std::string> texts(const Json& object, const char* key) {
    std::vector<std::string> out;
    if (!object.is_object()) return out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

const Json& member(const Json& object, const char* key) {
    static const Json empty = Json::object();
    if (!object.is_object()) return empty;
    auto it = object.find(key);
    return it != object.end() ? *it : empty;
}

// A download path must stay below the output folder: relative, "/"-separated, no empty, "." or
// ".." element, no drive or backslash.
bool safeDownloadPath(const std::string& url) {
    if (url.empty() || url.front() == '/' || url.find('\\') != std::string::npos ||
        url.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= url.size()) {
        size_t end = url.find('/', start);
        if (end == std::string::npos) end = url.size();
        const std::string element = url.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") return false;
        start = end + 1;
    }
    return true;
}

void replaceAll(std::string& content, const std::string& from, const std::string& to) {
    for (size_t at = content.find(from); at != std::string::npos; at = content.find(from, at + to.size()))
        content.replace(at, from.size(), to);
}

// Adds every file below folder (names relative to it, "/"-separated, with prefix) to files.
Status addFolder(Files& files, const fs::path& folder, const std::string& prefix,
                 const std::map<std::string, std::string>& substitutions = {}) {
    if (!isDirectory(folder)) return Error{"Quellordner fehlt: " + pathText(folder)};
    std::error_code code;
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        if (it->is_symlink(code)) return Error{"Symbolische Links sind nicht erlaubt: " + pathText(it->path())};
        if (it->is_regular_file(code)) found.push_back(it->path());
    }
    if (code) return Error{pathText(folder) + ": " + errorText(code)};
    for (const fs::path& file : found) {
        auto content = readFile(file);
        if (!content) return content.error();
        for (const auto& [from, to] : substitutions) replaceAll(content.value(), from, to);
        std::string name = prefix;
        for (const fs::path& element : file.lexically_relative(folder)) {
            if (name.size() > prefix.size()) name += '/';
            name += pathText(element);
        }
        if (files.count(name)) return Error{"Doppelter Archiveintrag: " + name};
        files[name] = zip::Entry{name, std::move(content.value()), 0644};
    }
    return {};
}

// The entries in the order of their names, so the archive does not depend on the file system.
std::vector<zip::Entry> ordered(Files files) {
    std::vector<zip::Entry> out;
    for (auto& [name, entry] : files) out.push_back(std::move(entry));
    return out;
}

// A required path is a file of the archive or a folder some file lies in.
bool holds(const Files& files, const std::string& path) {
    if (files.count(path)) return true;
    auto it = files.lower_bound(path + "/");
    return it != files.end() && it->first.rfind(path + "/", 0) == 0;
}

Status checkUrl(const std::string& url, const std::string& what) {
    if (!safeDownloadPath(url)) return Error{"Ungültiger Downloadpfad für " + what + ": \"" + url + "\""};
    return {};
}

Result<ArchivePlan> planPackage(const fs::path& demo, const Json& package, const std::string& locale,
                                const std::string& url) {
    const std::string id = text(package, "id");
    Files files;
    if (auto s = addFolder(files, demo / "common", ""); !s) return s.error();
    const std::map<std::string, std::string> substitutions{
        {"@ID@", id},
        {"@LANGUAGE@", text(package, "language")},
        {"@VERSION@", text(package, "version")},
        {"@TOOLCHAIN@", text(member(package, "toolchain"), "name")},
    };
    if (auto s = addFolder(files, demo / "notes" / toPath(locale), "", substitutions); !s) return s.error();
    const fs::path sources = demo / "packages" / toPath(id);
    if (isDirectory(sources))
        if (auto s = addFolder(files, sources, ""); !s) return s.error();

    std::vector<std::string> required = texts(package, "required_entries");
    for (const std::string& entry : texts(member(package, "required_entries_by_locale"), locale.c_str()))
        required.push_back(entry);
    const Json& tests = member(package, "self_tests");
    if (tests.is_array())
        for (const Json& test : tests)
            for (const std::string& entry : texts(test, "requires")) required.push_back(entry);
    for (const std::string& entry : required)
        if (!holds(files, entry)) return Error{url + ": Paketdatei fehlt: " + entry};
    return ArchivePlan{url, ordered(std::move(files))};
}

Result<ArchivePlan> planPlanets(const fs::path& demo, const std::string& url) {
    Files files;
    if (auto s = addFolder(files, demo / "common", ""); !s) return s.error();
    if (auto s = addFolder(files, demo / "planets", ""); !s) return s.error();
    if (!files.count("planets/index.json")) return Error{url + ": Paketdatei fehlt: planets/index.json"};
    return ArchivePlan{url, ordered(std::move(files))};
}

// The folder of the generator program for a platform of the catalogue. Windows on arm64 runs the
// x64 program; for Linux on arm64 and for macOS no program is built, and their archives carry a
// stand-in that says so and fails.
std::string generatorBuild(const std::string& os, const std::string& arch) {
    if (os == "windows") return "windows-x64";
    if (os == "linux" && arch == "x64") return "linux-x64";
    return "unbuilt";
}

Result<ArchivePlan> planGenerator(const fs::path& demo, const std::string& os, const std::string& arch,
                                  const std::string& locale, const std::string& url) {
    Files files;
    if (auto s = addFolder(files, demo / "common", ""); !s) return s.error();
    const fs::path generator = demo / "n16-generator";
    if (auto s = addFolder(files, generator / generatorBuild(os, arch), ""); !s) return s.error();
    if (auto s = addFolder(files, generator / "notes" / toPath(locale), ""); !s) return s.error();
    auto program = files.find(generatorFileName(os));
    if (program == files.end()) return Error{url + ": Paketdatei fehlt: " + generatorFileName(os)};
    program->second.mode = 0755;
    return ArchivePlan{url, ordered(std::move(files))};
}

}  // namespace

std::string generatorFileName(const std::string& os) {
    return os == "windows" ? "Kalestrin-N16-Generator.exe" : "Kalestrin-N16-Generator";
}

Result<std::vector<ArchivePlan>> planArchives(const fs::path& repo, const Json& catalogue) {
    const fs::path demo = repo / "demo";
    std::vector<ArchivePlan> plans;
    const Json& packages = member(catalogue, "packages");
    if (!packages.is_array() || packages.empty()) return Error{"Der Katalog enthält keine Pakete"};
    for (const Json& package : packages) {
        const std::string id = text(package, "id");
        if (id.empty() || !safeDownloadPath(id)) return Error{"Ungültige Paketkennung: \"" + id + "\""};
        const Json& downloads = member(package, "packages");
        if (downloads.empty()) return Error{id + ": keine Paketdownloads im Katalog"};
        for (auto it = downloads.begin(); it != downloads.end(); ++it) {
            const std::string url = text(it.value(), "url");
            if (auto s = checkUrl(url, id + "/" + it.key()); !s) return s.error();
            auto plan = planPackage(demo, package, it.key(), url);
            if (!plan) return plan.error();
            plans.push_back(std::move(plan.value()));
        }
    }
    const Json& data = member(catalogue, "data");
    const std::string planetsUrl = text(member(data, "planets"), "url");
    if (auto s = checkUrl(planetsUrl, "planets"); !s) return s.error();
    auto planets = planPlanets(demo, planetsUrl);
    if (!planets) return planets.error();
    plans.push_back(std::move(planets.value()));

    const Json& generators = member(data, "n16_generator");
    for (auto os = generators.begin(); os != generators.end(); ++os)
        for (auto arch = os->begin(); arch != os->end(); ++arch)
            for (auto locale = arch->begin(); locale != arch->end(); ++locale) {
                const std::string url = text(locale.value(), "url");
                if (auto s = checkUrl(url, "n16_generator/" + os.key() + "/" + arch.key() + "/" + locale.key()); !s)
                    return s.error();
                auto plan = planGenerator(demo, os.key(), arch.key(), locale.key(), url);
                if (!plan) return plan.error();
                plans.push_back(std::move(plan.value()));
            }

    std::vector<std::string> urls;
    for (const ArchivePlan& plan : plans) urls.push_back(plan.url);
    std::sort(urls.begin(), urls.end());
    if (auto twin = std::adjacent_find(urls.begin(), urls.end()); twin != urls.end())
        return Error{"Downloadpfad mehrfach im Katalog: " + *twin};
    return plans;
}

Result<std::vector<BuiltArchive>> buildArchives(const fs::path& repo, const Json& catalogue) {
    auto plans = planArchives(repo, catalogue);
    if (!plans) return plans.error();
    std::vector<BuiltArchive> built;
    for (const ArchivePlan& plan : plans.value()) {
        auto bytes = zip::writeArchive(plan.entries);
        if (!bytes) return wrap(plan.url + ": %w", bytes.error());
        auto digest = sha256Hex(bytes.value());
        if (!digest) return wrap(plan.url + ": %w", digest.error());
        built.push_back(BuiltArchive{plan.url, std::move(bytes.value()), std::move(digest.value())});
    }
    return built;
}

Status writeSourceTree(const fs::path& folder, const std::vector<BuiltArchive>& archives) {
    for (const BuiltArchive& archive : archives) {
        const fs::path target = joinSlashPath(folder, archive.url);
        // Unchanged archives keep their file times, so what depends on them is not redone.
        if (auto existing = readFile(target); existing && existing.value() == archive.bytes) continue;
        if (auto s = createDirectories(target.parent_path()); !s) return s;
        if (auto s = writeFile(target, archive.bytes); !s) return s;
    }
    return {};
}

std::vector<std::string> applyDigests(Json& catalogue, const std::vector<BuiltArchive>& archives) {
    std::map<std::string, const BuiltArchive*> byUrl;
    for (const BuiltArchive& archive : archives) byUrl[archive.url] = &archive;
    std::vector<std::string> changed;
    auto apply = [&](Json& artifact) {
        auto found = byUrl.find(text(artifact, "url"));
        if (found == byUrl.end()) return;
        const BuiltArchive& archive = *found->second;
        const long long size = static_cast<long long>(archive.bytes.size());
        if (text(artifact, "sha256") == archive.sha256 && artifact.value("bytes", Json()) == Json(size)) return;
        artifact["sha256"] = archive.sha256;
        artifact["bytes"] = size;
        changed.push_back(archive.url);
    };
    if (catalogue.contains("packages") && catalogue["packages"].is_array())
        for (Json& package : catalogue["packages"])
            if (package.is_object() && package.contains("packages"))
                for (auto& download : package["packages"]) apply(download);
    if (catalogue.contains("data") && catalogue["data"].is_object()) {
        Json& data = catalogue["data"];
        if (data.contains("planets")) apply(data["planets"]);
        if (data.contains("n16_generator"))
            for (auto& os : data["n16_generator"])
                for (auto& arch : os)
                    for (auto& locale : arch) apply(locale);
    }
    return changed;
}

Result<Json> readCatalogue(const fs::path& path) {
    auto content = readFile(path);
    if (!content) return content.error();
    Json catalogue = Json::parse(content.value(), nullptr, false);
    if (catalogue.is_discarded()) return Error{"Manifest ist ungültig: " + pathText(path)};
    if (encodeJSON(catalogue) + "\n" != content.value())
        return Error{pathText(path) +
                     ": Die Datei ist nicht in der gespeicherten JSON-Form; eine Aktualisierung würde "
                     "ihre Formatierung ändern"};
    return catalogue;
}

Status writeCatalogue(const fs::path& path, const Json& catalogue) {
    fs::path temporary = path;
    temporary += ".new";
    if (auto s = writeFile(temporary, encodeJSON(catalogue) + "\n"); !s) return s;
    std::error_code code;
    const fs::perms permissions = fs::status(path, code).permissions();
    if (!code) fs::permissions(temporary, permissions, code);
    if (code) {
        (void)removeFile(temporary);
        return Error{pathText(path) + ": " + errorText(code)};
    }
    return renamePath(temporary, path);
}

}  // namespace kcm::kit
