// The wizard window's entry points.
#pragma once

#include "base/result.h"
#include "context/context.h"

namespace kcm {

// The wizard's distinct error when another wizard already runs; never printed.
inline constexpr const char* kManagerAlreadyRunning = "manager already running";

// Whether this host has the wizard window: success on Windows, else the German message that
// points to the command line. Checked before anything is created.
Status wizardAvailable();
Status runGUI(App& app);

}  // namespace kcm
