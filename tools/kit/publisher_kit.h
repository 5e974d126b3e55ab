// The publisher kit: builds every archive the catalogue names from the repository's demo folder,
// reproducibly (same bytes on every platform), and brings the catalogue's digests and sizes up
// to date.
//
// Sources below demo/:
//   common/                 LICENSE, LICENSE-SCOPE.md, DATA-SOURCES-AND-TERMS.md (every archive)
//   notes/<locale>/         locale notes; @ID@, @LANGUAGE@, @VERSION@, @TOOLCHAIN@ are filled in
//   packages/<id>/          the package's sources, shared by both locales
//   planets/                the planet data archive's content (planets/index.json and data)
//   n16-generator/<build>/  the published generator programs (scripts/publish-n16-generator.sh):
//                           "windows-x64" (Windows x64 and arm64, which runs x64 programs),
//                           "linux-x64", and "unbuilt" for the platforms nothing is built for
//   n16-generator/notes/<locale>/ the generator archive's note
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/files.h"
#include "zip_writer.h"

namespace kcm::kit {

// One archive of the catalogue: its download path ("/"-separated, relative) and its entries in
// archive order.
struct ArchivePlan {
    std::string url;
    std::vector<zip::Entry> entries;
};

struct BuiltArchive {
    std::string url;
    std::string bytes;
    std::string sha256;  // upper-case hexadecimal
};

// The file name of the N16 generator inside the archives for an OS of the catalogue.
std::string generatorFileName(const std::string& os);

// Plans every archive the catalogue document names, in catalogue order: the language packages
// (each locale), the planet data, the N16 generators. Fails when a source is missing, a
// download path is unsafe, or a package archive would lack a required entry or a file its self
// tests require.
Result<std::vector<ArchivePlan>> planArchives(const fs::path& repo, const Json& catalogue);

// Plans and writes every archive as bytes, with its digest.
Result<std::vector<BuiltArchive>> buildArchives(const fs::path& repo, const Json& catalogue);

// Writes the archives below folder, each at its download path.
Status writeSourceTree(const fs::path& folder, const std::vector<BuiltArchive>& archives);

// Sets "sha256" and "bytes" of every download entry of the catalogue whose "url" names a built
// archive. Returns the download paths whose values changed.
std::vector<std::string> applyDigests(Json& catalogue, const std::vector<BuiltArchive>& archives);

// Reads a catalogue file and checks that writing it back changes no byte, so an update keeps
// its order and formatting.
Result<Json> readCatalogue(const fs::path& path);
// Replaces the catalogue file (through "<path>.new") keeping its permissions.
Status writeCatalogue(const fs::path& path, const Json& catalogue);

}  // namespace kcm::kit
