// The two on-screen button handlers that move between the app's scenes. Scene data binds a
// button's click to one of them; no code calls them.
#pragma once

#include "platform/scene/component.h"

namespace tp {
class ComponentRegistry;
}

class ButtonScript final : public tp::Component {
public:
    static constexpr const char* kTypeName = "ButtonScript";

    static void Describe(tp::Fields<ButtonScript>& f);

    // Each asks for its own fixed scene by name, replacing everything loaded, and returns at
    // once: this frame ends with the old scene and the new one runs from the next frame.
    void playGame();
    void back();
};

namespace tp::navigation {
// Registers ButtonScript.
void RegisterNavigationComponents(ComponentRegistry& registry);
}  // namespace tp::navigation
