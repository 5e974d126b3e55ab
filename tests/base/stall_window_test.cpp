#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/stall_window.h"

namespace kcm {
namespace {

using namespace std::chrono_literals;

// Each case feeds pieces (bytes, seconds after the start) to a window with a limit of 2 s and names
// the first piece that is refused, -1 when all are taken.
TEST(StallWindow, AWindowOfTheFullLimitMustBringTheMinimum) {
    const struct {
        const char* what;
        std::vector<std::pair<long long, double>> pieces;
        int refused;
    } cases[] = {
        {"a pause is judged with the bytes before it", {{512 * 1024, 0.1}, {100, 5.0}, {100, 7.5}}, 2},
        {"enough just at the limit", {{1023, 1.0}, {1, 2.0}}, -1},
        {"one byte short at the limit", {{1023, 2.0}}, 0},
        {"a trickle of a byte a second", {{1, 0.5}, {1, 1.5}, {1, 2.5}}, 2},
        {"each full window checked afresh", {{2000, 2.0}, {500, 3.0}, {500, 3.9}, {24, 4.0}, {1, 6.5}}, 4},
        {"a piece after a long silence", {{4096, 10.0}}, -1},
        {"nothing before the limit is no verdict", {{0, 1.9}}, -1},
    };
    const StallWindow::Clock::time_point start{std::chrono::hours(1)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StallWindow window(2s, start);
        int refused = -1;
        for (size_t i = 0; i < c.pieces.size() && refused < 0; ++i) {
            const auto at = start + std::chrono::duration_cast<StallWindow::Clock::duration>(
                                        std::chrono::duration<double>(c.pieces[i].second));
            if (!window.add(c.pieces[i].first, at)) refused = static_cast<int>(i);
        }
        EXPECT_EQ(refused, c.refused);
    }
}

}  // namespace
}  // namespace kcm
