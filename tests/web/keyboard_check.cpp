// PlayScene's 88-key simulation as a list of hinge angles, printed the same way by the native
// and the browser build so that the two can be compared: loads the scene file without its
// recordings, taps keys through scripted input (two at once, one while another still swings),
// holds one for half a second, and prints every key's hinge angle at a few frames.
//   web_keyboard_check SCENES_DIR     lines "<frame> <key> <angle in degrees>" on stdout
// Exits 1 when the scene does not load, a tap hits nothing, or an error was logged.
#include <cstdio>
#include <set>
#include <string>

#include "keyboard/key_catalogue.h"
#include "platform/ads/banner_client.h"
#include "platform/input/scripted_input.h"
#include "platform/physics/collider_bounds.h"
#include "platform/physics/hinge_joint.h"
#include "platform/scene/registry.h"
#include "tests/web/play_scene.h"

namespace {

constexpr float kDt = 1.0f / 60;
constexpr int kFrames = 90;
const std::set<int> kPrintedFrames = {3, 8, 15, 24, 30, 40, 50, 55, 60, 89};
// Frame 0 runs before the input is set, so that the camera places the held key on screen.
constexpr const char* kTaps =
    "1 tap AOct4Note\n"
    "10 tap COct2Note\n"
    "10 tap FSharpOct5Note\n"
    "14 tap AOct4Note\n";
constexpr const char* kHeld = "DOct3Note";  // from frame 20 to 50
constexpr const char* kTouched[] = {"AOct4Note", "COct2Note", "FSharpOct5Note", "DOct3Note"};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: web_keyboard_check SCENES_DIR\n");
        return 2;
    }
    tp::Runtime rt;
    // Banners stay off: their client answers from a worker thread, and this build has none.
    rt.ads().SetMode(tp::ads::FillMode::Off);
    tp::CaptureLogSink log;
    tp::Scene* scene = tp::testing::OpenPlayScene(rt, log, argv[1], "web_keyboard_check");
    if (!scene) return 1;
    rt.RunFrame(kDt);
    const auto held = tp::ScreenPointOfObject(*scene, kHeld);
    if (!held) {
        std::fprintf(stderr, "web_keyboard_check: %s is not on screen\n", kHeld);
        return 1;
    }
    const std::string at = std::to_string(held->x) + " " + std::to_string(held->y);
    const std::string script = std::string(kTaps) + "20 touch 9 began " + at + "\n50 touch 9 ended " + at + "\n";
    tp::ScriptedInput input = tp::ScriptedInput::FromText(script, "web_keyboard_check");
    input.SetTapLocator([scene](const std::string& name) { return tp::ScreenPointOfObject(*scene, name); });
    input.SetReporter([&rt](const std::string& msg) { rt.log().Error(msg); });
    rt.SetInputSource(&input);

    for (int frame = 1; frame < kFrames; ++frame) {
        rt.RunFrame(kDt);
        if (!kPrintedFrames.count(frame)) continue;
        for (std::string_view key : tp::keyboard::kKeyNames) {
            tp::SceneObject* o = scene->Find(key);
            tp::HingeJoint* hinge = o ? o->FindComponent<tp::HingeJoint>().TryGet() : nullptr;
            if (!hinge) {
                std::fprintf(stderr, "web_keyboard_check: %.*s has no hinge\n", int(key.size()), key.data());
                return 1;
            }
            std::printf("%d %.*s %.6f\n", frame, int(key.size()), key.data(), double(hinge->angle()));
        }
    }
    int status = 0;
    for (const char* key : kTouched) {
        // Every key component logs what a beginning touch hits: 88 lines per tap on a key.
        if (log.Count(key) == 0) {
            std::fprintf(stderr, "web_keyboard_check: no log line names the touched %s\n", key);
            status = 1;
        }
    }
    for (const tp::LogLine& line : log.lines)
        if (line.error) {
            std::fprintf(stderr, "web_keyboard_check: error logged: %s\n", line.text.c_str());
            status = 1;
        }
    return status;
}
