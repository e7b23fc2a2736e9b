// ADManager: asks the banner-advert client for a full-width banner at the top of the screen
// and answers the events of the banner it held when it was last enabled.
//
// The handlers reach a banner only at an enable that finds it held. The first enable comes
// before the creation-time handler makes the first banner, so a component that is enabled
// once attaches nothing: its banner is requested and left to the client (which shows a
// loaded banner by itself).
//
// Threads: the five event handlers run on the client's worker thread. They touch only the
// held banner (under its own lock), the client (safe from any thread) and the log (which
// takes lines from other threads). The scene and the renderer are never touched from there.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/ads/banner_client.h"
#include "platform/scene/component.h"

namespace tp::adverts {

// Build settings, passed on unchanged (CMake cache variables TP_ADVERT_APP_ID and
// TP_ADVERT_BANNER_UNIT_ID).
inline constexpr const char* kApplicationId = TP_ADVERT_APP_ID;
inline constexpr const char* kBannerUnitId = TP_ADVERT_BANNER_UNIT_ID;

// The banner view that ADManager holds, handed over safely between the main thread
// (creation) and the client's worker (the failure handler replaces it, the loaded handler
// reads it).
class HeldBanner {
public:
    std::shared_ptr<ads::BannerView> Get() const {
        std::lock_guard lock(mutex_);
        return view_;
    }
    void Set(std::shared_ptr<ads::BannerView> view) {
        std::lock_guard lock(mutex_);
        view_ = std::move(view);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ads::BannerView> view_;
};

class ADManager final : public Component {
public:
    static constexpr const char* kTypeName = "ADManager";

    ADManager();
    ~ADManager() override;

    static void Describe(Fields<ADManager>& f);

    void HandleEnable();
    void HandleDisable();
    void HandleCreate();

    // Shows the held banner; nothing calls it but a control the scene binds to it (the
    // bindable operation "Display_Banner").
    void Display_Banner();

    void HandleOnAdLoaded(ads::BannerView* sender, const ads::AdEventArgs& args);
    void HandleOnAdFailedToLoad(ads::BannerView* sender, const ads::AdFailureArgs& args);
    void HandleOnAdOpened(ads::BannerView* sender, const ads::AdEventArgs& args);
    void HandleOnAdClosed(ads::BannerView* sender, const ads::AdEventArgs& args);
    void HandleOnAdLeavingApplication(ads::BannerView* sender, const ads::AdEventArgs& args);

private:
    void RequestBanner();
    void HandleBannerADEvents(bool subscribe);
    ads::BannerClient& client() const;

    std::string APP_ID;
    HeldBanner bannerAD;  // the one most recently made by RequestBanner
};

}  // namespace tp::adverts
