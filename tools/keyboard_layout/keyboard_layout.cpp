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
    const float gap = 0.8f * kUnitsPerMm;
    const float whiteW = kWhitePitch - gap;
    const float whiteL = 150.0f * kUnitsPerMm;
    const float whiteH = 22.0f * kUnitsPerMm;
    const float blackW = 13.7f * kUnitsPerMm;
    // Shorter than the 95 mm of a concert grand, so the middle of every white key shows
    // in front of the black keys: a tap aimed at a white key never lands on a black one.
    const float blackL = 75.0f * kUnitsPerMm;
    const float blackH = 20.0f * kUnitsPerMm;
    const float blackRaise = 12.7f * kUnitsPerMm;
    const float left = -kKeyboardWidth * 0.5f;

    int white = 0;
    for (int i = 0; i < keyboard::kKeyCount; ++i) {
        KeyGeometry& k = keys[size_t(i)];
        k.name = keyboard::kKeyNames[size_t(i)];
        k.black = keyboard::IsBlackKey(k.name);
        if (!k.black) {
            float x = left + (white + 0.5f) * kWhitePitch;
            k.center = {x, whiteH * 0.5f, 0};
            k.size = {whiteW, whiteH, whiteL};
            k.mass = 0.2f;
            ++white;
        } else {
            // Between the white key just placed and the next one, back ends aligned.
            float x = left + white * kWhitePitch + BlackOffset(k.name) * kWhitePitch;
            float top = whiteH + blackRaise;
            k.center = {x, top - blackH * 0.5f, (whiteL - blackL) * 0.5f};
            k.size = {blackW, blackH, blackL};
            k.mass = 0.1f;
        }
    }
    return keys;
}

}  // namespace tp::layout
