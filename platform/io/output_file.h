// Files the app writes, and the rules that keep them from destroying what they do not own.
//
// A regular file (or a name that does not exist yet) is written to a fresh temporary file in
// its folder, created exclusively under a name no other run can predict, and renamed over the
// name when complete: a reader sees the old file or the new one, whole, and an entry already
// at the temporary name (a symbolic link, another run's file) is never opened. Whatever stands
// at the output's own name is replaced, not followed: a symbolic link there is replaced by
// the file, its target left alone.
//
// A character device or a FIFO (/dev/null, a named pipe) is written in place, as a stream,
// and never replaced; so is a descriptor the process already holds (/dev/stdout, /dev/fd/N),
// whatever it is open on. Opening never waits: a FIFO without a reader is an error at once.
// A write that has to wait for a slow reader gives up, with an error, a second after the
// waits were interrupted (InterruptOutputWaits, from a stop signal's handler).
//
// While a temporary file exists its writer holds a lock on it, so a later run can tell a
// file left by a run that was killed (RemoveStaleTemporaryFiles) from one still being written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/io/regular_file.h"

namespace tp {

class OutputFile {
public:
    OutputFile() = default;  // nothing open
    // Opens `path` for writing as above. Throws OperationFailed "cannot write '<path>': why".
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // an open file that was not committed is discarded
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // Written in place as a stream (a device, a FIFO, a descriptor held): no rename, no
    // rewriting of earlier bytes.
    bool streamed() const { return streamed_; }
    // The temporary file while there is one, else "".
    const std::string& temporaryPath() const { return temp_; }
    uint64_t size() const { return written_ + buffer_.size(); }  // bytes written so far

    // Buffered; the buffer goes out when it fills, at Flush and at Commit. Throw
    // OperationFailed naming the path and the system's reason; the file stays open and a
    // later Commit fails with the same reason.
    void Write(std::span<const uint8_t> bytes);
    void Write(const std::string& text) { Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); }
    void Flush();
    // Rewrites `bytes` at `offset` (a header whose sizes are known at the end). Not for a
    // streamed file.
    void WriteAt(uint64_t offset, std::span<const uint8_t> bytes);

    // Renames the temporary file into place now and goes on writing to it (a log that
    // readers follow while it grows). Nothing to do for a streamed file.
    void Publish();
    // Flushes, closes and renames the temporary file into place. Throws OperationFailed;
    // the temporary file is gone either way.
    void Commit();
    // Closes; the temporary file is removed and the name keeps what it had.
    void Discard();

    // The first failure (errno), or 0, and why in words ("No space left on device").
    int error() const { return error_; }
    const std::string& errorReason() const { return errorReason_; }

private:
    void Fail(const std::string& step, int err);
    void WriteOut(const uint8_t* data, size_t size);
    int fd_ = -1;
    bool streamed_ = false;
    bool published_ = false;
    int error_ = 0;
    std::string errorText_, errorReason_;
    std::string path_, temp_;
    uint64_t written_ = 0;
    std::vector<uint8_t> buffer_;
};

// Creates or replaces `path` with exactly `bytes` (a regular file through a temporary file and
// a rename; a device or FIFO written in place). Throws OperationFailed naming the path and the
// system's reason; a temporary file never stays.
void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);

// From a signal handler (async-signal-safe): from now on a write that waits for a stream's
// reader fails after a second without progress, whether it was waiting already or starts to
// wait later (the last lines of a run that is stopping). `false` clears it again.
void InterruptOutputWaits(bool interrupted = true);

// True for the names OutputFile gives its temporary files.
bool IsTemporaryFileName(const std::string& fileName);

// Removes temporary files of our own name pattern in `folder` that no live process holds
// (left by a run that was killed). Only regular files are removed, and none of `keep` (the
// run's inputs, however named). Returns the paths removed.
std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder, const std::vector<FileIdentity>& keep = {});

// What an output path comes to, for telling whether two paths land in one place: absolute,
// every symbolic link followed, a dangling link by its target path. Stream outputs resolve
// to the file they stream to.
std::string ResolvedOutputPath(const std::string& path);

// True when `path` names something written in place as a stream (a character device, a FIFO,
// a descriptor the process holds) rather than a regular file.
bool IsStreamedOutput(const std::string& path);

}  // namespace tp
