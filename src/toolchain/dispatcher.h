// Automatic installation of a package's toolchain through the route the catalogue names.
#pragma once

#include "catalogue/manifest.h"
#include "context/context.h"

namespace kcm {

OperationResult installToolchainAutomatically(const App& app, const Package& package);
// Why a package's route is not offered yet: its downloads lack recorded check data. Names the
// language and the toolchain's official download page.
std::string unverifiedRouteText(const Package& package);

}  // namespace kcm
