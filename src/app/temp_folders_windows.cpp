// Windows programs take their temporary folder from TEMP and TMP; both should be set.
#include "app/app.h"
#include "platform/system.h"
#include "platform/text.h"

namespace kcm {

std::vector<TempFolderSetting> temporaryFolderSettings() {
    return {{"TEMP", trimSpace(getEnv("TEMP"))}, {"TMP", trimSpace(getEnv("TMP"))}};
}

std::string temporaryFolderAdvice(const Error&) { return " Speicher freigeben und erneut versuchen."; }

}  // namespace kcm
