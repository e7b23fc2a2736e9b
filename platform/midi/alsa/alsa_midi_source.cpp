/*
 * Feeds MIDI events from an ALSA sequencer client into the caller's vector without blocking. The
 * constructor opens the handle, creates an input port, subscribes to the system's announcements
 * and then connects the ports already there. After that, Poll drains the input queue through
 * Handle, which sends device events to the decoder and lets announcements connect or drop ports.
 * The tracker decides which ports are wanted and numbers them. A null `seq` stands for "no MIDI"
 * throughout: Poll, running and the destructor test it.
 */
#include "platform/midi/alsa/alsa_midi_source.h"

#include <alsa/asoundlib.h>

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/midi/alsa/alsa_event_decoder.h"
#include "platform/midi/midi_port_tracker.h"

namespace tp {

namespace {

using Address = std::pair<int, int>;  // client, port

void Silent(const char*, int, const char*, int, const char*, ...) {}

// Opens the sequencer non-blocking, or returns the reason it cannot. ALSA would print its
// own error lines to stderr first; the caller's single line says it instead.
snd_seq_t* OpenSequencer(std::string* error) {
    // The handler is global to the ALSA library, so it is swapped for the open alone; null
    // afterwards puts ALSA's default handler back.
    snd_lib_error_set_handler(Silent);
    snd_seq_t* seq = nullptr;
    const int r = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    snd_lib_error_set_handler(nullptr);
    if (r < 0) {
        if (error) *error = snd_strerror(r);
        // The usual reason: the kernel has no sequencer (module snd-seq not loaded).
        if (error && access("/dev/snd/seq", F_OK) != 0) *error += ": /dev/snd/seq";
        return nullptr;
    }
    snd_seq_set_client_name(seq, "touchpiano");
    return seq;
}

MidiPortInfo Info(const snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
    MidiPortInfo p;
    p.client = snd_seq_port_info_get_client(port);
    p.port = snd_seq_port_info_get_port(port);
    // ALSA's getter takes a non-const pointer although it just reads, hence the cast.
    p.clientName = snd_seq_client_info_get_name(const_cast<snd_seq_client_info_t*>(client));
    p.portName = snd_seq_port_info_get_name(port);
    const unsigned caps = snd_seq_port_info_get_capability(port);
    // Both bits are needed: READ allows reading and SUBS_READ allows a subscription to do it.
    // NO_EXPORT forbids routing by others, so READ | SUBS_READ | NO_EXPORT gives false.
    p.readable = (caps & SND_SEQ_PORT_CAP_READ) && (caps & SND_SEQ_PORT_CAP_SUBS_READ) &&
                 !(caps & SND_SEQ_PORT_CAP_NO_EXPORT);
    p.system = p.client == SND_SEQ_CLIENT_SYSTEM;
    return p;
}

// Lists the ports of all clients unfiltered, the system's and our own included; callers do the
// selecting.
std::vector<MidiPortInfo> AllPorts(snd_seq_t* seq) {
    std::vector<MidiPortInfo> ports;
    snd_seq_client_info_t* ci = nullptr;
    snd_seq_port_info_t* pi = nullptr;
    snd_seq_client_info_alloca(&ci);
    snd_seq_port_info_alloca(&pi);
    // The query looks for the next id above the one set, so -1 makes client 0 the first candidate.
    snd_seq_client_info_set_client(ci, -1);
    while (snd_seq_query_next_client(seq, ci) >= 0) {
        snd_seq_port_info_set_client(pi, snd_seq_client_info_get_client(ci));
        // Reset for each client; otherwise the search would go on from the last port number of the
        // client before and skip lower ones.
        snd_seq_port_info_set_port(pi, -1);
        while (snd_seq_query_next_port(seq, pi) >= 0) ports.push_back(Info(ci, pi));
    }
    return ports;
}

// Returns false, with `out` untouched, when the client or port has already gone again by the time
// it is looked up.
bool OnePort(snd_seq_t* seq, Address at, MidiPortInfo& out) {
    snd_seq_client_info_t* ci = nullptr;
    snd_seq_port_info_t* pi = nullptr;
    snd_seq_client_info_alloca(&ci);
    snd_seq_port_info_alloca(&pi);
    if (snd_seq_get_any_client_info(seq, at.first, ci) < 0) return false;
    if (snd_seq_get_any_port_info(seq, at.first, at.second, pi) < 0) return false;
    out = Info(ci, pi);
    return true;
}

}  // namespace

struct AlsaMidiSource::Impl {
    MidiPortChoice choice;
    Logger log;
    snd_seq_t* seq = nullptr;
    AlsaEventDecoder decoder;
    int client = -1;
    int inPort = -1;
    // Empty until the constructor knows our client id. Consider and Handle dereference it
    // unchecked, so it must be set before either runs; a non-null `seq` after construction
    // guarantees that.
    std::optional<MidiPortTracker> ports;
    bool overrunLogged = false;
    bool failureLogged = false;

    void Log(const std::string& line) {
        if (log) log(line);
    }
    // Shared by the first scan and by later announcements. The tracker hears of the outcome after
    // the subscription was tried, so a refused port is not recorded as connected.
    void Consider(const MidiPortInfo& p) {
        if (!ports->ShouldConnect(p)) return;
        if (const int r = snd_seq_connect_from(seq, inPort, p.client, p.port); r < 0) ports->ConnectFailed(p, snd_strerror(r));
        else ports->Connected(p);
    }
    void Handle(const snd_seq_event_t& ev, std::vector<MidiEvent>& out) {
        if (ev.source.client != SND_SEQ_CLIENT_SYSTEM) {
            decoder.Decode(ev, ports->NumberOf(ev.source.client, ev.source.port), out);
            return;
        }
        // The sequencer's announcements of ports and clients coming and going.
        switch (ev.type) {
            // The announcement carries just an address, so the port is looked up afresh. A change
            // counts like a start because a new name or new capabilities can make a port eligible.
            case SND_SEQ_EVENT_PORT_START:
            case SND_SEQ_EVENT_PORT_CHANGE: {
                MidiPortInfo p;
                if (OnePort(seq, {ev.data.addr.client, ev.data.addr.port}, p)) Consider(p);
                return;
            }
            case SND_SEQ_EVENT_PORT_EXIT: ports->Lost(ev.data.addr.client, ev.data.addr.port); return;
            case SND_SEQ_EVENT_CLIENT_EXIT: ports->ClientLost(ev.data.addr.client); return;  // its ports' exits may not come first
            // Subscriptions between other clients are announced too, so the destination must be
            // our own port before the sender counts as lost.
            case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
                // Someone else (aconnect -d) took our subscription away.
                if (ev.data.connect.dest.client == client && ev.data.connect.dest.port == inPort)
                    ports->Lost(ev.data.connect.sender.client, ev.data.connect.sender.port);
                return;
            default: return;
        }
    }
};

AlsaMidiSource::AlsaMidiSource(MidiPortChoice choice, uint16_t firstPort, Logger log) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.choice = std::move(choice);
    m.log = std::move(log);
    if (m.choice.mode == MidiPortChoice::Mode::Off) return;
    std::string error;
    m.seq = OpenSequencer(&error);
    if (!m.seq) {
        m.Log("MIDI: no ALSA sequencer (" + error + "); playing on without MIDI devices");
        return;
    }
    m.client = snd_seq_client_id(m.seq);
    m.ports.emplace(m.choice, m.client, firstPort, m.log);
    // Capabilities are seen from the other side: devices write into this port, so an input port
    // needs WRITE and SUBS_WRITE.
    m.inPort = snd_seq_create_simple_port(m.seq, "MIDI in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    // The decoder gives no error code of its own, so its failure is reported as out of memory.
    if (m.inPort < 0 || !m.decoder.ok()) {
        m.Log(std::string("MIDI: cannot set up the ALSA sequencer's input port (") +
              snd_strerror(m.inPort < 0 ? m.inPort : -ENOMEM) + "); playing on without MIDI devices");
        // Closing the client also removes its port. The null keeps Poll and the destructor off the
        // closed handle.
        snd_seq_close(m.seq);
        m.seq = nullptr;
        return;
    }
    // Subscribed before the scan below: the other way round, a port that starts between the two
    // steps would be missed. Failure is not fatal, since ports already present can still be
    // connected.
    if (const int r = snd_seq_connect_from(m.seq, m.inPort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE); r < 0)
        m.Log(std::string("MIDI: ports that appear later are not seen (") + snd_strerror(r) + ")");
    for (const MidiPortInfo& p : AllPorts(m.seq)) m.Consider(p);
    if (m.ports->connectedCount() == 0)
        m.Log(m.choice.mode == MidiPortChoice::Mode::Name
                  ? "MIDI: no port named like \"" + QuoteInput(m.choice.name) + "\" yet"
                  : std::string("MIDI: no MIDI device port yet"));
}

AlsaMidiSource::~AlsaMidiSource() {
    if (impl_->seq) snd_seq_close(impl_->seq);
}

bool AlsaMidiSource::running() const { return impl_->seq != nullptr; }

void AlsaMidiSource::Poll(std::vector<MidiEvent>& out) {
    Impl& m = *impl_;
    if (!m.seq) return;
    for (;;) {
        snd_seq_event_t* ev = nullptr;
        const int r = snd_seq_event_input(m.seq, &ev);
        // The normal way out: the non-blocking handle has no more events.
        if (r == -EAGAIN) return;
        if (r == -ENOSPC) {  // the kernel's queue overflowed: events were lost, the rest follow
            if (!m.overrunLogged) m.Log("MIDI: input overrun, some events were lost");
            m.overrunLogged = true;
            continue;
        }
        if (r < 0) {
            if (!m.failureLogged) m.Log(std::string("MIDI: reading the ALSA sequencer failed: ") + snd_strerror(r));
            // Later polls try to read again, but the line is logged once.
            m.failureLogged = true;
            return;
        }
        // The event lies in the handle's own input buffer, so it is handled before the next read
        // and is not freed here.
        if (ev) m.Handle(*ev, out);
    }
}

std::vector<MidiPortInfo> AlsaMidiSource::ReadablePorts(std::string* error) {
    snd_seq_t* seq = OpenSequencer(error);
    if (!seq) return {};
    std::vector<MidiPortInfo> ports;
    // This short-lived client has an id of its own, which the filter below is given.
    const int own = snd_seq_client_id(seq);
    for (MidiPortInfo& p : AllPorts(seq))
        if (PortSelected(p, MidiPortChoice{MidiPortChoice::Mode::List, {}}, own)) ports.push_back(std::move(p));
    snd_seq_close(seq);
    return ports;
}

}  // namespace tp
