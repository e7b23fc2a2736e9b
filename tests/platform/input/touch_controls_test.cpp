// The on-screen stick and look areas over a source whose frames the test writes.
#include "platform/input/touch_controls.h"

#include <gtest/gtest.h>

#include "platform/scene/near_test_util.h"

namespace tp::testing {
namespace {

struct Source final : InputSource {
    InputFrame next;
    void Poll(int, const InputFrame&, InputFrame& frame) override { frame = next; }
};

struct Controls {
    Source source;
    TouchControls controls{&source};
    InputFrame frame;
    int index = 0;
    Controls() {
        controls.SetStick({100, 100}, 50);
        controls.SetLookAreas({{900, 20, 300, 200}});
    }
    const InputFrame& Poll(std::vector<Touch> touches) {
        source.next.touches = std::move(touches);
        InputFrame previous = frame;
        controls.Poll(index++, previous, frame);
        return frame;
    }
};

Touch T(int id, TouchPhase phase, Vec2 at, Vec2 moved = {}) { return {id, at, moved, phase}; }

TEST(TouchControls, StickFingerDrivesTheMoveAxesAndLeavesTheTouchList) {
    Controls c;
    c.source.next.SetAxis("Horizontal", 0.25f);  // a key held at the same time
    const InputFrame& a = c.Poll({T(1, TouchPhase::Began, {110, 120})});
    EXPECT_TRUE(a.touches.empty());
    EXPECT_FLOAT_EQ(a.Axis("Horizontal"), 0.25f + 0.2f);
    EXPECT_FLOAT_EQ(a.Axis("Vertical"), 0.4f);
    // Beyond the rim the stick reads as at the rim; with the key the sum is clamped.
    const InputFrame& b = c.Poll({T(1, TouchPhase::Moved, {300, 100}, {190, -20})});
    EXPECT_FLOAT_EQ(b.Axis("Horizontal"), 1);
    EXPECT_NEAR(b.Axis("Vertical"), 0, 1e-6f);
    EXPECT_NEAR(c.controls.stickValue().x, 1, 1e-6f);
    const InputFrame& lifted = c.Poll({T(1, TouchPhase::Ended, {300, 100})});
    EXPECT_TRUE(lifted.touches.empty());
    EXPECT_FLOAT_EQ(lifted.Axis("Horizontal"), 0.25f);
    EXPECT_FLOAT_EQ(lifted.Axis("Vertical"), 0);
    EXPECT_EQ(c.controls.stickValue(), (Vec2{0, 0}));
}

TEST(TouchControls, DragStartingInALookAreaTurnsLikeTheMouse) {
    Controls c;
    c.source.next.SetAxis("Mouse X", 0.5f);
    EXPECT_TRUE(c.Poll({T(4, TouchPhase::Began, {950, 100})}).touches.empty());
    EXPECT_FLOAT_EQ(c.frame.Axis("Mouse X"), 0.5f);
    // Moving out of the area keeps looking until the finger lifts.
    const InputFrame& a = c.Poll({T(4, TouchPhase::Moved, {850, 130}, {-100, 30})});
    EXPECT_TRUE(a.touches.empty());
    EXPECT_FLOAT_EQ(a.Axis("Mouse X"), 0.5f - 10);
    EXPECT_FLOAT_EQ(a.Axis("Mouse Y"), 3);
    c.Poll({T(4, TouchPhase::Ended, {850, 130})});
    // The next finger there is the area's again; one landing elsewhere is a plain touch.
    EXPECT_TRUE(c.Poll({T(5, TouchPhase::Began, {950, 100})}).touches.empty());
    c.Poll({T(5, TouchPhase::Cancelled, {950, 100})});
    EXPECT_EQ(c.Poll({T(6, TouchPhase::Began, {600, 300})}).touches.size(), 1u);
}

// Fingers that land elsewhere stay touches wherever they go; the one touch left beside a
// stick finger is the pointer.
TEST(TouchControls, OnlyFingersThatLandOnAControlAreTaken) {
    Controls c;
    c.Poll({T(1, TouchPhase::Began, {600, 300})});
    const InputFrame& a = c.Poll({T(1, TouchPhase::Moved, {100, 100}, {-500, -200}), T(2, TouchPhase::Began, {90, 90})});
    ASSERT_EQ(a.touches.size(), 1u);
    EXPECT_EQ(a.touches[0].fingerId, 1);
    EXPECT_EQ(a.pointer, (Vec3{100, 100, 0}));
    EXPECT_LT(a.Axis("Vertical"), 0) << "finger 2 holds the stick";
    const InputFrame& b = c.Poll({T(1, TouchPhase::Moved, {950, 100}, {850, 0}), T(2, TouchPhase::Stationary, {90, 90})});
    ASSERT_EQ(b.touches.size(), 1u);
    EXPECT_FLOAT_EQ(b.Axis("Mouse X"), 0);
    // A second finger on the held stick is a plain touch.
    EXPECT_EQ(c.Poll({T(2, TouchPhase::Stationary, {90, 90}), T(3, TouchPhase::Began, {100, 100})}).touches.size(), 1u);
}

TEST(TouchControls, HiddenStickAndDroppedFingersLetGo) {
    Controls c;
    c.Poll({T(1, TouchPhase::Began, {100, 140})});
    EXPECT_GT(c.frame.Axis("Vertical"), 0.5f);
    c.controls.SetStick({}, 0);
    const InputFrame& a = c.Poll({T(1, TouchPhase::Moved, {100, 140}, {0, 0})});
    EXPECT_EQ(a.touches.size(), 1u) << "no stick: the finger is a touch again";
    EXPECT_FLOAT_EQ(a.Axis("Vertical"), 0);
    EXPECT_EQ(c.Poll({T(2, TouchPhase::Began, {100, 100})}).touches.size(), 1u);

    c.Poll({T(3, TouchPhase::Began, {950, 100})});
    c.Poll({});  // the source forgot it without a lift
    EXPECT_EQ(c.Poll({T(3, TouchPhase::Moved, {960, 100}, {10, 0})}).touches.size(), 1u);
}

}  // namespace
}  // namespace tp::testing
