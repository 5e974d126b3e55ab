#include "catalogue/manifest.h"

#include <algorithm>

#include "platform/json.h"
#include "platform/text.h"

extern const unsigned char kcmEmbeddedManifest[];
extern const std::size_t kcmEmbeddedManifestSize;

namespace kcm {

namespace {

// The catalogue is only read: the plain (sorted) flavour decodes faster than the ordered one.
using Doc = nlohmann::json;

// Reading mirrors a strict JSON decoder: a key of the wrong type fails, a missing key leaves
// the field empty, unknown keys are ignored.
struct Reader {
    Status status;

    template <class T>
    void field(const Doc& object, const char* key, T& target) {
        if (status) status = readField(object, key, target);
    }

    void fail(const char* key, const char* expected, const Doc& value) {
        if (status)
            status = Error{std::string("json: cannot unmarshal ") + value.type_name() + " into field " + key +
                           " of type " + expected};
    }

    // Calls read(item) for the object at key, when present.
    template <class F>
    void object(const Doc& parent, const char* key, F read) {
        if (!status || !parent.contains(key) || parent[key].is_null()) return;
        if (!parent[key].is_object()) return fail(key, "object", parent[key]);
        read(parent[key]);
    }

    // Calls read(item, name) for every entry of the map at key.
    template <class F>
    void map(const Doc& parent, const char* key, F read) {
        object(parent, key, [&](const Doc& entries) {
            for (auto it = entries.begin(); it != entries.end() && status; ++it) read(it.value(), it.key());
        });
    }

    template <class F>
    void list(const Doc& parent, const char* key, F read) {
        if (!status || !parent.contains(key) || parent[key].is_null()) return;
        if (!parent[key].is_array()) return fail(key, "array", parent[key]);
        for (const Doc& item : parent[key]) {
            if (!status) return;
            if (!item.is_object()) return fail(key, "object", item);
            read(item);
        }
    }
};

void readCommand(Reader& r, const Doc& j, CommandSpec& c) {
    r.field(j, "program", c.Program);
    r.field(j, "args", c.Args);
    r.field(j, "requires", c.Requires);
    r.field(j, "cleanup", c.Cleanup);
    r.field(j, "existence_only", c.ExistenceOnly);
    r.field(j, "estimated_seconds", c.EstimatedSeconds);
}

void readArtifact(Reader& r, const Doc& j, DownloadArtifact& a) {
    if (!j.is_object()) return r.fail("artifact", "object", j);
    r.field(j, "url", a.URL);
    r.field(j, "sha256", a.SHA256);
    r.field(j, "bytes", a.Bytes);
    r.field(j, "coverage", a.Coverage);
    r.field(j, "source", a.Source);
}

void readPackage(Reader& r, const Doc& j, Package& p) {
    r.field(j, "id", p.ID);
    r.field(j, "language", p.Language);
    r.field(j, "language_url", p.LanguageURL);
    r.field(j, "version", p.Version);
    r.field(j, "supported_os", p.SupportedOS);
    r.object(j, "validation", [&](const Doc& v) {
        r.field(v, "windows", p.Validation.Windows);
        r.field(v, "linux", p.Validation.Linux);
        r.field(v, "macos", p.Validation.MacOS);
        r.field(v, "reference_rows", p.Validation.ReferenceRows);
        r.field(v, "maximum_arcsec", p.Validation.MaximumArcsec);
    });
    r.object(j, "toolchain", [&](const Doc& t) {
        r.field(t, "name", p.Toolchain.Name);
        r.field(t, "official_url", p.Toolchain.OfficialURL);
        r.field(t, "probe_mode", p.Toolchain.ProbeMode);
        r.list(t, "probes", [&](const Doc& c) { readCommand(r, c, p.Toolchain.Probes.emplace_back()); });
    });
    r.list(j, "self_tests", [&](const Doc& c) { readCommand(r, c, p.SelfTests.emplace_back()); });
    r.map(j, "packages", [&](const Doc& a, const std::string& locale) { readArtifact(r, a, p.Packages[locale]); });
    r.field(j, "required_entries", p.Required);
    r.map(j, "required_entries_by_locale", [&](const Doc& list, const std::string& locale) {
        std::vector<std::string> entries;
        r.field(Doc{{"entries", list}}, "entries", entries);
        p.RequiredByLoc[locale] = std::move(entries);
    });
}

void readManifest(Reader& r, const Doc& j, Manifest& m) {
    r.field(j, "schema", m.Schema);
    r.field(j, "manager_version", m.ManagerVersion);
    r.field(j, "release_version", m.ReleaseVersion);
    r.field(j, "generated_utc", m.GeneratedUTC);
    r.field(j, "public_base_url", m.PublicBaseURL);
    r.field(j, "update_url", m.UpdateURL);
    r.map(j, "policy", [&](const Doc& v, const std::string& key) {
        bool value = false;
        r.field(Doc{{"policy", v}}, "policy", value);
        m.Policy[key] = value;
    });
    r.map(j, "project_validation", [&](const Doc& v, const std::string& key) {
        std::string value;
        r.field(Doc{{"project_validation", v}}, "project_validation", value);
        m.ProjectValidation[key] = value;
    });
    r.list(j, "packages", [&](const Doc& p) { readPackage(r, p, m.Packages.emplace_back()); });
    r.object(j, "data", [&](const Doc& d) {
        r.object(d, "planets", [&](const Doc& a) { readArtifact(r, a, m.Data.Planets); });
        r.map(d, "n16_generator", [&](const Doc& byArch, const std::string& os) {
            if (!byArch.is_object()) return r.fail("n16_generator", "object", byArch);
            for (auto arch = byArch.begin(); arch != byArch.end(); ++arch) {
                if (!arch.value().is_object()) return r.fail("n16_generator", "object", arch.value());
                for (auto locale = arch.value().begin(); locale != arch.value().end(); ++locale)
                    readArtifact(r, locale.value(), m.Data.N16Generator[os][arch.key()][locale.key()]);
            }
        });
    });
}

}  // namespace

Result<Manifest> decodeManifest(std::string_view document) {
    Doc json;
    try {
        json = Doc::parse(document);
    } catch (const Doc::exception& error) {
        return Error{std::string("Manifest ist ungültig: ") + error.what()};
    }
    if (!json.is_object())
        return Error{std::string("Manifest ist ungültig: json: cannot unmarshal ") + json.type_name() +
                     " into Manifest"};
    Manifest manifest;
    Reader reader;
    readManifest(reader, json, manifest);
    if (!reader.status) return wrap("Manifest ist ungültig: %w", reader.status.error());
    if (manifest.Schema != 1 || manifest.ManagerVersion.empty() || manifest.Packages.empty())
        return Error{"Manifest ist unvollständig oder hat ein unbekanntes Schema"};
    return manifest;
}

std::string_view embeddedManifest() {
    return {reinterpret_cast<const char*>(kcmEmbeddedManifest), kcmEmbeddedManifestSize};
}

Result<Package> findPackage(std::string_view query, const Manifest& manifest) {
    const std::string wanted = toLower(trimSpace(query));
    for (const Package& package : manifest.Packages) {
        if (toLower(package.ID) == wanted || toLower(package.Language) == wanted) return package;
    }
    return Error{"Programmiersprache nicht gefunden: " + wanted};
}

bool offeredOn(const Package& package, std::string_view os) {
    return std::find(package.SupportedOS.begin(), package.SupportedOS.end(), os) != package.SupportedOS.end();
}

long long selfTestEstimateSeconds(const Package& package) {
    long long total = 0;
    for (const CommandSpec& test : package.SelfTests) total += test.EstimatedSeconds > 0 ? test.EstimatedSeconds : 60;
    return total;
}

}  // namespace kcm
