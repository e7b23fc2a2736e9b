// A runtime with one ADManager on its own object and the real banner client, whose loads
// wait until Settle so that a test decides when outcomes arrive.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "adverts/ad_manager.h"
#include "adverts/advert_components.h"
#include "platform/ads/banner_client.h"
#include "platform/log/log.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace tp::testing {

class AdvertFixture {
public:
    explicit AdvertFixture(ads::FillMode mode) {
        adverts::RegisterAdvertComponents(rt.registry());
        rt.log().AddSink(&log);
        client().SetMode(mode);
        client().SetLoadDelay(3600);
        scene = &rt.NewScene("PlayScene");
        manager = &AddManager();
    }
    ~AdvertFixture() { rt.log().RemoveSink(&log); }

    adverts::ADManager& AddManager() {
        return rt.scene()->CreateObject("AD Manager").AddComponent<adverts::ADManager>();
    }
    ads::BannerClient& client() { return rt.ads(); }
    void Frame() { rt.RunFrame(1.0f / 60); }
    // Every load waiting now ends and its events are delivered (loads that the handlers
    // start meanwhile keep waiting); then the log is flushed into `log`.
    void Settle() {
        client().HurryPendingLoads();
        EXPECT_TRUE(client().WaitUntilIdle());
        rt.log().Flush();
    }
    void Reenable() {
        manager->SetEnabled(false);
        manager->SetEnabled(true);
    }
    std::shared_ptr<ads::BannerView> View(size_t i) {
        auto views = client().views();
        return i < views.size() ? views[i] : nullptr;
    }

    Runtime rt;
    CaptureLogSink log;
    Scene* scene = nullptr;
    adverts::ADManager* manager = nullptr;
};

}  // namespace tp::testing
