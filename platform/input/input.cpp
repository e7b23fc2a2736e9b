#include "platform/input/input.h"

#include <cctype>
#include <cstring>

namespace tp {

namespace {
struct KeyNameEntry {
    Key key;
    const char* name;
};
constexpr KeyNameEntry kNamedKeys[] = {
    {Key::Space, "Space"}, {Key::LeftShift, "LeftShift"}, {Key::RightShift, "RightShift"},
    {Key::Escape, "Escape"}, {Key::Left, "Left"},         {Key::Right, "Right"},
    {Key::Up, "Up"},         {Key::Down, "Down"},         {Key::Backquote, "Backquote"},
};
const char* const kLetterNames[26] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                      "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
}  // namespace

Key KeyFromName(std::string_view name) {
    for (auto& e : kNamedKeys)
        if (name == e.name) return e.key;
    if (name == "LeftArrow") return Key::Left;
    if (name == "RightArrow") return Key::Right;
    if (name == "UpArrow") return Key::Up;
    if (name == "DownArrow") return Key::Down;
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])))
        return Key(int(Key::A) + (std::toupper(static_cast<unsigned char>(name[0])) - 'A'));
    return Key::Unknown;
}

const char* KeyName(Key key) {
    for (auto& e : kNamedKeys)
        if (e.key == key) return e.name;
    if (key >= Key::A && key <= Key::Z) return kLetterNames[int(key) - int(Key::A)];
    return "Unknown";
}

void InputFrame::SetAxis(std::string_view name, float value) {
    for (auto& [n, v] : axes)
        if (n == name) {
            v = value;
            return;
        }
    axes.emplace_back(std::string(name), value);
}

float InputFrame::Axis(std::string_view name) const {
    for (auto& [n, v] : axes)
        if (n == name) return v;
    return 0;
}

}  // namespace tp
