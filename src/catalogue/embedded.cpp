/*
 * Hands out the manifest bytes linked into the program as a view, without copying them.
 */
#include "catalogue/manifest.h"

extern const unsigned char kcmEmbeddedManifest[];
extern const std::size_t kcmEmbeddedManifestSize;

namespace kcm {

std::string_view embeddedManifest() {
    return {reinterpret_cast<const char*>(kcmEmbeddedManifest), kcmEmbeddedManifestSize};
}

}  // namespace kcm
