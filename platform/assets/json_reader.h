// The one JSON reader for every JSON file the app reads (scene files, scenes/startup.json,
// the object names a script's taps are checked against): the library's parse events build
// the document without recursion, lists and objects nest at most kMaxJsonNesting deep, a key
// one object repeats is refused (it would silently lose all but one value), and a number
// beyond a double is named with its line and column (and, in a scene file, its object,
// component and field).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tp {

using JsonDocument = nlohmann::ordered_json;

// The most lists and objects a file may nest; a scene file needs six (the file, its objects,
// an object, its components, a component, a list setting).
inline constexpr size_t kMaxJsonNesting = 64;

// Why the text is not JSON we read, and where: "bad JSON: parse error at line 3, column 2:
// ...", "bad JSON: nested too deep (...)". The caller adds the file.
class JsonError : public std::runtime_error {
public:
    explicit JsonError(const std::string& what) : std::runtime_error(what) {}
};

JsonDocument ParseJson(const std::string& text);

}  // namespace tp
