// What the render target components report about their settings when first enabled.
#include <functional>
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
        std::function<Component&(SceneObject&)> add;
        std::vector<std::string> errors;  // the whole lines, in order
    } cases[] = {
        {"image of no size",
         [](SceneObject& o) -> Component& {
             auto& t = o.AddComponent<ImageTarget>();
             t.width = 0;
             return t;
         },
         {"ImageTarget on 'Bad\\nName': size 0x256 is not at least 1x1"}},
        {"image of an unknown format and no height",
         [](SceneObject& o) -> Component& {
             auto& t = o.AddComponent<ImageTarget>();
             t.format = "rgb\x01";
             t.height = -2;
             return t;
         },
         {"ImageTarget on 'Bad\\nName': unknown format 'rgb\\x01' (known: rgba8)",
          "ImageTarget on 'Bad\\nName': size 256x-2 is not at least 1x1"}},
        {"cube of no size",
         [](SceneObject& o) -> Component& {
             auto& t = o.AddComponent<CubeTarget>();
             t.faceSize = 0;
             return t;
         },
         {"CubeTarget on 'Bad\\nName': face size 0 is not at least 1"}},
        {"cube of an unknown format",
         [](SceneObject& o) -> Component& {
             auto& t = o.AddComponent<CubeTarget>();
             t.format = "RGBA8";
             return t;
         },
         {"CubeTarget on 'Bad\\nName': unknown format 'RGBA8' (known: rgba8)"}},
        {"good image", [](SceneObject& o) -> Component& { return o.AddComponent<ImageTarget>(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PianoFixture f;
        Component& target = c.add(f.scene->CreateObject("Bad\nName"));
        f.Run(1);
        target.SetEnabled(false);
        f.Run(1);
        target.SetEnabled(true);
        f.Run(1);
        std::vector<std::string> errors;
        for (const LogLine& line : f.log.lines)
            if (line.error) errors.push_back(line.text);
        EXPECT_EQ(errors, c.errors);
    }
}

}  // namespace
}  // namespace tp::testing
