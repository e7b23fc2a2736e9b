/*
 * Fills one registry with the component types of the whole program by handing it to each module's
 * own registration function. A new module needs its call here too, or its types are missing from
 * the registry this fills.
 */
#include "app/components.h"

#include "adverts/advert_components.h"
#include "camera/camera_components.h"
#include "capture/panorama_capture.h"
#include "keyboard/key_components.h"
#include "midi/midi_keyboard.h"
#include "movement/player_movement.h"
#include "navigation/button_script.h"

namespace tp::app {

void RegisterSystemComponents(ComponentRegistry& registry) {
    keyboard::RegisterKeyComponents(registry);
    camera::RegisterCameraComponents(registry);
    navigation::RegisterNavigationComponents(registry);
    adverts::RegisterAdvertComponents(registry);
    movement::RegisterMovementComponents(registry);
    capture::RegisterCaptureComponents(registry);
    midi::RegisterMidiComponents(registry);
}

}  // namespace tp::app
