/*
 * Works out the display measurements the play view is framed for, and reads the steady clock.
 */
#include "app/session.h"

#include <chrono>

#include "platform/ads/banner_client.h"

namespace tp::app {

Display Session::DisplayNow() {
    Display d;
    d.pixels = rt.screenSize();
    d.pixelsPerDp = rt.pixelsPerDp();
    // In pixels: a 50 dp banner at 2 pixels per dp reserves 100.
    d.reservedTop = rt.ads().mode() == ads::FillMode::Off ? 0 : ads::kBannerHeightDp * rt.pixelsPerDp();
    d.keyWidthMm = keyWidthMm;
    return d;
}

double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace tp::app
