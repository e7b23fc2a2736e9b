/*
 * Translates between keys and their names, and keeps axis values in a versioned table that copies
 * can share. Reads go through Find, which picks the newest change this copy may see. Writes go
 * through Set, which overwrites in place, appends a new version, or first has MakeOwn give the
 * copy a table of its own. The table is the shared state; version_ is each copy's own limit on how
 * much of it counts.
 */
#include "platform/input/input.h"

#include <cctype>
#include <cstring>
#include <utility>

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
    // Second spellings for reading only: KeyName gives back "Left" for a key read as "LeftArrow".
    if (name == "LeftArrow") return Key::Left;
    if (name == "RightArrow") return Key::Right;
    if (name == "UpArrow") return Key::Up;
    if (name == "DownArrow") return Key::Down;
    // The cast is needed because isalpha is undefined for a negative char. "d" gives 'D' - 'A' =
    // 3, so Key::A + 3 = Key::D, which relies on the letters staying consecutive in the enum.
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

AxisValues::AxisValues(AxisValues&& other) noexcept
    : table_(std::move(other.table_)), version_(std::exchange(other.version_, 0)) {}

AxisValues& AxisValues::operator=(AxisValues&& other) noexcept {
    table_ = std::move(other.table_);
    version_ = std::exchange(other.version_, 0);
    return *this;
}

const AxisValues::Change* AxisValues::Find(std::string_view name) const {
    if (!table_) return nullptr;
    auto it = table_->names.find(name);
    if (it == table_->names.end()) return nullptr;
    // Newer copies' changes sit at the back; the newest copy finds its own there at once.
    const std::vector<Change>& changes = it->second;
    for (auto c = changes.rbegin(); c != changes.rend(); ++c)
        if (c->version <= version_) return &*c;
    return nullptr;
}

float AxisValues::Get(std::string_view name) const {
    const Change* c = Find(name);
    return c ? c->value : 0;
}

// A table of this copy's own values only.
void AxisValues::MakeOwn() {
    auto own = std::make_shared<Table>();
    if (table_) {
        own->names.reserve(table_->names.size());
        for (const auto& [name, changes] : table_->names)
            if (const Change* c = Find(name)) own->names.emplace(name, std::vector<Change>{{0, c->value}});
    }
    // Replaced only after the loop, since Find reads the old table at the old version_ until then.
    table_ = std::move(own);
    version_ = 0;
}

void AxisValues::Set(std::string_view name, float value) {
    // Behind the table's newest change: another copy made it, and this one must not see it.
    if (!table_ || version_ != table_->version) MakeOwn();
    Table& t = *table_;
    auto it = t.names.find(name);
    if (it == t.names.end()) it = t.names.emplace(std::string(name), std::vector<Change>{}).first;
    std::vector<Change>& changes = it->second;
    if (table_.use_count() == 1) {
        // No other copy can see the table: overwrite in place.
        changes.clear();
        changes.push_back({t.version, value});
        version_ = t.version;
        return;
    }
    // With a and b sharing version 0 and X = 1, b setting X to 2 appends {1, 2} and moves b to
    // version 1. a stays at 0 and still finds 1; if a then sets anything, it is behind the table
    // and gets its own first.
    changes.push_back({++t.version, value});
    version_ = t.version;
}

void AxisValues::clear() {
    if (!table_) return;
    if (table_.use_count() > 1) {
        table_.reset();
        version_ = 0;
        return;
    }
    // The names stay, with empty lists that Find reports as no value, so size() does not count
    // them.
    for (auto& [name, changes] : table_->names) changes.clear();
}

size_t AxisValues::size() const {
    size_t n = 0;
    if (table_)
        for (const auto& [name, changes] : table_->names) n += Find(name) != nullptr;
    return n;
}

void InputFrame::SetAxis(std::string_view name, float value) { axes.Set(name, value); }

float InputFrame::Axis(std::string_view name) const { return axes.Get(name); }

}  // namespace tp
