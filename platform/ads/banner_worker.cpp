// The banner client's events raised from a worker thread of its own, started by the first
// event queued; Stop joins it.
#include "platform/ads/banner_client.h"

#include <algorithm>

namespace tp::ads {

void BannerClient::Enqueue(Pending p) {
    if (stopping_) return;  // Stop owns worker_ until it has joined
    auto at = std::upper_bound(pending_.begin(), pending_.end(), p.due,
                               [](Clock::time_point t, const Pending& q) { return t < q.due; });
    pending_.insert(at, std::move(p));
    if (!worker_.joinable()) worker_ = std::thread([this] { WorkerLoop(); });
    wake_.notify_all();
}

void BannerClient::WorkerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (pending_.empty()) {
            idle_.notify_all();
            wake_.wait(lock);
            continue;
        }
        if (Clock::now() < pending_.front().due) {
            idle_.notify_all();
            wake_.wait_until(lock, pending_.front().due);
            continue;
        }
        DeliverFront(lock);
    }
}

void BannerClient::DeliverDueHere() {}

bool BannerClient::WaitUntilIdle(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    return idle_.wait_until(lock, until, [&] {
        return !delivering_ && (pending_.empty() || pending_.front().due > Clock::now());
    });
}

}  // namespace tp::ads
