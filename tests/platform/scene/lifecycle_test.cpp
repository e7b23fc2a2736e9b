// The order in which the frame loop runs component handlers, and what it does when a
// handler fails.
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/physics/physics_world.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

using Events = std::vector<std::string>;

// Appends "<object>:<handler>" to a shared list, then runs an optional hook.
class Recorder final : public Component {
public:
    static constexpr const char* kTypeName = "Recorder";
    // Must be set before the first handler runs, since Note uses it unchecked.
    Events* events = nullptr;
    std::function<void(Recorder&, const std::string&)> hook;

    void HandleEnable() { Note("enable"); }
    void HandleDisable() { Note("disable"); }
    void HandleCreate() { Note("create"); }
    void HandlePhysicsStep() { Note("step"); }
    void HandleFrame() { Note("frame"); }
    void HandleLateFrame() { Note("late"); }

private:
    void Note(const std::string& what) {
        events->push_back(object().name() + ":" + what);
        // The hook runs after the event is stored, so whatever it triggers is listed after the
        // event that caused it.
        if (hook) hook(*this, what);
    }
};

// Uses a reference it never assigned, or throws `other`, in the handler named `failIn`.
class Fragile final : public Component {
public:
    static constexpr const char* kTypeName = "Fragile";
    std::string failIn = "frame";
    std::function<void()> other;  // set: throw this instead
    Ref<SceneObject> target;
    // Counts the calls that reached the failing handler, to compare with the number of logged
    // errors.
    int attempts = 0;

    void HandleCreate() { Fail("create"); }
    void HandlePhysicsStep() { Fail("step"); }
    void HandleFrame() { Fail("frame"); }
    void HandleLateFrame() { Fail("late"); }

private:
    void Fail(const char* handler) {
        // Compares the text, not the pointers, because failIn is a std::string.
        if (failIn != handler) return;
        ++attempts;
        // If this throws, the empty reference below is never reached. With no function set, that
        // reference is what fails.
        if (other) other();
        (void)target->name();
    }
};

class Lifecycle : public ::testing::Test {
protected:
    // Adds a recorder so that it is wired up before its enable handler can run.
    Recorder& Add(SceneObject& o) {
        // On a running scene the enable handler runs inside AddComponent, so setting events on the
        // returned component would be too late and Note would use a null pointer.
        return static_cast<Recorder&>(o.AddComponent(
            ComponentTypeOf<Recorder>(), [this](Component& c) { static_cast<Recorder&>(c).events = &events; }));
    }
    Recorder& Add(const std::string& objectName) { return Add(f.scene->CreateObject(objectName)); }
    // The events since the last call.
    Events Take() { return std::exchange(events, {}); }

    Events events;  // outlives the scene: its disable handlers still write here
    PianoFixture f;
};

TEST_F(Lifecycle, HandlersRunInFrameOrderAndCreateOnlyOnce) {
    Add("A");
    Add("B");
    EXPECT_TRUE(Take().empty());  // nothing runs before the scene goes live
    f.Run(1);
    // Each pass covers all objects before the next pass begins. The step pass appears twice
    // because a frame of 1/60 s holds two fixed steps of 1/120 s.
    EXPECT_EQ(Take(), (Events{"A:enable", "B:enable", "A:create", "B:create", "A:step", "B:step", "A:step", "B:step",
                              "A:frame", "B:frame", "A:late", "B:late"}));
    for (int frame = 0; frame < 2; ++frame) {
        f.Run(1);
        EXPECT_EQ(Take(), (Events{"A:step", "B:step", "A:step", "B:step", "A:frame", "B:frame", "A:late", "B:late"}));
    }
}

TEST_F(Lifecycle, FixedStepsPerFrameFollowTheAccumulatedTime) {
    struct Case {
        const char* what;
        std::vector<float> dts;
        std::vector<int> steps;
    };
    // With a step of 1/120 s, a frame of 1/240 s is half a step: none runs, and the time is kept.
    // Adding 3/240 makes 4/240, which is two steps. A frame of 1 s would need 120 steps but stops
    // at the cap; the next frame runs just 2, which shows that the excess was not kept.
    const Case cases[] = {
        {"two steps in a 1/60 frame", {1 / 60.0f, 1 / 60.0f, 1 / 60.0f}, {2, 2, 2}},
        {"a short frame carries its time over", {1 / 240.0f, 3 / 240.0f}, {0, 2}},
        {"every other short frame steps", {1 / 240.0f, 1 / 240.0f, 1 / 240.0f, 1 / 240.0f}, {0, 1, 0, 1}},
        {"a stall runs at most the cap and drops the rest", {1.0f, 1 / 60.0f}, {Runtime::kMaxStepsPerFrame, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PianoFixture g;
        // The step counts in the table hold for this step length only.
        ASSERT_FLOAT_EQ(g.rt.fixedStep(), 1 / 120.0f);
        // Each step handler sees the simulation steps done so far: one handler pass, then
        // one simulation step.
        std::vector<uint64_t> simulatedBefore;
        g.scene->CreateObject("Probe").AddComponent<StepProbe>().onStep = [&] {
            simulatedBefore.push_back(g.rt.physics().stats().steps);
        };
        std::vector<int> steps;
        for (float dt : c.dts) {
            // The growth of the list during RunFrame is the number of step passes in that frame.
            size_t before = simulatedBefore.size();
            g.rt.RunFrame(dt);
            steps.push_back(int(simulatedBefore.size() - before));
        }
        EXPECT_EQ(steps, c.steps);
        // Entry i equals i only if handler pass and simulation step alternate. Running both passes
        // of a frame first would record 0, 0 instead of 0, 1.
        for (size_t i = 0; i < simulatedBefore.size(); ++i) EXPECT_EQ(simulatedBefore[i], i);
        // The last pass is followed by its simulation step too.
        EXPECT_EQ(g.rt.physics().stats().steps, simulatedBefore.size());
    }
}

TEST_F(Lifecycle, ComponentAddedWhileRunningIsEnabledAtOnceAndCreatedBeforeItsFirstFrame) {
    Recorder& a = Add("A");
    f.Run(1);
    Take();
    a.hook = [this](Recorder& self, const std::string& what) {
        if (what != "frame") return;
        self.hook = nullptr;
        Add("B");
    };
    f.Run(1);
    // B is enabled inside A's frame handler but joins neither the rest of that frame pass nor the
    // late pass.
    EXPECT_EQ(Take(), (Events{"A:step", "A:step", "A:frame", "B:enable", "A:late"}));
    f.Run(1);
    // B's create handler runs at the start of the next frame, ahead of the physics steps, so B
    // takes part in every pass from there on.
    EXPECT_EQ(Take(), (Events{"B:create", "A:step", "B:step", "A:step", "B:step", "A:frame", "B:frame", "A:late",
                              "B:late"}));

    // Added between frames.
    Add("C");
    EXPECT_EQ(Take(), (Events{"C:enable"}));
    f.Run(1);
    Events frame = Take();
    ASSERT_FALSE(frame.empty());
    // Only the enable handler ran at the time of adding; create waits for the frame and then comes
    // before all other handlers, A's and B's included.
    EXPECT_EQ(frame.front(), "C:create");
    EXPECT_EQ(std::count(frame.begin(), frame.end(), "C:create"), 1);
}

TEST_F(Lifecycle, DisablingStopsEveryPassAndReEnablingDoesNotCreateAgain) {
    Recorder& a = Add("A");
    f.Run(1);
    Take();

    a.SetEnabled(false);
    EXPECT_EQ(Take(), (Events{"A:disable"}));
    // Disabling what is already disabled gives no second event, as the empty list after two more
    // frames shows.
    a.SetEnabled(false);
    f.Run(2);
    EXPECT_TRUE(Take().empty());

    a.SetEnabled(true);
    EXPECT_EQ(Take(), (Events{"A:enable"}));
    f.Run(1);
    // The list starts with a step: create has already run once for this component and is not
    // repeated.
    EXPECT_EQ(Take(), (Events{"A:step", "A:step", "A:frame", "A:late"}));

    // Disabled from its own first step: nothing more of it runs in that frame.
    a.hook = [](Recorder& self, const std::string& what) {
        if (what == "step") self.SetEnabled(false);
    };
    f.Run(1);
    // The frame has two step passes, and the component is already left out of the second.
    EXPECT_EQ(Take(), (Events{"A:step", "A:disable"}));
}

TEST_F(Lifecycle, ComponentThatStartsDisabledIsCreatedWhenFirstEnabled) {
    for (bool addedWhileRunning : {false, true}) {
        SCOPED_TRACE(addedWhileRunning ? "added while the scene runs" : "added before the scene starts");
        // Declared before the fixture so that it is still there when the scene is torn down with
        // the component enabled.
        Events ev;
        PianoFixture g;
        if (addedWhileRunning) g.Run(1);
        auto& c = static_cast<Recorder&>(g.scene->CreateObject("A").AddComponent(
            ComponentTypeOf<Recorder>(), [&](Component& comp) {
                static_cast<Recorder&>(comp).events = &ev;
                // Switched off during setup, before the component could be enabled, so the enable
                // handler does not run on adding.
                comp.SetEnabled(false);
            }));
        g.Run(2);
        EXPECT_TRUE(ev.empty());
        c.SetEnabled(true);
        // Enabling calls the enable handler at once, while the create handler, still owed, waits
        // for the next frame.
        EXPECT_EQ(ev, (Events{"A:enable"}));
        ev.clear();
        g.Run(1);
        EXPECT_EQ(ev, (Events{"A:create", "A:step", "A:step", "A:frame", "A:late"}));
    }
}

TEST_F(Lifecycle, ReplacingTheSceneDisablesWhatIsEnabled) {
    Ref<Recorder> a(&Add("A"));
    Add("B").SetEnabled(false);
    f.Run(1);
    Take();
    f.rt.NewScene("Next");
    // B was disabled before the scene was replaced, so it gets no second disable event; in fact it
    // was never enabled in a live scene.
    EXPECT_EQ(Take(), (Events{"A:disable"}));
    EXPECT_FALSE(a.Exists());
    f.Run(1);
    EXPECT_TRUE(Take().empty());
}

TEST_F(Lifecycle, MissingReferenceInAHandlerIsLoggedAndTheFrameGoesOn) {
    struct Case {
        const char* handler;
        size_t errorsFirstFrame, errorsSecondFrame;
    };
    // The step handler fails twice a frame because it runs twice. A create handler that failed is
    // not tried again, hence 0 errors in the second frame.
    for (const Case& c : {Case{"create", 1, 0}, Case{"step", 2, 2}, Case{"frame", 1, 1}, Case{"late", 1, 1}}) {
        SCOPED_TRACE(c.handler);
        Events ev;
        PianoFixture g;
        // Created before A, so that its handler comes first in each pass and a failure that cut
        // the pass short would show as missing A events.
        auto& fragile = g.scene->CreateObject("Broken Thing").AddComponent<Fragile>();
        // Early enough even for the create handler, since nothing runs until the scene goes live
        // in the first frame.
        fragile.failIn = c.handler;
        g.scene->CreateObject("A").AddComponent(ComponentTypeOf<Recorder>(), [&](Component& comp) {
            static_cast<Recorder&>(comp).events = &ev;
        });
        g.Run(1);
        ASSERT_EQ(g.log.ErrorCount(), c.errorsFirstFrame);
        for (auto& line : g.log.lines) {
            EXPECT_NE(line.text.find("Fragile"), std::string::npos) << line.text;
            EXPECT_NE(line.text.find("'Broken Thing'"), std::string::npos) << line.text;
        }
        EXPECT_EQ(ev, (Events{"A:enable", "A:create", "A:step", "A:step", "A:frame", "A:late"}));
        g.log.Clear();
        ev.clear();
        g.Run(1);
        EXPECT_EQ(g.log.ErrorCount(), c.errorsSecondFrame);
        // One logged error for each failed call. A component that fails stays enabled and is
        // called again in the following frame.
        EXPECT_EQ(size_t(fragile.attempts), c.errorsFirstFrame + c.errorsSecondFrame);
        EXPECT_EQ(ev, (Events{"A:step", "A:step", "A:frame", "A:late"}));
    }
}

TEST_F(Lifecycle, OtherExceptionsFromAHandlerAreNotCaught) {
    // Fragile fails in its frame handler unless told otherwise.
    auto& fragile = f.scene->CreateObject("Broken").AddComponent<Fragile>();
    fragile.other = [] { throw std::logic_error("bug"); };
    EXPECT_THROW(f.rt.RunFrame(PianoFixture::kDt), std::logic_error);
    // Not even a plain runtime_error, the base of the one error that is caught.
    fragile.other = [] { throw std::runtime_error("bug"); };
    // The exception that left the previous frame does not keep this one from reaching the handler
    // again.
    EXPECT_THROW(f.rt.RunFrame(PianoFixture::kDt), std::runtime_error);
    // Flushed first so that a line still waiting in the log would be counted.
    f.rt.log().Flush();
    EXPECT_EQ(f.log.ErrorCount(), 0u);
}

}  // namespace
}  // namespace tp::testing
