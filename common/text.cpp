/*
 * Turns raw bytes into text that fits in a one-line message. Both public functions go through
 * AppendEscaped, which copies a byte unchanged unless it belongs to a control character.
 * QuoteInput first picks the byte offset to cut at, so its limit counts input characters, and the
 * escaped result can be longer than that.
 */
#include "common/text.h"

namespace tp {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A C1 control written as UTF-8: U+0080..U+009F is C2 80..C2 9F.
bool IsC1At(std::string_view text, size_t i) {
    // A C2 that is the last byte fails the size test before the next byte is read, and
    // AppendEscaped then copies it as it is.
    return (unsigned char)text[i] == 0xc2 && i + 1 < text.size() && (unsigned char)text[i + 1] >= 0x80 &&
           (unsigned char)text[i + 1] <= 0x9f;
}

void AppendHex(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

void AppendEscaped(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (IsControl(c)) AppendHex(out, c);
        else if (IsC1At(text, i)) {
            AppendHex(out, c);
            AppendHex(out, (unsigned char)text[++i]);
        } else out += char(c);
    }
}

}  // namespace

std::string EscapeControl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscaped(out, text);
    return out;
}

std::string QuoteInput(std::string_view text) {
    // Count characters as UTF-8 lead bytes, so the cut never splits one.
    size_t chars = 0, cut = text.size();
    for (size_t i = 0; i < text.size(); ++i) {
        if (((unsigned char)text[i] & 0xc0) == 0x80) continue;
        // The cut is set only when a 201st lead byte turns up, so a text of exactly 200 characters
        // stays whole and gets no suffix.
        if (chars == kMaxQuotedChars) {
            cut = i;
            break;
        }
        ++chars;
    }
    std::string out;
    out.reserve(cut + 32);
    AppendEscaped(out, text.substr(0, cut));
    if (cut < text.size()) out += "... (" + std::to_string(text.size()) + " bytes in all)";
    return out;
}

}  // namespace tp
