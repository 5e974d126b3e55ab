// The wizard is a Windows window; on POSIX hosts the command line is the way in.
#include "app/operations.h"

namespace kcm {

Status wizardAvailable() {
    return Error{"Der Installationsassistent ist nur unter Windows verfügbar. "
                 "Die Befehle der Kommandozeile zeigt: KalestrinCoreManager help"};
}

Status runGUI(App&) { return wizardAvailable(); }

}  // namespace kcm
