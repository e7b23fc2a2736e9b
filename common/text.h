// Text from files and the command line, made safe to show in a message.
//
// A message is one line, and a file must not reach the terminal through it: control
// characters (C0, DEL, and C1 written as UTF-8) are shown as escapes, \n \t \r by name and
// the rest as \xHH per byte. A backslash is left as it is, so escaping twice changes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tp {

// Characters of input a message quotes at most; a longer text is cut there.
inline constexpr size_t kMaxQuotedChars = 200;

// `text` with its control characters escaped.
std::string EscapeControl(std::string_view text);

// `text` as a message quotes it: escaped, and cut after kMaxQuotedChars characters (never
// inside one) with its whole length said: "abc... (8388608 bytes in all)".
std::string QuoteInput(std::string_view text);

}  // namespace tp
