// Progress of a long step as one line on standard error, redrawn in place at most ten times a
// second and cleared when the step ends. Shown only after enableTerminalProgress found a terminal;
// a pipe, a file or the wizard never receive a byte of it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/progress_meter.h"

namespace kcm {

// Where the lines go: the process's standard error when it is a terminal, a recorder in tests.
class ProgressTerminal {
public:
    virtual ~ProgressTerminal() = default;
    // The width of the terminal in characters; 0 when unknown.
    virtual int columns() = 0;
    virtual void write(std::string_view text) = 0;
};

// Turns progress on for the rest of the run when standard error is a terminal (POSIX isatty, a
// Windows console handle); returns whether it did.
bool enableTerminalProgress();
// Test seam: progress goes to this terminal from now on; null turns it off. The caller keeps it
// alive while it is set.
void setProgressTerminal(ProgressTerminal* terminal);

// One step on the progress line; inert when progress is off or another step is showing. Ending it
// (destruction) clears the line.
class ProgressStep {
public:
    static ProgressStep bytes(std::string label, long long total);
    static ProgressStep files(std::string label, long long total);
    static ProgressStep seconds(std::string label, long long estimate);
    static ProgressStep spinner(std::string label);

    ProgressStep(ProgressStep&& other) noexcept;
    ProgressStep& operator=(ProgressStep&&) = delete;
    ~ProgressStep();

    // Cheap enough for every piece of a download: one relaxed atomic addition, nothing when inert.
    void add(long long amount) {
        if (meter_) meter_->add(amount);
    }
    void setTotal(long long total) {
        if (meter_) meter_->setTotal(total);
    }

private:
    struct Drawer;
    ProgressStep(ProgressKind kind, std::string label, long long total);

    std::unique_ptr<Drawer> drawer_;
    ProgressMeter* meter_ = nullptr;
};

// Platform part: whether standard error is a terminal, its width, and writing to it.
bool standardErrorIsTerminal();
int standardErrorColumns();

}  // namespace kcm
