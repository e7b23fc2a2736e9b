// The debug log: information and error lines from the platform and every component.
//
// Lines are buffered in memory and handed to the sinks at the end of each frame (Flush), so
// logging from a hot loop costs one small string append: no lock, no flush per line.
// Lines from another thread than the one that made the log (the advert client's worker)
// wait under a lock and join the buffer at the next Flush.
#pragma once

#include <cstdio>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/io/output_file.h"

namespace tp {

struct LogLine {
    bool error = false;
    std::string text;  // the message as logged, its control characters escaped (one line)
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Write(const LogLine* lines, size_t count) = 0;
    virtual void Flush() {}
};

class Log {
public:
    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void Info(std::string_view message);
    void Error(std::string_view message);

    // The log does not own sinks added by pointer; it owns those added by unique_ptr.
    void AddSink(LogSink* sink);
    void AddSink(std::unique_ptr<LogSink> sink);
    void RemoveSink(LogSink* sink);

    // Hands the buffered lines to every sink. The frame loop calls it once per frame.
    void Flush();

    // Lines logged on the log's own thread since the last Flush.
    const std::vector<LogLine>& pending() const { return pending_; }

private:
    void Add(bool error, std::string_view message);
    std::vector<LogLine> pending_;
    const std::thread::id owner_ = std::this_thread::get_id();
    std::mutex foreignMutex_;
    std::vector<LogLine> foreign_;  // lines from other threads, under foreignMutex_
    std::atomic<bool> hasForeign_{false};
    std::vector<LogSink*> sinks_;
    std::vector<std::unique_ptr<LogSink>> owned_;
};

// Keeps every line in memory; tests read `lines`.
class CaptureLogSink final : public LogSink {
public:
    void Write(const LogLine* lines, size_t count) override;
    std::vector<LogLine> lines;
    void Clear() { lines.clear(); }
    size_t Count(std::string_view text) const;
    size_t ErrorCount() const;
};

// Every line to a file; error lines begin with "error: ". The file is an OutputFile that
// takes its name at once (a regular file replaced by a new one, a device or FIFO streamed to).
class FileLogSink final : public LogSink {
public:
    // Throws std::runtime_error naming the path when the file cannot be opened.
    explicit FileLogSink(const std::string& path);
    ~FileLogSink() override;
    void Write(const LogLine* lines, size_t count) override;
    void Flush() override;

    // The first failed write ("'<path>': No space left on device"), or "". Lines after it
    // are dropped; the owner decides what a lost log means.
    const std::string& failure() const { return failure_; }

private:
    void Check();
    OutputFile file_;
    std::string path_;
    std::string failure_;
    std::string text_;  // one Write's lines, reused
};

// A terminal must stay readable at 60 frames a second: a line repeated back to back (88 key
// lines for one touch, a resting camera's line every frame) is printed once and its repeats
// counted when something else comes; error lines always go out; at most `maxInfoPerSecond`
// information lines go out per second of wall time (the rest are counted and summarised;
// the log file has them all).
class TerminalLogSink final : public LogSink {
public:
    explicit TerminalLogSink(std::FILE* out = stderr, int maxInfoPerSecond = 20);
    ~TerminalLogSink() override;
    void Write(const LogLine* lines, size_t count) override;
    void Flush() override;

private:
    void EndRepeats();
    std::FILE* out_;
    int maxInfoPerSecond_;
    double windowStart_ = -1;
    int printedInWindow_ = 0;
    long suppressed_ = 0;
    LogLine last_;
    bool haveLast_ = false;
    long repeats_ = 0;
};

}  // namespace tp
