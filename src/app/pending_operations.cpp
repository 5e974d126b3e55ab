// Operations whose implementation has not landed yet: each fails with a clear message. An
// operation leaves this file when its group implements it.
#include "app/operations.h"

namespace kcm {

namespace {
std::string notYet(const char* command) {
    return std::string("Der Befehl ") + command + " ist in dieser Version noch nicht verfügbar.";
}
OperationResult notYetResult(const char* command) { return {false, notYet(command), ""}; }
}  // namespace

Status checkForUpdate(App&, bool) { return Error{notYet("update")}; }
OperationResult GenerateN16(App&, const std::string&, const std::string&) { return notYetResult("n16"); }
OperationResult CreateReport(App&, const std::string&) { return notYetResult("report"); }

}  // namespace kcm
