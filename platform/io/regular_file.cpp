/*
 * Reads a whole file into a string, and tells files apart by device and inode. ReadRegularFile
 * opens first and then checks type and size on the descriptor it will read from, so the checks and
 * the bytes concern one file. The size from fstat only sets the starting buffer; the read loop
 * finds the real end. Failures leave as FileReadError, while IdentityOf turns any stat failure
 * into an empty result.
 */
#include "platform/io/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tp {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// Whole multiples of a MiB are shortened: 67108864 gives "64 MiB", while 1500000 stays "1500000
// bytes".
std::string Bytes(uint64_t n) {
    if (n >= (1ull << 20) && n % (1ull << 20) == 0) return std::to_string(n >> 20) + " MiB";
    return std::to_string(n) + " bytes";
}

}  // namespace

std::string ReadRegularFile(const std::string& path, uint64_t maxBytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw FileReadError(path, std::strerror(errno));
    // Closes the descriptor on every way out, the throws below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw FileReadError(path, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw FileReadError(path, std::string("not a regular file (") + KindOf(st.st_mode) + ")");
    if (uint64_t(st.st_size) > maxBytes)
        throw FileReadError(path, "too large (" + std::to_string(st.st_size) + " bytes; at most " + Bytes(maxBytes) + ")");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    std::string bytes(size_t(st.st_size), '\0');
    size_t done = 0;
    for (;;) {
        // One byte beyond the cap is allowed for, to tell a full file from an oversized one. With
        // a cap of 100, a 100-byte file fills the buffer, which grows to 101; the next read
        // returns 0 and the file is accepted. A 101st byte makes done 101, and it is refused
        // below.
        if (done == bytes.size()) {
            // The file may have grown since fstat: read on, within the cap.
            if (bytes.size() >= maxBytes + 1) break;
            bytes.resize(std::min<uint64_t>(maxBytes + 1, bytes.size() + 65536));
        }
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileReadError(path, std::string("read error: ") + std::strerror(errno));
        }
        if (n == 0) break;
        done += size_t(n);
    }
    if (done > maxBytes) throw FileReadError(path, "too large (over " + Bytes(maxBytes) + ")");
    bytes.resize(done);
    return bytes;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

}  // namespace tp
