// kcm-publisher-kit build --repo DIR --out DIR [--update-manifest]
//
// Builds every archive of the catalogue DIR/assets/manager-manifest.json from DIR/demo and
// writes them below the output folder at their download paths, an offline source folder for
// the manager. Without --update-manifest a catalogue whose digests or sizes differ from the
// built archives is an error; with it the catalogue file is updated in place.
#include <string>
#include <vector>

#include "platform/console.h"
#include "publisher_kit.h"

namespace {

constexpr const char* usage =
    "usage: kcm-publisher-kit build --repo DIR --out DIR [--update-manifest]\n";

int fail(const std::string& text) {
    kcm::writeErr(text + "\n");
    return 1;
}

int build(const std::vector<std::string>& arguments) {
    std::string repo;
    std::string out;
    bool update = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if ((argument == "--repo" || argument == "--out") && i + 1 < arguments.size()) {
            (argument == "--repo" ? repo : out) = arguments[++i];
        } else if (argument == "--update-manifest") {
            update = true;
        } else {
            kcm::writeErr(usage);
            return 2;
        }
    }
    if (repo.empty() || out.empty()) {
        kcm::writeErr(usage);
        return 2;
    }
    const kcm::fs::path root = kcm::toPath(repo);
    const kcm::fs::path manifestPath = root / "assets" / "manager-manifest.json";
    auto catalogue = kcm::kit::readCatalogue(manifestPath);
    if (!catalogue) return fail(catalogue.error().text);
    auto archives = kcm::kit::buildArchives(root, catalogue.value());
    if (!archives) return fail(archives.error().text);
    if (auto s = kcm::kit::writeSourceTree(kcm::toPath(out), archives.value()); !s) return fail(s.error().text);

    const std::vector<std::string> changed = kcm::kit::applyDigests(catalogue.value(), archives.value());
    if (changed.empty()) {
        kcm::writeOut(std::to_string(archives->size()) + " Archive gebaut; der Katalog stimmt überein.\n");
        return 0;
    }
    if (!update) {
        std::string text = "Der Katalog weicht von den gebauten Archiven ab:\n";
        for (const std::string& url : changed) text += "  " + url + "\n";
        text += "Mit --update-manifest übernehmen.";
        return fail(text);
    }
    if (auto s = kcm::kit::writeCatalogue(manifestPath, catalogue.value()); !s) return fail(s.error().text);
    kcm::writeOut(std::to_string(archives->size()) + " Archive gebaut; " + std::to_string(changed.size()) +
                  " Katalogeinträge aktualisiert.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty() || arguments[0] != "build") {
        kcm::writeErr(usage);
        return 2;
    }
    return build(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
}
