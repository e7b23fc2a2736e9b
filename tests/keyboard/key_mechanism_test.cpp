// The hinge set-up made when a key is created, and how the key then moves under Bullet.
#include <algorithm>
#include <cmath>

#include "support/piano_fixture.h"
#include "tools/keyboard_layout/keyboard_layout.h"

namespace tp::testing {
namespace {

using keyboard::KeyAccess;

void ExpectStandardSetUp(HingeJoint& h, RigidBody& body, float force, float velocity) {
    EXPECT_EQ(h.motor().force, force);
    EXPECT_EQ(h.motor().targetVelocity, velocity);
    EXPECT_FALSE(h.motor().freeSpin);
    EXPECT_FALSE(h.useMotor());
    EXPECT_EQ(h.spring().spring, 450.0f);
    EXPECT_EQ(h.spring().damper, 10.0f);
    EXPECT_TRUE(h.useSpring());
    EXPECT_EQ(h.limits().min, 0.0f);
    EXPECT_EQ(h.limits().max, 6.0f);
    EXPECT_EQ(h.limits().bounciness, 0.4f);
    EXPECT_EQ(h.limits().bounceMinVelocity, 0.2f);
    EXPECT_TRUE(h.useLimits());
    EXPECT_FALSE(body.gravity);
}

TEST(KeyMechanism, SetUpOfEveryKey) {
    PianoFixture f;
    f.BuildFullKeyboard();
    f.Run(1);
    for (auto name : keyboard::kKeyNames) {
        SCOPED_TRACE(std::string(name));
        SceneObject& key = f.Find(std::string(name));
        bool slow = name == "GSharpOct5Note";
        ExpectStandardSetUp(*key.FindComponent<HingeJoint>(), *key.FindComponent<RigidBody>(), slow ? 30.0f : 100.0f,
                            slow ? 55.0f : 100.0f);
    }
    // The component keeps exactly what it wrote.
    auto& g = *f.Find("GSharpOct5Note").FindComponent<GSharpOct5Note_Movement_Script>();
    EXPECT_EQ(KeyAccess::motor(g), f.Hinge("GSharpOct5Note").motor());
    EXPECT_EQ(&*KeyAccess::hinge(g), &f.Hinge("GSharpOct5Note"));
    auto& a = *f.Find("AOct4Note").FindComponent<AOct4Note_Movement_Script>();
    EXPECT_EQ(KeyAccess::motor(a), f.Hinge("AOct4Note").motor());
}

// One key, hinged like the keyboard's, with joint settings given before the set-up.
SceneObject& AddKey(PianoFixture& f, const std::string& name, const std::function<void(HingeJoint&)>& preset) {
    auto geometry = layout::ComputeKeyboard();
    SceneObject& key = layout::AddKeyObject(*f.scene, geometry[size_t(keyboard::KeyIndex(name))], nullptr);
    if (preset) preset(*key.FindComponent<HingeJoint>());
    return key;
}

TEST(KeyMechanism, ReadModifyWriteKeepsWhatTheSetUpDoesNotAssign) {
    PianoFixture f;
    AddKey(f, "COct4Note", [](HingeJoint& h) {
        h.SetMotor({7, 3, true});
        h.SetSpring({1, 2, 3});  // target position 3 degrees
        HingeLimits l;
        l.min = -20;
        l.max = 20;
        l.bounciness = 0.9f;
        l.bounceMinVelocity = 3;
        l.contactDistance = 0.5f;
        h.SetLimits(l);
    });
    f.Run(1);
    HingeJoint& h = f.Hinge("COct4Note");
    EXPECT_EQ(h.motor(), (HingeMotor{100, 100, false}));  // every motor field replaced
    EXPECT_EQ(h.spring(), (HingeSpring{450, 10, 3}));
    EXPECT_EQ(h.limits().contactDistance, 0.5f);
    // Every other limit is the set-up's, none left from the scene (nor the platform default).
    EXPECT_EQ(h.limits().min, 0.0f);
    EXPECT_EQ(h.limits().max, 6.0f);
    EXPECT_EQ(h.limits().bounciness, 0.4f);
    EXPECT_EQ(h.limits().bounceMinVelocity, 0.2f);
    // The spring holds the key at the scene's target position.
    f.Run(60);
    EXPECT_NEAR(h.angle(), 3.0f, 0.1f);
}

// Holds the motor on for `seconds` and records the angle at every physics step.
std::vector<float> Press(PianoFixture& f, const std::string& key, float seconds, float releaseFor) {
    std::vector<float> angles;
    auto& probeObject = f.scene->CreateObject("probe");
    auto& probe = probeObject.AddComponent<StepProbe>();
    HingeJoint& h = f.Hinge(key);
    probe.onStep = [&] { angles.push_back(h.angle()); };
    f.Run(1);
    h.SetUseMotor(true);
    f.Run(int(std::lround(seconds / PianoFixture::kDt)));
    h.SetUseMotor(false);
    f.Run(int(std::lround(releaseFor / PianoFixture::kDt)));
    angles.push_back(h.angle());
    probe.onStep = nullptr;
    return angles;
}

TEST(KeyMechanism, PressDrivesTowardSixDegreesWithinTheLimitsAndTheSpringReturns) {
    PianoFixture f;
    AddKey(f, "COct4Note", nullptr);
    const float held = 0.3f;
    std::vector<float> angles = Press(f, "COct4Note", held, 0.5f);
    auto [lo, hi] = std::minmax_element(angles.begin(), angles.end());
    // Bullet's stops are soft: a fraction of a degree past them at most.
    EXPECT_GE(*lo, -0.3f);
    EXPECT_LE(*hi, 6.3f);
    size_t heldSteps = size_t(held * 120);
    EXPECT_NEAR(angles[heldSteps], 6.0f, 0.3f) << "pressed down to the stop";
    EXPECT_NEAR(angles.back(), 0.0f, 0.2f) << "back at rest";
    // It reaches the stop quickly: 6 degrees at 100 degrees per second is 0.06 s.
    EXPECT_GT(angles[size_t(0.1f * 120)], 5.5f);
}

TEST(KeyMechanism, EveryKeyDipsOnATapStaysWithinItsStopsAndComesBackToRest) {
    PianoFixture f;
    f.BuildFullKeyboard();
    std::vector<HingeJoint*> hinges;
    for (auto name : keyboard::kKeyNames) hinges.push_back(&f.Hinge(std::string(name)));
    std::vector<float> lo(hinges.size(), 0), hi(hinges.size(), 0);
    auto& probe = f.scene->CreateObject("probe").AddComponent<StepProbe>();
    probe.onStep = [&] {
        for (size_t i = 0; i < hinges.size(); ++i) {
            lo[i] = std::min(lo[i], hinges[i]->angle());
            hi[i] = std::max(hi[i], hinges[i]->angle());
        }
    };
    f.Run(1);
    // A tap: the motor runs for one frame. The keys never touch, so all go at once.
    for (auto* h : hinges) h->SetUseMotor(true);
    f.Run(1);
    for (auto* h : hinges) h->SetUseMotor(false);
    f.Run(30);
    for (size_t i = 0; i < hinges.size(); ++i) {
        SCOPED_TRACE(std::string(keyboard::kKeyNames[i]));
        EXPECT_GT(hi[i], 1.0f) << "visibly dips";
        EXPECT_LE(hi[i], 6.3f);
        EXPECT_GE(lo[i], -0.3f);
        EXPECT_NEAR(hinges[i]->angle(), 0, 0.1f) << "back at rest after half a second";
    }
}

TEST(KeyMechanism, GSharpOct5NoteMovesMoreSlowlyThanItsNeighbour) {
    PianoFixture slow, normal;
    AddKey(slow, "GSharpOct5Note", nullptr);
    AddKey(normal, "GOct5Note", nullptr);
    auto a = Press(slow, "GSharpOct5Note", 0.03f, 0);
    auto b = Press(normal, "GOct5Note", 0.03f, 0);
    ASSERT_GT(a.size(), 3u);
    EXPECT_LT(a[3], b[3]);
    EXPECT_GT(a[3], 0.1f) << "it still moves";
}

TEST(KeyMechanism, MissingRigidBodyOrHingeStopsTheSetUpWithAnError) {
    PianoFixture f;
    SceneObject& noBody = f.scene->CreateObject("COct4Note");
    noBody.AddComponent<HingeJoint>();
    noBody.AddComponent<COct4Note_Movement_Script>();
    SceneObject& noHinge = f.scene->CreateObject("DOct4Note");
    auto& body = noHinge.AddComponent<RigidBody>();
    noHinge.AddComponent<DOct4Note_Movement_Script>();
    f.Run(1);
    EXPECT_EQ(f.log.ErrorCount(), 2u);
    // No body: nothing changed, hinge stays empty.
    auto& c = *noBody.FindComponent<COct4Note_Movement_Script>();
    EXPECT_TRUE(KeyAccess::hinge(c).IsEmpty());
    EXPECT_EQ(noBody.FindComponent<HingeJoint>()->motor().force, 0.0f);
    // No hinge: gravity is already off.
    EXPECT_FALSE(body.gravity);
    bool named = false;
    for (auto& l : f.log.lines)
        named |= l.error && l.text.find("DOct4Note_Movement_Script") != std::string::npos &&
                 l.text.find("'DOct4Note'") != std::string::npos;
    EXPECT_TRUE(named) << "the error names the component type and its object";
}

}  // namespace
}  // namespace tp::testing
