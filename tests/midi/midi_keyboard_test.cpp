// MidiKeyboard on the full keyboard through the real frame loop: MIDI events in the frame's
// input, Bullet moving the keys, and the mixer's output measured.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <filesystem>
#include <fstream>

#include "midi/midi_keyboard.h"
#include "platform/audio/velocity_layers.h"
#include "support/piano_fixture.h"
#include "support/temp_dir.h"

namespace tp::testing {
namespace {

using midi::MidiKeyboard;

constexpr int kRate = Mixer::kDefaultSampleRate;
constexpr int kFrameSamples = kRate / 60;  // audio mixed after each 1/60 s frame

// A steady 220 Hz tone, 3 s long, peak 0.3: its level stays put until something fades it.
std::shared_ptr<const AudioClip> SteadyTone() {
    auto clip = std::make_shared<AudioClip>();
    clip->name = "steady";
    std::vector<float> s(size_t(3 * kRate));
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 220 * double(i) / kRate));
    clip->SetSamples(s);
    return clip;
}

class MidiKeys : public ::testing::Test {
protected:
    void SetUp() override {
        f.BuildFullKeyboard();
        auto tone = SteadyTone();
        for (auto name : keyboard::kKeyNames) f.Sound(std::string(name)).clip = tone;
        midi = &f.scene->CreateObject("MIDI Keyboard").AddComponent<MidiKeyboard>();
        f.rt.SetInputSource(&input);
        Frames(1);
        f.log.Clear();
    }

    // Runs one frame with `events` as its MIDI input (and the touches set in `input`), then
    // mixes the frame's audio. Returns what MidiKeyboard played.
    std::vector<MidiEvent> Frame(std::vector<MidiEvent> events = {}) {
        input.next.midi = std::move(events);
        f.rt.RunFrame(PianoFixture::kDt);
        input.next.midi.clear();
        std::vector<float> buf(2 * kFrameSamples);
        f.rt.mixer().Mix(buf.data(), kFrameSamples);
        for (int i = 0; i < kFrameSamples; ++i) out.push_back(std::max(std::fabs(buf[2 * i]), std::fabs(buf[2 * i + 1])));
        return midi->played();
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    // Sample index of the output now.
    size_t Now() const { return out.size(); }
    // Level in dB (re full scale) of the loudest 20 ms of output in [from, from + seconds).
    double PeakDb(size_t from, double seconds = 0.02) const {
        const size_t to = std::min(out.size(), from + size_t(seconds * kRate));
        float peak = 0;
        for (size_t i = from; i < to; ++i) peak = std::max(peak, out[i]);
        return peak > 0 ? 20 * std::log10(double(peak)) : -std::numeric_limits<double>::infinity();
    }

    static MidiEvent On(int note, int velocity = 100, int channel = 0) {
        return MidiEvent::NoteOnEvent(uint8_t(note), uint8_t(velocity), uint8_t(channel));
    }
    static MidiEvent Off(int note, int channel = 0) { return MidiEvent::NoteOffEvent(uint8_t(note), 0, uint8_t(channel)); }
    static MidiEvent Pedal(bool down) { return MidiEvent::Control(MidiEvent::kSustainPedal, down ? 127 : 0); }

    PianoFixture f;
    ManualInput input;
    MidiKeyboard* midi = nullptr;
    std::vector<float> out;  // per output sample, the larger of the two channels' magnitudes
};

constexpr int kC4 = 60, kE4 = 64, kG4 = 67, kG7 = 103;

TEST_F(MidiKeys, HeldKeyStaysDownUnderAFingerHeldElsewhereAndComesUpAtNoteOff) {
    // A finger held still on the screen: every key component switches every motor off in
    // every frame.
    Touch finger;
    finger.fingerId = 7;
    finger.position = {5, 5};
    finger.phase = TouchPhase::Stationary;
    input.next.touches = {finger};

    Frame({On(kC4)});
    Frames(10);  // the stroke
    for (int i = 0; i < 120; ++i) {
        Frame();
        ASSERT_TRUE(f.Hinge("COct4Note").useMotor()) << "frame " << i;
        ASSERT_GT(f.Hinge("COct4Note").angle(), 5.0f) << "frame " << i;
    }
    EXPECT_NEAR(f.Hinge("DOct4Note").angle(), 0, 0.01f);
    EXPECT_TRUE(midi->keyHeld(kC4));

    Frame({Off(kC4)});
    EXPECT_FALSE(f.Hinge("COct4Note").useMotor());
    Frames(30);
    EXPECT_NEAR(f.Hinge("COct4Note").angle(), 0, 0.2f);
    EXPECT_FALSE(midi->keyHeld(kC4));
}

TEST_F(MidiKeys, GSharp5MovesWithItsOwnSlowerMotor) {
    Frame({On(68), On(80)});  // G#4, G#5
    EXPECT_EQ(f.Hinge("GSharpOct5Note").motor(), (HingeMotor{55, 30, false}));
    EXPECT_EQ(f.Hinge("GSharpOct4Note").motor(), (HingeMotor{100, 100, false}));
    Frames(2);
    EXPECT_LT(f.Hinge("GSharpOct5Note").angle(), f.Hinge("GSharpOct4Note").angle());
}

// Release with and without the pedal, damped keys and the undamped treble: the level 1 s
// after the key is let up, against the level while it was held.
TEST_F(MidiKeys, ReleaseDampsUnlessThePedalOrNoDamperKeepsItSounding) {
    struct Case {
        const char* what;
        int note;
        bool pedal;
        bool fallsBy60Db;
    };
    const Case cases[] = {
        {"C4 let up: damped", kC4, false, true},
        {"A0 let up: damped", 21, false, true},
        {"F#6, the highest damper", MidiKeyboard::kHighestDampedNote, false, true},
        {"G6, the lowest key without a damper", MidiKeyboard::kHighestDampedNote + 1, false, false},
        {"G7 let up: no damper, rings on", kG7, false, false},
        {"C4 let up under the pedal: rings on", kC4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pedal) Frame({Pedal(true)});
        Frame({On(c.note, 100)});
        Frames(20);
        const double held = PeakDb(Now() - kFrameSamples);
        ASSERT_GT(held, -20.0);
        Frame({Off(c.note)});
        const size_t released = Now() - kFrameSamples;
        Frames(63);
        const double after = PeakDb(released + size_t(1.0 * kRate));
        if (c.fallsBy60Db) {
            EXPECT_LE(after, held - 60) << "held " << held << " dB, 1 s after release " << after << " dB";
            // A damper's fall, not a cut: a fifth of the way through it, about 12 dB down.
            const double seconds = MidiKeyboard::DampSeconds(c.note);
            EXPECT_NEAR(PeakDb(released + size_t(0.2 * seconds * kRate)), held - 12, 3.0);
        } else {
            EXPECT_NEAR(after, held, 1.0);
            EXPECT_TRUE(midi->noteSounding(c.note));
        }
        EXPECT_FALSE(f.Hinge(std::string(keyboard::kKeyNames[size_t(c.note - 21)])).useMotor());
        if (c.pedal) {
            // Drawn held: the key is up while its note sounds; pedal up damps it.
            EXPECT_NEAR(f.Hinge("COct4Note").angle(), 0, 0.2f);
            Frame({Pedal(false)});
            const size_t up = Now() - kFrameSamples;
            Frames(63);
            EXPECT_LE(PeakDb(up + size_t(1.0 * kRate)), held - 60);
        }
        Frame({MidiEvent::Control(MidiEvent::kAllSoundOff, 0)});
        Frames(2);
    }
}

TEST_F(MidiKeys, PedalUpKeepsTheNotesWhoseKeysAreStillDown) {
    Frame({Pedal(true), On(kC4), On(kE4)});
    Frame({Off(kC4)});  // C4 now held by the pedal only
    Frame({Pedal(false)});
    Frames(63);
    EXPECT_FALSE(midi->noteSounding(kC4));
    EXPECT_TRUE(midi->noteSounding(kE4));
    EXPECT_TRUE(f.Hinge("EOct4Note").useMotor());
}

TEST_F(MidiKeys, ReStrikeTakesTheNewVelocityAndFadesTheOldUnlessThePedalHoldsIt) {
    // Without the pedal: one voice; the soft strike gives way to the loud one within a few ms.
    Frame({On(kC4, 30)});
    Frames(5);
    const double soft = PeakDb(Now() - kFrameSamples);
    Frame({On(kC4, 120)});
    Frames(1);
    const double loud = PeakDb(Now() - kFrameSamples);
    EXPECT_NEAR(loud - soft, 20 * std::log10(MidiKeyboard::VelocityGain(120) / MidiKeyboard::VelocityGain(30)), 1.0);
    EXPECT_GT(loud - soft, 12);
    EXPECT_EQ(f.rt.mixer().activeVoices(), 1);
    EXPECT_EQ(midi->poolSize(), 1);

    // Under the pedal: the old strike rings on beside the new one.
    Frame({Pedal(true), On(kE4, 60)});
    Frame({On(kE4, 90)});
    Frames(30);
    EXPECT_EQ(f.rt.mixer().activeVoices(), 3);  // C4, and E4 twice
    // Both E4 strikes end with the pedal once the key is up.
    Frame({Off(kE4), Off(kC4), Pedal(false)});
    Frames(63);
    EXPECT_EQ(f.rt.mixer().activeVoices(), 0);
}

TEST_F(MidiKeys, AKeyIsHeldWhileAnyChannelHoldsItAndStrayNoteOffsDoNothing) {
    EXPECT_TRUE(Frame({Off(kC4)}).empty());  // nothing holds it
    Frame({On(kC4, 100, 0), On(kC4, 100, 9)});
    Frame({Off(kC4, 0)});
    EXPECT_TRUE(midi->keyHeld(kC4));
    EXPECT_TRUE(f.Hinge("COct4Note").useMotor());
    EXPECT_TRUE(Frame({Off(kC4, 3)}).empty());
    Frame({Off(kC4, 9)});
    EXPECT_FALSE(midi->keyHeld(kC4));
    // A note on at velocity 0 is a note off.
    Frame({On(kE4)});
    Frame({On(kE4, 0)});
    EXPECT_FALSE(midi->keyHeld(kE4));
}

TEST_F(MidiKeys, NotesOutsideTheKeyboardAreIgnoredWithOneLinePerPort) {
    auto onPort = [](MidiEvent e, uint16_t port) {
        e.port = port;
        return e;
    };
    auto played = Frame({onPort(On(12), 0), onPort(On(20), 0), onPort(On(109), 0), onPort(Off(12), 0), onPort(On(127), 2)});
    played = Frame({onPort(On(5), 2), onPort(On(0), 0)});
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(midi->poolSize(), 0);
    ASSERT_EQ(f.log.lines.size(), 2u);
    EXPECT_EQ(f.log.lines[0].text, "MIDI port 0: note 12 is outside the keyboard (21-108, A0-C8); such notes are ignored "
                              "(logged once per port)");
    EXPECT_EQ(f.log.lines[1].text.rfind("MIDI port 2: note 127 ", 0), 0u);
}

TEST_F(MidiKeys, AllNotesOffReleasesItsChannelAndAllSoundOffSilencesAtOnce) {
    Frame({On(kC4, 100, 0), On(kE4, 100, 0), On(kG4, 100, 1)});
    auto played = Frame({MidiEvent::Control(MidiEvent::kAllNotesOff, 0, 0)});
    EXPECT_EQ(played, (std::vector<MidiEvent>{Off(kC4), Off(kE4)}));
    EXPECT_FALSE(midi->keyHeld(kC4));
    EXPECT_FALSE(f.Hinge("EOct4Note").useMotor());
    EXPECT_TRUE(midi->keyHeld(kG4));
    Frames(63);
    EXPECT_FALSE(midi->noteSounding(kC4));  // damped as by a note off
    EXPECT_EQ(f.rt.mixer().activeVoices(), 1);

    // Sound off: under the pedal and ringing too, silent within a few milliseconds.
    Frame({Pedal(true), On(kG7), On(kC4)});
    Frame({Off(kC4), Off(kG7)});
    played = Frame({MidiEvent::Control(MidiEvent::kAllSoundOff, 0, 5)});
    EXPECT_EQ(played, (std::vector<MidiEvent>{Off(kG4, 1), MidiEvent::Control(MidiEvent::kAllSoundOff, 0, 5)}));
    EXPECT_EQ(PeakDb(Now() - kFrameSamples / 2, 0.005), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(f.rt.mixer().activeVoices(), 0);
    EXPECT_FALSE(f.Hinge("GOct4Note").useMotor());
    EXPECT_TRUE(midi->pedalDown());
}

TEST_F(MidiKeys, PlayedListsNotesPedalAndTouchPresses) {
    auto played = Frame({On(kC4, 90), Pedal(true), Pedal(true), Off(kC4), Pedal(false)});
    EXPECT_EQ(played, (std::vector<MidiEvent>{On(kC4, 90), Pedal(true), Off(kC4), Pedal(false)}));
    EXPECT_TRUE(Frame().empty());

    // A touch press on E4: a note on at the touch velocity, its note off when the clip ends
    // (3 s), or at once before the next press of the same key.
    auto at = ScreenPointOfObject(*f.scene, "EOct4Note");
    ASSERT_TRUE(at);
    Touch tap;
    tap.fingerId = 1;
    tap.position = *at;
    tap.phase = TouchPhase::Began;
    input.next.touches = {tap};
    played = Frame();
    input.next.touches.clear();
    EXPECT_EQ(played, (std::vector<MidiEvent>{On(kE4, midi->touchVelocity)}));
    input.next.touches = {tap};
    played = Frame();
    input.next.touches.clear();
    EXPECT_EQ(played, (std::vector<MidiEvent>{Off(kE4), On(kE4, midi->touchVelocity)}));
    int offs = 0, frames = 0;
    for (; frames < 200 && offs == 0; ++frames)
        for (const MidiEvent& e : Frame()) offs += e == Off(kE4) ? 1 : 0;
    EXPECT_EQ(offs, 1);
    EXPECT_NEAR(frames, 3 * 60, 2);
}

TEST_F(MidiKeys, DisablingLetsTheKeysUpAndSilencesItsVoices) {
    Frame({Pedal(true), On(kC4), On(kG7)});
    midi->SetEnabled(false);
    Frames(2);
    EXPECT_FALSE(f.Hinge("COct4Note").useMotor());
    EXPECT_EQ(f.rt.mixer().activeVoices(), 0);
    EXPECT_EQ(f.rt.mixer().voicesInUse(), 0);
    midi->SetEnabled(true);
    Frame({On(kE4)});
    EXPECT_FALSE(midi->pedalDown());
    EXPECT_TRUE(f.Hinge("EOct4Note").useMotor());
}

// With the velocity layers: a note near a sample point plays the layer's sample at the
// layer's gain; one farther than two semitones from every point plays the key's own recording.
TEST_F(MidiKeys, WithLayersANotePlaysTheLayersSampleAndFarFromAPointTheKeysOwn) {
    // One point, C4; a soft and a loud layer of a 0.25 s tone (the keys' own clip lasts 3 s).
    TempDir dir;
    const std::string tone = std::string(TP_AUDIO_TEST_DATA) + "/tone_48k_mono.ogg";
    for (const char* name : {"soft.ogg", "loud.ogg"}) std::filesystem::copy_file(tone, dir / name);
    std::string curve;
    for (int v = 1; v <= 127; ++v) curve += (v > 1 ? "," : "") + std::to_string(-40.0 + 40.0 * (v - 1) / 126);
    std::ofstream(dir / "manifest.json") << R"({"points": [60], "velocityDb": [)" << curve
                                         << R"(], "touchVelocity": 80, "layers": [
        {"velocities": [1, 64], "files": ["soft.ogg"], "gains": [0.5]},
        {"velocities": [65, 127], "files": ["loud.ogg"], "gains": [1.0]}]})";
    std::string error;
    std::shared_ptr<VelocityLayers> layers = VelocityLayers::Open(dir / "manifest.json", error);
    ASSERT_TRUE(layers) << error;
    ASSERT_TRUE(layers->LoadAll()) << layers->error();
    f.rt.SetPianoLayers(layers);

    struct Case {
        int note, velocity;
        bool fromLayers;
    };
    for (const Case c : {Case{60, 100, true}, Case{62, 30, true}, Case{57, 127, false}, Case{21, 100, false}}) {
        SCOPED_TRACE(c.note);
        Frame({On(c.note, c.velocity)});
        const size_t struck = Now() - kFrameSamples;
        Frames(30);
        const NoteSample sample = layers->Pick(c.note, c.velocity);
        ASSERT_EQ(sample.clip != nullptr, c.fromLayers);
        const double expected = c.fromLayers ? 20 * std::log10(0.513 * sample.gain * Mixer::kHeadroom)
                                             : 20 * std::log10(0.3 * MidiKeyboard::VelocityGain(c.velocity) * Mixer::kHeadroom);
        EXPECT_NEAR(PeakDb(struck, 0.1), expected, 0.5);
        // The layer's short tone has ended by 0.4 s; the key's own recording sounds on.
        EXPECT_EQ(PeakDb(struck + size_t(0.4 * kRate)) > -60, !c.fromLayers);
        Frame({MidiEvent::Control(MidiEvent::kAllSoundOff, 0)});
        Frames(2);
    }
}

// A scene that lacks keys, or parts of them: one error line for each kind of lack, naming the
// component, the scene and the keys; what is there still plays.
TEST(MidiKeysMissing, LacksAreOneLineEachAndTheRestPlays) {
    PianoFixture f;
    // Two keys only: C4 without its hinge, E4 complete.
    for (const char* name : {"COct4Note", "EOct4Note"}) {
        SceneObject& key = f.scene->CreateObject(name);
        key.AddComponent<RigidBody>();
        key.AddComponent<BoxCollider>();
        key.AddComponent<AudioSource>().clip = SteadyTone();
        if (std::string(name) == "EOct4Note") key.AddComponent<HingeJoint>();
    }
    auto& midi = f.scene->CreateObject("MIDI Keyboard").AddComponent<MidiKeyboard>();
    ManualInput input;
    f.rt.SetInputSource(&input);
    input.next.midi = {MidiEvent::NoteOnEvent(60, 100), MidiEvent::NoteOnEvent(64, 100), MidiEvent::NoteOnEvent(21, 100)};
    f.Run(1);
    input.next.midi.clear();
    f.Run(3);
    std::vector<std::string> errors;
    for (const LogLine& l : f.log.lines)
        if (l.error) errors.push_back(l.text);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "MidiKeyboard on 'MIDI Keyboard' in scene 'PlayScene': no object of the key's name for 86 keys "
                         "('AOct0Note', 'ASharpOct0Note', 'BOct0Note' and 83 more): not played");
    EXPECT_EQ(errors[1], "MidiKeyboard on 'MIDI Keyboard' in scene 'PlayScene': no HingeJoint on the key's object for 1 key "
                         "('COct4Note'): heard, not moved");
    EXPECT_TRUE(midi.keyHeld(64) && midi.keyHeld(60) && midi.keyHeld(21));
    EXPECT_TRUE(f.Find("EOct4Note").FindComponent<HingeJoint>()->useMotor());
    EXPECT_TRUE(midi.noteSounding(60));
    EXPECT_FALSE(midi.noteSounding(21));
}

}  // namespace
}  // namespace tp::testing
