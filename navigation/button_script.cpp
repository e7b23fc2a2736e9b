#include "navigation/button_script.h"

#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

void ButtonScript::Describe(tp::Fields<ButtonScript>& f) {
    f.AddOperation("playGame", &ButtonScript::playGame);
    f.AddOperation("back", &ButtonScript::back);
}

void ButtonScript::playGame() { scene().runtime().RequestSceneLoad("OrbitView"); }

void ButtonScript::back() { scene().runtime().RequestSceneLoad("PlayScene"); }

namespace tp::navigation {
void RegisterNavigationComponents(ComponentRegistry& registry) { registry.Add<ButtonScript>(); }
}  // namespace tp::navigation
