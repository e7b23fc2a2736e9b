// Key press by touch on the full keyboard, through the real frame loop and scripted touches.
#include <algorithm>
#include <set>

#include "platform/physics/physics_world.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

class KeyPress : public ::testing::Test {
protected:
    void SetUp() override {
        f.BuildFullKeyboard();
        f.AddObstacle("Music Stand", {3, 1.2f, 1.6f}, {2, 1, 0.1f});
        f.Run(1);
        f.log.Clear();
    }

    // Keys whose motor is switched on.
    std::set<std::string> MotorsOn() {
        std::set<std::string> on;
        for (auto name : keyboard::kKeyNames)
            if (f.Hinge(std::string(name)).useMotor()) on.insert(std::string(name));
        return on;
    }
    std::set<std::string> Sounding() {
        std::set<std::string> s;
        for (auto name : keyboard::kKeyNames)
            if (f.Sound(std::string(name)).playCount() > 0) s.insert(std::string(name));
        return s;
    }
    size_t SwitchWrites() {
        size_t n = 0;
        for (auto name : keyboard::kKeyNames) n += size_t(f.Hinge(std::string(name)).motorSwitchWrites());
        return n;
    }

    PianoFixture f;
};

TEST_F(KeyPress, NoTouchesChangeNothing) {
    size_t writes = SwitchWrites();
    f.Run(3);
    EXPECT_TRUE(f.log.lines.empty());
    EXPECT_EQ(SwitchWrites(), writes);
    EXPECT_TRUE(Sounding().empty());
}

TEST_F(KeyPress, BeginningTouchLogsTheHitOncePerKeyAndPressesOnlyThatKey) {
    f.UseScript("0 tap AOct0Note\n");
    f.Run(1);
    EXPECT_EQ(f.log.Count("AOct0Note"), 88u);
    EXPECT_EQ(f.log.lines.size(), 88u);
    EXPECT_EQ(MotorsOn(), std::set<std::string>{"AOct0Note"});
    EXPECT_EQ(Sounding(), std::set<std::string>{"AOct0Note"});
    // The next frame the finger lifts: every motor off, the key comes back.
    f.Run(1);
    EXPECT_TRUE(MotorsOn().empty());
    f.Run(30);
    EXPECT_NEAR(f.Hinge("AOct0Note").angle(), 0, 0.2f);
}

TEST_F(KeyPress, TapMovesOnlyTheTappedKey) {
    f.UseScript("0 tap GSharpOct5Note\n");
    f.Run(3);
    for (auto name : keyboard::kKeyNames) {
        float a = f.Hinge(std::string(name)).angle();
        if (name == "GSharpOct5Note") EXPECT_GT(a, 0.2f);
        else EXPECT_NEAR(a, 0, 0.01f) << name;
    }
    EXPECT_EQ(Sounding(), std::set<std::string>{"GSharpOct5Note"});
}

TEST_F(KeyPress, TouchOnAnotherObjectIsLoggedButPressesNothing) {
    f.UseScript("0 tap Music Stand\n");
    f.Run(1);
    EXPECT_EQ(f.log.Count("Music Stand"), 88u);
    EXPECT_TRUE(MotorsOn().empty());
    EXPECT_TRUE(Sounding().empty());
}

TEST_F(KeyPress, TouchThatHitsNothingLogsNothing) {
    size_t writes = SwitchWrites();
    f.UseScript("0 touch 0 began 5 715\n");  // top-left corner: sky
    f.Run(1);
    EXPECT_TRUE(f.log.lines.empty());
    EXPECT_EQ(SwitchWrites(), writes);
}

TEST_F(KeyPress, HeldOrMovingFingerSwitchesEveryMotorOff) {
    for (const char* phase : {"stationary", "moved"}) {
        SCOPED_TRACE(phase);
        f.Hinge("COct4Note").SetUseMotor(true);
        f.Hinge("BOct7Note").SetUseMotor(true);
        f.UseScript("0 touch 0 began 5 715\n1 touch 0 " + std::string(phase) + " 600 300\n2 touch 0 ended 600 300\n");
        f.Run(1);  // began on nothing: no change
        EXPECT_EQ(MotorsOn().size(), 2u);
        f.Run(1);
        EXPECT_TRUE(MotorsOn().empty());
        f.Run(1);
    }
}

// The last write of the frame decides, so the order of the touch list matters. The list
// is given directly here, since scripted and SDL input both list fingers in landing order.
TEST_F(KeyPress, OrderOfTouchesInOneFrame) {
    auto at = [&](const std::string& name) {
        auto p = ScreenPointOfObject(*f.scene, name);
        return p.value_or(Vec2{});
    };
    const Touch c4{1, at("COct4Note"), {}, TouchPhase::Began};
    const Touch e4{2, at("EOct4Note"), {}, TouchPhase::Began};
    const Touch held{3, {5, 715}, {}, TouchPhase::Stationary};
    struct Case {
        const char* name;
        std::vector<Touch> touches;
        std::set<std::string> motorsOn;
        std::set<std::string> sounding;
        size_t switchWrites;  // in that frame, over all keys
    };
    const std::vector<Case> cases = {
        {"held, then beginning on C4", {held, c4}, {"COct4Note"}, {"COct4Note"}, 89},
        {"beginning on C4, then held", {c4, held}, {}, {"COct4Note"}, 89},
        {"beginning on C4 and on E4", {c4, e4}, {"COct4Note", "EOct4Note"}, {"COct4Note", "EOct4Note"}, 2},
        {"two fingers beginning on C4", {c4, c4}, {"COct4Note"}, {"COct4Note"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PianoFixture g;
        g.BuildFullKeyboard();
        g.Run(1);
        ManualInput input;
        g.rt.SetInputSource(&input);
        input.next.touches = c.touches;
        size_t writesBefore = 0, writes = 0;
        for (auto name : keyboard::kKeyNames) writesBefore += size_t(g.Hinge(std::string(name)).motorSwitchWrites());
        g.Run(1);
        std::set<std::string> on, sounding;
        for (auto name : keyboard::kKeyNames) {
            if (g.Hinge(std::string(name)).useMotor()) on.insert(std::string(name));
            if (g.Sound(std::string(name)).playCount() > 0) sounding.insert(std::string(name));
            writes += size_t(g.Hinge(std::string(name)).motorSwitchWrites());
        }
        EXPECT_EQ(on, c.motorsOn);
        EXPECT_EQ(sounding, c.sounding);
        EXPECT_EQ(writes - writesBefore, c.switchWrites);
        // The same list again: the switches that are already set stay set.
        input.next.touches = c.touches;
        g.Run(1);
        std::set<std::string> onAgain;
        for (auto name : keyboard::kKeyNames)
            if (g.Hinge(std::string(name)).useMotor()) onAgain.insert(std::string(name));
        EXPECT_EQ(onAgain, c.motorsOn);
    }
}

// Every finger that is not beginning switches every motor off, but a switch that is already
// off is left alone: the resting keys sleep under a held finger while a tap still works.
TEST_F(KeyPress, HeldFingerLeavesTheRestingKeysAsleep) {
    auto awake = [&] {
        std::set<std::string> a;
        for (auto name : keyboard::kKeyNames)
            if (f.scene->Find(name)->FindComponent<RigidBody>()->awake()) a.insert(std::string(name));
        return a;
    };
    f.Run(150);  // 2.5 s: every key has come to rest and fallen asleep
    ASSERT_TRUE(awake().empty());
    f.UseScript("0 touch 9 began 5 715\n30 tap EOct4Note\n");  // a finger held on the sky
    size_t writes = SwitchWrites();
    f.Run(30);
    EXPECT_EQ(SwitchWrites() - writes, 29u * 88u);
    EXPECT_TRUE(awake().empty());
    float deepest = 0;
    for (int i = 0; i < 40; ++i) {
        f.Run(1);
        deepest = std::max(deepest, f.Hinge("EOct4Note").angle());
        std::set<std::string> a = awake();
        a.erase("EOct4Note");
        EXPECT_TRUE(a.empty()) << "frame " << i << ": " << *a.begin() << " woke";
    }
    EXPECT_GT(deepest, 1.0f);
    EXPECT_NEAR(f.Hinge("EOct4Note").angle(), 0, 0.2f);
    EXPECT_TRUE(MotorsOn().empty());
}

TEST_F(KeyPress, SecondStartOfTheSameKeyStartsTheNoteOver) {
    ManualInput input;
    f.rt.SetInputSource(&input);
    Vec2 c4 = ScreenPointOfObject(*f.scene, "COct4Note").value_or(Vec2{});
    input.next.touches = {{1, c4, {}, TouchPhase::Began}, {2, c4, {}, TouchPhase::Began}};
    f.Run(1);
    EXPECT_EQ(f.Sound("COct4Note").playCount(), 2);
}

}  // namespace
}  // namespace tp::testing

namespace tp::testing {
namespace {

// A finger exactly on the seam between two white keys (E|F and B|C have no black key
// between them) presses one of the two: the key colliders leave no slit for a ray.
TEST(KeySeams, FingerOnTheSeamBetweenTwoWhiteKeysPressesOneOfThem) {
    PianoFixture f;
    f.BuildFullKeyboard();
    f.Run(1);
    Camera& cam = *f.scene->mainCamera();
    for (auto [left, right] : {std::pair{"EOct4Note", "FOct4Note"}, std::pair{"BOct3Note", "COct4Note"},
                               std::pair{"EOct1Note", "FOct1Note"}, std::pair{"BOct6Note", "COct7Note"}}) {
        SCOPED_TRACE(std::string(left) + "|" + right);
        auto l = ColliderBounds(f.Find(left)), r = ColliderBounds(f.Find(right));
        Vec3 seam{(l->max.x + r->min.x) / 2, l->max.y, l->min.z + 0.2f};
        Vec3 s = cam.ScreenPointOf(seam);
        // Aim the ray through the seam itself, not just near it.
        Ray ray = cam.RayThroughScreenPoint(s);
        Vec3 along = ray.origin + ray.direction * Dot(seam - ray.origin, ray.direction);
        ASSERT_NEAR(Distance(along, seam), 0, 1e-3f);
        RayHit hit;
        ASSERT_TRUE(f.rt.physics().Raycast(ray, hit));
        EXPECT_TRUE(hit.object->name() == left || hit.object->name() == right) << hit.object->name();
    }
}

}  // namespace
}  // namespace tp::testing
