/*
 * Checks the conventions that rotations and interpolation follow: the order of bounds in clamping,
 * limits on t, the order and direction of Euler turns, and unsigned angles. Rotations are compared
 * by what they do to vectors or by the size of a dot product, since different numbers can describe
 * one rotation.
 */
#include "common/math.h"

#include <gtest/gtest.h>

namespace tp {
namespace {

void ExpectNear(Vec3 a, Vec3 b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Math, ClampTestsLowBoundFirst) {
    EXPECT_EQ(Clamp(5, 0, 10), 5);
    EXPECT_EQ(Clamp(-1, 0, 10), 0);
    EXPECT_EQ(Clamp(11, 0, 10), 10);
    // lo > hi: below lo gives lo, anything else hi.
    EXPECT_EQ(Clamp(5, 30, 20), 30);
    EXPECT_EQ(Clamp(35, 30, 20), 20);
    EXPECT_EQ(Clamp(25, 30, 20), 30);
}

TEST(Math, LerpClampsT) {
    EXPECT_EQ(Lerp(2, 4, 0.5f), 3);
    EXPECT_EQ(Lerp(2, 4, -1), 2);
    EXPECT_EQ(Lerp(2, 4, 7), 4);
}

TEST(Math, EulerConventionTipsForwardDownAndTurnsRight) {
    ExpectNear(Rotate(FromEuler(90, 0, 0), kForward), {0, -1, 0});
    ExpectNear(Rotate(FromEuler(0, 90, 0), kForward), {1, 0, 0});
    // z first, then x, then y: the right axis after (x=90, y=90, z=90).
    Quat q = FromEuler(90, 90, 90);
    // In a quaternion product the rightmost factor acts first, so this spells out z, then x, then
    // y.
    Quat manual = AngleAxis(90, kUp) * AngleAxis(90, kRight) * AngleAxis(90, kForward);
    ExpectNear(Rotate(q, kRight), Rotate(manual, kRight));
    ExpectNear(Rotate(q, kUp), Rotate(manual, kUp));
}

TEST(Math, ToEulerInvertsFromEuler) {
    for (Vec3 e : {Vec3{10, 20, 30}, Vec3{-40, 170, 5}, Vec3{80, -30, -60}}) {
        Quat q = FromEuler(e);
        Quat back = FromEuler(ToEuler(q));
        // A quaternion and its negative are the same rotation, so a dot product of 1 or -1 both
        // mean equal.
        EXPECT_NEAR(std::fabs(Dot(q, back)), 1.0f, 1e-5f);
    }
}

TEST(Math, NlerpTakesShorterArcAndClampsT) {
    Quat a = FromEuler(0, 10, 0);
    Quat b = FromEuler(0, 30, 0);
    // The same rotation as b with its sign flipped. Blending the raw components would nearly
    // cancel a out, so the result is 20 degrees only if the sign is corrected first.
    Quat negB{-b.x, -b.y, -b.z, -b.w};
    Quat mid = Nlerp(a, negB, 0.5f);
    ExpectNear(Rotate(mid, kForward), Rotate(FromEuler(0, 20, 0), kForward), 1e-4f);
    EXPECT_NEAR(std::fabs(Dot(Nlerp(a, b, 2.0f), b)), 1.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(Dot(Nlerp(a, b, -1.0f), a)), 1.0f, 1e-6f);
}

TEST(Math, AngleIsUnsignedAndZeroForZeroVectors) {
    EXPECT_NEAR(Angle(kRight, kUp), 90, 1e-4f);
    EXPECT_NEAR(Angle(kRight, Rotate(FromEuler(0, -30, 0), kRight)), 30, 1e-3f);
    EXPECT_NEAR(Angle(kRight, -kRight), 180, 1e-3f);
    EXPECT_EQ(Angle(Vec3{}, kUp), 0);
    EXPECT_EQ(Angle(kUp, Vec3{}), 0);
}

}  // namespace
}  // namespace tp
