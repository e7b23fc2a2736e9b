// Input from a script, one event per line ('#' starts a comment):
//
//   <frame> touch <id> <began|moved|stationary|ended|cancelled> <x> <y>
//   <frame> tap <object name>      began this frame, ended the next, at the on-screen point
//                                  of the centre of the object's collider bounds; each tap
//                                  is a finger of its own
//   <frame> key <down|up> <key>    Space, LeftShift, RightShift, letters, arrows
//   <frame> axis "<axis name>" <value>   holds until changed
//   <frame> ads <fill|fail|off>    how the banner client answers loads from this frame on
//   <frame> midi <byte> ...        raw MIDI bytes in hex (90 3C 64: note on, middle C,
//                                  velocity 100), read in line order by one parser, so
//                                  running status and a message split over lines carry on
//
// Frames count from 0. A touch that has begun and not ended is in the list in every frame;
// a frame that says nothing of it leaves it stationary. Touches are listed in the order in
// which they began. A touch that begins and ends in one frame is reported as beginning in
// that frame and ending in the next. Positions (pixels) and axis values lie within -1e6 to 1e6.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/input/input.h"
#include "platform/midi/midi_event.h"

namespace tp {

class ScriptError : public std::runtime_error {
public:
    explicit ScriptError(const std::string& what) : std::runtime_error(what) {}
};

class ScriptedInput final : public InputSource {
public:
    // Screen point of an object's collider-bounds centre, or nothing when the object does
    // not exist or cannot be seen.
    using TapLocator = std::function<std::optional<Vec2>(const std::string& objectName)>;
    // Receives run-time problems (a tap on a missing object), with file and line.
    using Reporter = std::function<void(const std::string&)>;
    // Receives an "ads" line's mode (fill, fail or off) in the frame it names.
    using AdvertModeSetter = std::function<void(const std::string& mode)>;

    // Throws ScriptError "<source>:<line>: <what>" for a malformed line.
    static ScriptedInput FromText(const std::string& text, const std::string& sourceName = "<script>");
    static ScriptedInput FromFile(const std::string& path);

    void SetTapLocator(TapLocator locator) { locator_ = std::move(locator); }
    void SetReporter(Reporter reporter) { reporter_ = std::move(reporter); }
    void SetAdvertModeSetter(AdvertModeSetter setter) { advertModeSetter_ = std::move(setter); }

    void Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) override;

    // The last frame any event names (a run can stop after it).
    int lastFrame() const { return lastFrame_; }

    enum class Kind { Touch, Tap, Key, Axis, Ads, Midi };
    struct Event {
        int frame = 0;
        Kind kind = Kind::Touch;
        int id = 0;                  // touch id
        TouchPhase phase = TouchPhase::Began;
        Vec2 position;
        std::string name;            // tap object, axis name or advert mode
        Key key = Key::Unknown;
        bool down = false;
        float value = 0;
        std::vector<MidiEvent> midi;  // the events this line's bytes complete
        int line = 0;
    };
    const std::vector<Event>& events() const { return events_; }

private:
    struct Active {
        int id;       // script id, or a negative id for a tap's own finger
        Touch touch;
        std::optional<TouchPhase> pendingEnd;  // an end that came in the frame the touch began
    };
    std::string source_;
    std::vector<Event> events_;  // sorted by frame, stable
    size_t next_ = 0;
    int lastFrame_ = -1;
    int nextFinger_ = 0;
    int nextTapId_ = -1;
    std::vector<Active> active_;
    AxisValues axes_;  // every axis the script has set so far, shared with the frames
    std::vector<Key> held_;
    TapLocator locator_;
    Reporter reporter_;
    AdvertModeSetter advertModeSetter_;
};

}  // namespace tp
