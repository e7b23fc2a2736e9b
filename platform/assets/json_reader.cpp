#include "platform/assets/json_reader.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"

namespace tp {

namespace {
// Text from the file, as messages quote it: control characters escaped, cut when long.
std::string Quoted(const std::string& s) { return "'" + QuoteInput(s) + "'"; }
}  // namespace

namespace {

using Json = JsonDocument;

// Where text[offset] is, as "line L, column C" (both from 1).
std::string LineColumn(const std::string& text, size_t offset) {
    offset = std::min(offset, text.size());
    size_t line = 1 + size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(offset), '\n'));
    size_t lineStart = text.rfind('\n', offset == 0 ? std::string::npos : offset - 1);
    size_t column = offset - (lineStart == std::string::npos ? 0 : lineStart + 1) + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Builds the document from the JSON library's parse events, without recursion. It stops at
// the first list or object nested deeper than kMaxJsonNesting and at a key that one object
// repeats (which would silently lose all but one value), and keeps enough of where it was to
// say which field a number too large for a double belongs to.
class DocumentBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit DocumentBuilder(const std::string& text) : text_(text) {}

    Json root;
    std::string error;  // why parsing stopped, with where it was

    bool null() { return Add(Json(nullptr)); }
    bool boolean(bool b) { return Add(Json(b)); }
    bool number_integer(number_integer_t n) { return Add(Json(n)); }
    bool number_unsigned(number_unsigned_t n) { return Add(Json(n)); }
    bool number_float(number_float_t n, const string_t&) { return Add(Json(n)); }
    bool string(string_t& s) { return Add(Json(std::move(s))); }
    bool binary(binary_t&) { return Add(Json(nullptr)); }  // JSON text has none
    bool start_object(size_t) { return Open(Json::object()); }
    bool start_array(size_t) { return Open(Json::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(string_t& k) {
        Frame& f = frames_.back();
        if (!f.keys.insert(k).second) {
            std::string owner = Owner();
            error = (owner.empty() ? "" : owner + ": ") + "key " + Quoted(k) + " appears twice in one JSON object";
            return false;
        }
        f.key = std::move(k);
        return true;
    }
    bool parse_error(size_t offset, const std::string& token, const Json::exception& e) {
        if (e.id == 406) {  // a number beyond the range of a double
            size_t start = offset >= token.size() ? offset - token.size() : 0;
            std::string owner = Owner(), field = InnermostKey();
            if (!field.empty()) owner += (owner.empty() ? "field " : ", field ") + Quoted(field);
            std::string number = token.size() > 40 ? token.substr(0, 37) + "..." : token;
            error = LineColumn(text_, start) + ": " + (owner.empty() ? "" : owner + ": ") + "the number " + number +
                    " is out of range";
        } else {
            // The library's message starts with its own tag, then "parse error at line L, column C: ...".
            std::string what = e.what();
            size_t tag = what.find("] ");
            error = "bad JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2));
        }
        return false;
    }

private:
    struct Frame {
        Json* value;
        std::string key;             // of an object: the key whose value comes next
        std::set<std::string> keys;  // of an object: every key so far
    };

    Json* Insert(Json v) {
        if (frames_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& f = frames_.back();
        if (f.value->is_array()) {
            auto& list = f.value->get_ref<Json::array_t&>();
            list.push_back(std::move(v));
            return &list.back();
        }
        // Appended as it is: the keys are known to be new, and a lookup per key would make a
        // large object quadratic.
        auto& members = f.value->get_ref<Json::object_t&>();
        members.emplace_back(f.key, std::move(v));
        return &members.back().second;
    }
    bool Add(Json v) {
        Insert(std::move(v));
        return true;
    }
    bool Open(Json container) {
        if (frames_.size() >= kMaxJsonNesting) {
            error = "bad JSON: nested too deep (more than " + std::to_string(kMaxJsonNesting) + " levels of lists and objects)";
            return false;
        }
        frames_.push_back({Insert(std::move(container)), {}, {}});
        return true;
    }
    bool Close() {
        frames_.pop_back();
        return true;
    }

    // The object and component of the current place, as far as the file has told them yet:
    // "object 'Key', component 'RigidBody'", or "" outside the objects.
    std::string Owner() const {
        auto text = [](const Json& j, const char* key) -> std::string {
            auto it = j.find(key);
            return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::string out;
        if (frames_.size() > 2 && frames_[0].key == "objects" && frames_[2].value->is_object()) {
            std::string name = text(*frames_[2].value, "name");
            out = name.empty() ? "object #" + std::to_string(frames_[1].value->size()) : "object " + Quoted(name);
            if (frames_.size() > 4 && frames_[2].key == "components" && frames_[4].value->is_object()) {
                std::string type = text(*frames_[4].value, "type");
                out += type.empty() ? ", component #" + std::to_string(frames_[3].value->size())
                                    : ", component " + Quoted(type);
            }
        }
        return out;
    }
    // The key of the innermost object around the current place.
    std::string InnermostKey() const {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
            if (it->value->is_object()) return it->key;
        return "";
    }

    const std::string& text_;
    std::vector<Frame> frames_;
};

}  // namespace

JsonDocument ParseJson(const std::string& text) {
    DocumentBuilder builder(text);
    if (!Json::sax_parse(text, &builder)) throw JsonError(builder.error.empty() ? "bad JSON" : builder.error);
    return std::move(builder.root);
}

}  // namespace tp
