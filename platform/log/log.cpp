#include "platform/log/log.h"

#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tp {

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
    sinks_.push_back(sink.get());
    owned_.push_back(std::move(sink));
}

void Log::RemoveSink(LogSink* sink) {
    Flush();
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void Log::Flush() {
    if (hasForeign_.load(std::memory_order_acquire)) {
        std::lock_guard lock(foreignMutex_);
        for (LogLine& l : foreign_) pending_.push_back(std::move(l));
        foreign_.clear();
        hasForeign_.store(false, std::memory_order_relaxed);
    }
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
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) throw std::runtime_error("cannot open log file '" + path + "' for writing: " + std::strerror(errno));
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

FileLogSink::~FileLogSink() {
    if (file_) std::fclose(file_);
}

void FileLogSink::Check(bool ok) {
    if (ok || !failure_.empty()) return;
    failure_ = "'" + path_ + "': " + std::strerror(errno ? errno : EIO);
}

void FileLogSink::Write(const LogLine* lines, size_t count) {
    if (!failure_.empty()) return;
    for (size_t i = 0; i < count; ++i) {
        if (lines[i].error) std::fputs("error: ", file_);
        std::fwrite(lines[i].text.data(), 1, lines[i].text.size(), file_);
        std::fputc('\n', file_);
    }
    Check(!std::ferror(file_));
}

void FileLogSink::Flush() {
    if (failure_.empty()) Check(std::fflush(file_) == 0 && !std::ferror(file_));
}

TerminalLogSink::TerminalLogSink(std::FILE* out, int maxInfoPerSecond)
    : out_(out), maxInfoPerSecond_(maxInfoPerSecond) {}

static double WallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

TerminalLogSink::~TerminalLogSink() {
    EndRepeats();
    std::fflush(out_);
}

void TerminalLogSink::EndRepeats() {
    if (repeats_ > 0) std::fprintf(out_, "  (repeated %ld more time%s)\n", repeats_, repeats_ == 1 ? "" : "s");
    repeats_ = 0;
}

void TerminalLogSink::Write(const LogLine* lines, size_t count) {
    double now = WallSeconds();
    if (windowStart_ < 0 || now - windowStart_ >= 1.0) {
        if (suppressed_ > 0)
            std::fprintf(out_, "(%ld more log lines; --log FILE keeps them all)\n", suppressed_);
        windowStart_ = now;
        printedInWindow_ = 0;
        suppressed_ = 0;
    }
    for (size_t i = 0; i < count; ++i) {
        const LogLine& line = lines[i];
        if (haveLast_ && line.error == last_.error && line.text == last_.text) {
            ++repeats_;
            continue;
        }
        EndRepeats();
        last_ = line;
        haveLast_ = true;
        if (line.error) {
            std::fprintf(out_, "error: %s\n", line.text.c_str());
        } else if (printedInWindow_ < maxInfoPerSecond_) {
            ++printedInWindow_;
            std::fprintf(out_, "%s\n", line.text.c_str());
        } else {
            ++suppressed_;
            haveLast_ = false;  // not shown, so its repeats are not counted against it
        }
    }
}

void TerminalLogSink::Flush() { std::fflush(out_); }

}  // namespace tp
