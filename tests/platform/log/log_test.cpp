// The debug log: lines reach the sinks only when the log is flushed, once per frame, and the
// log file has every line as logged, control characters escaped.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

// Remembers the size of every batch it is handed.
class BatchSink final : public LogSink {
public:
    void Write(const LogLine* lines, size_t count) override {
        batches.push_back(count);
        for (size_t i = 0; i < count; ++i) texts.push_back(lines[i].text);
    }
    std::vector<size_t> batches;
    std::vector<std::string> texts;
};

// Logs in its frame handler and looks at the sink from its late handler.
class Chatter final : public Component {
public:
    static constexpr const char* kTypeName = "Chatter";
    BatchSink* sink = nullptr;
    size_t seenInLate = 0;
    void HandleFrame() {
        log().Info("tick " + std::to_string(scene().runtime().frameIndex()));
        log().Error("tock");
    }
    void HandleLateFrame() { seenInLate = sink->texts.size(); }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Log, LinesReachTheSinksAtFlushInOrder) {
    Log log;
    CaptureLogSink capture;
    log.AddSink(&capture);
    log.Info("first");
    log.Error("second");
    log.Info("");
    EXPECT_TRUE(capture.lines.empty());
    ASSERT_EQ(log.pending().size(), 3u);

    log.Flush();
    ASSERT_EQ(capture.lines.size(), 3u);
    EXPECT_EQ(capture.lines[0].text, "first");
    EXPECT_FALSE(capture.lines[0].error);
    EXPECT_EQ(capture.lines[1].text, "second");
    EXPECT_TRUE(capture.lines[1].error);
    EXPECT_EQ(capture.lines[2].text, "");
    EXPECT_TRUE(log.pending().empty());
    log.Flush();
    EXPECT_EQ(capture.lines.size(), 3u);  // nothing is handed over twice

    // A removed sink gets what was logged before it left, and nothing after.
    log.Info("last for capture");
    log.RemoveSink(&capture);
    log.Info("not for capture");
    log.Flush();
    ASSERT_EQ(capture.lines.size(), 4u);
    EXPECT_EQ(capture.lines[3].text, "last for capture");
}

// A line may carry a name or text from a file: each reaches every sink with its control
// characters escaped, from the log's own thread or another one.
TEST(Log, ControlCharactersReachNoSink) {
    CaptureLogSink capture;  // outlives the log, whose end flushes into it
    Log log;
    log.AddSink(&capture);
    log.Info("tap: no object named '\033]0;pwned\007\033[2J'");
    std::thread([&] { log.Error("from a worker\r\n"); }).join();
    log.Flush();
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0].text, "tap: no object named '\\x1b]0;pwned\\x07\\x1b[2J'");
    EXPECT_EQ(capture.lines[1].text, "from a worker\\r\\n");
}

TEST(Log, TheFrameLoopFlushesOncePerFrame) {
    PianoFixture f;
    BatchSink sink;
    f.rt.log().AddSink(&sink);
    auto& chatter = f.scene->CreateObject("Chatty").AddComponent<Chatter>();
    chatter.sink = &sink;
    f.Run(1);
    EXPECT_EQ(chatter.seenInLate, 0u);
    EXPECT_EQ(sink.batches, (std::vector<size_t>{2}));
    f.Run(1);
    EXPECT_EQ(chatter.seenInLate, 2u);
    EXPECT_EQ(sink.batches, (std::vector<size_t>{2, 2}));
    EXPECT_EQ(sink.texts, (std::vector<std::string>{"tick 0", "tock", "tick 1", "tock"}));
    f.rt.log().RemoveSink(&sink);
}

TEST(FileLog, WritesEveryLineAsLoggedWithErrorsMarked) {
    const std::string path = ::testing::TempDir() + "tp_file_log_test.log";
    {
        Log log;
        log.AddSink(std::make_unique<FileLogSink>(path));
        log.Info("key COct4Note down");
        log.Error("missing reference in X.HandleFrame on object 'A': gone");
        log.Info("100% %s %d {} \\n\ttab");
        log.Info("");
        log.Error("error: twice");
        log.Flush();
        // Readable while the app still runs.
        EXPECT_EQ(ReadFile(path),
                  "key COct4Note down\n"
                  "error: missing reference in X.HandleFrame on object 'A': gone\n"
                  "100% %s %d {} \\n\\ttab\n"  // a tab, like any control character, escaped
                  "\n"
                  "error: error: twice\n");
        log.Info("at exit");
    }
    EXPECT_EQ(ReadFile(path).substr(ReadFile(path).size() - 8), "at exit\n");
    std::remove(path.c_str());
}

// /dev/full opens but takes no byte: the first flush fails and says why, once.
TEST(FileLog, AFailedWriteIsKeptAsTheSinksFailure) {
    FileLogSink sink("/dev/full");
    LogLine line{false, "COct4Note"};
    sink.Write(&line, 1);
    sink.Flush();
    EXPECT_EQ(sink.failure(), "'/dev/full': No space left on device");
    sink.Write(&line, 1);
    sink.Flush();
    EXPECT_EQ(sink.failure(), "'/dev/full': No space left on device");
}

TEST(FileLog, UnwritablePathThrowsNamingThePath) {
    const std::string path = ::testing::TempDir() + "no-such-dir/inner/run.log";
    try {
        FileLogSink sink(path);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tp::testing

namespace tp::testing {
namespace {

// The terminal shows a line repeated back to back once, then how often it repeated.
TEST(TerminalLog, FoldsBackToBackRepeatsAcrossFrames) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        TerminalLogSink sink(out, 1000);
        Log log;
        log.AddSink(&sink);
        for (int i = 0; i < 88; ++i) log.Info("COct4Note");
        log.Info("(0.0, 0.2, 0.2)");
        log.Flush();
        for (int frame = 0; frame < 3; ++frame) {
            log.Info("(0.0, 0.2, 0.2)");
            log.Flush();
        }
        log.Error("missing reference");
        log.Flush();
        log.RemoveSink(&sink);
    }
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += char(c);
    std::fclose(out);
    EXPECT_EQ(text,
              "COct4Note\n  (repeated 87 more times)\n(0.0, 0.2, 0.2)\n  (repeated 3 more times)\n"
              "error: missing reference\n");
}

}  // namespace
}  // namespace tp::testing
