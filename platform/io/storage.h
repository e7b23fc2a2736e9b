// The application's data folder and whole-file writes into it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tp {

// Creates or replaces `path` with exactly `bytes` through a temporary file beside it that is
// renamed over `path`: the file is always the old one or the new one, whole. Throws
// OperationFailed naming the path and the system's reason; the temporary file never stays.
void WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes);

// Throws OperationFailed unless WriteFileReplacing(path, ...) can work as far as can be told
// now: `path` is not a folder and a file can be created (and is removed again) in its folder.
// Lets a run refuse an output at start rather than after all its work.
void CheckCanReplace(const std::string& path);

class Storage {
public:
    // The data folder as the app was given it, without a trailing separator unless the
    // text given had one (it is kept as it is, not normalised).
    const std::string& dataFolder() const { return dataFolder_; }
    void SetDataFolder(std::string path) { dataFolder_ = std::move(path); }

    // WriteFileReplacing, counted for TakeWritten.
    void WriteAllBytes(const std::string& path, std::span<const uint8_t> bytes);

    // Paths written since the last call, in the order first written, with how many times.
    std::vector<std::pair<std::string, int>> TakeWritten();

private:
    std::string dataFolder_;
    std::vector<std::pair<std::string, int>> written_;
};

}  // namespace tp
