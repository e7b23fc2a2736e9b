#include "platform/io/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/io/operation_failed.h"

namespace tp {

void WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes) {
    // Same folder as the target, so the rename stays within one file system.
    std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    auto fail = [&](const char* what, int err) {
        ::unlink(tmp.c_str());
        throw OperationFailed("cannot write '" + path + "': " + what + ": " + std::strerror(err));
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        int err = errno;
        throw OperationFailed("cannot write '" + path + "': " + std::strerror(err));
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            fail("write", err);
        }
        done += size_t(n);
    }
    if (::close(fd) != 0) fail("close", errno);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) fail("rename", errno);
}

void CheckCanReplace(const std::string& path) {
    auto fail = [&](const std::string& why) { throw OperationFailed("cannot write '" + path + "': " + why); };
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail("it is a folder");
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0) fail("folder '" + folder + "': " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) fail("'" + folder + "' is not a folder");
    std::string probe = path + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("folder '" + folder + "': " + std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
}

void Storage::WriteAllBytes(const std::string& path, std::span<const uint8_t> bytes) {
    WriteFileReplacing(path, bytes);
    for (auto& [p, count] : written_)
        if (p == path) {
            ++count;
            return;
        }
    written_.emplace_back(path, 1);
}

std::vector<std::pair<std::string, int>> Storage::TakeWritten() {
    std::vector<std::pair<std::string, int>> out;
    out.swap(written_);
    return out;
}

}  // namespace tp
