/*
 * Offers two click operations to scene data by name; each only passes a fixed scene name to the
 * runtime, so a renamed scene has to be changed here too.
 */
#include "navigation/button_script.h"

#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

void ButtonScript::Describe(tp::Fields<ButtonScript>& f) {
    f.AddOperation("playGame", &ButtonScript::playGame);
    f.AddOperation("back", &ButtonScript::back);
}

void ButtonScript::playGame() { scene().runtime().RequestScene("OrbitView"); }

void ButtonScript::back() { scene().runtime().RequestScene("PlayScene"); }

namespace tp::navigation {
void RegisterNavigationComponents(ComponentRegistry& registry) { registry.Add<ButtonScript>(); }
}  // namespace tp::navigation
