#include "platform/io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "platform/io/operation_failed.h"

namespace tp {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// A write of at most PIPE_BUF bytes to a pipe that poll reports writable does not block.
constexpr size_t kStreamChunk = PIPE_BUF;
constexpr const char kTempTag[] = ".touchpiano-";
constexpr const char kTempEnd[] = ".tmp";
constexpr size_t kTempRandom = 12;
// 32 letters and digits: five random bits each, no look-alikes (i, l, o, u).
constexpr const char kAlphabet[] = "0123456789abcdefghjkmnpqrstvwxyz";

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RandomPart() {
    std::random_device device;
    uint64_t bits = (uint64_t(device()) << 32) ^ device();
    std::string out;
    for (size_t i = 0; i < kTempRandom; ++i, bits >>= 5) out += kAlphabet[bits & 31];
    return out;
}

// The descriptor a path names when it is one this process holds (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, through any links), else -1. Opening such a path anew would start a
// second file description at offset 0; the descriptor itself is what the user means.
int DescriptorOf(const std::string& path) {
    std::string p = path;
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (int depth = 0; depth < 40; ++depth) {
        if (p == "/dev/stdin") return 0;
        if (p == "/dev/stdout") return 1;
        if (p == "/dev/stderr") return 2;
        for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), self})
            if (p.starts_with(prefix) && p.size() > prefix.size() &&
                p.find_first_not_of("0123456789", prefix.size()) == std::string::npos && p.size() - prefix.size() < 9)
                return std::stoi(p.substr(prefix.size()));
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0) return -1;
        const std::string t(target, size_t(n));
        p = t[0] == '/' ? t : FolderOf(p) + "/" + t;
    }
    return -1;
}

bool IsStreamKind(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

volatile std::sig_atomic_t g_waitsInterrupted = 0;

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
    auto fail = [&](const std::string& why) { throw OperationFailed("cannot write '" + path + "': " + why); };
    if (path.empty()) fail("no file name");
    if (const int held = DescriptorOf(path); held >= 0) {
        fd_ = ::fcntl(held, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) fail(std::string("descriptor ") + std::to_string(held) + ": " + std::strerror(errno));
        const int mode = ::fcntl(fd_, F_GETFL) & O_ACCMODE;
        if (mode != O_WRONLY && mode != O_RDWR) {
            ::close(fd_);
            fd_ = -1;
            fail("descriptor " + std::to_string(held) + " is not open for writing");
        }
        streamed_ = true;
        return;
    }
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    mode_t keepMode = 0;
    if (exists && IsStreamKind(st.st_mode)) {
        // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for one. No
        // O_CREAT and no O_TRUNC: nothing is made or cut here, whatever the name comes to.
        fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) fail(errno == ENXIO ? "it is a FIFO with no reader" : std::strerror(errno));
        if (::fstat(fd_, &st) != 0 || !IsStreamKind(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            fail("it changed while it was being opened");
        }
        // Later writes wait for the reader (in poll, which a signal interrupts).
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        streamed_ = true;
        return;
    }
    if (exists && S_ISDIR(st.st_mode)) fail("it is a folder");
    if (exists && !S_ISREG(st.st_mode))
        fail(std::string("it is ") + KindOf(st.st_mode) + "; outputs are regular files, character devices or FIFOs");
    if (exists) keepMode = st.st_mode & 07777;

    const std::string folder = FolderOf(path);
    if (::stat(folder.c_str(), &st) != 0) fail("folder '" + folder + "': " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) fail("folder '" + folder + "': " + std::strerror(ENOTDIR));
    // The temporary name keeps the output's name for whoever finds it, cut short where the
    // whole would be longer than a file name may be.
    const size_t slash = path.rfind('/');
    std::string prefix = path.substr(0, slash == std::string::npos ? 0 : slash + 1);
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (base.size() > 200) base.resize(200);
    prefix += base;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = prefix + kTempTag + RandomPart() + kTempEnd;
        // O_EXCL: an entry already there (a link, another run's file) is never opened.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail("folder '" + folder + "': " + std::strerror(errno));
        }
        // The lock tells a later run that the file is alive. A stale-file sweep may have
        // taken this name between the open and the lock; then the name is gone or is not
        // this file any more, and a fresh name is tried.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            continue;
        }
        struct stat mine {}, named {};
        if (::fstat(fd, &mine) != 0 || ::lstat(temp.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
            mine.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        if (keepMode) ::fchmod(fd, keepMode);  // a replaced private file stays private
        fd_ = fd;
        temp_ = std::move(temp);
        return;
    }
    fail("folder '" + folder + "': no free temporary name");
}

OutputFile::~OutputFile() { Discard(); }

OutputFile::OutputFile(OutputFile&& o) noexcept { *this = std::move(o); }

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
    if (this == &o) return *this;
    Discard();
    fd_ = std::exchange(o.fd_, -1);
    streamed_ = o.streamed_;
    published_ = o.published_;
    error_ = o.error_;
    errorText_ = std::move(o.errorText_);
    errorReason_ = std::move(o.errorReason_);
    path_ = std::move(o.path_);
    temp_ = std::exchange(o.temp_, {});
    written_ = o.written_;
    buffer_ = std::move(o.buffer_);
    return *this;
}

void OutputFile::Fail(const std::string& step, int err) {
    if (!error_) {
        error_ = err;
        errorReason_ = err == EINTR ? "interrupted by a signal while waiting for the reader" : std::strerror(err);
        errorText_ = "cannot write '" + path_ + "': " + step + ": " + errorReason_;
    }
    throw OperationFailed(errorText_);
}

void OutputFile::WriteOut(const uint8_t* data, size_t size) {
    while (size > 0) {
        size_t chunk = size;
        if (streamed_) {
            // Wait in poll, not in write, so that the wait for a reader that does not read
            // can end: a second after the waits were interrupted, the write gives up.
            const auto began = std::chrono::steady_clock::now();
            for (;;) {
                pollfd p{fd_, POLLOUT, 0};
                const int ready = ::poll(&p, 1, 100);
                if (ready > 0) break;
                if (ready < 0 && errno != EINTR) Fail("write", errno);
                if (g_waitsInterrupted && std::chrono::steady_clock::now() - began >= std::chrono::seconds(1))
                    Fail("write", EINTR);
            }
            chunk = std::min(size, kStreamChunk);
        }
        const ssize_t n = ::write(fd_, data, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write", errno);
        }
        data += n;
        size -= size_t(n);
        written_ += uint64_t(n);
    }
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
    if (error_) throw OperationFailed(errorText_);
    if (fd_ < 0) throw OperationFailed("cannot write '" + path_ + "': not open");
    if (buffer_.size() + bytes.size() <= kBufferBytes) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return;
    }
    Flush();
    if (bytes.size() >= kBufferBytes) WriteOut(bytes.data(), bytes.size());
    else buffer_.assign(bytes.begin(), bytes.end());
}

void OutputFile::Flush() {
    if (error_) throw OperationFailed(errorText_);
    if (fd_ < 0 || buffer_.empty()) return;
    std::vector<uint8_t> out;
    out.swap(buffer_);
    WriteOut(out.data(), out.size());
    out.clear();
    buffer_.swap(out);  // keeps the capacity
}

void OutputFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (streamed_) throw OperationFailed("cannot write '" + path_ + "': a stream cannot be rewritten");
    Flush();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write", errno);
        }
        done += size_t(n);
    }
}

void OutputFile::Publish() {
    if (streamed_ || published_ || fd_ < 0) return;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) Fail("rename", errno);
    temp_.clear();
    published_ = true;
}

void OutputFile::Commit() {
    if (fd_ < 0) throw OperationFailed("cannot write '" + path_ + "': not open");
    try {
        Flush();
        // Renamed while still open and locked, so a stale-file sweep never takes it.
        if (!streamed_ && !published_ && ::rename(temp_.c_str(), path_.c_str()) != 0) Fail("rename", errno);
    } catch (...) {
        Discard();
        throw;
    }
    temp_.clear();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) Fail("close", errno);
}

void OutputFile::Discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    buffer_.clear();
}

void InterruptOutputWaits(bool interrupted) { g_waitsInterrupted = interrupted ? 1 : 0; }

void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
    OutputFile file(path);
    file.Write(bytes);
    file.Commit();
}

bool IsTemporaryFileName(const std::string& name) {
    const size_t tag = sizeof kTempTag - 1, end = sizeof kTempEnd - 1;
    if (name.size() < 1 + tag + kTempRandom + end || !name.ends_with(kTempEnd)) return false;
    const size_t at = name.size() - end - kTempRandom - tag;
    if (name.compare(at, tag, kTempTag) != 0) return false;
    for (size_t i = at + tag; i < at + tag + kTempRandom; ++i)
        if (!std::strchr(kAlphabet, name[i]) || name[i] == '\0') return false;
    return true;
}

std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder, const std::vector<FileIdentity>& keep) {
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return removed;
    const std::string joined = folder.ends_with('/') ? folder : folder + "/";
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryFileName(name)) continue;
        const std::string path = joined + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        // Only a regular file nobody holds the lock on, and still the file under that name.
        const auto kept = [&] {
            const FileIdentity id{uint64_t(opened.st_dev), uint64_t(opened.st_ino)};
            return std::find(keep.begin(), keep.end(), id) != keep.end();
        };
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && !kept() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
            ::unlink(path.c_str()) == 0)
            removed.push_back(path);
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

std::string ResolvedOutputPath(const std::string& path) {
    if (const int held = DescriptorOf(path); held >= 0) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(held)).c_str(), target, sizeof target - 1);
        if (n > 0) return std::string(target, size_t(n));
        return "descriptor " + std::to_string(held);
    }
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    for (int depth = 0; depth < 40; ++depth) {
        const fs::path name = p.filename();
        if (name.empty() || name == "." || name == "..") return fs::weakly_canonical(p, ec).string();
        const fs::path full = fs::weakly_canonical(p.parent_path(), ec) / name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return full.string();
        char target[PATH_MAX];
        const ssize_t n = ::readlink(full.c_str(), target, sizeof target - 1);
        if (n <= 0) return full.string();
        const fs::path t(std::string(target, size_t(n)));
        p = t.is_absolute() ? t : full.parent_path() / t;
    }
    return p.string();
}

bool IsStreamedOutput(const std::string& path) {
    if (DescriptorOf(path) >= 0) return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && IsStreamKind(st.st_mode);
}

}  // namespace tp
