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

    // WriteWholeFile, counted for TakeWritten; a failure is counted too and rethrown.
    void WriteAllBytes(const std::string& path, std::span<const uint8_t> bytes);

    // Paths written since the last call, in the order first written, with how many times.
    std::vector<std::pair<std::string, int>> TakeWritten();

    // Writes that failed since the start, and the last one's reason.
    int failedWrites() const { return failedWrites_; }
    const std::string& lastFailure() const { return lastFailure_; }

private:
    std::string dataFolder_;
    int failedWrites_ = 0;
    std::string lastFailure_;
    std::vector<std::pair<std::string, int>> written_;
};

}  // namespace tp
