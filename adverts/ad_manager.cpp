/*
 * Drives one banner advert through the client. Creation starts the client and requests a banner;
 * the client's events then come back to the handlers, which show the held banner, request another
 * after a failed load, or write a log line. The held view is what these paths share, and each
 * takes its own shared pointer to it, so a view replaced meanwhile stays alive while it is in use.
 */
#include "adverts/ad_manager.h"

#include "platform/log/log.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace tp::adverts {

ADManager::ADManager() : APP_ID(kApplicationId) {}

// Controls in a scene bind to this text, so it has to stay as it is even if the method is renamed.
void ADManager::Describe(Fields<ADManager>& f) { f.AddOperation("Display_Banner", &ADManager::Display_Banner); }

ADManager::~ADManager() {
    // Banners this component replaced keep its handlers; none may call it once it is gone.
    client().ForgetHandlersOf(this);
}

ads::BannerClient& ADManager::client() const { return scene().runtime().ads(); }

void ADManager::HandleEnable() { HandleBannerADEvents(true); }

void ADManager::HandleDisable() { HandleBannerADEvents(false); }

void ADManager::HandleCreate() {
    client().Initialize(APP_ID);  // not waited for
    RequestBanner();
}

void ADManager::RequestBanner() {
    // The banner replaced here stays with the client, with whatever handlers it has.
    auto view = client().MakeBannerView(kBannerUnitId, ads::BannerSize::FullWidth, ads::BannerPosition::Top);
    // Held before Load is called: the loaded handler shows whatever is held, and it may run on the
    // worker before Load returns here.
    bannerAD.Set(view);
    ads::AdRequest request = client().MakeDefaultRequest();
    client().Load(view, request);
}

void ADManager::Display_Banner() {
    // Before the first request nothing is held, and the call does nothing.
    if (auto view = bannerAD.Get()) client().Show(view);
}

void ADManager::HandleBannerADEvents(bool subscribe) {
    // Looked up afresh at each call: if a failed load replaced banner A with B since the enable, a
    // disable detaches from B, and A keeps its handlers until the destructor.
    auto view = bannerAD.Get();
    if (!view) return;
    if (subscribe) {
        // Each Attach here has its Detach below with the same method and object; a new event needs
        // both.
        view->loaded.Attach<&ADManager::HandleOnAdLoaded>(this);
        view->failedToLoad.Attach<&ADManager::HandleOnAdFailedToLoad>(this);
        view->opening.Attach<&ADManager::HandleOnAdOpened>(this);
        view->closed.Attach<&ADManager::HandleOnAdClosed>(this);
        view->leavingApplication.Attach<&ADManager::HandleOnAdLeavingApplication>(this);
    } else {
        view->loaded.Detach<&ADManager::HandleOnAdLoaded>(this);
        view->failedToLoad.Detach<&ADManager::HandleOnAdFailedToLoad>(this);
        view->opening.Detach<&ADManager::HandleOnAdOpened>(this);
        view->closed.Detach<&ADManager::HandleOnAdClosed>(this);
        view->leavingApplication.Detach<&ADManager::HandleOnAdLeavingApplication>(this);
    }
}

// The banner held now, not the sender: an older banner's load shows the newest one.
void ADManager::HandleOnAdLoaded(ads::BannerView*, const ads::AdEventArgs&) { Display_Banner(); }

void ADManager::HandleOnAdFailedToLoad(ads::BannerView*, const ads::AdFailureArgs&) { RequestBanner(); }

void ADManager::HandleOnAdOpened(ads::BannerView*, const ads::AdEventArgs&) {
    log().Info("HandleAdOpened event received");
}

void ADManager::HandleOnAdClosed(ads::BannerView*, const ads::AdEventArgs&) {
    log().Info("HandleAdClosed event received");
}

void ADManager::HandleOnAdLeavingApplication(ads::BannerView*, const ads::AdEventArgs&) {
    log().Info("HandleAdLeavingApplication event received");
}

}  // namespace tp::adverts
