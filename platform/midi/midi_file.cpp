/*
 * Converts between Standard MIDI Files and lists of events timed in seconds. For reading, Parse
 * checks the header and walks the chunks, ReadTrack collects steps with absolute ticks from the
 * tracks, and Time merges them and applies the tempo map; this order matters, because a tempo
 * change in one track governs the others. Malformed input throws MidiFileError with the byte
 * offset, so no partial song is returned. For writing, EncodeMidiFile sorts the events and
 * produces a format 0 file at a fixed tempo, clamping or masking odd values instead of failing.
 */
#include "platform/midi/midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/io/output_file.h"
#include "platform/io/regular_file.h"

namespace tp {

namespace {

// Used by Time until the first tempo change and by EncodeMidiFile to count ticks. The encoder also
// writes it as literal bytes, 07 A1 20 (0x07A120 = 500000), so a new value here must be matched
// there.
constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note: 120 beats a minute

// Pads to two digits: 5 becomes "0x05". The buffer has room for five digits and the terminator;
// snprintf cuts off anything longer.
std::string Hex(uint32_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(byte));
    return text;
}

// A chunk's four-letter type as text, or its bytes in hex when they are not printable.
std::string ChunkType(const uint8_t* type) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (type[i] < 0x20 || type[i] > 0x7E) {
            // One unprintable byte drops the text gathered so far and shows all four in hex: 'M',
            // 'T', 0, 1 gives "0x4D 0x54 0x00 0x01".
            text.clear();
            for (int j = 0; j < 4; ++j) text += (j ? " " : "") + Hex(type[j]);
            return text;
        }
        text += char(type[i]);
    }
    return "'" + text + "'";
}

// Expects a status from 0x80 to 0xEF, as ReadTrack ensures, so the default case can just be 0xE0.
const char* ChannelMessageName(uint8_t status) {
    switch (status & 0xF0) {
        case 0x80: return "note off";
        case 0x90: return "note on";
        case 0xA0: return "key pressure";
        case 0xB0: return "control change";
        case 0xC0: return "program change";
        case 0xD0: return "channel pressure";
        default: return "pitch bend";
    }
}

// What a track holds that matters after parsing: channel events, tempo changes, its end.
struct Step {
    enum class Kind : uint8_t { Event, Tempo, End };
    // Absolute, counted from the start of the track. One delta can reach 0x0FFFFFFF, so 32 bits
    // could overflow with the 17th.
    uint64_t tick = 0;
    uint64_t offset = 0;  // in the file, for an error about its time
    Kind kind = Kind::Event;
    uint32_t tempo = 0;   // microseconds per quarter note
    MidiEvent event;
};

// Holds a view of the bytes and a reference to the name, so both must outlive it. Steps pile up in
// `steps_`, which makes an instance good for one Parse.
class Parser {
public:
    Parser(std::span<const uint8_t> bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    MidiSong Parse() {
        MidiSong song;
        const uint64_t size = bytes_.size();
        if (size < 8 || !Is(0, "MThd"))
            Fail(0, size < 8 ? "too short for a MIDI file (" + std::to_string(size) + " bytes)"
                             : "not a MIDI file: it does not start with an 'MThd' header chunk");
        const uint32_t headerLength = U32(4);
        if (headerLength < 6) Fail(4, "header chunk of " + std::to_string(headerLength) + " bytes; it needs at least 6");
        // The size is at least 8 here, so the subtraction cannot wrap. Together with the minimum
        // of 6 this puts the three header fields, bytes 8 to 13, inside the file.
        if (headerLength > size - 8)
            Fail(4, "header chunk of " + std::to_string(headerLength) + " bytes runs past the end of the file (" +
                        std::to_string(size - 8) + " bytes follow)");
        song.format = U16(8);
        const int declaredTracks = U16(10);
        const uint16_t division = U16(12);
        if (song.format == 2) Fail(8, "format 2 (independent sequences) is not supported; formats 0 and 1 are");
        if (song.format > 2) Fail(8, "unknown format " + std::to_string(song.format) + "; formats 0 and 1 are read");
        if (declaredTracks == 0) Fail(10, "the header declares no tracks");
        if (song.format == 0 && declaredTracks != 1)
            Fail(10, "format 0 holds one track; the header declares " + std::to_string(declaredTracks));
        if (division & 0x8000) {
            // SMPTE: frames a second (as a negative byte) and ticks a frame; tempo does not apply.
            const int fps = -int(int8_t(division >> 8));
            const int ticksPerFrame = division & 0xFF;
            if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
                Fail(12, "SMPTE division of " + std::to_string(fps) + " frames a second; 24, 25, 29 or 30 are valid");
            if (ticksPerFrame == 0) Fail(13, "SMPTE division of 0 ticks a frame");
            // 29 stands for the NTSC rate of 30000/1001, about 29.97 frames a second.
            smpteSecondsPerTick_ = 1.0 / ((fps == 29 ? 30000.0 / 1001.0 : double(fps)) * ticksPerFrame);
        } else {
            if (division == 0) Fail(12, "division of 0 ticks per quarter note");
            // Not zero here, which Time relies on: it takes 0 as the mark of an SMPTE file.
            song.ticksPerQuarter = division;
        }

        // Steps over the header by its stated length, so one longer than 6 bytes is accepted and
        // its extra bytes ignored.
        uint64_t at = 8 + uint64_t(headerLength);
        while (song.tracks < declaredTracks) {
            // The order of the checks matters: `at` must be inside the file before `size - at` is
            // taken, and 8 bytes must remain before the length is read and 8 more are subtracted.
            // Otherwise the unsigned differences could wrap and let a bad length through.
            if (at >= size)
                Fail(at, "the header declares " + std::to_string(declaredTracks) + " tracks; the file ends after " +
                             std::to_string(song.tracks));
            if (size - at < 8)
                Fail(at, "chunk header cut short: " + std::to_string(size - at) + " bytes left, a chunk header has 8");
            const uint32_t length = U32(at + 4);
            if (length > size - at - 8)
                Fail(at + 4, "chunk " + ChunkType(&bytes_[at]) + " of " + std::to_string(length) +
                                 " bytes runs past the end of the file (" + std::to_string(size - at - 8) +
                                 " bytes follow)");
            if (Is(at, "MTrk")) {
                // Counted before the track is read, because ReadTrack takes its 1-based number
                // from here. The next chunk is found from the declared length, not from where
                // ReadTrack stopped.
                ++song.tracks;
                ReadTrack(at + 8, at + 8 + length, song);
            }
            // Chunks of other types are skipped, as the format asks of readers.
            at += 8 + uint64_t(length);
        }
        // Bytes after the last declared track are ignored.
        Time(song);
        return song;
    }

private:
    // Being noreturn, it lets VarLen end in a failure without a return value, and code after a
    // failed check can rely on the condition.
    [[noreturn]] void Fail(uint64_t offset, const std::string& what) const { throw MidiFileError(name_, offset, what); }
    [[noreturn]] void FailInTrack(uint64_t offset, const std::string& what) const {
        Fail(offset, "track " + std::to_string(track_) + ": " + what);
    }

    // `at` must not exceed the size, or the unsigned subtraction wraps.
    bool Is(uint64_t at, const char* type) const {
        return bytes_.size() - at >= 4 && std::equal(type, type + 4, bytes_.begin() + at);
    }
    // Big-endian, like U32 below. Neither checks bounds; the caller has to make sure the bytes
    // exist.
    uint16_t U16(uint64_t at) const { return uint16_t(bytes_[at] << 8 | bytes_[at + 1]); }
    uint32_t U32(uint64_t at) const {
        return uint32_t(bytes_[at]) << 24 | uint32_t(bytes_[at + 1]) << 16 | uint32_t(bytes_[at + 2]) << 8 |
               uint32_t(bytes_[at + 3]);
    }

    // A variable-length number (7 bits a byte, at most 4 bytes) at `at`, before `end`.
    uint32_t VarLen(uint64_t& at, uint64_t end, const char* what) const {
        // Kept for the error messages, since `at` moves on with each byte read.
        const uint64_t start = at;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at >= end) FailInTrack(start, std::string(what) + " cut short by the end of the track");
            const uint8_t b = bytes_[at++];
            // The top bit says that another byte follows: 0x81 0x48 gives 1 << 7 | 0x48 = 200.
            // Four bytes carry 28 bits, so the largest result is 0x0FFFFFFF.
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return value;
        }
        FailInTrack(start, std::string(what) + " longer than 4 bytes");
    }

    // Parse has checked that `end` lies within the file, so comparing with `end` is enough to
    // bound the reads here. Offsets stay relative to the whole file, as the errors need them.
    void ReadTrack(uint64_t at, uint64_t end, MidiSong& song) {
        track_ = song.tracks;
        uint64_t tick = 0;
        uint8_t running = 0;  // the status a data byte continues; 0: none
        while (at < end) {
            const uint64_t eventAt = at;
            // Added before the event is known, so the time in front of events that are dropped
            // still counts.
            tick += VarLen(at, end, "delta time");
            if (at >= end) FailInTrack(eventAt, "the track ends after a delta time, without its event");
            uint8_t status = bytes_[at];
            if (status < 0x80) {
                if (!running) FailInTrack(at, "data byte " + Hex(status) + " where an event's status byte belongs");
                // `at` stays where it is, as this byte is already the first data byte. After 90 3C
                // 40, the bytes 00 3E 40 mean delta 0 and another note on, note 0x3E with velocity
                // 0x40.
                status = running;
            } else {
                ++at;
            }
            if (status < 0xF0) {
                // Set for dropped messages too: data bytes after a program change must be read as
                // more program changes.
                running = status;
                // The mask ignores bit 4, so 0xC0 and 0xD0 both match while 0xE0 does not.
                const uint64_t count = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change, channel pressure: 1
                if (end - at < count)
                    FailInTrack(eventAt, std::string(ChannelMessageName(status)) + " cut short: it needs " +
                                             std::to_string(count) + " data bytes, the track ends after " +
                                             std::to_string(end - at));
                for (uint64_t i = 0; i < count; ++i)
                    if (bytes_[at + i] & 0x80)
                        FailInTrack(at + i, std::string(ChannelMessageName(status)) + " data byte " +
                                                Hex(bytes_[at + i]) + " is above 0x7F");
                const uint8_t data1 = bytes_[at], data2 = count == 2 ? bytes_[at + 1] : 0;
                at += count;
                const uint8_t channel = status & 0x0F;
                switch (status & 0xF0) {
                    case 0x80: Add(tick, eventAt, MidiEvent::NoteOffEvent(data1, data2, channel)); break;
                    case 0x90:
                        // A note on with velocity 0 is a note off by MIDI convention, so no NoteOn
                        // with velocity 0 leaves the parser.
                        Add(tick, eventAt, data2 == 0 ? MidiEvent::NoteOffEvent(data1, 0, channel)
                                                      : MidiEvent::NoteOnEvent(data1, data2, channel));
                        break;
                    case 0xB0: Add(tick, eventAt, MidiEvent::Control(data1, data2, channel)); break;
                    default: break;  // not carried by MidiEvent
                }
                continue;
            }
            // Meta and sysex events end running status.
            running = 0;
            if (status == 0xFF) {
                if (at >= end) FailInTrack(eventAt, "meta event cut short: no type byte before the end of the track");
                const uint8_t type = bytes_[at++];
                const uint32_t length = VarLen(at, end, "meta event length");
                // Compared with what is left rather than added to `at`, and checked before any
                // content byte is read.
                if (length > end - at)
                    FailInTrack(eventAt, "meta event " + Hex(type) + " of " + std::to_string(length) +
                                             " bytes runs past the end of the track (" + std::to_string(end - at) +
                                             " bytes left)");
                if (type == 0x51) {
                    if (length != 3)
                        FailInTrack(eventAt, "tempo event of " + std::to_string(length) + " bytes; it has 3");
                    const uint32_t tempo = uint32_t(bytes_[at]) << 16 | uint32_t(bytes_[at + 1]) << 8 | bytes_[at + 2];
                    if (tempo == 0) FailInTrack(eventAt, "tempo of 0 microseconds per quarter note");
                    Step step;
                    step.tick = tick;
                    step.offset = eventAt;
                    step.kind = Step::Kind::Tempo;
                    step.tempo = tempo;
                    // Queued with the events instead of applied here, because it also governs
                    // tracks that have not been read yet.
                    steps_.push_back(step);
                    ++song.tempoChanges;
                }
                // Passes over the content of any meta event, including types that are not
                // interpreted, such as names and lyrics.
                at += length;
                // Leaves the while loop with `at` just past the event.
                if (type == 0x2F) break;  // end of track: what follows in the chunk is not read
            } else if (status == 0xF0 || status == 0xF7) {
                const uint32_t length = VarLen(at, end, "sysex length");
                if (length > end - at)
                    FailInTrack(eventAt, "sysex event of " + std::to_string(length) +
                                             " bytes runs past the end of the track (" + std::to_string(end - at) +
                                             " bytes left)");
                at += length;
            } else {
                // `at` is already past the status byte, hence the -1. This is reached by 0xF1 to
                // 0xF6 and 0xF8 to 0xFE.
                FailInTrack(at - 1, "status byte " + Hex(status) + " is not an event of a MIDI file");
            }
        }
        // A track that ends without its end-of-track event ends at its last event.
        Step step;
        // Includes the delta before the end-of-track event, so silence after the last note counts
        // towards the song's length.
        step.tick = tick;
        step.offset = at;
        step.kind = Step::Kind::End;
        steps_.push_back(step);
    }

    // Leaves `kind` at its default, Event.
    void Add(uint64_t tick, uint64_t offset, const MidiEvent& event) {
        Step step;
        step.tick = tick;
        step.offset = offset;
        step.event = event;
        steps_.push_back(step);
    }

    // Merges the tracks (they were read one after another) and turns ticks into seconds along
    // the tempo map: a tempo change at a tick sets the length of every tick after it.
    void Time(MidiSong& song) {
        // Stable, so steps at the same tick keep their file order, with earlier tracks first; a
        // note off written before a note on stays before it. Where a tempo change falls among
        // equal ticks makes no difference, as no time passes between them.
        std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) { return a.tick < b.tick; });
        const bool smpte = song.ticksPerQuarter == 0;
        double secondsPerTick = smpte ? smpteSecondsPerTick_ : kDefaultTempo * 1e-6 / song.ticksPerQuarter;
        uint64_t lastTick = 0;
        double lastSeconds = 0;
        size_t eventCount = 0;
        for (const Step& s : steps_) eventCount += s.kind == Step::Kind::Event;
        song.events.reserve(eventCount);
        for (const Step& s : steps_) {
            // With 480 ticks a quarter and the tempo changing to 1000000 at tick 480, that change
            // falls at 0.5 s, and an event at tick 960 at 0.5 + 480 * (1.0 / 480) = 1.5 s.
            const double seconds = lastSeconds + double(s.tick - lastTick) * secondsPerTick;
            if (seconds > kMaxMidiSongSeconds)
                Fail(s.offset, "event at " + std::to_string(int64_t(seconds)) + " s, past the " +
                                   std::to_string(int(kMaxMidiSongSeconds / 3600)) + " hours a song may last");
            lastTick = s.tick;
            lastSeconds = seconds;
            switch (s.kind) {
                case Step::Kind::Event: song.events.push_back({seconds, s.event}); break;
                case Step::Kind::Tempo:
                    // SMPTE ticks have a fixed length, so a tempo change there is counted in
                    // `tempoChanges` but alters no time.
                    if (!smpte) secondsPerTick = s.tempo * 1e-6 / song.ticksPerQuarter;
                    break;
                case Step::Kind::End: break;
            }
            // End steps get here too, so the song lasts until its latest track ends.
            song.seconds = std::max(song.seconds, seconds);
        }
    }

    std::span<const uint8_t> bytes_;
    const std::string& name_;
    int track_ = 0;  // 1-based, while a track is read
    double smpteSecondsPerTick_ = 0;
    std::vector<Step> steps_;
};

// Splits the value into 7-bit groups, lowest first, and writes them in reverse: 200 gives 0x48 and
// 0x01, written as 0x81 0x48. The do-while makes 0 one byte. Four groups are the most VarLen
// accepts, so the value must not exceed 0x0FFFFFFF.
void PutVarLen(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value && n < 4);
    while (n-- > 0) out.push_back(uint8_t(groups[n] | (n ? 0x80 : 0)));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

}  // namespace

MidiFileError::MidiFileError(const std::string& name, uint64_t offset, const std::string& what)
    : std::runtime_error(name + ": byte " + std::to_string(offset) + ": " + what), offset_(offset) {}

MidiSong ReadMidiFile(const std::string& path) {
    const std::string bytes = ReadRegularFile(path, kMaxMidiFileBytes);
    return ParseMidiFile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, path);
}

MidiSong ParseMidiFile(std::span<const uint8_t> bytes, const std::string& name) {
    // Repeated here for callers that pass bytes directly instead of going through ReadMidiFile.
    if (bytes.size() > kMaxMidiFileBytes)
        throw MidiFileError(name, 0, "too large (" + std::to_string(bytes.size()) + " bytes; at most " +
                                         std::to_string(kMaxMidiFileBytes >> 20) + " MiB)");
    return Parser(bytes, name).Parse();
}

// Accepts events in any order. The source port has no place in the file and is not written.
std::vector<uint8_t> EncodeMidiFile(const std::vector<TimedMidiEvent>& events) {
    // The default tempo makes two quarter notes a second, so this is twice
    // kWrittenTicksPerQuarter.
    constexpr double kTicksPerSecond = kWrittenTicksPerQuarter * 1e6 / kDefaultTempo;

    // Times made safe to sort and to turn into ticks: not a number and below zero are zero.
    std::vector<std::pair<double, const MidiEvent*>> timed;
    timed.reserve(events.size());
    for (const TimedMidiEvent& e : events)
        timed.emplace_back(e.seconds >= 0 ? std::min(e.seconds, kMaxMidiSongSeconds) : 0.0, &e.event);
    // Stable, so events at equal times keep the caller's order.
    std::stable_sort(timed.begin(), timed.end(), [](auto& a, auto& b) { return a.first < b.first; });

    std::vector<uint8_t> track;
    // Estimates four bytes an event: a one-byte delta, the status and two data bytes. Longer
    // deltas merely make the vector grow.
    track.reserve(16 + timed.size() * 4);
    // The tempo the ticks are counted in, though it is the default: readers show it.
    for (uint8_t b : {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) track.push_back(b);
    uint64_t lastTick = 0;
    uint8_t running = 0;
    for (auto& [seconds, event] : timed) {
        // Rounds the absolute time and then takes the difference, so errors do not add up. Events
        // 1.4 ticks apart land on ticks 1, 3 and 4; rounding each gap would give 1, 2 and 3.
        const uint64_t tick = uint64_t(std::llround(seconds * kTicksPerSecond));
        // Cannot wrap, because the events are sorted by time.
        const uint64_t delta = tick - lastTick;
        lastTick = tick;
        PutVarLen(track, uint32_t(delta));
        const MidiEvent& e = *event;
        uint8_t kind = 0xB0;
        uint8_t data2 = e.data2 & 0x7F;
        if (e.type == MidiEvent::Type::NoteOff) kind = 0x80;
        // Tests the masked velocity, the one that is written: 128 becomes 0 and so makes a note
        // off.
        if (e.type == MidiEvent::Type::NoteOn) kind = data2 ? 0x90 : 0x80;  // velocity 0 means off
        const uint8_t status = uint8_t(kind | (e.channel & 0x0F));
        // Running status: a repeated status byte is left out. `running` starts at 0, which no
        // status equals, so the first event writes its own.
        if (status != running) track.push_back(status);
        running = status;
        // Masked to 7 bits because a byte of 0x80 or more would be read as a status.
        track.push_back(e.data1 & 0x7F);
        track.push_back(data2);
    }
    for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);

    // A 6-byte header with format 0, one track and the division, high byte first. The track is
    // built beforehand because its length has to precede it.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                 uint8_t(kWrittenTicksPerQuarter >> 8), uint8_t(kWrittenTicksPerQuarter & 0xFF),
                                 'M', 'T', 'r', 'k'};
    PutU32(file, uint32_t(track.size()));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

void WriteMidiFile(OutputFile& file, const std::vector<TimedMidiEvent>& events) {
    // Commit comes last, so an exception while encoding or writing means it is not called.
    file.Write(EncodeMidiFile(events));
    file.Commit();
}

void WriteMidiFile(const std::string& path, const std::vector<TimedMidiEvent>& events) {
    OutputFile file(path);
    WriteMidiFile(file, events);
}

}  // namespace tp
