// The raw byte stream source on a pipe, a FIFO, a regular file, and paths it cannot read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/midi/byte_stream_source.h"
#include "tests/support/temp_dir.h"

namespace tp::testing {
namespace {

// A read that blocks would hang the test: the alarm ends the process instead, and the test
// fails loudly.
struct Watchdog {
    Watchdog() { alarm(20); }
    ~Watchdog() { alarm(0); }
};

struct Logged {
    std::vector<std::string> lines;
    ByteStreamSource::Logger logger() {
        return [this](const std::string& l) { lines.push_back(l); };
    }
    int Count(const std::string& part) const {
        int n = 0;
        for (const std::string& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

void Write(int fd, std::vector<uint8_t> bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

std::vector<MidiEvent> PollOnce(ByteStreamSource& s) {
    std::vector<MidiEvent> out;
    s.Poll(out);
    return out;
}

TEST(ByteStreamSource, PipeIsReadWithoutBlockingAndAMessageMaySpanPolls) {
    Watchdog watchdog;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Logged log;
    ByteStreamSource s("/proc/self/fd/" + std::to_string(fds[0]), 3, log.logger());
    ::close(fds[0]);  // the source opened the pipe anew
    EXPECT_EQ(s.kind(), ByteStreamSource::Kind::Pipe);

    EXPECT_TRUE(PollOnce(s).empty());  // a writer, no bytes: returns at once
    Write(fds[1], {0x90, 0x3C});
    EXPECT_TRUE(PollOnce(s).empty());  // half a message
    Write(fds[1], {0x64, 0x40, 0x50, 0xB0, 0x40});  // its end, a running-status note, half a pedal
    std::vector<MidiEvent> got = PollOnce(s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (MidiEvent{MidiEvent::Type::NoteOn, 0, 60, 100, 3}));
    EXPECT_EQ(got[1], (MidiEvent{MidiEvent::Type::NoteOn, 0, 64, 80, 3}));
    Write(fds[1], {0x7F});
    ::close(fds[1]);
    got = PollOnce(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (MidiEvent{MidiEvent::Type::ControlChange, 0, 64, 127, 3}));
    EXPECT_FALSE(s.open());  // a pipe's end is final
    EXPECT_TRUE(PollOnce(s).empty());
    EXPECT_EQ(log.Count("end after 8 bytes"), 1);
}

TEST(ByteStreamSource, FifoWithoutAWriterDoesNotBlockAndWaitsForTheNextWriter) {
    Watchdog watchdog;
    TempDir dir;
    const std::string path = dir / "keys.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Logged log;
    ByteStreamSource s(path, 1, log.logger());  // no writer: the open returns at once
    EXPECT_EQ(s.kind(), ByteStreamSource::Kind::Fifo);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(PollOnce(s).empty());

    for (int writer = 0; writer < 2; ++writer) {
        const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(w, 0);
        Write(w, {0x90, uint8_t(0x3C + writer)});
        ::close(w);  // the writer leaves mid-message: the next one starts afresh
        EXPECT_TRUE(PollOnce(s).empty());
        EXPECT_TRUE(PollOnce(s).empty());
        EXPECT_TRUE(s.open());
        EXPECT_EQ(log.Count("writer closed"), writer + 1) << "once per writer, not once per poll";
    }
    const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);
    Write(w, {0x64, 0x80, 0x3C, 0x00});  // a stray data byte, then a whole note off
    std::vector<MidiEvent> got = PollOnce(s);
    ::close(w);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (MidiEvent{MidiEvent::Type::NoteOff, 0, 60, 0, 1}));
}

TEST(ByteStreamSource, RegularFileIsReadToItsEndInOnePoll) {
    TempDir dir;
    const std::string path = dir / "song.bin";
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 5000; ++i) {  // 30,000 bytes: more than one read's worth
        const uint8_t note = uint8_t(21 + i % 88);
        bytes.insert(bytes.end(), {0x90, note, 0x40, 0x80, note, 0x00});
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Logged log;
    ByteStreamSource s(path, 1, log.logger());
    EXPECT_EQ(s.kind(), ByteStreamSource::Kind::File);
    std::vector<MidiEvent> got = PollOnce(s);
    ASSERT_EQ(got.size(), 10000u);
    EXPECT_EQ(got[9999], (MidiEvent{MidiEvent::Type::NoteOff, 0, uint8_t(21 + 4999 % 88), 0, 1}));
    EXPECT_FALSE(s.open());
    EXPECT_TRUE(PollOnce(s).empty());
    EXPECT_EQ(log.Count("end after 30000 bytes"), 1);
}

TEST(ByteStreamSource, PathsThatCannotBeReadAreErrorsNamingThem) {
    TempDir dir;
    struct Case {
        std::string path, says;
    };
    const Case cases[] = {
        {dir / "missing.bin", "No such file or directory"},
        {dir.str(), "is a folder"},
        {dir / "bad\x1b[2Jname", "No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            ByteStreamSource s(c.path, 1, nullptr);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const MidiOpenError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_EQ(what.find('\x1b'), std::string::npos) << "control characters escaped: " << what;
            EXPECT_NE(what.find(dir.str()), std::string::npos) << "names the path: " << what;
        }
    }
}

}  // namespace
}  // namespace tp::testing
