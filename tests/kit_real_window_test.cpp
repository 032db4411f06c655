// The real backend in this process, on the X display (Xvfb under tools/with-display): what the user does to its
// window, as the kit's input reports it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "kit/shell/input.hpp"
#include "kit/shell/system.hpp"
#include "tests/support/real_session.hpp"
#include "tests/support/x11_driver.hpp"

namespace {

using namespace std::chrono_literals;
using tessaline::xdrive::patience;
using tessaline::xdrive::RealSession;
using tessaline::xdrive::X11Driver;

// X reports each wheel notch as a click: button 4 rolled away from the user, button 5 towards.
TEST(RealWindow, WheelNotchesTowardsTheUserCountUp) {
    if (!X11Driver::displayAvailable()) GTEST_SKIP() << "no X display";
    const RealSession session;
    ASSERT_TRUE(session);
    s3d::setWindowTitle(u"real window test");
    ASSERT_TRUE(s3d::System::Update());  // shows the window
    X11Driver x;
    const auto window = x.findWindow("real window test", patience);
    ASSERT_TRUE(window);
    const auto size = x.geometry(*window);
    x.movePointer(*window, size.width / 2, size.height / 2);

    const struct {
        int button, clicks;
        std::int32_t steps;
    } cases[] = {{5, 2, 2}, {4, 3, -3}};
    for (const auto& c : cases) {
        for (int i = 0; i < c.clicks; ++i) x.click(c.button);
        std::int32_t steps = 0;
        for (const auto until = std::chrono::steady_clock::now() + patience;
             std::abs(steps) < std::abs(c.steps) && std::chrono::steady_clock::now() < until;) {
            ASSERT_TRUE(s3d::System::Update());
            steps += s3d::wheelSteps();
        }
        EXPECT_EQ(steps, c.steps) << c.clicks << " clicks of button " << c.button;
    }
}

}  // namespace
