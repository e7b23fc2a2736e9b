// Reading input files whole, safely: only regular files, each kind with a size cap.
//
// A FIFO would block the reader until some writer appears, /dev/zero never ends and a
// folder reads as nothing; each is refused before a byte is read, so a mistaken path stops
// with a message instead of hanging or exhausting memory.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tp {

// Size caps of the files the app reads (bytes). The largest real files are far smaller:
// a generated scene is about 0.2 MB, a recording under 0.1 MB, the font 0.7 MB.
inline constexpr uint64_t kMaxSceneFileBytes = 64ull << 20;
inline constexpr uint64_t kMaxScriptFileBytes = 16ull << 20;
inline constexpr uint64_t kMaxClipFileBytes = 64ull << 20;
inline constexpr uint64_t kMaxFontFileBytes = 32ull << 20;
inline constexpr uint64_t kMaxSmallFileBytes = 1ull << 20;  // start-up settings, house banners

class FileReadError : public std::runtime_error {
public:
    FileReadError(const std::string& path, const std::string& reason)
        : std::runtime_error(path + ": " + reason), reason_(reason) {}
    // Why, without the path: "not a regular file (a FIFO)", "No such file or directory", ...
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// The whole of `path` as bytes. Throws FileReadError when it cannot be opened, is not a
// regular file (checked on the opened file, so a swap after the check cannot slip in), is
// larger than `maxBytes`, or a read fails.
std::string ReadRegularFile(const std::string& path, uint64_t maxBytes);

// Device and inode of the file a path names (symbolic links followed); nothing when it
// does not exist. Two paths name the same file exactly when their identities are equal.
struct FileIdentity {
    uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::string& path);

}  // namespace tp
