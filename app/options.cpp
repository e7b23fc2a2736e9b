/*
 * Turns the argument list into an Options value in one left-to-right pass, then checks the
 * combinations that no single option can judge. Numeric values go through a small parser per kind,
 * which takes the option's name so its error can say which option was wrong. Every refusal is a
 * std::invalid_argument, and the half-filled Options is dropped with it, so a caller gets a
 * complete set or none. No file is opened here; output names are checked by their ending, unless
 * the path is a stream.
 */
#include "app/options.h"

#include "common/text.h"

#include <cmath>
#include <stdexcept>

#include "platform/io/output_file.h"

namespace tp::app {

namespace {
// Both starting values matter: when stol throws, n stays -1 and is refused. That also covers an
// empty string, where pos equals the size. Trailing text is caught by pos: "12ab" stops at 2 of 4.
// The upper bound keeps the cast to int lossless.
int ParseCount(const std::string& option, const std::string& v) {
    size_t pos = 0;
    long n = -1;
    try {
        n = std::stol(v, &pos);
    } catch (...) {
    }
    if (pos != v.size() || n < 0 || n > 100000000)
        throw std::invalid_argument(option + " expects a whole number of frames, got '" + QuoteInput(v) + "'");
    return int(n);
}

// The whole of `v` as a finite number, else NaN.
float FiniteNumber(const std::string& v) {
    size_t pos = 0;
    // NaN rather than 0, because an empty string passes the pos test below and must still come out
    // as no number.
    float f = NAN;
    try {
        f = std::stof(v, &pos);
    } catch (...) {
    }
    // stof accepts "inf" and "nan" as whole words, so a full-length match alone doesn't make the
    // value usable.
    return pos == v.size() && std::isfinite(f) ? f : NAN;
}

float ParseSeconds(const std::string& option, const std::string& v) {
    float s = FiniteNumber(v);
    // Written as a negated range on purpose: NaN fails every comparison, so this refuses it, while
    // `s <= 0 || s > 1` would let it through. The other range checks on FiniteNumber's result rely
    // on the same form.
    if (!(s > 0 && s <= 1))
        throw std::invalid_argument(option + " expects seconds greater than 0 and at most 1, got '" + QuoteInput(v) + "'");
    return s;
}

float ParseDpi(const std::string& option, const std::string& v) {
    float d = FiniteNumber(v);
    if (!(d >= 50 && d <= 1000))
        throw std::invalid_argument(option + " expects dots per inch from 50 to 1000, got '" + QuoteInput(v) + "'");
    return d;
}

float ParseKeyWidth(const std::string& option, const std::string& v) {
    float mm = FiniteNumber(v);
    // Zero is let in beside the range because it is a mode, not a width: 0 passes, 2 is refused, 3
    // passes.
    if (!(mm == 0 || (mm >= 3 && mm <= 40)))
        throw std::invalid_argument(option + " expects millimetres from 3 to 40, or 0 for the whole keyboard, got '" +
                                    v + "'");
    return mm;
}

// SDL's dummy driver corrupts its heap with a buffer that is not a power of two.
int ParseAudioBuffer(const std::string& option, const std::string& v) {
    size_t pos = 0;
    long n = -1;
    try {
        n = std::stol(v, &pos);
    } catch (...) {
    }
    // A power of two has a single bit set, so clearing its lowest bit leaves nothing: 256 & 255 is
    // 0, but 300 & 299 is 296. The range tests come first and also refuse the -1 left by a failed
    // parse.
    if (pos != v.size() || n < 64 || n > 4096 || (n & (n - 1)) != 0)
        throw std::invalid_argument(option + " expects a power of two from 64 to 4096 (frames), got '" + QuoteInput(v) + "'");
    return int(n);
}

void ParseSize(const std::string& option, const std::string& v, int& w, int& h) {
    size_t x = v.find('x');
    // Builds the exception without throwing it, so each failure below reports the same text.
    auto bad = [&] { return std::invalid_argument(option + " expects WIDTHxHEIGHT such as 1280x720, got '" + QuoteInput(v) + "'"); };
    if (x == std::string::npos || x == 0 || x + 1 >= v.size()) throw bad();
    try {
        size_t p1 = 0, p2 = 0;
        long a = std::stol(v.substr(0, x), &p1), b = std::stol(v.substr(x + 1), &p2);
        // Each number must fill its side of the 'x'. "1280x720" gives x = 4, p1 = 4 and p2 = 3,
        // which is 8 - 4 - 1; in "1280x720x2" the second side is "720x2", where p2 stops at 3 of
        // 5.
        if (p1 != x || p2 != v.size() - x - 1 || a < 16 || b < 16 || a > 8192 || b > 8192) throw bad();
        // Written after both sides have passed, so a refused size leaves the caller's width and
        // height untouched.
        w = int(a);
        h = int(b);
    } catch (const std::invalid_argument&) {
        // Replaces stol's own exception, whose text names neither option nor value. The throw
        // inside the try also lands here and is rebuilt unchanged.
        throw bad();
    } catch (const std::out_of_range&) {
        throw bad();
    }
}
}  // namespace

// `args` must not hold the program name, since its first element is read as an option. A repeated
// option keeps its last value, and --help doesn't end the pass: a bad option after it still
// throws.
Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string a = args[i];
        // Advances the loop's own index, so the value isn't read again as an option. Whatever
        // follows is taken, even if it looks like an option: "--scene --demo" names a scene
        // "--demo".
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size() || args[i + 1].empty()) throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--scene") o.scene = value();
        else if (a == "--size") ParseSize(a, value(), o.width, o.height);
        else if (a == "--headless") o.headless = true;
        else if (a == "--frames") o.frames = ParseCount(a, value());
        else if (a == "--dt") o.dt = ParseSeconds(a, value());
        else if (a == "--script") o.scriptPath = value();
        else if (a == "--demo") o.demo = true;
        else if (a == "--screenshot") o.screenshotPath = value();
        else if (a == "--record-audio") o.recordAudioPath = value();
        else if (a == "--play") o.playPath = value();
        else if (a == "--record-midi") o.recordMidiPath = value();
        else if (a == "--data-dir") o.dataDir = value();
        else if (a == "--log") o.logPath = value();
        else if (a == "--dump-scene") o.dumpScenePath = value();
        else if (a == "--dpi") o.dpi = ParseDpi(a, value());
        else if (a == "--key-width") o.keyWidthMm = ParseKeyWidth(a, value());
        else if (a == "--audio-buffer") o.audioBufferFrames = ParseAudioBuffer(a, value());
        else if (a == "--list-components") o.listComponents = true;
        else if (a == "--ads") {
            o.ads = value();
            if (o.ads != "fill" && o.ads != "fail" && o.ads != "off")
                throw std::invalid_argument("--ads expects fill, fail or off, got '" + QuoteInput(o.ads) + "'");
        }
        else if (a == "--midi") o.midi = value();
        else if (a == "--midi-in") o.midiInPath = value();
        else if (a == "--help" || a == "-h") o.help = true;
        else throw std::invalid_argument("unknown option '" + QuoteInput(a) + "' (see --help)");
    }
    // Checked after the loop, so the order in which the options were given makes no difference.
    if (o.demo && !o.scriptPath.empty()) throw std::invalid_argument("--demo and --script cannot be used together");
    if (o.demo && !o.playPath.empty()) throw std::invalid_argument("--demo and --play cannot be used together");
    // An unset `frames` doesn't equal 0, so a run without --frames passes; an explicit 0 is
    // refused.
    if (!o.screenshotPath.empty() && o.frames == 0)
        throw std::invalid_argument("--screenshot needs a frame to take, and --frames 0 runs none");
    // A stream (/dev/stdout, a pipe) has no name to check: what goes into it is the user's choice.
    if (!o.screenshotPath.empty() && !o.screenshotPath.ends_with(".png") && !IsStreamedOutput(o.screenshotPath))
        throw std::invalid_argument("--screenshot expects a .png file name, got '" + QuoteInput(o.screenshotPath) + "'");
    // The ending is compared case-sensitively, so "take.WAV" is refused.
    if (!o.recordAudioPath.empty() && !o.recordAudioPath.ends_with(".wav") && !IsStreamedOutput(o.recordAudioPath))
        throw std::invalid_argument("--record-audio expects a .wav file name, got '" + QuoteInput(o.recordAudioPath) + "'");
    if (!o.recordMidiPath.empty() && !o.recordMidiPath.ends_with(".mid") && !o.recordMidiPath.ends_with(".midi") &&
        !IsStreamedOutput(o.recordMidiPath))
        throw std::invalid_argument("--record-midi expects a .mid file name, got '" + QuoteInput(o.recordMidiPath) + "'");
    return o;
}

// A string literal, so the caller frees nothing. The defaults and ranges in it are written by
// hand: a change to an initialiser in Options or to a parser's limits has to be repeated here.
const char* UsageText() {
    return "usage: touchpiano [options]\n"
           "  --scene NAME           scene name (PlayScene, OrbitView) or path of a scene file\n"
           "  --size WxH             window or offscreen size (default 1280x720)\n"
           "  --headless             render offscreen, no window (chosen by itself without a display)\n"
           "  --frames N             stop after N frames\n"
           "  --dt SECONDS           fixed frame time (default: real time in a window, 1/60 headless)\n"
           "  --script FILE          scripted input, one event per line (docs/scripted_input.md)\n"
           "  --demo                 play a short tune on the keys while the camera moves\n"
           "  --screenshot FILE.png  write the last frame\n"
           "  --record-audio FILE.wav  write the mixed output (16-bit PCM), streamed to disk\n"
           "  --play FILE.mid        play a standard MIDI file on the keys (format 0 or 1)\n"
           "  --record-midi FILE.mid write what was played (MIDI and touches) as a MIDI file at exit\n"
           "  --data-dir DIR         the application data folder (default: per-user data folder)\n"
           "  --log FILE             write the debug log to FILE\n"
           "  --dump-scene FILE.json write objects, poses and hinge angles at exit\n"
           "  --dpi DOTS             display density for sizing on-screen buttons (default: the\n"
           "                         display's, 160 offscreen)\n"
           "  --key-width MM         frame the play view so a white key is at least MM wide on the\n"
           "                         screen (3 to 40; 0: the whole keyboard; default 10 on a touch\n"
           "                         screen, else the whole keyboard)\n"
           "  --audio-buffer FRAMES  sound device buffer, a power of two from 64 to 4096 (default 256)\n"
           "  --list-components      print every registered component type and exit\n"
           "  --ads fill|fail|off    banner adverts: house banners, failed loads, or none (default fill)\n"
           "  --midi list|all|off|NAME  MIDI device ports: list them and exit, connect every one\n"
           "                         (default), none, or those whose client or port name holds\n"
           "                         NAME (any case)\n"
           "  --midi-in PATH         raw MIDI bytes from a file, pipe, FIFO or MIDI device\n"
           "  --help                 this text\n";
}

}  // namespace tp::app
