// The application's data folder and whole-file writes into it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tp {

class Storage {
public:
    // The data folder as the app was given it, without a trailing separator unless the
    // text given had one (it is kept as it is, not normalised).
    const std::string& dataFolder() const { return dataFolder_; }
    void SetDataFolder(std::string path) { dataFolder_ = std::move(path); }

    // Creates or replaces `path` with exactly `bytes`. The bytes go to a temporary file in
    // the same folder first, which is then renamed over `path`: the file is always the old
    // one or the new one, whole. Throws OperationFailed naming the path and the reason;
    // nothing is left behind then.
    void WriteAllBytes(const std::string& path, std::span<const uint8_t> bytes);

    // Paths written since the last call, in the order first written, with how many times.
    std::vector<std::pair<std::string, int>> TakeWritten();

private:
    std::string dataFolder_;
    std::vector<std::pair<std::string, int>> written_;
};

}  // namespace tp
