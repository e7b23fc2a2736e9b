// The 88 key component classes, AOct0Note_Movement_Script to COct8Note_Movement_Script,
// generated from the key catalogue. Each derives directly from the platform's component
// base; the shared behaviour lives in key_behaviour.h.
#pragma once

#include "keyboard/key_behaviour.h"
#include "keyboard/key_catalogue.h"

namespace tp {
// A forward declaration is enough, because RegisterKeyComponents takes the registry by reference;
// key_components.cpp, which calls Add, includes the full type.
class ComponentRegistry;
}

// Fields in declaration order: hinge, motor (private), <key>_Sound (the one setting).
#define TP_DECLARE_KEY_COMPONENT(Name)                                                              \
    class Name##_Movement_Script final : public tp::Component {                                     \
    public:                                                                                         \
        static constexpr const char* kTypeName = #Name "_Movement_Script";                          \
        static constexpr std::string_view kKeyName = #Name;                                         \
        static void Describe(tp::Fields<Name##_Movement_Script>& f) {                               \
            f.Add(#Name "_Sound", &Name##_Movement_Script::Name##_Sound);                           \
        }                                                                                           \
        void HandleCreate() {                                                                       \
            tp::keyboard::SetUpKey(*this, hinge, motor, tp::keyboard::MotorConstantsFor(kKeyName)); \
        }                                                                                           \
        void HandleFrame() { tp::keyboard::PressByTouch(*this, kKeyName, hinge, Name##_Sound); }    \
                                                                                                    \
    private:                                                                                        \
        friend struct tp::keyboard::KeyAccess;                                                      \
        tp::Ref<tp::HingeJoint> hinge;                                                              \
        tp::HingeMotor motor;                                                                       \
                                                                                                    \
    public:                                                                                         \
        tp::Ref<tp::AudioSource> Name##_Sound;                                                      \
    };

// The classes are generated at global scope, outside tp, which is why the macro spells out tp:: on
// the platform's names. For AOct0Note this yields AOct0Note_Movement_Script, with kKeyName
// "AOct0Note" and the setting AOct0Note_Sound. HandleCreate lets SetUpKey fill hinge and motor;
// HandleFrame then passes hinge and the sound to PressByTouch, with kKeyName as the object name a
// ray hit must match. Respelling a catalogue entry therefore changes the class name, the type
// name, the setting's name and the object name it answers to, all at once.
TP_PIANO_KEYS(TP_DECLARE_KEY_COMPONENT)

namespace tp::keyboard {

// Registers the 88 key component types in pitch order.
void RegisterKeyComponents(ComponentRegistry& registry);

}  // namespace tp::keyboard
