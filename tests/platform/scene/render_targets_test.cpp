// What the render target components report about their settings when first enabled.
#include <string>
#include <vector>

#include "platform/scene/render_targets.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

// Each bad setting is one error line naming the component and its object (escaped, as
// every quoted input is), logged once however often the target is enabled.
TEST(RenderTargets, BadSettingsAreReportedOnceWithTheObjectEscaped) {
    struct Case {
        const char* what;
        bool cube;
        int size;    // the image's width, or the cube's face size
        int height;  // the image's
        const char* format;
        std::vector<std::string> errors;  // the whole lines, in order
    } cases[] = {
        {"image of no width", false, 0, 256, "rgba8", {"ImageTarget on 'Bad\\nName': size 0x256 is not at least 1x1"}},
        {"image of an unknown format and no height", false, 256, -2, "rgb\x01",
         {"ImageTarget on 'Bad\\nName': unknown format 'rgb\\x01' (known: rgba8)",
          "ImageTarget on 'Bad\\nName': size 256x-2 is not at least 1x1"}},
        {"cube of no size", true, 0, 0, "rgba8", {"CubeTarget on 'Bad\\nName': face size 0 is not at least 1"}},
        {"cube of an unknown format", true, 64, 0, "RGBA8",
         {"CubeTarget on 'Bad\\nName': unknown format 'RGBA8' (known: rgba8)"}},
        {"good image", false, 256, 256, "rgba8", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PianoFixture f;
        SceneObject& o = f.scene->CreateObject("Bad\nName");
        Component* target = nullptr;
        if (c.cube) {
            auto& t = o.AddComponent<CubeTarget>();
            t.faceSize = c.size;
            t.format = c.format;
            target = &t;
        } else {
            auto& t = o.AddComponent<ImageTarget>();
            t.width = c.size;
            t.height = c.height;
            t.format = c.format;
            target = &t;
        }
        f.Run(1);
        target->SetEnabled(false);
        f.Run(1);
        target->SetEnabled(true);
        f.Run(1);
        std::vector<std::string> errors;
        for (const LogLine& line : f.log.lines)
            if (line.error) errors.push_back(line.text);
        EXPECT_EQ(errors, c.errors);
    }
}

}  // namespace
}  // namespace tp::testing
