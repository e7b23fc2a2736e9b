/*
 * Plays input from a text script, so that a run can be repeated frame by frame. FromText checks
 * every line and turns it into an event, throwing ScriptError with the source name and line number
 * at the first bad one; Poll then walks the events once, in order. Fingers, held keys and axis
 * values persist between polls in the object itself, and each Poll applies the frame's events to
 * them before copying them into the snapshot. Frame indexes passed to Poll must rise, since events
 * already passed are not played again.
 */
#include "platform/input/scripted_input.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "common/text.h"
#include "platform/ads/banner_client.h"
#include "platform/io/regular_file.h"
#include "platform/midi/midi_parser.h"

namespace tp {

namespace {

constexpr float kMaxCoordinate = 1e6f;  // pixels (or axis units), either way

std::optional<TouchPhase> ParsePhase(const std::string& s) {
    if (s == "began") return TouchPhase::Began;
    if (s == "moved") return TouchPhase::Moved;
    if (s == "stationary") return TouchPhase::Stationary;
    if (s == "ended") return TouchPhase::Ended;
    if (s == "cancelled") return TouchPhase::Cancelled;
    return std::nullopt;
}

// Digits only: stol alone would also take blanks before the number (a quoted " 5") and a sign.
bool ParseInt(const std::string& s, int& out) {
    // At most nine digits keeps stol from overflowing, even where long has 32 bits; the limit
    // below then rejects values such as 999999999.
    if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long v = std::stol(s);
    if (v > 100000000) return false;
    out = int(v);
    return true;
}

bool ParseFloat(const std::string& s, float& out) {
    // stof would skip leading blanks, which a quoted word can contain.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
    size_t pos = 0;
    try {
        out = std::stof(s, &pos);
    } catch (...) {
        return false;
    }
    // Rejects trailing text such as "1.5px", where stof stops after three characters, and also
    // "inf" and "nan", which stof accepts.
    return pos == s.size() && std::isfinite(out);
}

// Splits on blanks, keeping a double-quoted run as one word.
bool Split(const std::string& line, std::vector<std::string>& words) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        // A quote opens a word only at the word's start; in the middle of an unquoted word it is
        // an ordinary character. Two quotes in a row give an empty word, which is why the axis
        // event checks for an empty name.
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) return false;
            words.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            words.push_back(line.substr(start, i - start));
        }
    }
    return true;
}

// One or two hex digits, either case.
bool ParseHexByte(const std::string& s, uint8_t& out) {
    // The digit check comes first because stoul would also take a sign or a "0x" prefix, and would
    // throw on text with no digits.
    if (s.empty() || s.size() > 2 || !std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    out = uint8_t(std::stoul(s, nullptr, 16));
    return true;
}

}  // namespace

ScriptedInput ScriptedInput::FromText(const std::string& text, const std::string& sourceName) {
    ScriptedInput s;
    s.source_ = sourceName;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    // Which script touch ids are down, to reject moves of fingers that are not.
    std::map<int, bool> down;
    int lastEventFrame = 0;
    MidiParser midi;  // the script's own, across its lines
    // Always throws, so the code after a failed check can rely on it, as the use of *phase does.
    auto fail = [&](const std::string& what) {
        throw ScriptError(sourceName + ":" + std::to_string(lineNo) + ": " + what);
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = raw;
        // A '#' outside quotes starts a comment.
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (line[i] == '#' && !quoted) {
                line.resize(i);
                break;
            }
        }
        std::vector<std::string> w;
        if (!Split(line, w)) fail("unterminated quote");
        // Blank and comment-only lines are skipped after being counted, so reported line numbers
        // match the text.
        if (w.empty()) continue;
        Event e;
        e.line = lineNo;
        if (!ParseInt(w[0], e.frame)) fail("expected a frame number, got '" + QuoteInput(w[0]) + "'");
        // Poll finds its events by moving one index forward, which works only if frames never go
        // down. Several events may share a frame, and they apply in script order.
        if (e.frame < lastEventFrame) fail("frame " + QuoteInput(w[0]) + " comes after frame " + std::to_string(lastEventFrame));
        lastEventFrame = e.frame;
        if (w.size() < 2) fail("missing event after the frame number");
        const std::string& verb = w[1];
        if (verb == "touch") {
            if (w.size() != 6) fail("expected: <frame> touch <id> <phase> <x> <y>");
            e.kind = Kind::Touch;
            if (!ParseInt(w[2], e.id)) fail("bad touch id '" + QuoteInput(w[2]) + "' (digits only)");
            auto phase = ParsePhase(w[3]);
            if (!phase) fail("unknown touch phase '" + QuoteInput(w[3]) + "' (began, moved, stationary, ended, cancelled)");
            e.phase = *phase;
            if (!ParseFloat(w[4], e.position.x) || !ParseFloat(w[5], e.position.y))
                fail("bad touch position '" + QuoteInput(w[4]) + " " + QuoteInput(w[5]) + "'");
            // Far past any screen; larger values overflow camera maths into NaN.
            if (std::fabs(e.position.x) > kMaxCoordinate || std::fabs(e.position.y) > kMaxCoordinate)
                fail("touch position '" + QuoteInput(w[4]) + " " + QuoteInput(w[5]) + "' is outside -1e6 to 1e6 pixels");
            // An id not seen before is inserted as false, so a touch has to begin before it can do
            // anything else. After its end the same id may begin again, even in the same frame.
            bool isDown = down[e.id];
            if (e.phase == TouchPhase::Began && isDown) fail("touch " + QuoteInput(w[2]) + " began while it is already down");
            if (e.phase != TouchPhase::Began && !isDown) fail("touch " + QuoteInput(w[2]) + " is not down");
            down[e.id] = e.phase == TouchPhase::Began || e.phase == TouchPhase::Moved ||
                         e.phase == TouchPhase::Stationary;
        } else if (verb == "tap") {
            if (w.size() < 3) fail("expected: <frame> tap <object name>");
            e.kind = Kind::Tap;
            // The rest of the line is the name, so names with blanks need no quotes.
            e.name = w[2];
            // Words are joined with one blank each, so a name with several blanks in a row has to
            // be quoted.
            for (size_t i = 3; i < w.size(); ++i) e.name += " " + w[i];
        } else if (verb == "key") {
            if (w.size() != 4) fail("expected: <frame> key <down|up> <key>");
            e.kind = Kind::Key;
            if (w[2] != "down" && w[2] != "up") fail("expected down or up, got '" + QuoteInput(w[2]) + "'");
            e.down = w[2] == "down";
            e.key = KeyFromName(w[3]);
            if (e.key == Key::Unknown) fail("unknown key '" + QuoteInput(w[3]) + "'");
        } else if (verb == "axis") {
            if (w.size() != 4) fail("expected: <frame> axis \"<axis name>\" <value>");
            e.kind = Kind::Axis;
            e.name = w[2];
            if (e.name.empty()) fail("empty axis name");
            if (!ParseFloat(w[3], e.value)) fail("bad axis value '" + QuoteInput(w[3]) + "'");
            if (std::fabs(e.value) > kMaxCoordinate) fail("axis value '" + QuoteInput(w[3]) + "' is outside -1e6 to 1e6");
        } else if (verb == "ads") {
            // The name is checked while parsing but kept as text, since Poll hands it on in that
            // form.
            if (w.size() != 3 || !ads::FillModeFromName(w[2])) fail("expected: <frame> ads <fill|fail|off>");
            e.kind = Kind::Ads;
            e.name = w[2];
        } else if (verb == "midi") {
            if (w.size() < 3) fail("expected: <frame> midi <hex byte> ...");
            e.kind = Kind::Midi;
            std::vector<uint8_t> bytes;
            for (size_t i = 2; i < w.size(); ++i) {
                uint8_t b = 0;
                if (!ParseHexByte(w[i], b)) fail("bad MIDI byte '" + QuoteInput(w[i]) + "' (hex, 00 to FF)");
                bytes.push_back(b);
            }
            // Bytes are parsed once, here, and Poll only copies the resulting events. Feeding
            // every line to the same parser lets whatever state it holds carry over to the next
            // midi line.
            midi.Feed(bytes, e.midi);
        } else {
            fail("unknown event '" + QuoteInput(verb) + "' (touch, tap, key, axis, ads, midi)");
        }
        // A tap needs one more frame for its finger to lift: a tap in frame 10 makes the last
        // frame at least 11.
        s.lastFrame_ = std::max(s.lastFrame_, e.frame + (e.kind == Kind::Tap ? 1 : 0));
        s.events_.push_back(std::move(e));
    }
    return s;
}

ScriptedInput ScriptedInput::FromFile(const std::string& path) {
    std::string text;
    try {
        text = ReadRegularFile(path, kMaxScriptFileBytes);
    } catch (const FileReadError& e) {
        // Rethrown as ScriptError, so an unreadable file reaches the caller as the same type as a
        // bad line.
        throw ScriptError(path + ": cannot read the input script: " + e.reason());
    }
    return FromText(text, path);
}

// Works in a fixed order: drop the fingers whose end was shown, give the others their default
// phase, apply this frame's events over that, then build the snapshot. Applying events any earlier
// would let the defaults overwrite their phases and movement.
void ScriptedInput::Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) {
    // Fingers that lifted last frame are gone; the rest hold still unless told otherwise.
    active_.erase(std::remove_if(active_.begin(), active_.end(),
                                 [](const Active& a) {
                                     return a.touch.phase == TouchPhase::Ended ||
                                            a.touch.phase == TouchPhase::Cancelled;
                                 }),
                  active_.end());
    for (Active& a : active_) {
        // Movement belongs to one frame only, so a finger with no event in this frame reports
        // none.
        a.touch.deltaPosition = {};
        // A tap's finger lifts in the frame after it landed, as does one whose end came in
        // the frame it began.
        a.touch.phase = a.id < 0 ? TouchPhase::Ended : a.pendingEnd.value_or(TouchPhase::Stationary);
        // Used up by the line above, so the end is reported once and the finger is removed in the
        // next Poll.
        a.pendingEnd.reset();
    }

    while (next_ < events_.size() && events_[next_].frame < frameIndex) ++next_;  // frames skipped
    for (; next_ < events_.size() && events_[next_].frame == frameIndex; ++next_) {
        const Event& e = events_[next_];
        switch (e.kind) {
            case Kind::Touch: {
                // The newest finger of that id: an older one may be lifting in this frame.
                auto it = std::find_if(active_.rbegin(), active_.rend(), [&](const Active& a) { return a.id == e.id; });
                // A new finger is added without looking for an old one, as parsing has already
                // refused a second began while the id is down. Other phases need the finger to
                // exist: if its began fell in a skipped frame, they do nothing.
                if (e.phase == TouchPhase::Began) {
                    Active a{e.id, {}, {}};
                    a.touch.fingerId = nextFinger_++;
                    a.touch.position = e.position;
                    a.touch.phase = TouchPhase::Began;
                    active_.push_back(a);
                } else if (it != active_.rend()) {
                    // Several moves in one frame add up, while the last event sets the position
                    // and the phase: moved and then ended in one frame shows as ended, with the
                    // full movement.
                    it->touch.deltaPosition = it->touch.deltaPosition + (e.position - it->touch.position);
                    it->touch.position = e.position;
                    // For began and ended both in frame 5, frame 5 shows began and pendingEnd
                    // keeps the end. Frame 6 takes it as the phase, and frame 7 removes the
                    // finger.
                    if (it->touch.phase != TouchPhase::Began) it->touch.phase = e.phase;
                    else if (e.phase == TouchPhase::Ended || e.phase == TouchPhase::Cancelled) it->pendingEnd = e.phase;
                    // A finger that began this frame is reported as beginning (at its latest
                    // position, as the SDL input does); its end follows in the next frame.
                    if (it->touch.phase == TouchPhase::Began) it->touch.deltaPosition = {};
                }
                break;
            }
            case Kind::Tap: {
                // The object is looked up when the tap plays, not when the script is parsed, so
                // the tap lands where the object is in that frame. With no locator set, the tap is
                // reported as not found.
                std::optional<Vec2> at = locator_ ? locator_(e.name) : std::nullopt;
                if (!at) {
                    if (reporter_)
                        reporter_(source_ + ":" + std::to_string(e.line) + ": tap: no visible object named '" +
                                  QuoteInput(e.name) + "'");
                    break;
                }
                // Tap ids count downwards and the test above knows a tap by its negative id.
                // Script ids are digits only, so they cannot be negative and no touch line can
                // move a tap's finger.
                Active a{nextTapId_--, {}, {}};
                a.touch.fingerId = nextFinger_++;
                a.touch.position = *at;
                a.touch.phase = TouchPhase::Began;
                active_.push_back(a);
                break;
            }
            case Kind::Key: {
                auto it = std::find(held_.begin(), held_.end(), e.key);
                // A key is listed at most once, so a single up releases it however many downs came
                // before.
                if (e.down && it == held_.end()) held_.push_back(e.key);
                if (!e.down && it != held_.end()) held_.erase(it);
                break;
            }
            case Kind::Axis:
                // Kept in axes_ until the script sets the name again, so one line holds an axis
                // for the rest of the run.
                axes_.Set(e.name, e.value);
                break;
            case Kind::Ads:
                if (advertModeSetter_) advertModeSetter_(e.name);
                break;
            case Kind::Midi:
                frame.midi.insert(frame.midi.end(), e.midi.begin(), e.midi.end());
                break;
        }
    }

    // Rebuilt from active_ after all events, so fingers appear in the order they began.
    frame.touches.clear();
    for (const Active& a : active_) frame.touches.push_back(a.touch);
    // With no finger or several, the pointer stays where the last frame had it.
    frame.pointer = frame.touches.size() == 1 ? Vec3{frame.touches[0].position.x, frame.touches[0].position.y, 0}
                                              : previous.pointer;
    frame.keysHeld.reset();
    for (Key k : held_) frame.keysHeld.set(size_t(k));
    // The copy shares the table with axes_. A later Set on axes_ adds a newer version while this
    // frame still exists, so the frame keeps the values it was given.
    frame.axes = axes_;
}

}  // namespace tp

