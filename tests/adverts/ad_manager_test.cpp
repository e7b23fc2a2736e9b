// ADManager with the real banner client in fill and fail modes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "adverts/advert_fixture.h"
#include "platform/input/scripted_input.h"

namespace tp::testing {
namespace {

using ads::FillMode;

const char* const kOpened = "HandleAdOpened event received";
const char* const kClosed = "HandleAdClosed event received";
const char* const kLeaving = "HandleAdLeavingApplication event received";

TEST(ADManager, EnabledOnceRequestsOneTopFullWidthBannerAndAttachesNothing) {
    for (FillMode mode : {FillMode::Fill, FillMode::Fail}) {
        SCOPED_TRACE(ToString(mode));
        AdvertFixture f(mode);
        f.Frame();  // enable (no banner yet), then the creation-time handler
        f.Settle();
        f.Frame();

        EXPECT_EQ(f.client().initializeCount(), 1);
        EXPECT_EQ(f.client().applicationId(), adverts::kApplicationId);
        auto views = f.client().views();
        ASSERT_EQ(views.size(), 1u) << "a failure nobody hears asks for nothing";
        const auto& view = *views[0];
        EXPECT_EQ(view.adUnitId(), adverts::kBannerUnitId);
        EXPECT_EQ(view.size(), ads::BannerSize::FullWidth);
        EXPECT_EQ(view.position(), ads::BannerPosition::Top);
        EXPECT_EQ(f.client().loadCount(view), 1);
        EXPECT_EQ(view.handlerCount(), 0);
        EXPECT_EQ(f.client().showCount(view), 0);
        // The client shows a loaded banner by itself; the component has no part in it.
        EXPECT_EQ(f.client().shownView() == views[0], mode == FillMode::Fill);

        f.client().TapShownBanner();
        f.Settle();
        EXPECT_TRUE(f.log.lines.empty()) << f.log.lines.front().text;
    }
}

TEST(ADManager, AfterReenableTheHeldBannersLoadedEventShowsIt) {
    AdvertFixture f(FillMode::Fill);
    f.Frame();
    f.Reenable();
    auto view = f.View(0);
    for (int count : {view->loaded.handlerCount(), view->failedToLoad.handlerCount(), view->opening.handlerCount(),
                      view->closed.handlerCount(), view->leavingApplication.handlerCount()})
        EXPECT_EQ(count, 1);

    f.Settle();
    EXPECT_EQ(f.client().showCount(*view), 1);
    EXPECT_EQ(f.client().shownView(), view);
    EXPECT_EQ(f.client().views().size(), 1u);

    f.manager->SetEnabled(false);
    EXPECT_EQ(view->handlerCount(), 0);
}

TEST(ADManager, AfterReenableAFailedLoadMakesExactlyOneNewBannerWithoutHandlers) {
    AdvertFixture f(FillMode::Fail);
    f.Frame();
    f.Reenable();
    auto first = f.View(0);
    ASSERT_EQ(first->handlerCount(), 5);

    f.Settle();  // the first banner fails; its handler asks again at once
    ASSERT_EQ(f.client().views().size(), 2u);
    auto second = f.View(1);
    EXPECT_EQ(f.client().loadCount(*second), 1);
    EXPECT_EQ(second->handlerCount(), 0) << "handlers come only with the next enable";
    EXPECT_EQ(first->handlerCount(), 5) << "the replaced banner keeps its handlers";

    f.Settle();  // the second fails unheard
    f.Frame();
    EXPECT_EQ(f.client().views().size(), 2u);

    f.Reenable();
    EXPECT_EQ(second->handlerCount(), 5);
    EXPECT_EQ(first->handlerCount(), 5);
    EXPECT_EQ(f.client().shownView(), nullptr);
    EXPECT_TRUE(f.log.lines.empty()) << "the failure message is not logged";
}

TEST(ADManager, ALoadedEventFromAReplacedBannerShowsTheNewest) {
    AdvertFixture f(FillMode::Fail);
    f.Frame();
    f.Reenable();
    f.Settle();  // the first fails and is replaced
    auto first = f.View(0), second = f.View(1);
    ASSERT_TRUE(second);

    f.client().SetMode(FillMode::Fill);
    f.Settle();  // the second loads and shows itself; it has no handlers
    EXPECT_EQ(f.client().shownView(), second);
    EXPECT_EQ(f.client().showCount(*second), 0);

    // The old banner loads after all (as a refresh would): it shows itself, and its
    // handler then shows the banner held now.
    f.client().Load(first, {});
    f.Settle();
    EXPECT_EQ(f.client().showCount(*second), 1);
    EXPECT_EQ(f.client().showCount(*first), 0);
    EXPECT_EQ(f.client().shownView(), second);
}

TEST(ADManager, ATouchOnTheShownBannerLogsOpenedLeavingClosedOnceEach) {
    AdvertFixture f(FillMode::Fill);
    f.Frame();
    f.Reenable();
    f.Settle();
    ASSERT_EQ(f.client().shownView(), f.View(0));

    // 1280 x 720 at density 1: the banner covers y 670 to 720. The second finger lands
    // below it and taps nothing.
    int n = f.rt.frameIndex() + 1;
    auto script = ScriptedInput::FromText(std::to_string(n) + " touch 1 began 640 700\n" + std::to_string(n) +
                                          " touch 2 began 640 300\n" + std::to_string(n + 1) +
                                          " touch 1 ended 640 700\n" + std::to_string(n + 1) +
                                          " touch 2 ended 640 300\n");
    f.rt.SetInputSource(&script);
    f.Frame();
    f.Frame();
    f.Frame();
    f.Settle();
    f.rt.SetInputSource(nullptr);

    ASSERT_EQ(f.log.lines.size(), 3u);
    EXPECT_EQ(f.log.lines[0].text, kOpened);
    EXPECT_EQ(f.log.lines[1].text, kLeaving);
    EXPECT_EQ(f.log.lines[2].text, kClosed);
    EXPECT_EQ(f.log.ErrorCount(), 0u);
}

TEST(ADManager, DisablingBeforeAnyBannerExistsDoesNothing) {
    AdvertFixture f(FillMode::Fill);
    f.scene->Start();  // the enable handler finds no banner
    f.manager->SetEnabled(false);
    EXPECT_TRUE(f.client().views().empty());
    EXPECT_EQ(f.client().initializeCount(), 0);

    f.manager->SetEnabled(true);
    f.Frame();  // created now, after its enable
    ASSERT_EQ(f.client().views().size(), 1u);
    EXPECT_EQ(f.View(0)->handlerCount(), 0);
    EXPECT_TRUE(f.log.lines.empty());
}

// Run under ThreadSanitizer too: events fly while the component and its scene go away.
TEST(ADManager, NoEventReachesAComponentThatHasGone) {
    for (FillMode mode : {FillMode::Fill, FillMode::Fail}) {
        SCOPED_TRACE(ToString(mode));
        AdvertFixture f(mode);
        f.client().SetLoadDelay(0);
        for (int round = 0; round < 20; ++round) {
            adverts::ADManager& m = f.AddManager();
            f.Frame();
            m.SetEnabled(false);
            m.SetEnabled(true);  // handlers on a banner whose load may be under way
            if (round % 2) {
                f.rt.NewScene("OrbitView");  // joins the worker first
            } else {
                f.rt.scene()->Destroy(m.object());
                f.Frame();  // the component forgets its handlers as it goes
            }
        }
        f.client().WaitUntilIdle();
        f.rt.NewScene("PlayScene");
        EXPECT_TRUE(f.client().views().empty());
        EXPECT_EQ(f.client().shownView(), nullptr);

        // The next scene's component starts the client afresh.
        f.client().SetLoadDelay(3600);
        f.AddManager();
        f.Frame();
        f.Settle();
        f.Frame();
        EXPECT_EQ(f.client().initializeCount(), 1);
        EXPECT_EQ(f.client().views().size(), 1u);
        EXPECT_EQ(f.rt.topInset() > 0, mode == FillMode::Fill);
    }
}

// An event whose delivery has begun when its component goes: the component must not go
// until that delivery is over. A handler attached before the component's holds the delivery
// open while the component is destroyed, so the window is there on every run (under the
// sanitizers a call into the gone component is reported, not left to chance).
struct HoldDelivery {
    std::mutex mutex;
    std::condition_variable changed;
    bool delivering = false, destroying = false;
    void Hold() {
        std::unique_lock lock(mutex);
        delivering = true;
        changed.notify_all();
        changed.wait(lock, [&] { return destroying; });
        lock.unlock();
        // Long enough for a destruction that does not wait to have finished.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    void OnLoaded(ads::BannerView*, const ads::AdEventArgs&) { Hold(); }
    void OnFailed(ads::BannerView*, const ads::AdFailureArgs&) { Hold(); }
    void WaitForDelivery() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return delivering; });
    }
    void Destroying() {
        std::lock_guard lock(mutex);
        destroying = true;
        changed.notify_all();
    }
};

TEST(ADManager, AnEventBeingDeliveredEndsBeforeItsComponentGoes) {
    for (FillMode mode : {FillMode::Fill, FillMode::Fail}) {
        SCOPED_TRACE(ToString(mode));
        AdvertFixture f(mode);
        f.Frame();  // the banner is requested; its load waits
        auto view = f.View(0);
        ASSERT_NE(view, nullptr);
        HoldDelivery hold;
        view->loaded.Attach<&HoldDelivery::OnLoaded>(&hold);
        view->failedToLoad.Attach<&HoldDelivery::OnFailed>(&hold);
        f.Reenable();  // the component's handlers come after the holder's
        f.client().HurryPendingLoads();
        hold.WaitForDelivery();
        hold.Destroying();
        f.rt.scene()->Destroy(f.manager->object());
        f.Frame();  // gone at the frame's end: waits for the delivery under way
        EXPECT_TRUE(f.client().WaitUntilIdle());
        view->loaded.Detach<&HoldDelivery::OnLoaded>(&hold);
        view->failedToLoad.Detach<&HoldDelivery::OnFailed>(&hold);
        f.client().Stop();
    }
}

}  // namespace
}  // namespace tp::testing
