// Checks a TrueType file before stb_truetype reads it. stb trusts every offset and count in
// the file, so a truncated or corrupt font would make it read far outside the data; after
// this check every table, outline and character-map lookup it makes lies inside the file.
#pragma once

#include <cstddef>
#include <string>

namespace tp::render {

// "" for a font the baker can read safely, else what is wrong ("truncated: table 'glyf' ...").
std::string TrueTypeProblem(const unsigned char* data, size_t size);

}  // namespace tp::render
