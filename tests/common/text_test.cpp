/*
 * Checks how text is made printable: control characters become visible escapes, and quoted input
 * is also cut at kMaxQuotedChars with its full length added.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace tp {
namespace {

TEST(Text, ControlCharactersAreEscapedTheOneWay) {
    struct Case {
        std::string in, out;
    };
    // The NUL case passes its length of 8, since a plain literal would end at the NUL. The split
    // literal after \x9b stops the 2 from being read as part of the hex escape.
    const Case cases[] = {
        {"plain text, UTF-8 \xc3\xa9 and a \\ stay", "plain text, UTF-8 \xc3\xa9 and a \\ stay"},
        {"line\nbreak\ttab\rreturn", "line\\nbreak\\ttab\\rreturn"},
        {"\033]0;pwned\007\033[2J", "\\x1b]0;pwned\\x07\\x1b[2J"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"C1 CSI \xc2\x9b" "2J, next to \xc2\xa0 (no-break space)", "C1 CSI \\xc2\\x9b2J, next to \xc2\xa0 (no-break space)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeControl(c.in), c.out);
        EXPECT_EQ(EscapeControl(EscapeControl(c.in)), c.out) << "escaping twice changes nothing";
        EXPECT_EQ(QuoteInput(c.in), c.out);
    }
}

TEST(Text, QuotedInputIsCutAtACharacterAndSaysItsLength) {
    EXPECT_EQ(QuoteInput(std::string(kMaxQuotedChars, 'a')), std::string(kMaxQuotedChars, 'a'));
    EXPECT_EQ(QuoteInput(std::string(kMaxQuotedChars + 1, 'a')),
              std::string(kMaxQuotedChars, 'a') + "... (" + std::to_string(kMaxQuotedChars + 1) + " bytes in all)");
    // Two-byte letters: the cut falls between them, never inside one.
    std::string accents;
    for (size_t i = 0; i < kMaxQuotedChars + 5; ++i) accents += "\xc3\xa9";
    EXPECT_EQ(QuoteInput(accents), accents.substr(0, 2 * kMaxQuotedChars) + "... (" +
                                       std::to_string(accents.size()) + " bytes in all)");
    // Escapes count as the one character they stand for.
    const std::string escapes(kMaxQuotedChars + 1, '\033');
    std::string expected;
    for (size_t i = 0; i < kMaxQuotedChars; ++i) expected += "\\x1b";
    EXPECT_EQ(QuoteInput(escapes), expected + "... (" + std::to_string(escapes.size()) + " bytes in all)");
}

}  // namespace
}  // namespace tp
