// The banner client's share of every frame: copying the shown banner's state under the
// client's lock and looking for touches on it, beside a bare locked copy of the same size.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "platform/ads/banner_client.h"

namespace {

std::vector<tp::Touch> Touches(int n) {
    std::vector<tp::Touch> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) t[size_t(i)] = {i, {100.0f + 50 * i, 300}, {}, tp::TouchPhase::Began};
    return t;
}

void BM_BannerFrame(benchmark::State& state) {
    tp::ads::BannerClient client;
    client.SetMode(tp::ads::FillMode::Fill);
    client.SetLoadDelay(0);
    auto view = client.MakeBannerView("unit", tp::ads::BannerSize::FullWidth, tp::ads::BannerPosition::Top);
    client.Load(view, {});
    client.WaitUntilIdle();
    auto touches = Touches(int(state.range(0)));
    for (auto _ : state) {
        client.BeginFrame({1280, 720});
        client.NoticeTouches(touches);
        benchmark::DoNotOptimize(client.topInset());
    }
}
BENCHMARK(BM_BannerFrame)->Arg(0)->Arg(10);

void BM_BareLockedCopy(benchmark::State& state) {
    std::mutex mutex;
    struct {
        bool shown = true;
        float x = 0, y = 670, w = 1280, h = 50;
    } shared, copy;
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            copy = shared;
        }
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_BareLockedCopy);

}  // namespace

BENCHMARK_MAIN();
