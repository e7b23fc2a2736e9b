#include "tools/keyboard_layout/keyboard_layout.h"

namespace tp::layout {

namespace {
// Black keys sit between two white keys, shifted as on a real keyboard: C# and F# toward
// the left, D# and A# toward the right, G# centred. Fractions of the white pitch.
float BlackOffset(std::string_view name) {
    if (name.starts_with("CSharp")) return -0.12f;
    if (name.starts_with("DSharp")) return 0.12f;
    if (name.starts_with("FSharp")) return -0.14f;
    if (name.starts_with("GSharp")) return 0.0f;
    return 0.14f;  // ASharp
}
}  // namespace

std::array<KeyGeometry, keyboard::kKeyCount> ComputeKeyboard() {
    std::array<KeyGeometry, keyboard::kKeyCount> keys{};
    // Collider boxes meet with a hair of overlap; the meshes are drawn with the real 0.8 mm
    // gap (kMeshGap).
    const float gap = kColliderGap;
    const float whiteW = kWhitePitch - gap;
    const float whiteL = 150.0f * kUnitsPerMm;
    const float whiteH = 22.0f * kUnitsPerMm;
    const float blackW = 13.7f * kUnitsPerMm;
    // Shorter than the 95 mm of a concert grand, so the middle of every white key shows in
    // front of the black keys: a tap aimed at a white key never lands on a black one.
    const float blackL = 75.0f * kUnitsPerMm;
    const float blackH = 20.0f * kUnitsPerMm;
    const float blackRaise = 12.7f * kUnitsPerMm;
    const float left = -kKeyboardWidth * 0.5f;
    // The black keys' front edge, in world z; white fronts stop a gap before it.
    const float blackFront = whiteL * 0.5f - blackL;

    // Black keys first: the white keys' backs fit between them.
    int white = 0;
    for (int i = 0; i < keyboard::kKeyCount; ++i) {
        KeyGeometry& k = keys[size_t(i)];
        k.name = keyboard::kKeyNames[size_t(i)];
        k.black = keyboard::IsBlackKey(k.name);
        if (!k.black) {
            ++white;
            continue;
        }
        // Between the white key below and the next one, back ends aligned.
        float x = left + white * kWhitePitch + BlackOffset(k.name) * kWhitePitch;
        float top = whiteH + blackRaise;
        k.center = {x, top - blackH * 0.5f, whiteL * 0.5f - blackL * 0.5f};
        k.size = {blackW, blackH, blackL};
        k.boxes[0] = {{0, 0, 0}, k.size};
        k.boxCount = 1;
        // Heavier than a real black key: the hinge damper (10) stays stable only while its
        // impulse per step is below the key's effective inertia about the hinge, which for
        // a key this short needs about 0.35 or more.
        k.mass = 0.8f;
    }
    white = 0;
    for (int i = 0; i < keyboard::kKeyCount; ++i) {
        KeyGeometry& k = keys[size_t(i)];
        if (k.black) continue;
        float x0 = left + white * kWhitePitch + gap * 0.5f;
        float x1 = x0 + whiteW;
        // The back runs between the neighbouring black keys.
        float b0 = x0, b1 = x1;
        if (i > 0 && keys[size_t(i - 1)].black) b0 = keys[size_t(i - 1)].center.x + blackW * 0.5f + gap;
        if (i + 1 < keyboard::kKeyCount && keys[size_t(i + 1)].black)
            b1 = keys[size_t(i + 1)].center.x - blackW * 0.5f - gap;
        float cx = (x0 + x1) * 0.5f;
        k.center = {cx, whiteH * 0.5f, 0};
        k.size = {whiteW, whiteH, whiteL};
        float frontLen = (blackFront - gap) - (-whiteL * 0.5f);
        float backLen = whiteL - frontLen;
        k.boxes[0] = {{0, 0, -whiteL * 0.5f + frontLen * 0.5f}, {whiteW, whiteH, frontLen}};
        k.boxes[1] = {{(b0 + b1) * 0.5f - cx, 0, whiteL * 0.5f - backLen * 0.5f}, {b1 - b0, whiteH, backLen}};
        k.boxCount = 2;
        k.mass = 0.2f;
        ++white;
    }
    return keys;
}

}  // namespace tp::layout
