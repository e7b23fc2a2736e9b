// The input state of the current frame: touches, pointer, held keys, named axes.
//
// An input source (scripted, SDL) fills an InputFrame once per frame; components read the
// snapshot through Input and never see the source.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/math.h"
#include "common/touch.h"
#include "platform/midi/midi_event.h"

namespace tp {

enum class Key : int {
    Unknown = 0,
    Space,
    LeftShift,
    RightShift,
    Escape,
    Left,
    Right,
    Up,
    Down,
    Backquote,  // console toggle
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Count
};

// "Space", "LeftShift", "A", "Left"... (letters in either case); Key::Unknown if none.
Key KeyFromName(std::string_view name);
const char* KeyName(Key key);

// Named axis values, looked up by hash, with the semantics of a plain value. Copies share
// one table of changes: a copy costs the same with four names or 200,000, and a change made
// by the newest copy is appended, unseen by the older ones. Only a change made through an
// older copy (after a newer one changed the table) copies the table. While copies share it,
// the table keeps every change made (a script's, at most as many as the script has lines);
// a table no copy shares keeps one value a name.
class AxisValues {
public:
    AxisValues() = default;
    AxisValues(const AxisValues&) = default;
    AxisValues& operator=(const AxisValues&) = default;
    AxisValues(AxisValues&& other) noexcept;
    AxisValues& operator=(AxisValues&& other) noexcept;

    // 0 for a name that has no value.
    float Get(std::string_view name) const;
    void Set(std::string_view name, float value);
    // Forgets every value. A table no copy shares keeps its memory, so a source that sets
    // the same names every frame allocates nothing.
    void clear();
    // Names that have a value (a walk over the table: for checks).
    size_t size() const;

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Change {
        uint64_t version;
        float value;
    };
    struct Table {
        // Each name's changes, oldest first.
        std::unordered_map<std::string, std::vector<Change>, Hash, std::equal_to<>> names;
        uint64_t version = 0;  // of the newest change
    };
    const Change* Find(std::string_view name) const;
    void MakeOwn();
    std::shared_ptr<Table> table_;
    uint64_t version_ = 0;  // changes up to this one are this copy's
};

struct InputFrame {
    std::vector<Touch> touches;  // index order
    Vec3 pointer;                // pixels, (x, y, 0)
    std::bitset<size_t(Key::Count)> keysHeld;
    AxisValues axes;
    std::vector<MidiEvent> midi;  // MIDI events of this frame, in arrival order

    void SetAxis(std::string_view name, float value);
    float Axis(std::string_view name) const;
};

class Input {
public:
    int touchCount() const { return int(frame_.touches.size()); }
    // Touch `index` of this frame, 0 <= index < touchCount().
    const Touch& touch(int index) const { return frame_.touches.at(size_t(index)); }
    const std::vector<Touch>& touches() const { return frame_.touches; }
    // While exactly one finger is down, that finger's position.
    Vec3 pointerPosition() const { return frame_.pointer; }
    // True in every frame while the key is down.
    bool IsKeyHeld(Key key) const { return frame_.keysHeld.test(size_t(key)); }
    // The named axis, 0 for an axis no source has set.
    float Axis(std::string_view name) const { return frame_.Axis(name); }
    const std::vector<MidiEvent>& midiEvents() const { return frame_.midi; }

    const InputFrame& frame() const { return frame_; }
    // The frame loop installs each new snapshot.
    void SetFrame(InputFrame frame) { frame_ = std::move(frame); }
    InputFrame& mutableFrame() { return frame_; }

private:
    InputFrame frame_;
};

// Where a frame's input comes from.
class InputSource {
public:
    virtual ~InputSource() = default;
    // Fills `frame` for frame number `frameIndex` (0 for the first). `previous` is the last
    // frame's snapshot.
    virtual void Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) = 0;
};

// Input set directly by its owner: every frame gets `next` as it stands (tests and
// benchmarks that build their frames themselves).
class ManualInput final : public InputSource {
public:
    InputFrame next;
    void Poll(int, const InputFrame&, InputFrame& frame) override { frame = next; }
};

}  // namespace tp
