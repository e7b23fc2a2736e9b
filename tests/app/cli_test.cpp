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
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "platform/midi/midi_file.h"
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
// `fileSizeLimit` writes past that many bytes fail as on a full disk. `inChild` runs in the
// child, in `dir`, just before the program starts under the same pid; `whileRunning` gets the
// child's pid; a child still running after `seconds` is killed (a refused FIFO must not hang).
Result RunApp(const TempDir& dir, std::vector<std::string> args, rlim_t fileSizeLimit = 0,
              const std::function<void(pid_t)>& whileRunning = {}, const std::function<void()>& inChild = {},
              int seconds = 60) {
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
        if (inChild) inChild();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (whileRunning) whileRunning(pid);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running after " << seconds << " s";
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

// Bytes in the temporary files of our pattern under `dir` (a recording under way).
std::uintmax_t TemporaryBytes(const TempDir& dir) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir.path, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(".touchpiano-") != std::string::npos && name.ends_with(".tmp")) bytes += e.file_size(ec);
    }
    return bytes;
}

const std::string kPlayScene = std::string(TP_SOURCE_DIR) + "/scenes/PlayScene.json";
const std::string kMidiFixture = std::string(TP_SOURCE_DIR) + "/tests/platform/midi/data/pedal_tempo.mid";

// A MIDI file of `count` events at its start, C4 struck and let go by turns: its recording
// is about 4 bytes an event.
std::string ManyNotesMidiFile(int count) {
    std::string track = std::string("\x00\x90", 2);
    for (int i = 0; i < count; ++i) track += std::string(i ? "\x00" : "", i ? 1 : 0) + (i % 2 ? std::string("\x3C\x00", 2) : "\x3C\x40");
    track += std::string("\x00\xFF\x2F\x00", 4);
    const uint32_t n = uint32_t(track.size());
    return std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk", 18) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) +
           track;
}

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
        // Two outputs that land on one file, however they are named.
        {"log through a dangling link to the dump",
         [](const TempDir& d) { fs::create_symlink("d.json", d / "dl.log"); }, {"--log", "dl.log", "--dump-scene", "d.json"},
         2, "--dump-scene 'd.json' and --log 'dl.log' name the same file", {}, {"d.json"}},
        {"log on the panorama", {}, {"--log", "data/Panorama2.jpg"}, 2,
         "--log and the panorama name the same file 'data/Panorama2.jpg'", {}, {"data/Panorama2.jpg"}},
        {"dump on the panorama through a folder link",
         [](const TempDir& d) { fs::create_directory(d / "data"), fs::create_directory_symlink(d / "data", d / "alias"); },
         {"--dump-scene", "alias/Panorama2.jpg"}, 2,
         "--dump-scene 'alias/Panorama2.jpg' and the panorama 'data/Panorama2.jpg' name the same file", {},
         {"data/Panorama2.jpg"}},
        {"output named like a temporary file", {}, {"--log", "a.touchpiano-0123456789ab.tmp"}, 2,
         "--log 'a.touchpiano-0123456789ab.tmp' is named like a temporary file", {}, {"a.touchpiano-0123456789ab.tmp"}},
        // A FIFO without a reader: refused at once, never waited on.
        {"log to a FIFO with no reader", [](const TempDir& d) { ::mkfifo((d / "l.fifo").c_str(), 0600); },
         {"--log", "l.fifo"}, 2, "--log: cannot open log file: cannot write 'l.fifo': it is a FIFO with no reader", {}, {}},
        {"dump to a FIFO with no reader", [](const TempDir& d) { ::mkfifo((d / "d.json").c_str(), 0600); },
         {"--dump-scene", "d.json"}, 2, "--dump-scene: cannot write 'd.json': it is a FIFO with no reader", {}, {}},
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
        // MIDI: a stream that cannot be read, an output over it, a bad byte in a script.
        {"MIDI stream that does not exist", {}, {"--midi-in", "none.bin"}, 2,
         "--midi-in: cannot open \"none.bin\": No such file or directory", {}, {}},
        {"MIDI stream that is a folder", [](const TempDir& d) { fs::create_directory(d / "m"); }, {"--midi-in", "m"}, 2,
         "--midi-in: cannot read MIDI bytes from \"m\": it is a folder", {}, {}},
        {"log over the MIDI stream", [](const TempDir& d) { Write(d / "m.bin", "\x90\x3c\x64"); },
         {"--midi-in", "m.bin", "--log", "m.bin"}, 2, "--log 'm.bin' is the same file as --midi-in 'm.bin'", {"m.bin"}, {}},
        {"bad MIDI byte in a script", script("0 midi 90 3C 64\n1 midi 80 XY 00\n"), {"--script", "t.txt"}, 2,
         "t.txt:2: bad MIDI byte 'XY' (hex, 00 to FF)", {}, {}},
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
         "cannot write 'a.wav': write: File too large", {}, {"a.wav"}, 65536},
        {"screenshot on a full disk", {}, {"--frames", "2", "--screenshot", "x.png"}, 1,
         "cannot write 'x.png': write: File too large", {}, {"x.png"}, 65536},
        // MIDI files: the file to play is read, and the recording's place opened, before the run.
        {"play a missing file", {}, {"--play", "none.mid", "--log", "l.txt"}, 2, "--play: none.mid: No such file or directory",
         {}, {"l.txt"}},
        {"play a file that is not MIDI", script("0 tap AOct4Note\n"), {"--play", "t.txt", "--record-midi", "r.mid"}, 2,
         "--play: t.txt: byte 0: not a MIDI file", {"t.txt"}, {"r.mid"}},
        {"play a cut MIDI file",
         [](const TempDir& d) { Write(d / "c.mid", Read(kMidiFixture).substr(0, 40)); }, {"--play", "c.mid"}, 2,
         "--play: c.mid: byte 18: chunk 'MTrk' of 24 bytes runs past the end of the file (18 bytes follow)", {}, {}},
        {"play a folder", [](const TempDir& d) { fs::create_directory(d / "m.mid"); }, {"--play", "m.mid"}, 2,
         "--play: m.mid: not a regular file (a folder)", {}, {}},
        {"record over the file played", [](const TempDir& d) { fs::copy_file(kMidiFixture, d / "p.mid"); },
         {"--play", "p.mid", "--record-midi", "p.mid"}, 2, "--record-midi 'p.mid' is the same file as --play 'p.mid'",
         {"p.mid"}, {}},
        {"record MIDI into a missing folder", {}, {"--record-midi", "missing/r.mid"}, 2,
         "--record-midi: cannot write 'missing/r.mid': folder 'missing': No such file or directory", {}, {}},
        {"record MIDI to a FIFO with no reader", [](const TempDir& d) { ::mkfifo((d / "r.mid").c_str(), 0600); },
         {"--record-midi", "r.mid"}, 2, "--record-midi: cannot write 'r.mid': it is a FIFO with no reader", {}, {}},
        {"record MIDI under another name", {}, {"--record-midi", "r.wav"}, 2, "--record-midi expects a .mid file name", {}, {"r.wav"}},
        {"record MIDI on a full disk", [](const TempDir& d) { Write(d / "many.mid", ManyNotesMidiFile(30000)); },
         {"--frames", "2", "--play", "many.mid", "--record-midi", "r.mid"}, 1,
         "--record-midi: cannot write 'r.mid': write: File too large", {}, {"r.mid"}, 65536},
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

// --play plays the file on the frames' clock, to its end and a tail; --record-midi writes
// what the frames' input carried, each event at the time of the frame that played it.
TEST(Cli, PlaysAMidiFileAndRecordsWhatWasPlayed) {
    TempDir dir;
    const Result r = RunApp(dir, {"--size", "320x180", "--play", kMidiFixture, "--record-midi", "out.mid", "--log", "l.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 3 s of song and 1.5 s more at 60 frames a second.
    EXPECT_NE(r.err.find("ran 270 frames"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pedal_tempo.mid: 10 events in 3.0 s (format 1, 3 tracks)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MIDI recording: out.mid (10 events)"), std::string::npos) << r.err;
    const MidiSong played = ReadMidiFile(kMidiFixture);
    const MidiSong recorded = ReadMidiFile(dir / "out.mid");
    ASSERT_EQ(recorded.events.size(), played.events.size());
    for (size_t i = 0; i < played.events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(recorded.events[i].event, played.events[i].event);
        // Frame k plays at k/60 s: the first frame at or after the event's time.
        const double frameTime = std::ceil(played.events[i].seconds * 60 - 1e-6) / 60;
        EXPECT_NEAR(recorded.events[i].seconds, frameTime, 0.001);
    }
    EXPECT_EQ(LeftoverTemporaryFiles(dir), std::vector<std::string>{});
}

// The demo plays its tune from assets/demo/demo.mid on the keys: what the keyboard sounded is
// the file, each event in the frame its time came.
TEST(Cli, TheDemoPlaysItsMidiFile) {
    TempDir dir;
    const Result r = RunApp(dir, {"--size", "320x180", "--demo", "--record-midi", "demo.mid"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const MidiSong tune = ReadMidiFile(std::string(TP_SOURCE_DIR) + "/assets/demo/demo.mid");
    const MidiSong recorded = ReadMidiFile(dir / "demo.mid");
    ASSERT_EQ(recorded.events.size(), tune.events.size());
    for (size_t i = 0; i < tune.events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(recorded.events[i].event, tune.events[i].event);
        EXPECT_NEAR(recorded.events[i].seconds, std::ceil(tune.events[i].seconds * 60 - 1e-6) / 60, 0.001);
    }
}

// A script's midi lines are recorded too, each at the time of its frame (frame k at k/60 s);
// the pedal still down at the end lifts at the end of the run.
TEST(Cli, RecordsAScriptsMidiLinesAtTheirFrames) {
    TempDir dir;
    Write(dir / "t.txt", "3 midi 90 3C 64\n6 midi B0 40 7F\n30 midi 80 3C 00\n");
    const Result r = RunApp(dir, {"--size", "320x180", "--script", "t.txt", "--frames", "40", "--record-midi", "out.mid"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const MidiSong recorded = ReadMidiFile(dir / "out.mid");
    const std::vector<TimedMidiEvent> expected = {
        {3 / 60.0, MidiEvent::NoteOnEvent(60, 100)},
        {6 / 60.0, MidiEvent::Control(MidiEvent::kSustainPedal, 127)},
        {30 / 60.0, MidiEvent::NoteOffEvent(60, 0)},
        {40 / 60.0, MidiEvent::Control(MidiEvent::kSustainPedal, 0)},
    };
    ASSERT_EQ(recorded.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(recorded.events[i].event, expected[i].event);
        EXPECT_NEAR(recorded.events[i].seconds, expected[i].seconds, 0.001);
    }
}

// A touch on a key is recorded as what the keyboard sounded: a note on at its touch velocity
// in the frame the finger landed (the first frame too), and its note off when its recording
// ends, or when the scene it sounded in goes. (No banner: one arriving would move the scene
// button down over the key.)
TEST(Cli, RecordsTouchesOnTheKeys) {
    struct Case {
        const char* name;
        const char* script;
        int tapFrame;
        double offSeconds;
    };
    const double clip = 2.417;  // COct4Note.ogg
    const Case cases[] = {
        {"clip ends", "10 tap COct4Note\n", 10, 10 / 60.0 + clip},
        {"first frame", "0 tap COct4Note\n", 0, clip},
        {"scene switch", "10 tap COct4Note\n40 tap OrbitViewButton\n", 10, 41 / 60.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Write(dir / "t.txt", c.script);
        const Result r = RunApp(dir, {"--size", "320x180", "--ads", "off", "--script", "t.txt", "--frames", "400",
                                      "--record-midi", "out.mid"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const MidiSong recorded = ReadMidiFile(dir / "out.mid");
        ASSERT_EQ(recorded.events.size(), 2u);
        EXPECT_EQ(recorded.events[0].event, MidiEvent::NoteOnEvent(60, 80));
        EXPECT_NEAR(recorded.events[0].seconds, c.tapFrame / 60.0, 0.001);
        EXPECT_EQ(recorded.events[1].event, MidiEvent::NoteOffEvent(60, 0));
        EXPECT_NEAR(recorded.events[1].seconds, c.offSeconds, 1 / 60.0 + 0.001);
    }
}

// MIDI from a byte file, a FIFO that no one writes to, and a script's midi lines: the run
// goes on at its pace, and each port's first event shows that its bytes reached the frames.
TEST(Cli, MidiFromAStreamAndAScriptReachesTheFrames) {
    TempDir dir;
    Write(dir / "pedal.bin", "\xb0\x40\x7f\xfe\x90\x15\x01");
    Write(dir / "t.txt", "3 midi 90 3C 64\n5 midi 80 3C 00\n");
    ASSERT_EQ(::mkfifo((dir / "idle.fifo").c_str(), 0600), 0);
    for (const char* stream : {"pedal.bin", "idle.fifo"}) {
        SCOPED_TRACE(stream);
        Result r = RunApp(dir, {"--frames", "8", "--midi", "off", "--midi-in", stream, "--script", "t.txt"}, 0, {}, {}, 30);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("MIDI: first event from port 0: note on 60, velocity 100, channel 1"), std::string::npos) << r.err;
        const bool file = std::string(stream) == "pedal.bin";
        EXPECT_EQ(r.err.find("MIDI: first event from port 1: controller 64 = 127, channel 1") != std::string::npos, file)
            << r.err;
        EXPECT_EQ(r.err.find("\"pedal.bin\": end after 7 bytes") != std::string::npos, file) << r.err;
        EXPECT_NE(r.err.find("ran 8 frames"), std::string::npos) << r.err;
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
                              while (std::chrono::steady_clock::now() < deadline && TemporaryBytes(dir) < 100000)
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

// What stands at a name the app writes beside an output (a link at a temporary name of the
// kind earlier versions used: fixed, or the pid's) is never opened, so what it points to stays.
TEST(Cli, LinksAtTemporaryNamesAreNeverFollowed) {
    TempDir dir;
    Write(dir / "t.txt", "1 key down Space\n3 key up Space\n");
    Write(dir / "victim.txt", "keep me");
    fs::create_directory(dir / "data");
    fs::create_symlink(dir / "t.txt", dir / "out.wav.part");
    Result r = RunApp(dir,
                      {"--frames", "5", "--script", "t.txt", "--record-audio", "out.wav", "--dump-scene", "d.json",
                       "--screenshot", "x.png", "--log", "l.txt"},
                      0, {}, [&] {
                          // The names a run under this pid would have used.
                          const std::string pid = std::to_string(::getpid());
                          for (const char* name : {"data/Panorama2.jpg", "d.json", "x.png", "out.wav"})
                              fs::create_symlink(dir / "victim.txt", dir / (std::string(name) + ".tmp-" + pid));
                      });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Read(dir / "t.txt"), "1 key down Space\n3 key up Space\n");
    EXPECT_EQ(Read(dir / "victim.txt"), "keep me");
    EXPECT_EQ(Read(dir / "out.wav").substr(0, 4), "RIFF");
    EXPECT_EQ(Read(dir / "data/Panorama2.jpg").substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(nlohmann::json::parse(Read(dir / "d.json"))["scene"], "PlayScene");
    EXPECT_EQ(TemporaryBytes(dir), 0u);
}

// Devices, FIFOs and the process's own stdout are written in place and stay what they are.
TEST(Cli, DevicesFifosAndStdoutAreStreamedToNotReplaced) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "d.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "a.wav").c_str(), 0600), 0);
    std::string dump, wav;
    auto reader = [&dir](const char* name, std::string& got) {
        return std::thread([&dir, name, &got] {
            const int fd = ::open((dir / name).c_str(), O_RDONLY);
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
            ::close(fd);
        });
    };
    std::thread dumpReader = reader("d.json", dump), wavReader = reader("a.wav", wav);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the readers are waiting in open
    Result r = RunApp(dir, {"--frames", "30", "--dump-scene", "d.json", "--record-audio", "a.wav", "--log", "/dev/null"});
    dumpReader.join();
    wavReader.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(dump)["scene"], "PlayScene");
    ASSERT_GT(wav.size(), 44u + 20000);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_TRUE(fs::is_fifo(dir / "d.json"));
    EXPECT_TRUE(fs::is_fifo(dir / "a.wav"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A stream needs no file name extension: /dev/null takes every kind of output.
    r = RunApp(dir, {"--frames", "3", "--record-audio", "/dev/null", "--screenshot", "/dev/null", "--dump-scene",
                     "/dev/null", "--log", "/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // stdout is the test's capture file here: the dump lands in it, after what came before.
    r = RunApp(dir, {"--frames", "1", "--dump-scene", "/dev/stdout"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("\"scene\": \"PlayScene\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("data folder: data"), std::string::npos) << "nothing earlier overwritten";
    EXPECT_EQ(TemporaryBytes(dir), 0u);
}

// A log reader that opened its end and never reads: once the pipe is full the run waits on
// it, and the first SIGTERM still ends the run, whether it comes during the wait or before
// (a slow start: the wait is then in the run's last lines).
TEST(Cli, ASignalEndsARunWaitingOnAFifoThatIsNotRead) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "l.fifo").c_str(), 0600), 0);
    const int reader = ::open((dir / "l.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);  // full after a few hundred frames of log lines
    auto stopped = std::chrono::steady_clock::now();
    Result r = RunApp(dir, {"--frames", "1000000", "--size", "160x90", "--log", "l.fifo"}, 0,
                      [&](pid_t pid) {
                          std::this_thread::sleep_for(std::chrono::seconds(3));  // long past a full pipe
                          stopped = std::chrono::steady_clock::now();
                          ::kill(pid, SIGTERM);
                      },
                      {}, 15);
    const auto took = std::chrono::steady_clock::now() - stopped;
    ::close(reader);
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
    EXPECT_LT(took, std::chrono::seconds(5)) << "a second's grace for the reader, then the run ends";
    EXPECT_NE(r.err.find("cannot write log file 'l.fifo': interrupted by a signal while waiting for the reader"), std::string::npos)
        << r.err;
}

// A run killed mid-recording leaves its temporary file; the next run that writes into that
// folder removes it, says so, and leaves a live run's file and everything else alone.
TEST(Cli, TheNextRunRemovesTheTemporaryFilesAKilledRunLeft) {
    TempDir dir;
    Result killed = RunApp(dir, {"--frames", "1000000", "--record-audio", "a.wav"}, 0, [&](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && TemporaryBytes(dir) < 100000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(pid, SIGKILL);
    });
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL);
    ASSERT_GT(TemporaryBytes(dir), 0u);
    fs::create_directories(dir / "elsewhere");
    Write(dir / "data/Panorama2.jpg.touchpiano-0123456789ab.tmp", "half a panorama");
    Write(dir / "elsewhere/x.touchpiano-0123456789ab.tmp", "not in a folder this run writes");
    Write(dir / "a.wav.part", "not ours");
    Write(dir / "s.touchpiano-0123456789ab.tmp", "0 tap AOct4Note\n");  // an input, whatever its name

    Result r = RunApp(dir, {"--frames", "2", "--dump-scene", "d.json", "--script", "s.touchpiano-0123456789ab.tmp"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    size_t lines = 0;
    for (size_t at = 0; (at = r.err.find("removed the temporary file '", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 2u) << r.err;
    EXPECT_NE(r.err.find("data/Panorama2.jpg.touchpiano-0123456789ab.tmp' that an earlier run left"), std::string::npos)
        << r.err;
    EXPECT_EQ(TemporaryBytes(dir), fs::file_size(dir / "elsewhere/x.touchpiano-0123456789ab.tmp") +
                                       fs::file_size(dir / "s.touchpiano-0123456789ab.tmp"));
    EXPECT_EQ(Read(dir / "a.wav.part"), "not ours");
}

// Captures that cannot be written fail the run: exit 1 at the end, with a line that counts them.
TEST(Cli, FailedCapturesMakeTheRunExitOne) {
    TempDir dir;
    Write(dir / "t.txt", "2 key down Space\n5 key up Space\n");
    fs::create_directories(dir / "data/Panorama2.jpg");  // a folder where the file would go
    Result r = RunApp(dir, {"--frames", "8", "--script", "t.txt"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("3 file writes failed during the run; the last: cannot write 'data/Panorama2.jpg': it is a folder"),
              std::string::npos)
        << r.err;
    Result fine = RunApp(dir, {"--frames", "8"});
    EXPECT_EQ(fine.exitCode, 0) << "without the key no capture, no failure: " << fine.err;
}

}  // namespace
}  // namespace tp::app
