// MIDI events from raw MIDI bytes in a regular file, a pipe, a FIFO or a raw MIDI device.
//
// Never blocks: the stream is opened and read non-blocking, and each poll takes every byte
// that is there (up to kMaxBytesPerPoll). A regular file is read once, to its end, and closed.
// At the end of a pipe the source closes; a FIFO whose writer goes away stays open, and a
// new writer's bytes are read as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/midi/midi_parser.h"
#include "platform/midi/midi_source.h"

namespace tp {

class MidiOpenError : public std::runtime_error {
public:
    explicit MidiOpenError(const std::string& what) : std::runtime_error(what) {}
};

class ByteStreamSource final : public MidiSource {
public:
    using Logger = std::function<void(const std::string&)>;
    // Keeps one frame's read bounded on an endless stream (a device spewing bytes).
    static constexpr size_t kMaxBytesPerPoll = 1 << 20;

    enum class Kind { File, Pipe, Fifo, Device };

    // Opens `path`; throws MidiOpenError naming the path when it cannot be opened or is not
    // something bytes can be streamed from (a folder). Events carry `port`.
    ByteStreamSource(const std::string& path, uint16_t port, Logger log);
    ~ByteStreamSource() override;
    ByteStreamSource(const ByteStreamSource&) = delete;
    ByteStreamSource& operator=(const ByteStreamSource&) = delete;

    void Poll(std::vector<MidiEvent>& out) override;

    Kind kind() const { return kind_; }
    // False once a file or pipe has ended (or failed); a FIFO stays open.
    bool open() const { return fd_ >= 0; }
    uint64_t bytesRead() const { return total_; }

private:
    void Close();

    std::string path_;  // quoted, for log lines
    uint16_t port_;
    Logger log_;
    int fd_ = -1;
    Kind kind_ = Kind::File;
    MidiParser parser_;
    uint64_t total_ = 0;
    bool bytesSinceEnd_ = false;  // a FIFO's writer sent something since its last end was logged
    std::vector<uint8_t> buffer_;
};

}  // namespace tp
