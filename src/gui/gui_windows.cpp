#include "app/operations.h"

namespace kcm {

Status runGUI(App&) { return Error{"Der Installationsassistent ist in dieser Version noch nicht verfügbar."}; }

}  // namespace kcm
