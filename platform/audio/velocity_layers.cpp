/*
 * Turns a manifest into a checked set of velocity layers, decodes their clips step by step and
 * works out which clip, rate and gain a struck note needs. Open throws away the half-built set on
 * the first bad field, so the later methods index the points, gains, clips and curve without
 * checking sizes again. LoadStep then fills the clip slots in the order Open listed the paths, and
 * Pick gives out nothing until the last slot is filled. The loading state is held in plain members
 * without a lock, so a thread that calls Pick while another loads needs its own synchronisation
 * with the end of loading.
 */
#include "platform/audio/velocity_layers.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "common/text.h"
#include "platform/assets/json_reader.h"
#include "platform/audio/clip_loader.h"
#include "platform/io/regular_file.h"

namespace tp {
namespace {

// A manifest field that is missing or wrong: `field` names it ("layers[2].gains[7]").
struct FieldError : std::runtime_error {
    FieldError(const std::string& field, const std::string& problem)
        : std::runtime_error("field '" + field + "': " + problem) {}
};

// The result refers into `object`, which must outlive it. `key` is what is looked up; `field` is
// the full path used only in the error text.
const JsonDocument& Member(const JsonDocument& object, const char* key, const std::string& field) {
    auto it = object.find(key);
    if (it == object.end()) throw FieldError(field, "missing");
    return *it;
}

// A `count` of 0 accepts any length except empty; otherwise the length must match exactly.
const JsonDocument& ArrayOf(const JsonDocument& value, const std::string& field, size_t count = 0) {
    if (!value.is_array()) throw FieldError(field, "not a list");
    if (count && value.size() != count)
        throw FieldError(field, "has " + std::to_string(value.size()) + " entries, expected " + std::to_string(count));
    if (value.empty()) throw FieldError(field, "empty");
    return value;
}

double Number(const JsonDocument& value, const std::string& field) {
    if (!value.is_number()) throw FieldError(field, "not a number");
    const double x = value.get<double>();
    if (!std::isfinite(x)) throw FieldError(field, "not a finite number");
    return x;
}

// The range is tested on the 64-bit value, before narrowing, so a huge number is refused instead
// of wrapping into range.
int Integer(const JsonDocument& value, const std::string& field, int low, int high) {
    if (!value.is_number_integer()) throw FieldError(field, "not a whole number");
    const auto x = value.get<int64_t>();
    if (x < low || x > high)
        throw FieldError(field, std::to_string(x) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return int(x);
}

std::string Item(const std::string& field, size_t i) { return field + "[" + std::to_string(i) + "]"; }

}  // namespace

// Checks run in dependency order: the points come first because their number fixes the length of
// each layer's gains and files. `error` is written only on failure.
std::unique_ptr<VelocityLayers> VelocityLayers::Open(const std::string& manifestPath, std::string& error) {
    const std::string where = "the piano's velocity layers '" + EscapeControl(manifestPath) + "'";
    std::unique_ptr<VelocityLayers> set(new VelocityLayers());
    set->manifest_ = manifestPath;
    try {
        const JsonDocument doc = ParseJson(ReadRegularFile(manifestPath, kMaxSmallFileBytes));
        if (!doc.is_object()) throw FieldError("(top level)", "not an object");

        const JsonDocument& points = ArrayOf(Member(doc, "points", "points"), "points");
        if (points.size() > size_t(kMaxPoints)) throw FieldError("points", "more than " + std::to_string(kMaxPoints));
        for (size_t i = 0; i < points.size(); i++) {
            const int note = Integer(points[i], Item("points", i), 0, 127);
            // Strictly rising, so a repeated note is refused as well as a falling one.
            if (!set->points_.empty() && note <= set->points_.back())
                throw FieldError(Item("points", i), "not above the point before it");
            set->points_.push_back(note);
        }

        const JsonDocument& curve = ArrayOf(Member(doc, "velocityDb", "velocityDb"), "velocityDb", 127);
        for (size_t i = 0; i < curve.size(); i++) {
            const double db = Number(curve[i], Item("velocityDb", i));
            if (db > 20 || db < -200) throw FieldError(Item("velocityDb", i), "outside -200..20 dB");
            if (!set->velocityDb_.empty() && db <= set->velocityDb_.back())
                throw FieldError(Item("velocityDb", i), "not above the level of the velocity below it");
            set->velocityDb_.push_back(float(db));
        }

        // Optional: without it the member's default stays.
        if (doc.contains("touchVelocity")) set->touchVelocity_ = Integer(doc["touchVelocity"], "touchVelocity", 1, 127);

        const JsonDocument& layers = ArrayOf(Member(doc, "layers", "layers"), "layers");
        if (layers.size() > size_t(kMaxLayers)) throw FieldError("layers", "more than " + std::to_string(kMaxLayers));
        const std::filesystem::path folder = std::filesystem::path(manifestPath).parent_path();
        // The lowest velocity not yet covered. Ranges [1, 40] and [41, 127] move it from 1 to 41
        // to 128; a gap or an overlap shows up as a `low` that differs from it.
        int nextLow = 1;
        for (size_t l = 0; l < layers.size(); l++) {
            const std::string field = Item("layers", l);
            const JsonDocument& layer = layers[l];
            if (!layer.is_object()) throw FieldError(field, "not an object");
            Layer out;
            const std::string range = field + ".velocities";
            const JsonDocument& velocities = ArrayOf(Member(layer, "velocities", range), range, 2);
            out.low = Integer(velocities[0], Item(range, 0), 1, 127);
            // Using `low` as the lower bound refuses a reversed range; [40, 40] is a valid layer
            // of one velocity.
            out.high = Integer(velocities[1], Item(range, 1), out.low, 127);
            if (out.low != nextLow)
                throw FieldError(range, "starts at " + std::to_string(out.low) + ", expected " + std::to_string(nextLow) +
                                            " (the ranges cover 1..127 in order)");
            nextLow = out.high + 1;

            const std::string gainsField = field + ".gains";
            const JsonDocument& gains = ArrayOf(Member(layer, "gains", gainsField), gainsField, set->points_.size());
            for (size_t p = 0; p < gains.size(); p++) {
                const double g = Number(gains[p], Item(gainsField, p));
                if (!(g > 0) || g > 100) throw FieldError(Item(gainsField, p), "outside (0, 100]");
                out.gains.push_back(float(g));
            }

            const std::string filesField = field + ".files";
            const JsonDocument& files = ArrayOf(Member(layer, "files", filesField), filesField, set->points_.size());
            for (size_t p = 0; p < files.size(); p++) {
                if (!files[p].is_string() || files[p].get<std::string>().empty())
                    throw FieldError(Item(filesField, p), "not a file name");
                const std::string name = files[p].get<std::string>();
                // Both separators are refused on every platform, since a name holding one could
                // lead out of the manifest's folder.
                if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "..")
                    throw FieldError(Item(filesField, p), "'" + EscapeControl(name) + "' is not a plain file name");
                set->paths_.push_back((folder / name).string());
            }
            // Null slots, one per point, which LoadStep fills by index.
            out.clips.resize(set->points_.size());
            set->layers_.push_back(std::move(out));
        }
        // 128 means the last range ended at 127, so each velocity has a layer.
        if (nextLow != 128)
            throw FieldError("layers", "the velocity ranges end at " + std::to_string(nextLow - 1) + ", not 127");
    } catch (const FileReadError& e) {
        // Only the three exception types caught here become a null result; others, such as
        // std::bad_alloc, reach the caller.
        error = "cannot load " + where + ": " + e.reason();
        return nullptr;
    } catch (const JsonError& e) {
        error = "cannot load " + where + ": " + e.what();
        return nullptr;
    } catch (const FieldError& e) {
        error = "cannot load " + where + ": " + e.what();
        return nullptr;
    }
    return set;
}

// Defined here because the header only forward-declares ClipDecoder, and destroying the unique_ptr
// to it needs the complete type.
VelocityLayers::~VelocityLayers() = default;

// True means there is nothing left to do, not that it worked: a failed set returns true too. An
// unfinished decoder stays in `decoding_`, so the next call resumes the same clip.
bool VelocityLayers::LoadStep(int64_t frames) {
    if (loaded_ || !error_.empty()) return true;
    while (next_ < paths_.size()) {
        if (!decoding_) decoding_ = std::make_unique<ClipDecoder>(paths_[next_]);
        const bool done = decoding_->Step(frames);
        if (!done) return false;
        ClipLoad load = decoding_->Take();
        decoding_.reset();
        if (!load.ok()) {
            // A non-empty `error_` also ends loading for good: later calls return at once and
            // `loaded_` stays false.
            error_ = "cannot load the piano's velocity layers '" + EscapeControl(manifest_) + "': " + load.error;
            // What is loaded so far goes too: a set with holes is not played.
            for (Layer& layer : layers_) std::fill(layer.clips.begin(), layer.clips.end(), nullptr);
            return true;
        }
        const size_t points = points_.size();
        // Undoes the layer-major order of `paths_`: with 3 points, path 7 is layer 2, point 1.
        layers_[next_ / points].clips[next_ % points] = std::move(load.clip);
        next_++;
        // One clip per call at most when frames are counted, so a caller's budget holds.
        if (frames < std::numeric_limits<int64_t>::max() && next_ < paths_.size()) return false;
    }
    loaded_ = true;
    return true;
}

bool VelocityLayers::LoadAll() {
    // The maximum count switches off the one-clip-per-call return, so the loop runs on through the
    // remaining clips.
    LoadStep(std::numeric_limits<int64_t>::max());
    // LoadStep's own result would not do, as it is true after a failure as well.
    return loaded_;
}

NoteSample VelocityLayers::Pick(int note, int velocity) const {
    NoteSample sample;
    if (!loaded_ || points_.empty()) return sample;
    // On a tie the lower point wins: with points 60 and 62, note 61 plays the clip of 60 one
    // semitone up.
    const auto nearest = std::min_element(points_.begin(), points_.end(),
                                          [&](int a, int b) { return std::abs(a - note) < std::abs(b - note); });
    const int semitones = note - *nearest;
    if (std::abs(semitones) > kMaxSemitones) return sample;
    const size_t point = size_t(nearest - points_.begin());
    velocity = std::clamp(velocity, 1, 127);
    // The ranges are contiguous and rising, so the first layer whose top reaches the velocity is
    // the one that holds it.
    auto layer = std::find_if(layers_.begin(), layers_.end(), [&](const Layer& l) { return velocity <= l.high; });
    if (layer == layers_.end()) layer = layers_.end() - 1;  // the ranges end at 127
    sample.clip = layer->clips[point];
    // Equal temperament: 2 semitones up gives about 1.122, 2 down about 0.891.
    sample.rate = float(std::exp2(semitones / 12.0));
    // The layer's gain is right at its top velocity; below that the curve's dB difference lowers
    // it. With a top at -20 dB and the struck velocity at -26 dB, the factor is 10^(-6/20), about
    // 0.5, so a gain of 2 becomes about 1.
    sample.gain = layer->gains[point] *
                  float(std::pow(10.0, (velocityDb_[size_t(velocity - 1)] - velocityDb_[size_t(layer->high - 1)]) / 20.0));
    return sample;
}

// Slots not yet loaded count as nothing, so this grows during loading and is 0 after a failure.
size_t VelocityLayers::sampleBytes() const {
    size_t bytes = 0;
    for (const Layer& layer : layers_)
        for (const auto& clip : layer.clips)
            if (clip) bytes += clip->samples.size() * sizeof(int16_t);
    return bytes;
}

}  // namespace tp
