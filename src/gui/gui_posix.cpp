// The wizard is a Windows window; on POSIX hosts the command line is the way in.
#include "context/context.h"
#include "gui/gui.h"

namespace kcm {

Status wizardAvailable() {
    return Error{"Der Installationsassistent ist nur unter Windows verfügbar. "
                 "Die Befehle der Kommandozeile zeigt: KalestrinCoreManager help"};
}

Status runGUI(App&) { return wizardAvailable(); }

}  // namespace kcm
