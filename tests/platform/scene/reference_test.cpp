// References to objects and components: the existence test, deferred destruction of whole
// subtrees, and finding components by kind.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/physics/physics_world.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

// Records its disable handler, and whether the object it watches still exists then.
class Watcher final : public Component {
public:
    static constexpr const char* kTypeName = "Watcher";
    // Must be set before the component is disabled. Setting it after AddComponent is early enough,
    // because this class has no other handler.
    std::vector<std::string>* events = nullptr;
    Ref<SceneObject> watched;
    void HandleDisable() {
        // Three outcomes: nothing is added when no object was set, " sees <name>" while the object
        // exists, and " sees nothing" once it is gone.
        std::string seen = watched.IsEmpty() ? "" : (watched.Exists() ? " sees " + watched->name() : " sees nothing");
        events->push_back(object().name() + ":disable" + seen);
    }
};

TEST(References, EmptyRefFailsTheExistenceTestAndThrowsWhenUsed) {
    for (bool fromNull : {false, true}) {
        SCOPED_TRACE(fromNull ? "from nullptr" : "default");
        Ref<SceneObject> r = fromNull ? Ref<SceneObject>(nullptr) : Ref<SceneObject>();
        EXPECT_FALSE(r.Exists());
        EXPECT_FALSE(bool(r));
        EXPECT_TRUE(r.IsEmpty());
        // TryGet reports a missing target as null, while Get and the arrow throw.
        EXPECT_EQ(r.TryGet(), nullptr);
        EXPECT_THROW(r.Get(), MissingReferenceError);
        EXPECT_THROW((void)r->name(), MissingReferenceError);
        Ref<Camera> c;
        EXPECT_THROW((void)c->isMain, MissingReferenceError);
    }
    // The error message names the kind of the reference, which is known even when there is no
    // object to name.
    try {
        Ref<Camera>().Get();
        FAIL() << "no throw";
    } catch (const MissingReferenceError& e) {
        EXPECT_NE(std::string(e.what()).find("Camera"), std::string::npos) << e.what();
    }
}

TEST(References, DestroyedObjectGoesAtTheEndOfTheFrame) {
    PianoFixture f;
    SceneObject& o = f.scene->CreateObject("Doomed");
    Ref<SceneObject> obj(&o);
    Ref<BoxCollider> box(&o.AddComponent<BoxCollider>());
    // Brings the object and its collider into the running scene before they are destroyed.
    f.Run(1);

    f.scene->Destroy(o);
    // Still usable for the rest of this frame, but no longer found by name.
    EXPECT_TRUE(obj.Exists());
    EXPECT_TRUE(box.Exists());
    EXPECT_TRUE(o.destroyPending());
    EXPECT_EQ(f.scene->Find("Doomed"), nullptr);

    // Ending the frame is enough to carry out the destruction; no further handler pass is needed.
    f.rt.EndFrame();
    for (bool exists : {obj.Exists(), box.Exists(), bool(obj), bool(box)}) EXPECT_FALSE(exists);
    // A reference whose target was destroyed is not empty: IsEmpty tells "never set" from "set,
    // but gone", and Exists is false for both.
    EXPECT_FALSE(obj.IsEmpty());
    EXPECT_EQ(obj.TryGet(), nullptr);
    EXPECT_THROW(obj.Get(), MissingReferenceError);
    EXPECT_THROW((void)box->size, MissingReferenceError);
    try {
        (void)obj->name();
        FAIL() << "no throw";
    } catch (const MissingReferenceError& e) {
        // The message for a destroyed target says so, which separates this case from a reference
        // that was never set.
        EXPECT_NE(std::string(e.what()).find("destroyed"), std::string::npos) << e.what();
    }
    // A component ref seen as its base kind fails the same way.
    Ref<Collider> asBase = box;
    // Converting a reference to a destroyed component does not throw; the result is just as dead
    // as its source.
    EXPECT_FALSE(asBase.Exists());
}

// Of several objects with one name, Find gives the first created that is not on its way out.
TEST(References, FindGivesTheFirstLiveObjectOfAName) {
    PianoFixture f;
    SceneObject& first = f.scene->CreateObject("Twin");
    SceneObject& second = f.scene->CreateObject("Twin");
    EXPECT_EQ(f.scene->Find("Twin"), &first);
    f.scene->Destroy(first);
    // The first twin is skipped as soon as it is marked, although it is removed only when the
    // frame ends.
    EXPECT_EQ(f.scene->Find("Twin"), &second);
    f.Run(1);
    EXPECT_EQ(f.scene->Find("Twin"), &second);
    // The third twin is a child of the second and was created later, so Find keeps giving the
    // second.
    f.scene->CreateObject("Twin", &second);
    EXPECT_EQ(f.scene->Find("Twin"), &second);
    f.scene->Destroy(second);  // and the third, below it
    // Marking the parent marks the child too; otherwise Find would return the third twin here.
    EXPECT_EQ(f.scene->Find("Twin"), nullptr);
    f.Run(1);
    EXPECT_EQ(f.scene->objects().size(), 0u);
    EXPECT_EQ(f.scene->Find("Twin"), nullptr);
}

TEST(References, DestroyingAParentTakesItsSubtreeAndDisablesEveryComponent) {
    std::vector<std::string> events;  // outlives the scene: its disable handlers still write here
    PianoFixture f;
    SceneObject& root = f.scene->CreateObject("Root");
    SceneObject& child = f.scene->CreateObject("Child", &root);
    SceneObject& grandchild = f.scene->CreateObject("Grandchild", &child);
    SceneObject& bystander = f.scene->CreateObject("Bystander");
    // Moved out of the path of the ray below, so that only colliders of the tree can be hit.
    bystander.SetPosition({10, 0, 0});
    std::vector<Ref<SceneObject>> tree{&root, &child, &grandchild};
    // Filled with a watcher and a collider for each object in turn: entries 0 to 5 belong to the
    // tree, 6 and 7 to the bystander.
    std::vector<Ref<Component>> parts;
    for (SceneObject* o : {&root, &child, &grandchild, &bystander}) {
        auto& w = o->AddComponent<Watcher>();
        w.events = &events;
        parts.push_back(&w);
        parts.push_back(&o->AddComponent<SphereCollider>());
    }
    f.Run(1);
    const Ray ray{{0, 0, -5}, kForward};
    RayHit hit;
    // Shows that the ray does hit the tree at first; without this the miss at the end would prove
    // nothing.
    ASSERT_TRUE(f.rt.physics().Raycast(ray, hit));

    f.scene->Destroy(root);
    f.Run(1);
    for (auto& r : tree) EXPECT_FALSE(r.Exists());
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(parts[size_t(i)].Exists()) << i;
    EXPECT_TRUE(parts[6].Exists());
    EXPECT_TRUE(parts[7].Exists());
    ASSERT_EQ(f.scene->objects().size(), 1u);
    EXPECT_EQ(f.scene->objects()[0]->name(), "Bystander");
    // Sorted because this test does not fix the order in which the objects of a tree are disabled.
    // The bystander must be absent.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"Child:disable", "Grandchild:disable", "Root:disable"}));
    // The destroyed colliders no longer take rays.
    EXPECT_FALSE(f.rt.physics().Raycast(ray, hit));
}

TEST(References, DisableHandlersOfADestroyedTreeStillSeeTheWholeTree) {
    std::vector<std::string> events;  // outlives the scene: its disable handlers still write here
    PianoFixture f;
    SceneObject& root = f.scene->CreateObject("Root");
    SceneObject& child = f.scene->CreateObject("Child", &root);
    auto& w = root.AddComponent<Watcher>();
    w.events = &events;
    w.watched = &child;
    f.Run(1);
    f.scene->Destroy(root);
    f.Run(1);
    // If the child were removed before the root's handler ran, this would read "Root:disable sees
    // nothing". All disable handlers of the tree run before its objects go.
    EXPECT_EQ(events, (std::vector<std::string>{"Root:disable sees Child"}));
}

TEST(References, FindComponentFindsAKindOrItsDerivedKinds) {
    PianoFixture f;
    SceneObject& parent = f.scene->CreateObject("Parent");
    SceneObject& o = f.scene->CreateObject("Holder", &parent);
    auto& body = parent.AddComponent<RigidBody>();
    auto& box = o.AddComponent<BoxCollider>();
    auto& sphere = o.AddComponent<SphereCollider>();

    EXPECT_EQ(o.FindComponent<BoxCollider>().TryGet(), &box);
    EXPECT_EQ(o.FindComponent<SphereCollider>().TryGet(), &sphere);
    // The first of the base kind, in the order added.
    EXPECT_EQ(o.FindComponent<Collider>().TryGet(), &box);
    EXPECT_EQ(o.FindComponent<Component>().TryGet(), &box);

    // A search that finds nothing gives an empty reference and does not throw; the error comes
    // when the result is used.
    Ref<RigidBody> none = o.FindComponent<RigidBody>();
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_THROW(none.Get(), MissingReferenceError);
    EXPECT_TRUE(f.scene->CreateObject("Bare").FindComponent<Component>().IsEmpty());
    EXPECT_EQ(o.FindComponentInParents<RigidBody>().TryGet(), &body);
    // The search starts at the object itself, so its own collider is found before any parent is
    // looked at.
    EXPECT_EQ(o.FindComponentInParents<Collider>().TryGet(), &box);
    // It goes upward only: the colliders of the child are not found from the parent.
    EXPECT_TRUE(parent.FindComponentInParents<Collider>().IsEmpty());
}

}  // namespace
}  // namespace tp::testing
