#include "platform/path_style.h"

namespace kcm {

PathStyle nativePathStyle() { return PathStyle::Posix; }

}  // namespace kcm
