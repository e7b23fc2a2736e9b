// Geometry of the 88-key keyboard: where each key object stands and how big it is.
//
// About 14 units wide along x, centred on the origin; the player sits at -z, so a key's
// front edge faces -z and its hinge is at its back end (+z). Proportions follow a real
// keyboard: a white key is 23.5 mm wide and 150 mm long, a black key 13.7 mm wide, 95 mm
// long (75 mm here, see keyboard_layout.cpp) and raised 12.7 mm above the white keys.
#pragma once

#include <array>
#include <string_view>

#include "common/math.h"
#include "keyboard/key_catalogue.h"

namespace tp::layout {

// One box of a key's shape, in the key object's own frame.
struct KeyBox {
    Vec3 center;
    Vec3 size;  // width (x), height (y), length (z)
};

// A black key is one box. A white key is two: the full-width front that the player sees and
// a narrower back that runs between the black keys, so that no key touches another.
struct KeyGeometry {
    std::string_view name;
    bool black = false;
    Vec3 center;  // world position of the key object: the centre of its bounding box
    Vec3 size;    // bounding box: width (x), height (y), length (z)
    KeyBox boxes[2];
    int boxCount = 1;
    float mass = 0;
};

constexpr int kWhiteKeyCount = 52;
constexpr float kKeyboardWidth = 14.0f;
constexpr float kWhitePitch = kKeyboardWidth / kWhiteKeyCount;  // centre-to-centre
constexpr float kUnitsPerMm = kWhitePitch / 23.5f;
// Neighbouring key boxes overlap by this much (a negative gap), so that no ray finds a slit
// between two keys; keys share a collision group and so never touch physically.
constexpr float kColliderGap = -0.001f;
constexpr int kKeyCollisionGroup = 1;
constexpr float kMeshGap = 0.8f * kUnitsPerMm;  // what the eye sees between keys



std::array<KeyGeometry, keyboard::kKeyCount> ComputeKeyboard();

// Hinge of every key, in the key's own frame: at the middle of its back end, turning about
// -x so that a positive angle lowers the front edge.
inline Vec3 HingeAnchor(const KeyGeometry& k) { return {0, 0, k.size.z * 0.5f}; }
constexpr Vec3 kHingeAxis{-1, 0, 0};

// A key box as drawn: narrower than its collider by the difference of the two gaps.
inline Vec3 MeshSize(const KeyBox& b) { return {b.size.x - (kMeshGap - kColliderGap), b.size.y, b.size.z}; }

}  // namespace tp::layout
