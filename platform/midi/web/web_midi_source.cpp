/*
 * Turns the browser page's queue of byte records into MIDI events. In the Emscripten build Poll
 * drains the queue through a JavaScript bridge, in chunks of whole records, and passes each chunk
 * to Read. Read checks a record's header and then acts on its kind: messages go through the parser
 * of their port, connections and losses update the tracker and ports_, and the ready and
 * unavailable notices are handled once. A port has to be reported connected, and be chosen, before
 * its messages yield events.
 */
#include "platform/midi/web/web_midi_source.h"

#include <string_view>

#include "common/text.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

// Moves whole records from the page's queue (Module.touchpianoMidi.queue, filled by the
// page script) into `buffer`; returns the bytes written, 0 when the queue is empty. A record
// larger than the buffer is dropped rather than left to block the queue.
EM_JS(int, tp_web_midi_take, (unsigned char* buffer, int capacity), {
    var midi = Module.touchpianoMidi;
    if (!midi || !midi.queue.length) return 0;
    var q = midi.queue, used = 0, n = 0;
    for (; n < q.length; ++n) {
        // The 5 is the header that kRecordHeader counts on the C++ side; a 3-byte note message
        // takes 8 bytes in all.
        var r = q[n], size = 5 + r.bytes.length;
        // Skipping still moves n on, so the splice below removes the dropped record too. The break
        // on the next line leaves n at the record that did not fit, which stays queued for the
        // next call.
        if (size > capacity) continue;
        if (used + size > capacity) break;
        HEAPU8[buffer + used] = r.kind;
        // Port and length go low byte first, the order in which U16 joins them again.
        HEAPU8[buffer + used + 1] = r.port & 255;
        HEAPU8[buffer + used + 2] = r.port >> 8;
        HEAPU8[buffer + used + 3] = r.bytes.length & 255;
        HEAPU8[buffer + used + 4] = r.bytes.length >> 8;
        HEAPU8.set(r.bytes, buffer + used + 5);
        used += size;
    }
    q.splice(0, n);
    return used;
});
#endif

namespace tp {

namespace {

// The size of one take, not a limit per frame, since Poll repeats until a take returns 0. With the
// 5-byte header, a payload may hold at most 4091 bytes.
constexpr size_t kTakeBytes = 4096;

// Joining single bytes works at any alignment and on any host byte order: 0x34, 0x12 gives 0x1234.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The payload's fields, split at NULs: manufacturer, name, id.
std::vector<std::string> Fields(std::span<const uint8_t> payload) {
    // Starting with one empty field means fields[0] exists even for an empty payload, which
    // Connect relies on.
    std::vector<std::string> fields(1);
    for (uint8_t b : payload) {
        if (b == 0) fields.emplace_back();
        else fields.back() += char(b);
    }
    return fields;
}

}  // namespace

// Both arguments are copied into members before they are moved into the tracker, which depends on
// choice_ and log_ being declared ahead of tracker_. Client -1 equals no page index, as those are
// unsigned, so no port is mistaken for our own.
WebMidiSource::WebMidiSource(MidiPortChoice choice, uint16_t firstPort, Logger log)
    : choice_(choice), log_(log), tracker_(std::move(choice), -1, firstPort, std::move(log)) {}

void WebMidiSource::Log(const std::string& line) const {
    if (log_) log_(line);
}

size_t WebMidiSource::connectedPorts() const { return tracker_.connectedCount(); }

void WebMidiSource::Connect(uint16_t index, std::span<const uint8_t> payload) {
    const std::vector<std::string> fields = Fields(payload);
    MidiPortInfo info;
    // The port number stays 0, so a device's address is {index, 0}, the same pair the NumberOf and
    // Lost calls here use.
    info.client = index;
    info.portName = fields.size() > 1 ? fields[1] : "";
    // A port without a manufacturer shows its name in both places, as a sequencer client does.
    info.clientName = fields[0].empty() ? info.portName : fields[0];
    info.readable = true;
    if (!tracker_.ShouldConnect(info)) return;  // connected already, or not chosen
    tracker_.Connected(info);
    // A loss only clears the connected flag, so a returning port finds its old entry here.
    // Resetting the parser keeps half a message from before the loss from joining the new bytes.
    Port& p = ports_[index];
    p.connected = true;
    p.number = tracker_.NumberOf(index, 0);
    p.parser.Reset();
}

void WebMidiSource::Read(std::span<const uint8_t> records, std::vector<MidiEvent>& out) {
    if (choice_.mode == MidiPortChoice::Mode::Off) return;
    size_t at = 0;
    while (at < records.size()) {
        const size_t left = records.size() - at;
        const uint8_t kind = records[at];
        // The length is read only when the whole header is there; the 0 used otherwise is never
        // acted on, since the check below turns the record away.
        const size_t length = left >= kRecordHeader ? U16(&records[at + 3]) : 0;
        const bool known = kind == kMessage || kind == kConnected || kind == kLost || kind == kReady || kind == kUnavailable;
        // The header test comes first because the unsigned subtraction would wrap without it. With
        // 7 bytes left and a length of 3, 7 - 5 = 2 is less than 3, so the record is cut short.
        if (left < kRecordHeader || left - kRecordHeader < length || !known) {
            if (!brokenLogged_)
                Log("MIDI: a broken record from the page at byte " + std::to_string(at) + " of " +
                    std::to_string(records.size()) + (known ? " (cut short)" : " (unknown kind)") +
                    "; the rest of this frame's records is dropped");
            brokenLogged_ = true;
            return;
        }
        const uint16_t index = U16(&records[at + 1]);
        const std::span<const uint8_t> payload = records.subspan(at + kRecordHeader, length);
        // Moved on before the switch, so a case that breaks out early still leaves the loop at the
        // next record.
        at += kRecordHeader + length;
        switch (kind) {
            case kMessage: {
                auto it = ports_.find(index);
                // Bytes from a port not reported connected (or not chosen) are not played.
                if (it == ports_.end() || !it->second.connected) break;
                it->second.parser.Feed(payload, out, it->second.number);
                break;
            }
            case kConnected: Connect(index, payload); break;
            case kLost:
                tracker_.Lost(index, 0);
                if (auto it = ports_.find(index); it != ports_.end()) it->second.connected = false;
                break;
            case kReady:
                if (ready_) break;
                ready_ = true;
                // The page reports the ports already present before this record, so a count of 0
                // means that none of them was connected.
                if (connectedPorts() == 0)
                    Log(choice_.mode == MidiPortChoice::Mode::Name
                            ? "MIDI: no port named like \"" + QuoteInput(choice_.name) + "\" yet"
                            : std::string("MIDI: no MIDI device port yet"));
                break;
            case kUnavailable:
                if (unavailable_) break;
                unavailable_ = true;
                Log("MIDI: no Web MIDI (" +
                    QuoteInput(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())) +
                    "); playing on without MIDI devices");
                break;
        }
    }
}

void WebMidiSource::Poll(std::vector<MidiEvent>& out) {
#if defined(__EMSCRIPTEN__)
    if (choice_.mode == MidiPortChoice::Mode::Off) return;
    // The size is the same each time, so only the first Poll has to allocate.
    buffer_.resize(kTakeBytes);
    for (int got; (got = tp_web_midi_take(buffer_.data(), int(buffer_.size()))) > 0;)
        Read(std::span<const uint8_t>(buffer_.data(), size_t(got)), out);
#else
    (void)out;
#endif
}

}  // namespace tp
