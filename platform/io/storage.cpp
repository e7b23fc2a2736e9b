/*
 * Tallies whole-file writes by path, counting one only after WriteWholeFile returns; a failure is
 * recorded and rethrown. Writing a, b, a yields (a, 2), (b, 1) from TakeWritten, whose swap leaves
 * the tally empty.
 */
#include "platform/io/storage.h"

#include "platform/io/operation_failed.h"
#include "platform/io/output_file.h"

namespace tp {

void Storage::WriteAllBytes(const std::string& path, std::span<const uint8_t> bytes) {
    try {
        WriteWholeFile(path, bytes);
    } catch (const OperationFailed& e) {
        ++failedWrites_;
        lastFailure_ = e.what();
        throw;
    }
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
