// The soak: a long random script played by the real touchpiano binary, headless with a fixed
// frame time. Up to ten fingers in every phase, taps on keys and on the on-screen buttons,
// Space held for panoramas, Left Shift, the walk and look axes, the console, a scene switch
// every few hundred frames and the banner client turned to failing loads and back; and MIDI:
// 100,000 random events (5 a frame at the default length) as the script's `midi` lines, note
// ons and offs in any order on all 16 channels, out-of-range notes, the pedal, all notes off,
// all sound off, running status. In the last 8 s fingers lift, MIDI plays on alone for 2.5 s,
// then the script lets up every note it still holds and the pedal, and the tails ring out.
// The same seed gives the same script.
//
// It passes when the app ran every frame and exited 0, printed no sanitizer report, logged no
// error line but those its script provoked (a tap on a key the camera does not show), ended
// in the scene the script switched to last, and its resident memory did not grow by more than
// 5% from the second quarter of the run (or the quarter after the velocity layers came in, when
// that is later) to the last (not enforced in a build with AddressSanitizer, whose quarantine
// grows by design). And nothing is stuck at the end: every
// key of the last scene is back at rest (a motor left on holds a key at its 6-degree stop)
// and the last second of the recorded mix is silent, while the run did sound.
//
//   tp_soak [--frames N] [--seed S] [--size WxH] [--work DIR] [--touchpiano PATH]
//           [--timeout SECONDS] [--script-only] [--midi-events N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Settings {
    long frames = 20000;
    uint64_t seed = 1;
    int width = 160, height = 90;
    float dpi = 50;  // the lowest the app takes: small buttons leave room for fingers
    std::string work;
    std::string touchpiano = TP_TOUCHPIANO_PATH;
    double timeout = -1;  // seconds; default from the frame count
    bool scriptOnly = false;
    long midiEvents = -1;  // default: 5 a frame
};

// The end: for its first kFingerlessMidiFrames no finger is on the screen and MIDI alone
// plays (every finger that is not beginning switches every key's motor off, which would hide
// a motor MIDI left on); then every note the script holds is let up, and the pedal, and
// nothing more starts, so every sound has ended by the last second (a touch's note rings for
// at most 6 s, A0's recording; the undamped treble's for at most 2 s). The last scene switch
// comes at least kLastSceneMidiFrames before the end begins, so the scene checked at the end
// has played MIDI with fingers too: a switch unloads whatever an earlier scene left stuck.
constexpr long kTailFrames = 480;
constexpr long kFingerlessMidiFrames = 150;
constexpr long kLastSceneMidiFrames = 120;

// splitmix64: the same numbers on every platform and standard library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Int(int lo, int hi) { return lo + int(Next() % uint64_t(hi - lo + 1)); }  // [lo, hi]
    double Real() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double Real(double lo, double hi) { return lo + (hi - lo) * Real(); }
    bool Chance(double p) { return Real() < p; }

private:
    uint64_t state_;
};

std::vector<std::string> KeyNames() {
    static const char* kPitch[] = {"C", "CSharp", "D", "DSharp", "E", "F", "FSharp", "G", "GSharp", "A", "ASharp", "B"};
    std::vector<std::string> names;
    for (int midi = 21; midi <= 108; ++midi)
        names.push_back(std::string(kPitch[midi % 12]) + "Oct" + std::to_string(midi / 12 - 1) + "Note");
    return names;
}

// What the script is expected to cause.
struct Plan {
    std::string text;
    std::set<int> keyTapLines;        // lines of taps on keys (may find the key out of view)
    std::map<int, std::string> tapNames;
    long firstSwitchFrame = -1;        // first frame of the second scene
    std::vector<long> sceneStarts;     // first frame of every scene after the first
    std::string lastScene = "PlayScene";
    int switches = 0, keyTaps = 0, buttonTaps = 0, bannerTouches = 0, touchesBegun = 0, captureHolds = 0,
        advertChanges = 0, maxFingers = 0;
    std::map<std::string, int> phases;
    struct {
        long events = 0, noteOns = 0, noteOffs = 0, velocityZero = 0, stray = 0, outOfRange = 0, pedal = 0,
             allNotesOff = 0, allSoundOff = 0, others = 0, runningStatus = 0, lines = 0, releasedAtEnd = 0;
    } midi;
};

class ScriptWriter {
public:
    void Line(long frame, const std::string& event) {
        ++line_;
        out_ << frame << ' ' << event << '\n';
    }
    void Comment(const std::string& text) {
        ++line_;
        out_ << "# " << text << '\n';
    }
    int line() const { return line_; }
    std::string Text() const { return out_.str(); }

private:
    std::ostringstream out_;
    int line_ = 0;
};

std::string Num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// A scene's first frames have no capture, so its memory is taken before the scene's panorama
// storage (made on first use) exists.
constexpr long kQuietFrames = 45;
constexpr long kCompareFrom = 20, kCompareTo = 40;

std::string Hex(int b) {
    char t[4];
    std::snprintf(t, sizeof t, "%02X", b & 0xFF);
    return t;
}

// Random MIDI for one frame, written as `midi` lines of 1 to 12 bytes (a line may end inside
// a message): a message after one of the same status leaves its status byte out (running
// status) most of the time. `held` is what the script has left held, by note and channel;
// `lastStatus` the status in force.
void MidiFrame(Random& rnd, long frame, int count, std::set<std::pair<int, int>>& held, int& lastStatus, Plan& plan,
               ScriptWriter& w) {
    struct Message {
        int status, d1, d2;  // d2 < 0: one data byte
    };
    std::vector<Message> m;
    for (int i = 0; i < count; ++i) {
        const int channel = rnd.Chance(0.6) ? 0 : rnd.Int(0, 15);
        const double r = rnd.Real();
        if (r < 0.42) {
            const bool out = rnd.Chance(0.02);
            const int note = out ? (rnd.Chance(0.5) ? rnd.Int(0, 20) : rnd.Int(109, 127)) : rnd.Int(21, 108);
            const bool zero = rnd.Chance(0.1);
            m.push_back({0x90 | channel, note, zero ? 0 : rnd.Int(1, 127)});
            if (out) ++plan.midi.outOfRange;
            else if (zero) held.erase({note, channel});
            else held.insert({note, channel});
            ++(zero ? plan.midi.velocityZero : plan.midi.noteOns);
        } else if (r < 0.82) {
            int note = rnd.Int(21, 108), ch = channel;
            if (!held.empty() && rnd.Chance(0.75)) {
                auto it = held.begin();
                std::advance(it, rnd.Int(0, int(held.size()) - 1));
                note = it->first;
                ch = it->second;
            } else {
                ++plan.midi.stray;
            }
            if (rnd.Chance(0.3)) m.push_back({0x90 | ch, note, 0});
            else m.push_back({0x80 | ch, note, rnd.Int(0, 127)});
            held.erase({note, ch});
            ++plan.midi.noteOffs;
        } else if (r < 0.95) {
            m.push_back({0xB0 | channel, 64, rnd.Chance(0.8) ? (rnd.Chance(0.5) ? 0 : 127) : rnd.Int(0, 127)});
            ++plan.midi.pedal;
        } else if (r < 0.96) {
            m.push_back({0xB0 | channel, 123, 0});
            std::erase_if(held, [&](const std::pair<int, int>& h) { return h.second == channel; });
            ++plan.midi.allNotesOff;
        } else if (r < 0.963) {
            m.push_back({0xB0 | channel, 120, 0});
            held.clear();
            ++plan.midi.allSoundOff;
        } else {
            // What the keys do not play: other controllers, program changes, pitch bend.
            const double k = rnd.Real();
            if (k < 0.4) m.push_back({0xB0 | channel, rnd.Chance(0.5) ? 1 : 7, rnd.Int(0, 127)});
            else if (k < 0.7) m.push_back({0xC0 | channel, rnd.Int(0, 127), -1});
            else m.push_back({0xE0 | channel, rnd.Int(0, 127), rnd.Int(0, 127)});
            ++plan.midi.others;
        }
    }
    plan.midi.events += long(m.size());
    // One parser reads every line in order: running status carries from line to line, and
    // now and then a message is split over two lines.
    std::vector<std::string> bytes;
    for (const Message& x : m) {
        const bool running = x.status == lastStatus && rnd.Chance(0.7);
        if (running) ++plan.midi.runningStatus;
        else bytes.push_back(Hex(x.status));
        bytes.push_back(Hex(x.d1));
        if (x.d2 >= 0) bytes.push_back(Hex(x.d2));
        lastStatus = x.status;
    }
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = std::min(bytes.size() - i, size_t(rnd.Int(1, 12)));
        std::string line = "midi";
        for (size_t j = i; j < i + n; ++j) line += " " + bytes[j];
        w.Line(frame, line);
        ++plan.midi.lines;
        i += n;
    }
}

Plan MakeScript(const Settings& s) {
    Random rnd(s.seed);
    // Its own sequence, so that a seed's touches before the quiet end are what they were
    // before MIDI joined.
    Random midiRnd(s.seed ^ 0x4D494449ull);
    Plan plan;
    ScriptWriter w;
    const auto keys = KeyNames();
    const float W = float(s.width), H = float(s.height), ppd = s.dpi / 160.0f;
    // Buttons hang from the top (16 dp margin, 64 dp high) below a 50 dp banner: fingers that
    // are not meant for a button land below them, so no switch comes unscripted.
    const float band = std::ceil(80 * ppd) + std::round(50 * ppd) + 3;
    const float landTop = H - band;
    w.Comment("touchpiano soak, seed " + std::to_string(s.seed) + ", " + std::to_string(s.frames) + " frames at " +
              std::to_string(s.width) + "x" + std::to_string(s.height) + ", --dpi " + Num(s.dpi));

    struct Finger {
        int id;
        float x, y;
        long endFrame;
    };
    std::vector<Finger> fingers;
    int nextId = 1;
    std::vector<long> tapEnds;          // frames at which tap fingers lift
    std::string scene = "PlayScene";
    long sceneStart = 0, nextSwitch = rnd.Int(250, 450);
    long switchLanded = -1;
    std::map<std::string, long> keyUpAt;
    long spaceUpAt = -1;
    const long tailStart = s.frames - kTailFrames;
    const long midiEnd = tailStart + kFingerlessMidiFrames;  // the first frame without new MIDI
    const long midiFrames = midiEnd - 2;                     // frames with MIDI (none as fingers lift)
    const long midiPerFrame10 = (s.midiEvents < 0 ? 5 * s.frames : s.midiEvents) * 10 / std::max(1L, midiFrames);
    long midiLeft = s.midiEvents < 0 ? 5 * s.frames : s.midiEvents;
    std::set<std::pair<int, int>> midiHeld;
    int midiStatus = -1;

    for (long f = 0; f < s.frames - 1; ++f) {
        std::erase_if(tapEnds, [&](long e) { return e < f; });
        const bool quiet = f >= tailStart;
        if ((f < tailStart || (f >= tailStart + 2 && f < midiEnd)) && midiLeft > 0) {
            // 0 to twice the mean a frame, now and then a burst of a few dozen.
            long n = midiRnd.Chance(0.01) ? midiRnd.Int(20, 60) : midiRnd.Int(0, int(2 * midiPerFrame10 / 10));
            if (f == midiEnd - 1) n = midiLeft;
            n = std::min(n, midiLeft);
            MidiFrame(midiRnd, f, int(n), midiHeld, midiStatus, plan, w);
            midiLeft -= n;
        }
        if (f == tailStart) {
            for (auto& fi : fingers) fi.endFrame = std::min(fi.endFrame, f);
            for (const char* axis : {"Horizontal", "Vertical", "Mouse X", "Mouse Y"})
                w.Line(f, std::string("axis \"") + axis + "\" 0.00");
            for (auto& held : keyUpAt) w.Line(f, "key up " + held.first);
            keyUpAt.clear();
        }
        if (f == midiEnd) {
            for (auto [note, channel] : midiHeld) {
                w.Line(f, "midi " + Hex(0x80 | channel) + " " + Hex(note) + " 40");
                ++plan.midi.releasedAtEnd;
            }
            if (plan.midi.events > 0)
                for (int c = 0; c < 16; ++c) w.Line(f, "midi " + Hex(0xB0 | c) + " 40 00");
            midiHeld.clear();
        }
        auto fingersDown = [&] { return int(fingers.size() + tapEnds.size()); };
        auto tap = [&](const std::string& name, bool key) {
            if (fingersDown() >= 10) return false;
            w.Line(f, "tap " + name);
            plan.tapNames[w.line()] = name;
            if (key) plan.keyTapLines.insert(w.line());
            tapEnds.push_back(f + 1);
            return true;
        };

        // The scene switch, by its button; the new scene runs from two frames on (none so late
        // that the run ends before then).
        if (f == nextSwitch && switchLanded < 0 && f + 2 + kLastSceneMidiFrames + kTailFrames < s.frames) {
            if (tap(scene == "PlayScene" ? "OrbitViewButton" : "BackButton", false)) {
                switchLanded = f;
                ++plan.buttonTaps;
            } else {
                ++nextSwitch;
            }
        }
        if (switchLanded >= 0 && f == switchLanded + 2) {
            scene = scene == "PlayScene" ? "OrbitView" : "PlayScene";
            ++plan.switches;
            if (plan.firstSwitchFrame < 0) plan.firstSwitchFrame = f;
            plan.sceneStarts.push_back(f);
            sceneStart = f;
            switchLanded = -1;
            // The banner settles within half a second of a scene's start or a change of the
            // client's answer: switches come well after, so no button moves under a tap.
            nextSwitch = f + rnd.Int(250, 450);
            if (rnd.Chance(0.6)) {
                static const char* kModes[] = {"fill", "fail", "off", "fill", "fail"};
                w.Line(f, std::string("ads ") + kModes[rnd.Int(0, 4)]);
                ++plan.advertChanges;
            }
        }
        if (f == sceneStart + 40 && rnd.Chance(0.3)) {
            w.Line(f, std::string("ads ") + (rnd.Chance(0.5) ? "fail" : "fill"));
            ++plan.advertChanges;
        }

        // Fingers: lift, cancel, move, hold still.
        for (auto it = fingers.begin(); it != fingers.end();) {
            Finger& fi = *it;
            std::string id = std::to_string(fi.id);
            if (f >= fi.endFrame) {
                bool cancel = rnd.Chance(0.15);
                w.Line(f, "touch " + id + (cancel ? " cancelled " : " ended ") + Num(fi.x) + " " + Num(fi.y));
                ++plan.phases[cancel ? "cancelled" : "ended"];
                it = fingers.erase(it);
                continue;
            }
            double r = rnd.Real();
            if (r < 0.5) {
                double step = rnd.Chance(0.05) ? 80 : 6;
                fi.x = float(std::clamp(fi.x + rnd.Real(-step, step), -double(W), 2.0 * W));
                fi.y = float(std::clamp(fi.y + rnd.Real(-step, step), -double(H), 2.0 * H));
                w.Line(f, "touch " + id + " moved " + Num(fi.x) + " " + Num(fi.y));
                ++plan.phases["moved"];
            } else if (r < 0.6) {
                w.Line(f, "touch " + id + " stationary " + Num(fi.x) + " " + Num(fi.y));
                ++plan.phases["stationary"];
            }
            ++it;
        }
        // New fingers, more often while few are down; now and then all ten at once.
        bool chord = rnd.Chance(0.0015);
        while (!quiet && fingersDown() < 10 &&
               (chord || rnd.Chance(fingers.size() < 3 ? 0.12 : fingers.size() < 7 ? 0.06 : 0.03))) {
            Finger fi{nextId++, float(rnd.Real(0, W - 1)), float(rnd.Real(0, landTop)), 0};
            double kind = rnd.Real();
            fi.endFrame = f + (kind < 0.4 ? rnd.Int(1, 4) : kind < 0.85 ? rnd.Int(5, 60) : rnd.Int(60, 400));
            w.Line(f, "touch " + std::to_string(fi.id) + " began " + Num(fi.x) + " " + Num(fi.y));
            ++plan.phases["began"];
            ++plan.touchesBegun;
            fingers.push_back(fi);
            if (!chord) break;
        }
        // Now and then a finger on the banner strip, above and between the two buttons (the
        // 360° one is 96 dp wide at the left, the switch 176 dp at the right, 16 dp margins).
        if (!quiet && fingersDown() < 10 && rnd.Chance(0.004)) {
            Finger fi{nextId++, float(rnd.Real(116 * ppd, W - 196 * ppd)), H - 1, f + rnd.Int(1, 3)};
            w.Line(f, "touch " + std::to_string(fi.id) + " began " + Num(fi.x) + " " + Num(fi.y));
            ++plan.phases["began"];
            ++plan.bannerTouches;
            fingers.push_back(fi);
        }
        plan.maxFingers = std::max(plan.maxFingers, fingersDown());

        if (!quiet && rnd.Chance(0.05) && tap(keys[size_t(rnd.Int(0, int(keys.size()) - 1))], true)) ++plan.keyTaps;

        // A panorama now and then: Space held for a frame or two, or the 360° button; one in
        // each of the first two scenes, so that what a first capture leaves behind (compiled
        // shaders, say) is there before memory is compared. None in a scene's first frames.
        bool captureDue = f == 60 || (plan.switches == 1 && f == sceneStart + 60);
        if (!quiet && spaceUpAt < 0 && switchLanded < 0 && f >= sceneStart + kQuietFrames &&
            (captureDue || rnd.Chance(0.0015))) {
            if (captureDue || rnd.Chance(0.7)) {
                w.Line(f, "key down Space");
                spaceUpAt = f + rnd.Int(1, 2);
                ++plan.captureHolds;
            } else if (tap("PanoramaButton", false)) {
                ++plan.buttonTaps;
                ++plan.captureHolds;
            }
        }
        if (f == spaceUpAt) {
            w.Line(f, "key up Space");
            spaceUpAt = -1;
        }

        // Keys held for a while: running, walking by keys, looking by Q, the console.
        static const char* kHeld[] = {"LeftShift", "LeftShift", "RightShift", "W", "A", "S", "D", "Up", "Left", "Q"};
        if (!quiet && rnd.Chance(0.01)) {
            std::string k = kHeld[rnd.Int(0, 9)];
            if (!keyUpAt.count(k)) {
                w.Line(f, "key down " + k);
                keyUpAt[k] = f + rnd.Int(10, 300);
            }
        }
        if (!quiet && rnd.Chance(0.001)) {
            w.Line(f, "key down Backquote");
            keyUpAt["Backquote"] = f + 1;
        }
        for (auto it = keyUpAt.begin(); it != keyUpAt.end();) {
            if (it->second == f) {
                w.Line(f, "key up " + it->first);
                it = keyUpAt.erase(it);
            } else {
                ++it;
            }
        }
        // The walk and look axes, held until changed.
        if (!quiet && rnd.Chance(0.02)) {
            static const char* kAxes[] = {"Horizontal", "Vertical", "Mouse X", "Mouse Y"};
            int a = rnd.Int(0, 3);
            double v = rnd.Chance(0.3) ? 0 : a < 2 ? rnd.Real(-1, 1) : rnd.Real(-3, 3);
            char b[32];
            std::snprintf(b, sizeof b, "%.2f", v);
            w.Line(f, std::string("axis \"") + kAxes[a] + "\" " + b);
        }
    }
    plan.lastScene = scene;
    plan.text = w.Text();
    return plan;
}

struct Sample {
    long frame;
    long rssKb, hwmKb;
};

bool ReadStatus(pid_t pid, long& rss, long& hwm) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    rss = hwm = -1;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) rss = std::atol(line.c_str() + 6);
        if (line.starts_with("VmHWM:")) hwm = std::atol(line.c_str() + 6);
    }
    return rss > 0;
}

// Every camera controller logs its target once a frame as "(x, y, z)": one a frame in either
// scene, so the log tells how far the run is.
bool IsCameraLine(const std::string& l) { return l.size() > 2 && l.front() == '(' && l.back() == ')'; }

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

double Mib(long kb) { return double(kb) / 1024.0; }

// The mix as the app streams it into a FIFO (a 16-bit WAV): only how many samples came and
// where the last one that is not silence was, so a run of any length needs no room for it.
struct MixWatch {
    std::string head;  // the bytes before the samples
    bool inData = false;
    int carry = -1;    // the first byte of a sample a read ended inside
    uint64_t samples = 0, sounding = 0, lastLoud = 0;

    void Take(const char* p, size_t n) {
        size_t i = 0;
        while (!inData && i < n && head.size() < 4096) {
            head.push_back(p[i++]);
            const size_t d = head.find("data");
            inData = d != std::string::npos && head.size() >= d + 8;
        }
        if (!inData) return;
        for (; i < n; ++i) {
            if (carry < 0) {
                carry = static_cast<unsigned char>(p[i]);
                continue;
            }
            const auto v = int16_t(uint16_t(carry) | uint16_t(static_cast<unsigned char>(p[i]) << 8));
            carry = -1;
            if (v != 0) {
                ++sounding;
                lastLoud = samples;
            }
            ++samples;
        }
    }
    // Everything there now; never waits.
    void Drain(int fd) {
        char buf[1 << 16];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) Take(buf, size_t(n));
    }
};

int Usage(const char* why) {
    std::fprintf(stderr,
                 "tp_soak: %s\nusage: tp_soak [--frames N] [--seed S] [--size WxH] [--work DIR] [--touchpiano PATH]"
                 " [--timeout SECONDS] [--script-only] [--midi-events N]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        try {
            if (a == "--frames") s.frames = std::stol(value());
            else if (a == "--seed") s.seed = std::stoull(value());
            else if (a == "--size") {
                std::string v = value();
                if (std::sscanf(v.c_str(), "%dx%d", &s.width, &s.height) != 2) throw std::invalid_argument(v);
            } else if (a == "--work") s.work = value();
            else if (a == "--touchpiano") s.touchpiano = value();
            else if (a == "--timeout") s.timeout = std::stod(value());
            else if (a == "--script-only") s.scriptOnly = true;
            else if (a == "--midi-events") s.midiEvents = std::stol(value());
            else return Usage(("unknown option '" + a + "'").c_str());
        } catch (const std::exception& e) {
            return Usage((a + ": bad value (" + e.what() + ")").c_str());
        }
    }
    if (s.frames < 5000)
        return Usage("--frames must be at least 5000 (a quarter of the run holds a few scenes, also before the quiet end)");
    if (s.timeout < 0) s.timeout = 120 + double(s.frames) * 0.03;

    fs::path work = s.work.empty() ? fs::temp_directory_path() / ("tp_soak_" + std::to_string(getpid())) : fs::path(s.work);
    std::error_code ec;
    fs::remove_all(work / "data", ec);
    fs::create_directories(work / "data");
    const fs::path scriptPath = work / "soak_script.txt", logPath = work / "soak.log", outPath = work / "stdout.txt",
                   errPath = work / "stderr.txt", wavPath = work / "soak_mix.wav", dumpPath = work / "end_scene.json";

    Plan plan = MakeScript(s);
    std::ofstream(scriptPath, std::ios::binary) << plan.text;
    std::printf("soak: seed %" PRIu64 ", %ld frames at %dx%d, script %s\n", s.seed, s.frames, s.width, s.height,
                scriptPath.c_str());
    std::printf("soak: %d scene switches (first at frame %ld), %d touches (up to %d fingers; began %d, moved %d, "
                "stationary %d, ended %d, cancelled %d), %d key taps, %d button taps, %d banner touches, "
                "%d panorama holds, %d advert mode changes\n",
                plan.switches, plan.firstSwitchFrame, plan.touchesBegun + plan.bannerTouches, plan.maxFingers,
                plan.phases["began"], plan.phases["moved"], plan.phases["stationary"], plan.phases["ended"],
                plan.phases["cancelled"], plan.keyTaps, plan.buttonTaps, plan.bannerTouches, plan.captureHolds,
                plan.advertChanges);
    std::printf("soak: MIDI: %ld events in %ld lines (%ld note ons, %ld note ons at velocity 0, %ld note offs of which "
                "%ld stray, %ld out of range, %ld pedal, %ld all notes off, %ld all sound off, %ld others; %ld by "
                "running status), %ld notes let up at the quiet end\n",
                plan.midi.events, plan.midi.lines, plan.midi.noteOns, plan.midi.velocityZero, plan.midi.noteOffs,
                plan.midi.stray, plan.midi.outOfRange, plan.midi.pedal, plan.midi.allNotesOff, plan.midi.allSoundOff,
                plan.midi.others, plan.midi.runningStatus, plan.midi.releasedAtEnd);
    if (s.scriptOnly) return 0;

    std::vector<std::string> args = {s.touchpiano,
                                     "--headless",
                                     "--dt",
                                     "0.0166667",
                                     "--frames",
                                     std::to_string(s.frames),
                                     "--size",
                                     std::to_string(s.width) + "x" + std::to_string(s.height),
                                     "--dpi",
                                     Num(s.dpi),
                                     "--script",
                                     scriptPath.string(),
                                     "--log",
                                     logPath.string(),
                                     "--data-dir",
                                     (work / "data").string(),
                                     "--record-audio",
                                     wavPath.string(),
                                     "--dump-scene",
                                     dumpPath.string()};
    std::string commandLine;
    for (auto& a : args) commandLine += (commandLine.empty() ? "" : " ") + a;
    std::printf("soak: %s\n", commandLine.c_str());
    std::fflush(stdout);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argvChild;
    for (auto& a : args) argvChild.push_back(a.data());
    argvChild.push_back(nullptr);
    fs::remove(logPath, ec);
    // The mix comes through a FIFO, read as it is written.
    fs::remove(wavPath, ec);
    if (mkfifo(wavPath.c_str(), 0600) != 0) {
        std::fprintf(stderr, "soak: cannot make the FIFO %s: %s\n", wavPath.c_str(), std::strerror(errno));
        return 1;
    }
    const int mixFd = open(wavPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    MixWatch mix;
    fs::remove(dumpPath, ec);
    // glibc raises its mmap threshold to the largest block freed so far, so after the first
    // panorama its 8 MiB pictures come from the heap and stay resident after a scene frees
    // them, or not, by where they landed: resident memory then swings by 30 MiB between
    // scenes. A fixed threshold returns every large block when it is freed, so what stays
    // resident is what the app holds.
    setenv("MALLOC_MMAP_THRESHOLD_", "131072", 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (int e = posix_spawn(&pid, s.touchpiano.c_str(), &files, nullptr, argvChild.data(), environ)) {
        std::fprintf(stderr, "soak: cannot start %s: %s\n", s.touchpiano.c_str(), std::strerror(e));
        return 1;
    }
    posix_spawn_file_actions_destroy(&files);

    // While it runs: resident memory against the frame the log has reached.
    std::vector<Sample> samples;
    long frame = 0;
    long layersLoadedAt = -1;  // frame of the log line that the velocity layers are in
    std::string partial;
    std::FILE* log = nullptr;
    int status = 0;
    bool timedOut = false;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (!log) log = std::fopen(logPath.c_str(), "rb");
        if (log) {
            char buf[1 << 16];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, log)) > 0) {
                partial.append(buf, n);
                size_t begin = 0, nl;
                while ((nl = partial.find('\n', begin)) != std::string::npos) {
                    const std::string line = partial.substr(begin, nl - begin);
                    if (IsCameraLine(line)) ++frame;
                    else if (line.starts_with("piano: ") && line.find(" loaded in ") != std::string::npos)
                        layersLoadedAt = frame;
                    begin = nl + 1;
                }
                partial.erase(0, begin);
            }
            std::clearerr(log);
        }
        mix.Drain(mixFd);
        long rss, hwm;
        if (ReadStatus(pid, rss, hwm)) samples.push_back({frame, rss, hwm});
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > s.timeout) {
            std::fprintf(stderr, "soak: no end after %.0f s (frame %ld of %ld): stopping it\n", elapsed, frame, s.frames);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (log) std::fclose(log);
    mix.Drain(mixFd);
    if (mixFd >= 0) close(mixFd);
    fs::remove(wavPath, ec);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) { failures.push_back(what); };
    if (timedOut) fail("timed out");
    else if (WIFSIGNALED(status)) fail("touchpiano died of signal " + std::to_string(WTERMSIG(status)) + " (" +
                                       strsignal(WTERMSIG(status)) + ")");
    else if (WEXITSTATUS(status) != 0) fail("touchpiano exited " + std::to_string(WEXITSTATUS(status)));

    // Sanitizer reports go to the error output.
    const std::string errText = ReadFile(errPath);
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "WARNING: ThreadSanitizer", "ERROR: UndefinedBehaviorSanitizer"})
        if (errText.find(mark) != std::string::npos) fail(std::string("sanitizer report in ") + errPath.string() + ": '" + mark + "'");

    // Error lines: only a key tap whose key is out of view, naming its own script line.
    std::ifstream logIn(logPath);
    std::string line, summary;
    int provoked = 0, unprovoked = 0, captures = 0;
    const std::string tapPrefix = scriptPath.string() + ":";
    while (std::getline(logIn, line)) {
        if (line.starts_with("ran ")) summary = line;
        if (line.starts_with("wrote ") && line.find("Panorama2.jpg") != std::string::npos) ++captures;
        if (!line.starts_with("error: ")) continue;
        std::string rest = line.substr(7);
        bool allowed = false;
        if (rest.starts_with(tapPrefix)) {
            int at = std::atoi(rest.c_str() + tapPrefix.size());
            auto name = plan.tapNames.find(at);
            allowed = plan.keyTapLines.count(at) && name != plan.tapNames.end() &&
                      rest == tapPrefix + std::to_string(at) + ": tap: no visible object named '" + name->second + "'";
        }
        if (allowed) {
            ++provoked;
        } else if (++unprovoked <= 10) {
            fail("unprovoked error line: " + line);
        }
    }
    if (unprovoked > 10) fail(std::to_string(unprovoked - 10) + " more unprovoked error lines");
    const std::string wantSummary = "ran " + std::to_string(s.frames) + " frames of scene '" + plan.lastScene + "'";
    if (!timedOut && !summary.starts_with(wantSummary))
        fail("the log's summary is '" + summary + "', expected '" + wantSummary + " ...'");
    if (plan.captureHolds > 0 && captures == 0) fail("no panorama was written");

    // Nothing stuck: the last scene's keys at rest, the last second of the mix silent.
    if (!timedOut) {
        const std::string dump = ReadFile(dumpPath);
        int keysSeen = 0;
        std::vector<std::string> down;
        for (const std::string& key : KeyNames()) {
            const size_t at = dump.find("\"name\": \"" + key + "\"");
            const size_t angle = at == std::string::npos ? at : dump.find("\"hinge_angle\":", at);
            if (angle == std::string::npos) continue;
            ++keysSeen;
            const double degrees = std::atof(dump.c_str() + angle + 14);
            if (std::fabs(degrees) > 1.0) down.push_back(key + " at " + Num(degrees) + " degrees");
        }
        if (keysSeen != 88) fail("the scene dump " + dumpPath.string() + " shows " + std::to_string(keysSeen) + " of 88 keys");
        for (size_t i = 0; i < down.size() && i < 10; ++i) fail("stuck key at the end: " + down[i]);
        const uint64_t lastSecond = 2 * 48000;
        if (!mix.inData) {
            fail("no recording of the mix came through " + wavPath.string());
        } else {
            const double endSeconds = double(mix.samples) / 2 / 48000, lastSound = double(mix.lastLoud) / 2 / 48000;
            std::printf("soak: mix recorded %.1f s, the last sound at %.2f s\n", endSeconds, lastSound);
            if (mix.sounding == 0) fail("the recorded mix is silent throughout: nothing sounded");
            else if (mix.samples >= lastSecond && mix.lastLoud >= mix.samples - lastSecond)
                fail("a note still sounds in the last second of the mix (" + Num(lastSound) + " s of " + Num(endSeconds) +
                     " s)");
        }
    }

    // Memory. Each scene after the first has a base: the least it held between its 20th and
    // 40th frames, before any capture in it (a scene's panorama storage, about 20 MiB, lives
    // as long as the scene, so figures taken after captures differ by that much without a
    // leak). "After the first switch" is the second scene's base. Checked: the median base of
    // the scenes in the last quarter of the run against the median of the second quarter; the
    // first quarter is left out as warm-up (one step of about 10 MiB has been seen there, once
    // the allocator and the driver have met every kind of frame). A leak raises the later
    // medians; single scenes and steps do not. Also printed: the end and the peak after the
    // first switch. Samples after the last frame (outputs, shutdown) do not count.
    std::vector<std::optional<long>> base(plan.sceneStarts.size());
    std::optional<Sample> end, peak;
    for (const Sample& x : samples) {
        if (plan.sceneStarts.empty() || x.frame < plan.sceneStarts[0] || x.frame >= s.frames) continue;
        for (size_t i = 0; i < plan.sceneStarts.size(); ++i) {
            long age = x.frame - plan.sceneStarts[i];
            if (age >= kCompareFrom && age <= kCompareTo && (!base[i] || x.rssKb < *base[i])) base[i] = x.rssKb;
        }
        if (!peak || x.rssKb > peak->rssKb) peak = x;
        end = x;
    }
    auto medianBase = [&](long from, long to) -> std::optional<double> {
        std::vector<long> v;
        for (size_t i = 0; i < base.size(); ++i)
            if (base[i] && plan.sceneStarts[i] >= from && plan.sceneStarts[i] < to) v.push_back(*base[i]);
        if (v.empty()) return std::nullopt;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? double(v[v.size() / 2]) : 0.5 * double(v[v.size() / 2 - 1] + v[v.size() / 2]);
    };
    // The velocity layers (75 MB) load on a worker after the first frame, and on a slow or busy
    // machine that may end after the first quarter: the earlier base is then taken from the
    // quarter after they are in, or, when that reaches the last quarter, not at all.
    const long quarter = s.frames / 4;
    const long from = std::max(quarter, layersLoadedAt + 1);
    const bool comparable = from < s.frames - quarter;
    std::optional<double> second = medianBase(from, std::min(from + quarter, s.frames - quarter)),
                          last = medianBase(s.frames - quarter, s.frames);
    {
        std::ofstream csv(work / "memory.csv");
        csv << "frame,rss_kib,hwm_kib\n";
        for (const Sample& x : samples) csv << x.frame << ',' << x.rssKb << ',' << x.hwmKb << '\n';
    }
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("soak: %ld frames in %.1f s (%.2f ms a frame), %zu memory samples\n", s.frames, seconds,
                seconds * 1000 / double(s.frames), samples.size());
    std::printf("soak: %d provoked error lines (taps on keys out of view), %d panorama runs written\n", provoked, captures);
    if (layersLoadedAt >= 0) std::printf("soak: the velocity layers were in at frame %ld\n", layersLoadedAt);
    if (!comparable && !timedOut) {
        std::printf("soak: memory not compared: the velocity layers came in at frame %ld, within the last quarter\n",
                    layersLoadedAt);
    } else if (!base.empty() && base[0] && end && peak && second && last) {
        double limit = Mib(long(*second)) * 1.05;
        std::printf("soak: resident memory after the first switch %.1f MiB (frame %ld), at the end %.1f MiB, peak after "
                    "the first switch %.1f MiB (frame %ld), whole run's peak %.1f MiB\n",
                    Mib(*base[0]), plan.sceneStarts[0] + kCompareFrom, Mib(end->rssKb), Mib(peak->rssKb), peak->frame,
                    Mib(usage.ru_maxrss));
        std::printf("soak: median scene base, frames %ld to %ld %.1f MiB, last quarter %.1f MiB (limit %.1f MiB)\n", from,
                    std::min(from + quarter, s.frames - quarter), Mib(long(*second)), Mib(long(*last)), limit);
        if (Mib(long(*last)) > limit) {
            if (kAddressSanitizer) std::printf("soak: (memory not checked in an AddressSanitizer build)\n");
            else fail("resident memory grew more than 5% from frames " + std::to_string(from) + " to " +
                      std::to_string(std::min(from + quarter, s.frames - quarter)) + " to the last quarter");
        }
    } else if (!timedOut) {
        fail("too few memory samples after the first scene switch");
    }
    for (auto& f : failures) std::printf("soak: FAILED: %s\n", f.c_str());
    if (!failures.empty()) {
        std::printf("soak: kept %s (script, log, stdout.txt, stderr.txt, memory.csv)\n", work.c_str());
        return 1;
    }
    std::printf("soak: passed\n");
    if (s.work.empty()) fs::remove_all(work, ec);
    return 0;
}
