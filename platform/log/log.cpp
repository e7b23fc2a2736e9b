/*
 * Collects log lines and passes them in batches to sinks that keep them in memory, write them to a
 * file or print them to a terminal. Info and Error go through Add, which picks a buffer by the
 * calling thread; Log::Flush merges the two buffers, gives each sink the same batch in the order
 * the sinks were added, then empties it. Flush and the sink list take no lock, so they belong to
 * the owner thread. The file sink goes quiet after its first failure, and the terminal sink thins
 * out what it prints.
 */
#include "platform/log/log.h"

#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/io/operation_failed.h"

namespace tp {

// Runs before the members are destroyed, so owned sinks still get the last lines. A sink added by
// plain pointer must still be alive here, or have been removed.
Log::~Log() { Flush(); }

void Log::Add(bool error, std::string_view message) {
    // Lines carry names and text from files: none reaches a terminal as control characters.
    if (std::this_thread::get_id() == owner_) {
        pending_.push_back({error, EscapeControl(message)});
        return;
    }
    std::lock_guard lock(foreignMutex_);
    foreign_.push_back({error, EscapeControl(message)});
    hasForeign_.store(true, std::memory_order_release);
}

void Log::Info(std::string_view message) { Add(false, message); }

void Log::Error(std::string_view message) { Add(true, message); }

void Log::AddSink(LogSink* sink) { sinks_.push_back(sink); }

void Log::AddSink(std::unique_ptr<LogSink> sink) {
    // The pointer is taken before the move, which leaves `sink` null.
    sinks_.push_back(sink.get());
    owned_.push_back(std::move(sink));
}

void Log::RemoveSink(LogSink* sink) {
    // The leaving sink gets what was logged while it was attached; the other sinks are flushed
    // too.
    Flush();
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void Log::Flush() {
    if (hasForeign_.load(std::memory_order_acquire)) {
        std::lock_guard lock(foreignMutex_);
        // Lines from other threads land after the owner's pending ones, so a batch is not strictly
        // in time order.
        for (LogLine& l : foreign_) pending_.push_back(std::move(l));
        foreign_.clear();
        // Cleared under the mutex: a line added afterwards sets the flag again and waits for the
        // next Flush.
        hasForeign_.store(false, std::memory_order_relaxed);
    }
    // Sinks are flushed even when no line is pending, but Write never gets an empty batch.
    for (LogSink* sink : sinks_) {
        if (!pending_.empty()) sink->Write(pending_.data(), pending_.size());
        sink->Flush();
    }
    pending_.clear();  // keeps capacity: steady-state frames do not reallocate
}

void CaptureLogSink::Write(const LogLine* l, size_t count) { lines.insert(lines.end(), l, l + count); }

size_t CaptureLogSink::Count(std::string_view text) const {
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const LogLine& l) { return l.text == text; }));
}

size_t CaptureLogSink::ErrorCount() const {
    return size_t(std::count_if(lines.begin(), lines.end(), [](const LogLine& l) { return l.error; }));
}

FileLogSink::FileLogSink(const std::string& path) : path_(path) {
    try {
        file_ = OutputFile(path);
        // A log is read while it grows: it takes its name at once, not at the end.
        file_.Publish();
    } catch (const OperationFailed& e) {
        throw std::runtime_error(std::string("cannot open log file: ") + e.what());
    }
}

FileLogSink::~FileLogSink() {
    try {
        // After a failure nothing is committed, and the OutputFile's own destructor deals with the
        // file. Nothing may be thrown from here.
        if (failure_.empty()) file_.Commit();
    } catch (const OperationFailed&) {
        // The owner has had its chance to see failure() at the last Flush.
    }
}

void FileLogSink::Check() {
    // Keeps the first failure only; once it is set, Write and Flush return at once.
    if (failure_.empty() && file_.error()) failure_ = "'" + path_ + "': " + file_.errorReason();
}

void FileLogSink::Write(const LogLine* lines, size_t count) {
    if (!failure_.empty()) return;
    text_.clear();
    for (size_t i = 0; i < count; ++i) {
        if (lines[i].error) text_ += "error: ";
        text_ += lines[i].text;
        text_ += '\n';
    }
    try {
        file_.Write(text_);
    } catch (const OperationFailed&) {
        Check();
    }
}

void FileLogSink::Flush() {
    if (!failure_.empty()) return;
    try {
        file_.Flush();
    } catch (const OperationFailed&) {
        Check();
    }
}

TerminalLogSink::TerminalLogSink(std::FILE* out, int maxInfoPerSecond)
    : out_(out), maxInfoPerSecond_(maxInfoPerSecond) {}

static double WallSeconds() {
    using namespace std::chrono;
    // A steady clock, so setting the system time cannot stretch or cut short the one-second
    // window.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

TerminalLogSink::~TerminalLogSink() {
    // Repeats still being counted have no later line to trigger their summary.
    EndRepeats();
    std::fflush(out_);
}

void TerminalLogSink::EndRepeats() {
    if (repeats_ > 0) std::fprintf(out_, "  (repeated %ld more time%s)\n", repeats_, repeats_ == 1 ? "" : "s");
    repeats_ = 0;
}

void TerminalLogSink::Write(const LogLine* lines, size_t count) {
    double now = WallSeconds();
    // A negative start means no window yet. Windows turn over only when lines arrive, so the count
    // of held-back lines appears with the first batch a second or more after the window began.
    if (windowStart_ < 0 || now - windowStart_ >= 1.0) {
        if (suppressed_ > 0)
            std::fprintf(out_, "(%ld more log lines; --log FILE keeps them all)\n", suppressed_);
        windowStart_ = now;
        printedInWindow_ = 0;
        suppressed_ = 0;
    }
    for (size_t i = 0; i < count; ++i) {
        const LogLine& line = lines[i];
        // A, A, A, B prints A, then "(repeated 2 more times)", then B. The error flag must match
        // as well, and last_ outlives the call, so repeats are recognised across batches.
        if (haveLast_ && line.error == last_.error && line.text == last_.text) {
            ++repeats_;
            continue;
        }
        EndRepeats();
        last_ = line;
        haveLast_ = true;
        if (line.error) {
            // Errors do not use up the allowance for information lines.
            std::fprintf(out_, "error: %s\n", line.text.c_str());
        } else if (printedInWindow_ < maxInfoPerSecond_) {
            ++printedInWindow_;
            std::fprintf(out_, "%s\n", line.text.c_str());
        } else {
            // With a limit of 20, 25 different information lines in one window print 20 and leave
            // 5 here.
            ++suppressed_;
            haveLast_ = false;  // not shown, so its repeats are not counted against it
        }
    }
}

void TerminalLogSink::Flush() { std::fflush(out_); }

}  // namespace tp
