// Context creation: both GL flavours headless, the main target, and failures.
#include "render_test_support.h"

#include "platform/render/gl_api.h"

namespace tp::render {
namespace {

// Each pass builds its own context and lets it go at the end of the loop body, which the next pass
// needs because only one may exist at a time.
TEST(GlContext, HeadlessGivesEachFlavorAndAMainTargetOfTheRequestedSize) {
    struct Case {
        GlPreference preference;
        GlFlavor flavor;
        const char* versionPrefix;
    };
    // The last case shows the order of preference: with ES available, the desktop flavour is not
    // chosen.
    for (const Case& c : {Case{GlPreference::EsOnly, GlFlavor::Es30, "OpenGL ES 3"},
                          Case{GlPreference::DesktopOnly, GlFlavor::Desktop33, ""},
                          Case{GlPreference::EsThenDesktop, GlFlavor::Es30, "OpenGL ES 3"}}) {
        ContextOptions options;
        options.headless = true;
        options.width = 320;
        options.height = 200;
        options.preference = c.preference;
        std::string error;
        auto ctx = GlContext::Create(options, &error);
        ASSERT_TRUE(ctx) << error;
        EXPECT_EQ(ctx->Flavor(), c.flavor);
        // rfind from position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(ctx->Description().rfind(c.versionPrefix, 0), 0u) << ctx->Description();
        EXPECT_EQ(gl.es, c.flavor == GlFlavor::Es30);
        int w = 0, h = 0;
        ctx->MainSize(w, h);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 200);
        // Framebuffer 0 is the window's own, so a headless context must draw into a framebuffer
        // object instead.
        EXPECT_NE(ctx->MainFramebuffer(), 0u);
        ASSERT_TRUE(ctx->ResizeHeadless(64, 48, &error)) << error;
        ctx->MainSize(w, h);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
    }
}

// One error string serves all the calls, so each check relies on the failing call having replaced
// the earlier text.
TEST(GlContext, FailuresAreMessagesNotCrashes) {
    std::string error;
    ContextOptions bogus;
    bogus.videoDriver = "no-such-driver";
    EXPECT_FALSE(GlContext::Create(bogus, &error));
    EXPECT_NE(error.find("no-such-driver"), std::string::npos) << error;

    // With a display present this would open a real window, so the failure can be tested only
    // without one.
    if (!HasDisplay()) {
        ContextOptions window;
        EXPECT_FALSE(GlContext::Create(window, &error));
        EXPECT_NE(error.find("no display"), std::string::npos) << error;
    }

    ContextOptions empty;
    empty.headless = true;
    empty.width = 0;
    EXPECT_FALSE(GlContext::Create(empty, &error));
    // Only the width was set, so the 720 in the message is the default height.
    EXPECT_NE(error.find("0x720"), std::string::npos) << error;

    // One context at a time; the second says why.
    ContextOptions ok;
    ok.headless = true;
    auto first = GlContext::Create(ok, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(GlContext::Create(ok, &error));
    EXPECT_NE(error.find("already"), std::string::npos) << error;

    // Targets report sizes they cannot have.
    EXPECT_FALSE(RenderTarget::Create(0, 10, &error));
    EXPECT_NE(error.find("0x10"), std::string::npos) << error;
    // 1 << 20 is 1048576, the size looked for in the message.
    EXPECT_FALSE(CubeRenderTarget::Create(1 << 20, &error));
    EXPECT_NE(error.find("1048576"), std::string::npos) << error;

    // After the context is gone, GL objects cannot be made and say so.
    first.reset();
    // 8x8 is a valid size, which leaves the missing context as the reason for failing.
    EXPECT_FALSE(RenderTarget::Create(8, 8, &error));
    EXPECT_NE(error.find("context"), std::string::npos) << error;
}

TEST(GlContext, HasDisplayFollowsTheDisplayVariables) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Copied because the pointers from getenv may no longer hold once the environment is changed
    // below.
    std::string savedDisplay = display ? display : "", savedWayland = wayland ? wayland : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
#if defined(__linux__) && !defined(__ANDROID__)
    EXPECT_FALSE(HasDisplay());
#endif
    // One variable is enough: DISPLAY is still unset here.
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_TRUE(HasDisplay());
    unsetenv("WAYLAND_DISPLAY");
    // Restored only if it was set before, since an empty variable is not the same as an absent
    // one. The checks above are EXPECTs, which do not return early, so this is reached even when
    // they fail.
    if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
    if (wayland) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}

}  // namespace
}  // namespace tp::render
