// The banner-advert client: banner views that load house banners from local assets and
// raise their events from a worker thread of the client's own. Nothing reaches the network.
//
// Threads. Calls an app component makes (Initialize, MakeBannerView, MakeDefaultRequest,
// Load, Show, attaching and detaching handlers) are safe from any thread, also from inside
// an event handler. Event handlers run on the client's worker thread, one at a time (in a
// build without threads, the web one, on the main thread as a frame begins). The frame
// loop's calls (BeginFrame, frame, Stop, ForgetHandlersOf) belong to the main thread.
// What crosses from the worker to the main thread is only the client's state under its lock:
// which banner is shown. The main thread copies it once a frame (BeginFrame) and draws and
// lays out from that copy, so handlers never touch the scene or the renderer.
//
// Lifetime. Stop joins the worker, drops pending events and forgets every view and its
// handlers; the frame loop calls it before a scene goes away and at exit, so no event
// reaches a component that has gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/math.h"
#include "common/touch.h"

namespace tp::ads {

// What the client does with a load: serve a house banner, fail every load, or never answer.
enum class FillMode { Fill, Fail, Off };
const char* ToString(FillMode mode);
// "fill", "fail" or "off"; nullopt for anything else.
std::optional<FillMode> FillModeFromName(std::string_view name);

// The full-width size: no width or height is given; the banner spans the screen and is
// kBannerHeightDp density-independent pixels high.
enum class BannerSize { FullWidth };
enum class BannerPosition { Top };
inline constexpr float kBannerHeightDp = 50;

// A request with nothing added to it (no keywords, test devices, extras or targeting).
struct AdRequest {};

struct AdEventArgs {};
struct AdFailureArgs {
    std::string message;
};

class BannerView;

// One event of a banner view. Handlers are member functions of an owner:
//   view.loaded.Attach<&MyComponent::OnLoaded>(this);
// Attaching twice calls twice; Detach removes one attachment and does nothing when there
// is none.
template <class Args>
class BannerEvent {
public:
    using Call = void (*)(void* owner, BannerView* sender, const Args& args);

    template <auto Method, class T>
    void Attach(T* owner) {
        std::lock_guard lock(mutex_);
        handlers_.push_back({owner, &Thunk<Method, T>});
    }
    template <auto Method, class T>
    void Detach(T* owner) {
        std::lock_guard lock(mutex_);
        for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it)
            if (it->owner == owner && it->call == &Thunk<Method, T>) {
                handlers_.erase(std::next(it).base());
                return;
            }
    }
    int handlerCount() const {
        std::lock_guard lock(mutex_);
        return int(handlers_.size());
    }

private:
    friend class BannerClient;
    friend class BannerView;
    struct Handler {
        void* owner;
        Call call;
    };
    template <auto Method, class T>
    static void Thunk(void* owner, BannerView* sender, const Args& args) {
        (static_cast<T*>(owner)->*Method)(sender, args);
    }
    // Calls a copy of the list, so a handler may attach or detach without deadlock.
    void Raise(BannerView* sender, const Args& args) {
        std::vector<Handler> copy;
        {
            std::lock_guard lock(mutex_);
            copy = handlers_;
        }
        for (const Handler& h : copy) h.call(h.owner, sender, args);
    }
    void Forget(const void* owner) {
        std::lock_guard lock(mutex_);
        std::erase_if(handlers_, [&](const Handler& h) { return owner == nullptr || h.owner == owner; });
    }
    mutable std::mutex mutex_;
    std::vector<Handler> handlers_;
};

// One banner slot, made by the client and shared with whoever holds it.
class BannerView {
public:
    BannerView(int id, std::string adUnitId, BannerSize size, BannerPosition position)
        : id_(id), adUnitId_(std::move(adUnitId)), size_(size), position_(position) {}
    BannerView(const BannerView&) = delete;
    BannerView& operator=(const BannerView&) = delete;

    int id() const { return id_; }  // 1 for the client's first view, then 2, 3...
    const std::string& adUnitId() const { return adUnitId_; }
    BannerSize size() const { return size_; }
    BannerPosition position() const { return position_; }

    BannerEvent<AdEventArgs> loaded;
    BannerEvent<AdFailureArgs> failedToLoad;
    BannerEvent<AdEventArgs> opening;
    BannerEvent<AdEventArgs> closed;
    BannerEvent<AdEventArgs> leavingApplication;

    // Handlers on all five events.
    int handlerCount() const;

private:
    friend class BannerClient;
    void ForgetHandlers(const void* owner);  // nullptr: every handler
    const int id_;
    const std::string adUnitId_;
    const BannerSize size_;
    const BannerPosition position_;
};

// A house banner: one line of text on a coloured strip.
struct HouseBanner {
    std::string text;
    Vec3 background{0.1f, 0.3f, 0.6f};  // sRGB, 0..1
    Vec3 textColor{1, 1, 1};
};

// Characters (UTF-8 code points) of a house banner's text at most. The strip shows a few
// dozen at a readable size; the cap keeps what a frame lays out small.
inline constexpr size_t kMaxHouseBannerChars = 120;

// House banners from a text file, one a line: "#RRGGBB #RRGGBB text" (strip colour, text
// colour, text); "#" followed by a space starts a comment line. Throws std::runtime_error
// naming the file and line for anything else, for a text longer than kMaxHouseBannerChars,
// and for a file with no banner.
std::vector<HouseBanner> LoadHouseBanners(const std::string& path);

class BannerClient {
public:
    // Seconds from a load to its outcome.
    static constexpr double kDefaultLoadDelay = 0.25;
    // Display density headless: 1 pixel per density-independent pixel (160 dpi).
    static constexpr float kDefaultDensity = 1;

    BannerClient();
    ~BannerClient();
    BannerClient(const BannerClient&) = delete;
    BannerClient& operator=(const BannerClient&) = delete;

    // --- Settings, main thread, before a scene runs ---
    void SetMode(FillMode mode);
    FillMode mode() const;
    void SetLoadDelay(double seconds);
    // Pixels per density-independent pixel.
    void SetDensity(float pixelsPerDp);
    float density() const;
    void SetHouseBanners(std::vector<HouseBanner> banners);

    // --- What an app component calls; any thread ---
    void Initialize(const std::string& applicationId);
    std::shared_ptr<BannerView> MakeBannerView(const std::string& adUnitId, BannerSize size,
                                               BannerPosition position);
    AdRequest MakeDefaultRequest() const { return {}; }
    // Returns at once; the outcome arrives later on the worker thread as the view's loaded
    // or failed-to-load event. A loaded banner shows by itself.
    void Load(const std::shared_ptr<BannerView>& view, const AdRequest& request);
    // The view becomes the shown banner once it has loaded (at once if it has).
    void Show(const std::shared_ptr<BannerView>& view);

    // --- The frame loop; main thread ---
    // What the frame draws and lays out, copied once a frame from the client's state.
    struct Frame {
        bool shown = false;
        float x = 0, y = 0, width = 0, height = 0;  // pixels, origin bottom-left
        HouseBanner banner;
        int viewId = 0;
        bool Contains(Vec2 p) const { return shown && p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    };
    // Copies the shown state for a screen of `screen` pixels; the frame lays out from it.
    void BeginFrame(Vec2 screen);
    // A touch that begins on the banner shown this frame taps it: opening, leaving the
    // application, closed. The touch is not taken away from the scene.
    void NoticeTouches(const std::vector<Touch>& touches);
    const Frame& frame() const { return frame_; }
    // Pixels the shown banner takes from the top of the screen this frame (0: none).
    float topInset() const { return frame_.shown ? frame_.height : 0; }

    // Joins the worker, drops what is pending and forgets every view with its handlers.
    // The client works again after the next call that needs it.
    void Stop();
    // Removes `owner`'s handlers from every view and waits for a handler call in flight, so
    // `owner` may go away.
    void ForgetHandlersOf(const void* owner);

    // --- Inspection, for tests and tools ---
    int initializeCount() const;
    std::string applicationId() const;
    std::vector<std::shared_ptr<BannerView>> views() const;  // in the order made
    int loadCount(const BannerView& view) const;
    int showCount(const BannerView& view) const;  // calls of Show
    bool isLoaded(const BannerView& view) const;
    std::shared_ptr<BannerView> shownView() const;
    // Raises a tap on the shown banner, as a touch on it does.
    void TapShownBanner();
    // Taps raised on a shown banner so far (by a touch or TapShownBanner).
    int tapCount() const;
    // Ends the delay of every pending load now.
    void HurryPendingLoads();
    // Waits until nothing due is pending or being delivered (loads still in their delay do
    // not count); false after `timeoutSeconds`.
    bool WaitUntilIdle(double timeoutSeconds = 10);

private:
    using Clock = std::chrono::steady_clock;
    enum class Job { Load, Tap };
    struct Pending {
        Clock::time_point due;
        Job job;
        std::shared_ptr<BannerView> view;
    };
    struct ViewState {
        std::shared_ptr<BannerView> view;
        int loads = 0;
        int shows = 0;
        bool loaded = false;
    };
    ViewState* StateOf(const BannerView& view);  // under mutex_
    const ViewState* StateOf(const BannerView& view) const;
    // The back end (banner_worker.cpp: a worker thread; banner_timer.cpp, for builds without
    // threads: due events delivered on the main thread as each frame begins).
    void Enqueue(Pending p);                      // under mutex_
    void WorkerLoop();
    void DeliverDueHere();                        // from BeginFrame; the worker's does nothing
    // Takes the first pending event and raises it with `lock` (on mutex_) released meanwhile.
    void DeliverFront(std::unique_lock<std::mutex>& lock);
    const HouseBanner& BannerFor(int viewId) const;  // under mutex_

    mutable std::mutex mutex_;  // everything below but frame_
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::thread worker_;
    bool stopping_ = false;
    bool delivering_ = false;
    std::deque<Pending> pending_;  // by due time
    std::vector<ViewState> views_;
    int nextViewId_ = 1;
    std::shared_ptr<BannerView> shown_;
    int initializeCount_ = 0;
    int taps_ = 0;
    std::string applicationId_;
    FillMode mode_ = FillMode::Off;
    Clock::duration delay_;
    float density_ = kDefaultDensity;
    std::vector<HouseBanner> houseBanners_;

    // Held by the worker while it calls handlers; ForgetHandlersOf waits on it.
    std::mutex delivery_;

    Frame frame_;  // main thread only
};

}  // namespace tp::ads
