// The banner client on its own: events, the shown banner's place on screen, house banners.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/ads/banner_client.h"
#include "platform/scene/camera.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace tp::ads {
namespace {

// Drives a banner client through loads, a stop and a change of camera layout, then feeds the house
// banner reader good and bad files. The client tests share one order of calls: set a fill mode,
// make a view, attach handlers, call Load, then Settle, because a load answers only after a delay.
// What the handlers received is kept in the counter object and compared with the client's shown
// view. The camera test reaches the client through the runtime instead, where a banner changes the
// layout only once another frame has run.
struct Counter {
    int calls = 0;
    BannerView* lastSender = nullptr;
    void OnLoaded(BannerView* sender, const AdEventArgs&) {
        ++calls;
        lastSender = sender;
    }
    void OnOther(BannerView*, const AdEventArgs&) {}
    std::string message;
    void OnFailed(BannerView*, const AdFailureArgs& args) { message = args.message; }
};

// Ends the delay of loads still waiting, then blocks until the client has nothing left to do. The
// assertion leaves only this helper when the wait fails: the test is marked as failed, but its
// caller goes on with the next line.
void Settle(BannerClient& client) {
    client.HurryPendingLoads();
    ASSERT_TRUE(client.WaitUntilIdle());
}

TEST(BannerClient, HandlersAttachPerCallAndDetachingAnAbsentOneDoesNothing) {
    BannerClient client;
    client.SetMode(FillMode::Fill);
    auto view = client.MakeBannerView("unit", BannerSize::FullWidth, BannerPosition::Top);
    Counter a, b;
    view->loaded.Detach<&Counter::OnLoaded>(&a);     // never attached
    view->loaded.Attach<&Counter::OnLoaded>(&a);
    view->loaded.Attach<&Counter::OnLoaded>(&a);     // twice: called twice
    view->loaded.Attach<&Counter::OnLoaded>(&b);
    view->loaded.Detach<&Counter::OnOther>(&b);      // another handler of b's: b stays
    view->loaded.Detach<&Counter::OnLoaded>(&b);
    // No handler was attached to this second event, so the call must leave the handlers of the
    // loaded event as they are.
    view->opening.Detach<&Counter::OnOther>(&a);
    // The count goes 2 with a attached twice, 3 with b, stays 3 through the detach of a handler b
    // never had, and ends at 2 once b is gone.
    EXPECT_EQ(view->handlerCount(), 2);

    client.Load(view, client.MakeDefaultRequest());
    Settle(client);
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(a.lastSender, view.get());
    EXPECT_EQ(b.calls, 0);
    EXPECT_TRUE(client.isLoaded(*view));
    EXPECT_EQ(client.shownView(), view) << "a loaded banner shows by itself";
}

TEST(BannerClient, EachModeAnswersALoadItsOwnWay) {
    for (FillMode mode : {FillMode::Fill, FillMode::Fail, FillMode::Off}) {
        SCOPED_TRACE(ToString(mode));
        // A new client for each mode keeps load counts and shown banners from one pass out of the
        // next.
        BannerClient client;
        client.SetMode(mode);
        auto view = client.MakeBannerView("unit", BannerSize::FullWidth, BannerPosition::Top);
        Counter c;
        view->loaded.Attach<&Counter::OnLoaded>(&c);
        view->failedToLoad.Attach<&Counter::OnFailed>(&c);
        client.Load(view, {});
        Settle(client);
        // Fill raises the loaded event once. Fail and Off both leave the count at 0 and are told
        // apart by the failure message below.
        EXPECT_EQ(c.calls, mode == FillMode::Fill ? 1 : 0);
        // Only Fail delivers a message, and it must not be empty. Off stays silent: neither event
        // arrives.
        EXPECT_EQ(c.message.empty(), mode != FillMode::Fail);
        // The load is counted when it is asked for, whatever comes of it, so even Off reports 1.
        EXPECT_EQ(client.loadCount(*view), 1);
        client.Show(view);  // shows only a loaded banner
        EXPECT_EQ(client.shownView() != nullptr, mode == FillMode::Fill);
        EXPECT_EQ(FillModeFromName(ToString(mode)), mode);
    }
    // Names must match what ToString gives exactly. The loop has just shown that its own spelling
    // of this mode converts back, so the capitalised one is a different name and yields no mode.
    EXPECT_EQ(FillModeFromName("Fill"), std::nullopt);
}

TEST(BannerClient, StopForgetsViewsAndHandlersAndTheClientStartsAgain) {
    BannerClient client;
    client.SetMode(FillMode::Fill);
    auto old = client.MakeBannerView("unit", BannerSize::FullWidth, BannerPosition::Top);
    Counter c;
    old->loaded.Attach<&Counter::OnLoaded>(&c);
    client.Load(old, {});  // still in its delay
    // Stopping in the middle of a load must also drop that load, or its event would still arrive
    // when Settle runs below.
    client.Stop();
    EXPECT_TRUE(client.views().empty());
    EXPECT_EQ(old->handlerCount(), 0);
    client.Load(old, {});  // a view of the stopped client: ignored
    Settle(client);
    // Covers both loads: the one pending at the stop and the one asked for afterwards.
    EXPECT_EQ(c.calls, 0);

    // The mode is not set again after the stop, yet this load has to fill and show its banner.
    auto fresh = client.MakeBannerView("unit", BannerSize::FullWidth, BannerPosition::Top);
    client.Load(fresh, {});
    Settle(client);
    EXPECT_EQ(client.shownView(), fresh);
}

// The shown banner spans the top, 50 dp high; the main camera draws and casts its rays
// below it, so a point the camera shows is found again by the ray through it.
TEST(BannerClient, TheShownBannerTakesTheTopAndTheCameraMakesRoom) {
    // At density 1 a dp is one pixel and the banner is 50 pixels high; at 2 it is 100. The second
    // pass catches a height used without the density.
    for (float density : {1.0f, 2.0f}) {
        SCOPED_TRACE(density);
        Runtime rt;
        rt.SetScreenSize({1280, 720});
        Scene& scene = rt.NewScene("S");
        SceneObject& camObject = scene.CreateObject("Main Camera");
        Camera& cam = camObject.AddComponent<Camera>();
        cam.isMain = true;
        cam.fieldOfView = 60;
        rt.RunFrame(1.0f / 60);
        // Half of the 60 degree field of view is 30 degrees, so at depth 10 the top of the picture
        // lies at tan(30°) * 10, about 5.77. Before any banner this point lands on the screen's
        // top row, y = 720.
        const Vec3 topEdge{0, std::tan(30 * kDegToRad) * 10, 10};  // on the frustum's top plane
        EXPECT_NEAR(cam.ScreenPointOf(topEdge).y, 720, 0.01f);

        BannerClient& client = rt.ads();
        client.SetMode(FillMode::Fill);
        client.SetDensity(density);
        auto view = client.MakeBannerView("unit", BannerSize::FullWidth, BannerPosition::Top);
        client.Load(view, {});
        Settle(client);
        EXPECT_EQ(rt.topInset(), 0) << "the frame keeps what it started with";
        rt.RunFrame(1.0f / 60);

        const float height = 50 * density;
        const BannerClient::Frame& b = client.frame();
        ASSERT_TRUE(b.shown);
        EXPECT_EQ(b.x, 0);
        EXPECT_EQ(b.width, 1280);
        EXPECT_EQ(b.height, height);
        // Screen y counts upwards from the bottom, so y is the banner's lower edge: 670 at density
        // 1, 620 at density 2.
        EXPECT_EQ(b.y, 720 - height);
        EXPECT_EQ(rt.topInset(), height);

        ViewportRect vp = cam.ScreenViewport();
        // The viewport is a fraction of the screen: 670 / 720 is about 0.931 at density 1, and 620
        // / 720 about 0.861 at density 2.
        EXPECT_NEAR(vp.height, (720 - height) / 720, 1e-6f);
        // The same world point now sits right under the banner. The whole vertical field of view
        // is fitted into the smaller viewport; nothing is cut off at the top.
        EXPECT_NEAR(cam.ScreenPointOf(topEdge).y, 720 - height, 0.01f);
        for (Vec3 p : {Vec3{0, 0, 5}, Vec3{-2, 1.5f, 8}, Vec3{3, -1, 6}}) {
            Vec3 s = cam.ScreenPointOf(p);
            Ray r = cam.RayThroughScreenPoint(s);
            // Measured from the ray's own origin, so the check holds wherever along the line of
            // sight the ray begins. A dot product above 0.99999 of two unit vectors means they
            // differ by less than about 0.26 degrees.
            Vec3 toP = Normalize(p - r.origin);
            EXPECT_GT(Dot(toP, r.direction), 0.99999f) << p.x << " " << p.y << " " << p.z;
        }
    }
}

TEST(HouseBanners, LoadsLinesAndNamesTheFileAndLineOfABadOne) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running side by side from writing over each other's
    // file.
    fs::path path = fs::temp_directory_path() / ("house_banners_" + std::to_string(::getpid()) + ".txt");
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // the loader opens it. Opening it also empties what the previous case wrote.
    auto write = [&](const std::string& text) { std::ofstream(path) << text; };

    // Comments and colours both begin with '#', so the first character alone cannot tell a comment
    // from a banner. Hex digits may be in either case.
    write("# a comment\n\n#1E5AA8 #FFFFFF Play the piano\n#000000 #ff8000 Second one\n");
    auto banners = LoadHouseBanners(path.string());
    ASSERT_EQ(banners.size(), 2u);
    EXPECT_EQ(banners[0].text, "Play the piano");
    // The y component is green, scaled from 0..255 to 0..1: 0x5A is 90, giving about 0.353, and
    // 0x80 is 128, giving about 0.502.
    EXPECT_NEAR(banners[0].background.y, 0x5A / 255.0f, 1e-6f);
    EXPECT_NEAR(banners[1].textColor.y, 0x80 / 255.0f, 1e-6f);

    // One file's whole contents and a piece its error message must contain. Line numbers count
    // from 1 and include the good lines before the bad one.
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"#1E5AA8 #FFFFFF ok\n#12345 #FFFFFF short colour\n", ":2: expected"},
        {"#1E5AA8 white text\n", ":1: expected"},
        {"#1E5AA8 #FFFFFF\n", ":1: expected"},
        {"#1E5AA8 #FFFFFF \n", ":1: the banner has no text"},
        {"# nothing but comments\n", "no house banner in"},
        {"#1E5AA8 #FFFFFF ok\n#1E5AA8 #FFFFFF {121}\n", ":2: the banner text is 121 characters long; a banner holds at most 120"},
        {"#1E5AA8 #FFFFFF {1048000}\n", ":1: the banner text is 1048000 characters long"},
        // Escapes from the file stay escaped in the message, and a long bad line is cut.
        {"#1E5AA8 \033]0;pwned\007\033[2J text\n",
         ":1: expected \"#RRGGBB #RRGGBB text\", got '#1E5AA8 \\x1b]0;pwned\\x07\\x1b[2J text'"},
        {"#1E5AA8 {1048000}\n", "... (1048009 bytes in all)"},
    };
    // "{N}": N letters, the first an e-acute (two bytes), so characters are not bytes.
    auto expand = [](std::string text) {
        const size_t open = text.find('{');
        if (open == std::string::npos) return text;
        const size_t close = text.find('}', open);
        const size_t n = std::stoul(text.substr(open + 1, close - open - 1));
        // With N = 121 this gives 2 bytes plus 120 letters: 121 characters in 122 bytes. The last
        // case has 8 bytes before the brace and 1048001 from it, hence the 1048009 in its message.
        // N must be at least 1, since n - 1 is unsigned and would wrap.
        return text.substr(0, open) + "\xc3\xa9" + std::string(n - 1, 'a') + text.substr(close + 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        write(expand(c.text));
        try {
            LoadHouseBanners(path.string());
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.expect), std::string::npos) << what.substr(0, 400);
            EXPECT_NE(what.find(path.string()), std::string::npos) << what.substr(0, 400);
            EXPECT_EQ(what.find('\033'), std::string::npos);
            // Holds for the lines of a million letters too, and the file's path counts towards it.
            EXPECT_LT(what.size(), 500u);
        }
    }
    // Exactly at the limit: 120 characters in 121 bytes. A limit counted in bytes would refuse
    // this line.
    write(expand("#1E5AA8 #FFFFFF {120}\n"));
    ASSERT_EQ(LoadHouseBanners(path.string()).size(), 1u);  // the longest banner
    fs::remove(path);
    // A file that is not there raises the same exception type as a malformed one.
    EXPECT_THROW(LoadHouseBanners(path.string()), std::runtime_error);
}

}  // namespace
}  // namespace tp::ads
