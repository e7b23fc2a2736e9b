/*
 * Adds each catalogue key's component class to a registry, one Add call per key.
 */
#include "keyboard/key_components.h"

#include "platform/scene/registry.h"

namespace tp::keyboard {

void RegisterKeyComponents(ComponentRegistry& registry) {
#define TP_REGISTER_KEY(Name) registry.Add<Name##_Movement_Script>();
    TP_PIANO_KEYS(TP_REGISTER_KEY)
#undef TP_REGISTER_KEY
}

}  // namespace tp::keyboard
