// The touchpiano program as a user runs it: bad inputs and outputs refused with exit code 2
// and a message naming them, failed writes with a non-zero exit and the system's reason, and
// no temporary file left behind either way. Each case runs the built binary in a folder of
// its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tp::app {
namespace {

using tp::testing::TempDir;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Result {
    int exitCode = -1;  // 128 + n for a process ended by signal n
    std::string err;    // the terminal's text (the app writes it to stderr)
};

// Runs touchpiano in `dir` with `args` (headless, its data folder inside `dir`). With
// `fileSizeLimit` writes past that many bytes fail as on a full disk. `whileRunning` gets
// the child's pid; a child still running after 60 s is killed (a refused FIFO must not hang).
Result RunApp(const TempDir& dir, std::vector<std::string> args, rlim_t fileSizeLimit = 0,
              const std::function<void(pid_t)>& whileRunning = {}) {
    args.insert(args.begin(), {TOUCHPIANO_BINARY, "--headless", "--data-dir", "data"});
    const std::string errPath = dir / "stderr.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.str().c_str()) != 0) ::_exit(127);
        int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::dup2(fd, 1);
        if (fileSizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (whileRunning) whileRunning(pid);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running after 60 s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = Read(errPath);
    fs::remove(errPath);
    return r;
}

// Files in `dir` whose name says they are temporary (".tmp", ".part").
std::vector<std::string> LeftoverTemporaryFiles(const TempDir& dir) {
    std::vector<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(dir.path)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp") != std::string::npos || name.find(".part") != std::string::npos) found.push_back(name);
    }
    return found;
}

const std::string kPlayScene = std::string(TP_SOURCE_DIR) + "/scenes/PlayScene.json";

TEST(Cli, BadInputsAndOutputsAreRefusedOrFailNamingWhatAndWhy) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> setup;
        std::vector<std::string> args;
        int exitCode;
        std::string message;               // in the terminal's text
        std::vector<std::string> unchanged;  // inputs that must survive as they were
        std::vector<std::string> absent;     // outputs that must not appear
        rlim_t fileSizeLimit = 0;
    };
    auto scene = [](const TempDir& d) { fs::copy_file(kPlayScene, d / "s.json"); };
    auto script = [](const std::string& text) { return [text](const TempDir& d) { Write(d / "t.txt", text); }; };
    const std::vector<Case> cases = {
        // An output that is one of the inputs, however it is named.
        {"log over the scene file", scene, {"--scene", "s.json", "--log", "s.json"}, 2,
         "--log 's.json' is the same file as the scene file 's.json'", {"s.json"}, {}},
        {"dump through a hard link to the script",
         [](const TempDir& d) { Write(d / "t.txt", "0 tap AOct4Note\n"), fs::create_hard_link(d / "t.txt", d / "t.json"); },
         {"--script", "t.txt", "--dump-scene", "t.json"}, 2, "is the same file as the script 't.txt'", {"t.txt"}, {}},
        {"screenshot through a symbolic link to the scene file",
         [](const TempDir& d) { fs::copy_file(kPlayScene, d / "s.json"), fs::create_symlink(d / "s.json", d / "s.png"); },
         {"--scene", "s.json", "--screenshot", "s.png"}, 2, "is the same file as the scene file", {"s.json"}, {}},
        {"log over the font", {}, {"--log", std::string(TP_SOURCE_DIR) + "/assets/fonts/DejaVuSans.ttf"}, 2,
         "DejaVuSans.ttf' is the same file as the input file", {}, {}},
        {"two outputs in one file", {}, {"--log", "a.wav", "--record-audio", "a.wav"}, 2,
         "--record-audio and --log name the same file 'a.wav'", {}, {"a.wav"}},
        // Only regular files are read: these would block, never end or read as nothing.
        {"scene file that is a FIFO", [](const TempDir& d) { ::mkfifo((d / "f.json").c_str(), 0600); },
         {"--scene", "f.json"}, 2, "f.json: cannot read the scene file: not a regular file (a FIFO)", {}, {}},
        {"scene file that is /dev/zero", {}, {"--scene", "/dev/zero"}, 2, "/dev/zero: cannot read the scene file: not a regular file", {}, {}},
        {"scene file that is a folder", [](const TempDir& d) { fs::create_directory(d / "d.json"); },
         {"--scene", "d.json"}, 2, "d.json: cannot read the scene file: not a regular file (a folder)", {}, {}},
        {"script that is a FIFO", [](const TempDir& d) { ::mkfifo((d / "t.txt").c_str(), 0600); },
         {"--script", "t.txt"}, 2, "t.txt: cannot read the input script: not a regular file (a FIFO)", {}, {}},
        {"script that is /dev/zero", {}, {"--script", "/dev/zero"}, 2, "/dev/zero: cannot read the input script", {}, {}},
        {"script that is a folder", [](const TempDir& d) { fs::create_directory(d / "t"); },
         {"--script", "t"}, 2, "t: cannot read the input script: not a regular file (a folder)", {}, {}},
        // Scripts: coordinates that would overflow the cameras, taps on nothing.
        {"touch far off screen", script("0 touch 1 began 3e38 100\n"), {"--script", "t.txt"}, 2,
         "t.txt:1: touch position '3e38 100' is outside", {}, {}},
        {"tap on no object", script("# warm up\n0 tap NoSuchObject\n"), {"--script", "t.txt"}, 2,
         "t.txt:2: tap: no object named 'NoSuchObject'", {}, {}},
        // Outputs that cannot be made, found before the run.
        {"screenshot of no frame", {}, {"--frames", "0", "--screenshot", "x.png"}, 2, "--frames 0 runs none", {}, {"x.png"}},
        {"recording longer than a WAV file holds", {}, {"--frames", "100000000", "--dt", "1", "--record-audio", "a.wav"}, 2,
         "more than a WAV file holds", {}, {"a.wav"}},
        {"dump into a missing folder", {}, {"--dump-scene", "missing/d.json"}, 2,
         "cannot write 'missing/d.json': folder 'missing': No such file or directory", {}, {}},
        {"dump where no file can be made", {}, {"--dump-scene", "/proc/d.json"}, 2, "cannot write '/proc/d.json'", {}, {}},
        {"screenshot over a folder", [](const TempDir& d) { fs::create_directory(d / "x.png"); },
         {"--screenshot", "x.png"}, 2, "cannot write 'x.png': it is a folder", {}, {}},
        // Failed writes during or after the run: a non-zero exit and the system's reason.
        {"log to a full device", {}, {"--frames", "2", "--log", "/dev/full"}, 1,
         "cannot write log file '/dev/full': No space left on device", {}, {}},
        {"dump on a full disk", {}, {"--frames", "2", "--dump-scene", "d.json"}, 1,
         "cannot write 'd.json': write: File too large", {}, {"d.json"}, 8192},
        {"recording on a full disk", {}, {"--frames", "60", "--record-audio", "a.wav"}, 1,
         "cannot write WAV file 'a.wav': write to 'a.wav.part' failed: File too large", {}, {"a.wav"}, 65536},
        {"screenshot on a full disk", {}, {"--frames", "2", "--screenshot", "x.png"}, 1,
         "cannot write PNG 'x.png': File too large", {}, {"x.png"}, 65536},
        // No frame: no figure for the first one (it used to print a negative time).
        {"no frame at all", {}, {"--frames", "0", "--dump-scene", "d.json"}, 0,
         "ran 0 frames of scene 'PlayScene' (offscreen)\n", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.setup) c.setup(dir);
        std::map<std::string, std::string> before;
        for (auto& f : c.unchanged) before[f] = Read(dir / f);
        Result r = RunApp(dir, c.args, c.fileSizeLimit);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        for (auto& f : c.unchanged) EXPECT_EQ(Read(dir / f), before[f]) << f << " changed";
        for (auto& f : c.absent) EXPECT_FALSE(fs::exists(dir / f)) << f;
        EXPECT_EQ(LeftoverTemporaryFiles(dir), std::vector<std::string>{});
    }
}

// Text from a script or the command line reaches the terminal escaped and cut: a file
// cannot set the terminal's title or clear its screen, nor flood it.
TEST(Cli, InputTextReachesTheTerminalEscapedAndCut) {
    struct Case {
        const char* name;
        std::string script;  // t.txt, when not empty
        std::vector<std::string> args;
        std::string message;
    };
    const std::string huge(8 << 20, 'x');
    const Case cases[] = {
        {"escapes in a tap name", "1 tap \033]0;pwned\007\033[2JAOct4Note\n", {"--script", "t.txt"},
         "t.txt:1: tap: no object named '\\x1b]0;pwned\\x07\\x1b[2JAOct4Note'"},
        {"an 8 MiB tap name", "0 tap " + huge + "\n", {"--script", "t.txt"},
         "t.txt:1: tap: no object named '" + std::string(kMaxQuotedChars, 'x') + "... (8388608 bytes in all)'"},
        {"escapes in a malformed script line", "0 key down \033[2J\n", {"--script", "t.txt"},
         "t.txt:1: unknown key '\\x1b[2J'"},
        {"escapes in an option's value", "", {"--frames", "\033[2J"}, "--frames expects a whole number of frames, got '\\x1b[2J'"},
        {"escapes in an unknown option", "", {"--\033]0;pwned\007"}, "unknown option '--\\x1b]0;pwned\\x07'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.script.empty()) Write(dir / "t.txt", c.script);
        const Result r = RunApp(dir, c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err.substr(0, 500);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 500);
        EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end(), [](char ch) { return ch == '\033' || ch == '\007'; }));
        EXPECT_LT(r.err.size(), 2000u);
    }
}

uint32_t U32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// SIGINT and SIGTERM end the run after the frame under way: every output is written as of
// that frame, and the exit code says which signal it was.
TEST(Cli, ASignalEndsTheRunWithItsOutputsWritten) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        Result r = RunApp(dir,
                          {"--frames", "1000000", "--log", "l.txt", "--screenshot", "x.png", "--dump-scene", "d.json",
                           "--record-audio", "a.wav"},
                          0, [&](pid_t pid) {
                              // Some frames in: the recording has begun to reach the disk.
                              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                              while (std::chrono::steady_clock::now() < deadline &&
                                     !(fs::exists(dir / "a.wav.part") && fs::file_size(dir / "a.wav.part") > 100000))
                                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                              ::kill(pid, signal);
                          });
        EXPECT_EQ(r.exitCode, 128 + signal) << r.err;
        const std::string log = Read(dir / "l.txt");
        EXPECT_NE(log.find(signal == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGINT"), std::string::npos) << log;
        EXPECT_NE(log.find("screenshot: x.png"), std::string::npos) << log;
        const std::string wav = Read(dir / "a.wav");
        ASSERT_GT(wav.size(), 100044u);
        EXPECT_EQ(U32(wav, 4), wav.size() - 8) << "header fixed at the end";
        EXPECT_EQ(U32(wav, 40), wav.size() - 44);
        EXPECT_GT(fs::file_size(dir / "x.png"), 1000u);
        EXPECT_EQ(nlohmann::json::parse(Read(dir / "d.json"))["scene"], "PlayScene");
        EXPECT_EQ(LeftoverTemporaryFiles(dir), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tp::app
