/*
 * Holds the wizard logic that needs no window: the page and ID table for its controls, text and
 * package helpers, and the background update check. UpdateCheckTask works on its own copy of the
 * App and hands back only the update snapshot. The task and its thread share a mutex-guarded
 * target pointer, which detach clears so that a late result is dropped.
 */
#include "gui/gui_common.h"

#include <algorithm>

#include "platform/text.h"
#include "toolchain/routes.h"

namespace kcm {

namespace {

// Page -1 marks the header and foot controls, which belong to no single page. ID 0 is shared by
// many controls, so it cannot identify one.
struct ControlInfo {
    int page;
    int id;
};

// Indexed by Control; the order is the creation order.
constexpr std::array<ControlInfo, kControlCount> kControls = {{
    {-1, 0},    {-1, 0},    {-1, 0},                                          // header
    {0, 0},     {0, 1001},  {0, 0},    {0, 1002}, {0, 0}, {0, 1003}, {0, 1004}, {0, 0},  // page 0
    {1, 0},     {1, 0},     {1, 1101}, {1, 1102}, {1, 1103}, {1, 1104}, {1, 0},          // page 1
    {2, 1201},  {2, 0},     {2, 1202}, {2, 0},    {2, 0},    {2, 1203}, {2, 0}, {2, 1204},
    {2, 1205},  {2, 0},                                                                   // page 2
    {3, 0},                                                                               // page 3
    {4, 0},     {4, 0},     {4, 0},    {4, 1401}, {4, 1402},                              // page 4
    {-1, 9001}, {-1, 9002}, {-1, 9003},                                                   // foot
}};

}  // namespace

int controlPage(Control control) { return kControls[static_cast<size_t>(control)].page; }
int controlID(Control control) { return kControls[static_cast<size_t>(control)].id; }

std::vector<Control> pageControls(int page) {
    std::vector<Control> controls;
    for (int index = 0; index < kControlCount; ++index) {
        if (kControls[static_cast<size_t>(index)].page == page) controls.push_back(static_cast<Control>(index));
    }
    return controls;
}

// Minutes are rounded up: 60 seconds give 1 minute, 61 give 2.
std::string englishDuration(long long seconds) {
    if (seconds < 1) return "less than one minute";
    if (seconds < 60) return std::to_string(seconds) + " seconds";
    const long long minutes = (seconds + 59) / 60;
    return minutes == 1 ? "1 minute" : std::to_string(minutes) + " minutes";
}

std::optional<std::string> automaticRouteLabel(const std::string& packageID) {
    const auto route = findRoute(automaticInstallRoutes(), packageID);
    if (!route) return std::nullopt;
    return route->Label;
}

std::vector<Package> offeredPackages(const App& app) {
    std::vector<Package> packages;
    for (const Package& package : app.Manifest.Packages) {
        if (offeredOn(package, app.OS)) packages.push_back(package);
    }
    // Stable, so packages of the same language keep their manifest order.
    std::stable_sort(packages.begin(), packages.end(), [](const Package& a, const Package& b) {
        return toLower(a.Language) < toLower(b.Language);
    });
    return packages;
}

UpdateCheckTask::UpdateCheckTask(App& app, Check check) : shared_(std::make_shared<Shared>()) {
    shared_->target = &app;
    // The App is copied while the constructor runs, before the thread starts, so the check never
    // reads the caller's object. Holding shared_ by value keeps the mutex alive after the task is
    // destroyed.
    thread_ = std::thread([shared = shared_, copy = app, check = std::move(check)]() mutable {
        Status status;
        // An exception leaving a thread function would end the process, so both handlers turn it
        // into a failed status.
        try {
            status = check(copy, false);
        } catch (const std::exception& error) {
            status = unexpectedFailure(error.what());
        } catch (...) {
            status = unexpectedFailure("");
        }
        if (!status) logLine(copy.rootPath(), "Updateprüfung nicht möglich: " + status.error().text);
        const std::lock_guard lock(shared->mutex);
        // The snapshot is handed over even after a failed check. The lock stays held meanwhile, so
        // detach cannot return halfway through this call.
        if (shared->target) shared->target->setUpdateSnapshot(copy.updateSnapshot());
    });
}

UpdateCheckTask::~UpdateCheckTask() { detach(); }

// Leaves the target set, so the result still arrives.
void UpdateCheckTask::join() {
    if (thread_.joinable()) thread_.join();
}

// Once this returns, the App may be destroyed. A second call, or one after join, is harmless.
void UpdateCheckTask::detach() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->target = nullptr;
    }
    if (thread_.joinable()) thread_.detach();
}

}  // namespace kcm
