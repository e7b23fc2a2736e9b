/*
 * Plays the part of a banner ad service within the process: load requests and taps go into a queue
 * and come back as events raised on the view. DeliverFront takes a job out, decides fill or
 * failure by the current mode and makes a filled view the shown one. BeginFrame turns that view
 * into a rectangle and text, and NoticeTouches tests touches against it, so BeginFrame comes
 * first. mutex_ guards the settings, views and queue; delivery_ is held while handlers run.
 */
#include "platform/ads/banner_client.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/text.h"
#include "platform/io/regular_file.h"

namespace tp::ads {

const char* ToString(FillMode mode) {
    switch (mode) {
        case FillMode::Fill: return "fill";
        case FillMode::Fail: return "fail";
        case FillMode::Off: return "off";
    }
    return "?";
}

std::optional<FillMode> FillModeFromName(std::string_view name) {
    // Matching goes through ToString, so both directions agree; it is case-sensitive. A new mode
    // has to join this list.
    for (FillMode m : {FillMode::Fill, FillMode::Fail, FillMode::Off})
        if (name == ToString(m)) return m;
    return std::nullopt;
}

int BannerView::handlerCount() const {
    return loaded.handlerCount() + failedToLoad.handlerCount() + opening.handlerCount() + closed.handlerCount() +
           leavingApplication.handlerCount();
}

// An event added to BannerView has to be listed here and in handlerCount, or its handlers stay
// behind.
void BannerView::ForgetHandlers(const void* owner) {
    loaded.Forget(owner);
    failedToLoad.Forget(owner);
    opening.Forget(owner);
    closed.Forget(owner);
    leavingApplication.Forget(owner);
}

namespace {
// Scales three hex pairs by 255: "#336699" gives 51/255 = 0.2, then 0.4 and 0.6. On failure `out`
// is unchanged.
bool ParseColour(const std::string& s, Vec3& out) {
    if (s.size() != 7 || s[0] != '#') return false;
    float c[3];
    for (int i = 0; i < 3; ++i) {
        size_t used = 0;
        int v = 0;
        try {
            v = std::stoi(s.substr(1 + 2 * i, 2), &used, 16);
        } catch (...) {
            return false;
        }
        // stoi stops quietly at a non-hex character: "1g" gives 1 with `used` at 1, and is
        // rejected here.
        if (used != 2) return false;
        c[i] = float(v) / 255.0f;
    }
    out = {c[0], c[1], c[2]};
    return true;
}
}  // namespace

std::vector<HouseBanner> LoadHouseBanners(const std::string& path) {
    std::istringstream in;
    try {
        in.str(ReadRegularFile(path, kMaxSmallFileBytes));
    } catch (const FileReadError& e) {
        throw std::runtime_error("cannot read house banners '" + path + "': " + e.reason());
    }
    std::vector<HouseBanner> banners;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // A comment needs a space after its "#", since a banner line also starts with "#".
        if (line.empty() || line == "#" || line.starts_with("# ")) continue;
        auto where = [&] { return path + ":" + std::to_string(number) + ": "; };
        size_t a = line.find(' ');
        // Only the first two spaces split the line: in "#000000 #ffffff Hello there", a is 7, b is
        // 15 and the text starts at 16.
        size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        HouseBanner h;
        if (b == std::string::npos || !ParseColour(line.substr(0, a), h.background) ||
            !ParseColour(line.substr(a + 1, b - a - 1), h.textColor))
            throw std::runtime_error(where() + "expected \"#RRGGBB #RRGGBB text\", got '" + QuoteInput(line) + "'");
        h.text = line.substr(b + 1);
        if (h.text.empty()) throw std::runtime_error(where() + "the banner has no text");
        const size_t chars = size_t(std::count_if(h.text.begin(), h.text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
        if (chars > kMaxHouseBannerChars)
            throw std::runtime_error(where() + "the banner text is " + std::to_string(chars) +
                                     " characters long; a banner holds at most " +
                                     std::to_string(kMaxHouseBannerChars));
        banners.push_back(std::move(h));
    }
    if (banners.empty()) throw std::runtime_error("no house banner in '" + path + "'");
    return banners;
}

BannerClient::BannerClient()
    : delay_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kDefaultLoadDelay))),
      houseBanners_{HouseBanner{"touchpiano", {0.1f, 0.3f, 0.6f}, {1, 1, 1}}} {}

BannerClient::~BannerClient() { Stop(); }

void BannerClient::SetMode(FillMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

FillMode BannerClient::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void BannerClient::SetLoadDelay(double seconds) {
    std::lock_guard lock(mutex_);
    delay_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

void BannerClient::SetDensity(float pixelsPerDp) {
    std::lock_guard lock(mutex_);
    density_ = pixelsPerDp > 0 && std::isfinite(pixelsPerDp) ? pixelsPerDp : kDefaultDensity;
}

float BannerClient::density() const {
    std::lock_guard lock(mutex_);
    return density_;
}

void BannerClient::SetHouseBanners(std::vector<HouseBanner> banners) {
    // An empty list is ignored, because BannerFor takes a remainder by the list's size.
    if (banners.empty()) return;
    std::lock_guard lock(mutex_);
    houseBanners_ = std::move(banners);
}

void BannerClient::Initialize(const std::string& applicationId) {
    std::lock_guard lock(mutex_);
    ++initializeCount_;
    applicationId_ = applicationId;
}

std::shared_ptr<BannerView> BannerClient::MakeBannerView(const std::string& adUnitId, BannerSize size,
                                                         BannerPosition position) {
    std::lock_guard lock(mutex_);
    auto view = std::make_shared<BannerView>(nextViewId_++, adUnitId, size, position);
    views_.push_back({view});
    return view;
}

// The caller holds mutex_. The result points into views_, so it must not be kept once the lock is
// released.
BannerClient::ViewState* BannerClient::StateOf(const BannerView& view) {
    for (ViewState& s : views_)
        if (s.view.get() == &view) return &s;
    return nullptr;
}

const BannerClient::ViewState* BannerClient::StateOf(const BannerView& view) const {
    return const_cast<BannerClient*>(this)->StateOf(view);
}

void BannerClient::Load(const std::shared_ptr<BannerView>& view, const AdRequest&) {
    if (!view) return;
    std::lock_guard lock(mutex_);
    ViewState* s = StateOf(*view);
    if (!s) return;  // a view of a client that has since stopped
    ++s->loads;
    if (mode_ == FillMode::Off) return;  // never answered
    // The due time is fixed here, so a later SetLoadDelay does not move this load.
    Enqueue({Clock::now() + delay_, Job::Load, view});
}

// A call before the load is delivered is counted but shows nothing; DeliverFront shows the banner
// once it fills.
void BannerClient::Show(const std::shared_ptr<BannerView>& view) {
    if (!view) return;
    std::lock_guard lock(mutex_);
    ViewState* s = StateOf(*view);
    if (!s) return;
    ++s->shows;
    if (s->loaded) shown_ = view;
}

void BannerClient::TapShownBanner() {
    std::lock_guard lock(mutex_);
    if (!shown_) return;
    ++taps_;
    Enqueue({Clock::now(), Job::Tap, shown_});
}

int BannerClient::tapCount() const {
    std::lock_guard lock(mutex_);
    return taps_;
}

// Ids go round the list: with three banners, id 4 gives (4 - 1) % 3 = 0, the first one. The caller
// holds mutex_.
const HouseBanner& BannerClient::BannerFor(int viewId) const {
    return houseBanners_[size_t(viewId - 1) % houseBanners_.size()];
}

// Needs a non-empty queue and `lock` held, and returns with it held again. The local p keeps the
// view alive throughout its handlers.
void BannerClient::DeliverFront(std::unique_lock<std::mutex>& lock) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    // Read once, under the lock, so state and event agree. A load queued under Fill but delivered
    // after a switch to Fail raises failedToLoad.
    bool fill = mode_ == FillMode::Fill;
    if (p.job == Job::Load && fill) {
        // Like common banner clients, a loaded banner shows by itself.
        if (ViewState* s = StateOf(*p.view)) s->loaded = true;
        shown_ = p.view;
    }
    delivering_ = true;
    // Handlers may call Load, Show or the getters, which lock mutex_ and would deadlock if it were
    // still held. ForgetHandlersOf waits on delivery_ instead.
    lock.unlock();
    {
        std::lock_guard delivery(delivery_);
        BannerView* sender = p.view.get();
        if (p.job == Job::Tap) {
            // Nothing is opened outside the app: the tap only tells the story.
            sender->opening.Raise(sender, {});
            sender->leavingApplication.Raise(sender, {});
            sender->closed.Raise(sender, {});
        } else if (fill) {
            sender->loaded.Raise(sender, {});
        } else {
            sender->failedToLoad.Raise(sender, {"no fill: house banners are turned off (--ads fail)"});
        }
    }
    lock.lock();
    delivering_ = false;
}

void BannerClient::BeginFrame(Vec2 screen) {
    DeliverDueHere();
    {
        std::lock_guard lock(mutex_);
        frame_.shown = shown_ != nullptr;
        if (frame_.shown) {
            frame_.height = std::round(kBannerHeightDp * density_);
            frame_.width = screen.x;
            frame_.x = 0;
            frame_.y = screen.y - frame_.height;
            if (frame_.viewId != shown_->id()) {  // steady frames copy no text
                frame_.viewId = shown_->id();
                frame_.banner = BannerFor(frame_.viewId);
            }
        }
    }
}

void BannerClient::NoticeTouches(const std::vector<Touch>& touches) {
    if (!frame_.shown) return;
    // A finger dragged onto the banner is no tap, while two landing in one frame make two.
    for (const Touch& t : touches)
        if (t.phase == TouchPhase::Began && frame_.Contains(t.position)) TapShownBanner();
}

void BannerClient::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without holding mutex_, which a delivery in progress has to take again before it can
    // end.
    if (worker_.joinable()) worker_.join();
    std::vector<ViewState> forgotten;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        pending_.clear();
        // Swapped out so that handlers are dropped without mutex_ held. A later Load or Show of an
        // old view finds no state and returns.
        forgotten.swap(views_);
        shown_.reset();
        initializeCount_ = 0;
        applicationId_.clear();
    }
    for (ViewState& s : forgotten) s.view->ForgetHandlers(nullptr);
    frame_ = {};
    idle_.notify_all();
}

void BannerClient::ForgetHandlersOf(const void* owner) {
    // views() returns a copy, so mutex_ is free during the loop. The wait has to follow it: done
    // first, a new delivery could start in between and still reach the owner.
    for (auto& view : views()) view->ForgetHandlers(owner);
    // A call that copied its handler list before the line above ends before this returns.
    std::lock_guard wait(delivery_);
}

int BannerClient::initializeCount() const {
    std::lock_guard lock(mutex_);
    return initializeCount_;
}

std::string BannerClient::applicationId() const {
    std::lock_guard lock(mutex_);
    return applicationId_;
}

std::vector<std::shared_ptr<BannerView>> BannerClient::views() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<BannerView>> out;
    for (const ViewState& s : views_) out.push_back(s.view);
    return out;
}

int BannerClient::loadCount(const BannerView& view) const {
    std::lock_guard lock(mutex_);
    const ViewState* s = StateOf(view);
    return s ? s->loads : 0;
}

int BannerClient::showCount(const BannerView& view) const {
    std::lock_guard lock(mutex_);
    const ViewState* s = StateOf(view);
    return s ? s->shows : 0;
}

bool BannerClient::isLoaded(const BannerView& view) const {
    std::lock_guard lock(mutex_);
    const ViewState* s = StateOf(view);
    return s && s->loaded;
}

std::shared_ptr<BannerView> BannerClient::shownView() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void BannerClient::HurryPendingLoads() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // Jobs already due keep their earlier time, and the queue keeps its order.
    for (Pending& p : pending_) p.due = std::min(p.due, now);
    wake_.notify_all();
}

}  // namespace tp::ads
