// Automatic installation of a package's toolchain through the route the catalogue names.
#pragma once

#include "catalogue/manifest.h"
#include "context/context.h"

namespace kcm {

OperationResult installToolchainAutomatically(const App& app, const Package& package);

}  // namespace kcm
