#include "platform/midi/byte_stream_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace tp {

namespace {

// An anonymous pipe (a shell's `|`, /dev/stdin) and a named FIFO stat alike; only the
// descriptor's link target tells them apart.
bool IsAnonymousPipe(int fd) {
    char link[64] = {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(self.c_str(), link, sizeof link - 1);
    return n > 5 && std::strncmp(link, "pipe:", 5) == 0;
}

}  // namespace

ByteStreamSource::ByteStreamSource(const std::string& path, uint16_t port, Logger log)
    : path_("\"" + QuoteInput(path) + "\""), port_(port), log_(std::move(log)) {
    // Non-blocking from the open on: opening a FIFO that has no writer returns at once.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw MidiOpenError("cannot open " + path_ + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode)) {
        const std::string what = S_ISDIR(st.st_mode) ? "is a folder" : "is not a file, pipe, FIFO or device";
        Close();
        throw MidiOpenError("cannot read MIDI bytes from " + path_ + ": it " + what);
    }
    if (S_ISREG(st.st_mode)) kind_ = Kind::File;
    else if (S_ISFIFO(st.st_mode)) kind_ = IsAnonymousPipe(fd_) ? Kind::Pipe : Kind::Fifo;
    else kind_ = Kind::Device;
    static const char* const kNames[] = {"a file", "a pipe", "a FIFO", "a device"};
    if (log_) log_("MIDI: reading raw bytes from " + path_ + " (" + kNames[int(kind_)] + ")");
    buffer_.resize(64 * 1024);
}

ByteStreamSource::~ByteStreamSource() { Close(); }

void ByteStreamSource::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void ByteStreamSource::Poll(std::vector<MidiEvent>& out) {
    size_t taken = 0;
    while (fd_ >= 0 && taken < kMaxBytesPerPoll) {
        const ssize_t n = ::read(fd_, buffer_.data(), std::min(buffer_.size(), kMaxBytesPerPoll - taken));
        if (n > 0) {
            parser_.Feed({buffer_.data(), size_t(n)}, out, port_);
            taken += size_t(n);
            total_ += uint64_t(n);
            bytesSinceEnd_ = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // nothing more for now
        if (n < 0) {
            if (log_) log_("MIDI: reading " + path_ + " failed: " + std::strerror(errno) + "; no more bytes from it");
            Close();
            return;
        }
        // End of stream. A FIFO reads as ended while it has no writer: it stays open for the next.
        if (kind_ == Kind::Fifo) {
            if (bytesSinceEnd_ && log_) log_("MIDI: " + path_ + ": the writer closed it; waiting for another");
            bytesSinceEnd_ = false;
            parser_.Reset();  // the next writer starts afresh
            return;
        }
        if (log_) log_("MIDI: " + path_ + ": end after " + std::to_string(total_) + " bytes");
        Close();
        return;
    }
}

}  // namespace tp
