// The banner client's events without a thread, for builds that have none (the web one): each
// frame's BeginFrame raises the events that have come due, on the main thread, before the
// frame copies the shown banner, so a load's outcome shows in the frame that delivers it.
// Handlers run one at a time as with the worker, and may call the client again.
#include "platform/ads/banner_client.h"

#include <algorithm>

namespace tp::ads {

void BannerClient::Enqueue(Pending p) {
    if (stopping_) return;
    auto at = std::upper_bound(pending_.begin(), pending_.end(), p.due,
                               [](Clock::time_point t, const Pending& q) { return t < q.due; });
    pending_.insert(at, std::move(p));
}

void BannerClient::WorkerLoop() {}

void BannerClient::DeliverDueHere() {
    std::unique_lock lock(mutex_);
    // A handler called from here may itself queue an event; one that is already due waits
    // for the next frame, so a frame always ends.
    const Clock::time_point now = Clock::now();
    for (size_t count = pending_.size(); count > 0 && !pending_.empty() && pending_.front().due <= now; --count)
        DeliverFront(lock);
}

// Nothing runs between frames here: what is due is delivered now, on the calling thread.
bool BannerClient::WaitUntilIdle(double) {
    DeliverDueHere();
    std::lock_guard lock(mutex_);
    return pending_.empty() || pending_.front().due > Clock::now();
}

}  // namespace tp::ads
