// PlayScene's banner advert in a build without threads: the client's events come from the
// frame (banner_timer.cpp). Loads the scene file without its recordings, with house banners
// served at once, and checks that the banner shows within a few frames and, once the
// ADManager is enabled again (it attaches its handlers on enable, before it has a banner),
// that a tap on the banner reaches it: its three log lines, in order.
//   web_banner_check SCENES_DIR
// Exits 1 on any failure, naming it.
#include <cstdio>
#include <string>

#include "adverts/ad_manager.h"
#include "platform/ads/banner_client.h"
#include "platform/scene/registry.h"
#include "tests/web/play_scene.h"

namespace {

constexpr float kDt = 1.0f / 60;

int Fail(const std::string& what) {
    std::fprintf(stderr, "web_banner_check: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: web_banner_check SCENES_DIR\n");
        return 2;
    }
    tp::Runtime rt;
    rt.ads().SetMode(tp::ads::FillMode::Fill);
    rt.ads().SetLoadDelay(0);
    tp::CaptureLogSink log;
    tp::Scene* scene = tp::testing::OpenPlayScene(rt, log, argv[1], "web_banner_check");
    if (!scene) return 1;
    int frame = 0;
    for (; frame < 10 && !rt.ads().frame().shown; ++frame) rt.RunFrame(kDt);
    if (!rt.ads().frame().shown) return Fail("no banner shown after 10 frames");
    if (rt.topInset() <= 0) return Fail("the shown banner takes no room at the top");
    std::printf("banner shown in frame %d, %.0f pixels high\n", frame - 1, double(rt.topInset()));

    tp::SceneObject* holder = scene->Find("AD Manager");
    tp::adverts::ADManager* manager = holder ? holder->FindComponent<tp::adverts::ADManager>().TryGet() : nullptr;
    if (!manager) return Fail("PlayScene has no \"AD Manager\" with an ADManager");
    manager->SetEnabled(false);
    manager->SetEnabled(true);
    rt.ads().TapShownBanner();
    rt.RunFrame(kDt);  // delivers the tap's events; the frame's end flushes the log
    const char* expected[] = {"HandleAdOpened event received", "HandleAdLeavingApplication event received",
                              "HandleAdClosed event received"};
    size_t next = 0;
    for (const tp::LogLine& line : log.lines)
        if (next < 3 && line.text == expected[next]) ++next;
    if (next != 3) {
        for (const tp::LogLine& line : log.lines) std::fprintf(stderr, "  log: %s\n", line.text.c_str());
        return Fail(std::string("after a tap on the banner, no log line \"") + expected[next] + "\" in order");
    }
    for (const tp::LogLine& line : log.lines)
        if (line.error) return Fail("error logged: " + line.text);
    rt.ads().Stop();
    std::printf("a tap on it reached the ADManager\n");
    return 0;
}
