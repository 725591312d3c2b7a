// The line-break rule over bytes and UTF-16, whole, in every split and at every block offset.
#include "LineBreaks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace codavel
{
namespace
{

// Holds the normaliser to writing a CR LF pair, a lone CR and a lone LF each as one CR LF. The
// BreakCase table runs once for char and once for char16_t, and checkRow sends each row through
// normalised under several ways of cutting the text. The later tests look at the pieces handed to
// the callback instead of the joined result. In normal use each chunk goes through feed in order
// and finish comes last.
struct BreakCase {
    const char* name;
    std::string_view input;
    std::string_view expected;
};

// gtest finds this through argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of BreakCase.
void PrintTo(const BreakCase& c, std::ostream* os)
{
    *os << c.name;
}

// Converts unit by unit without decoding, so it suits only ASCII texts such as those in the table.
template <class Char> std::basic_string<Char> widened(std::string_view text)
{
    return std::basic_string<Char>(text.begin(), text.end());
}

// The text fed as the given chunks, then finished.
template <class Char>
std::basic_string<Char> normalised(const std::vector<std::basic_string_view<Char>>& chunks)
{
    BasicLineBreakNormaliser<Char> breaks;
    std::basic_string<Char> out;
    const auto append = [&](std::basic_string_view<Char> piece) { out.append(piece); };
    for (const auto chunk : chunks)
        breaks.feed(chunk, append);
    // A CR that ends the last chunk gets its LF here; without this call "a\r" would stay as it is.
    breaks.finish(append);
    return out;
}

template <class Char> void checkRow(const BreakCase& row)
{
    using View = std::basic_string_view<Char>;
    const std::basic_string<Char> input = widened<Char>(row.input);
    const std::basic_string<Char> expected = widened<Char>(row.expected);
    const View in(input);

    EXPECT_EQ(normalised<Char>({ in }), expected) << "whole";
    // The cut runs from 0 up to and including the size, so an empty chunk is tried on either side.
    // For "a\r\nb" the cut at 2 parts the CR from its LF, and the two must still count as one
    // break.
    for (std::size_t cut = 0; cut <= in.size(); ++cut)
        EXPECT_EQ(normalised<Char>({ in.substr(0, cut), in.substr(cut) }), expected)
            << "split at " << cut;
    std::vector<View> singles;
    for (std::size_t i = 0; i < in.size(); ++i)
        singles.push_back(in.substr(i, 1));
    EXPECT_EQ(normalised<Char>(singles), expected) << "one character a chunk";

    // Ordinary text around the breaks moves them to every offset of a longer text.
    const std::basic_string<Char> after(21, Char('y'));
    for (std::size_t offset = 0; offset < 34; ++offset) {
        const std::basic_string<Char> before(offset, Char('x'));
        // The view points into a temporary string, which lives until the end of this full
        // expression and so outlasts the call.
        EXPECT_EQ(normalised<Char>({ View(before + input + after) }), before + expected + after)
            << "after " << offset << " characters";
    }
}

class LineBreakRule : public ::testing::TestWithParam<BreakCase>
{
};

TEST_P(LineBreakRule, Bytes)
{
    checkRow<char>(GetParam());
}

TEST_P(LineBreakRule, Utf16)
{
    checkRow<char16_t>(GetParam());
}

// The lambda turns each case's name into a test name, so names must be unique and hold only
// letters, digits or underscores. In OnlyBreaks, "\r\r\n\n" reads as a lone CR, a pair and a lone
// LF, hence three breaks.
INSTANTIATE_TEST_SUITE_P(Forms, LineBreakRule,
    ::testing::Values(BreakCase { "CrLfStays", "a\r\nb\r\n", "a\r\nb\r\n" },
        BreakCase { "LoneLf", "a\nb\n", "a\r\nb\r\n" },
        BreakCase { "LoneCr", "a\rb\r", "a\r\nb\r\n" },
        BreakCase { "CrCrLf", "a\r\r\nb", "a\r\n\r\nb" },
        BreakCase { "LfCr", "a\n\rb", "a\r\n\r\nb" },
        BreakCase { "Mixed", "a\nb\rc\r\nd\n\ne", "a\r\nb\r\nc\r\nd\r\n\r\ne" },
        BreakCase { "NoneAtEnd", "a\r\nb", "a\r\nb" }, BreakCase { "CrAtEnd", "a\r", "a\r\n" },
        BreakCase { "OnlyBreaks", "\r\r\n\n", "\r\n\r\n\r\n" },
        BreakCase { "NoBreaks", "abc", "abc" }, BreakCase { "Empty", "", "" }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LineBreakChunks, CrAtAChunksEndAndLfInTheNextStayOnePair)
{
    LineBreakNormaliser breaks;
    std::vector<std::string> pieces;
    const auto keep = [&](std::string_view piece) { pieces.emplace_back(piece); };
    breaks.feed("a\r", keep);
    breaks.feed("\nb", keep);
    breaks.finish(keep);
    // The CR is passed on with its own chunk and not held back; the LF then comes from the second
    // chunk, and none is added between them.
    EXPECT_EQ(pieces, (std::vector<std::string> { "a\r", "\nb" }));
}

TEST(LineBreakChunks, CrLfTextPassesThroughAsOneView)
{
    std::u16string text;
    for (int line = 0; line < 100; ++line)
        text += u"Dim x As Long\r\n";
    Utf16LineBreakNormaliser breaks;
    // These views point into text, which must stay unchanged until the last comparison.
    std::vector<std::u16string_view> pieces;
    const auto keep = [&](std::u16string_view piece) { pieces.push_back(piece); };
    breaks.feed(text, keep);
    breaks.finish(keep);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].data(), text.data()); // the caller's own characters, not a copy
    EXPECT_EQ(pieces[0].size(), text.size());
}

TEST(LineBreakChunks, ResetForgetsAPendingCr)
{
    LineBreakNormaliser breaks;
    std::string out;
    const auto append = [&](std::string_view piece) { out.append(piece); };
    breaks.feed("a\r", append);
    breaks.reset(); // a new text: its first LF is a lone one
    breaks.feed("\nb", append);
    breaks.finish(append);
    // The CR was written by the first feed, so reset drops only the LF still owed for it. The LF
    // that follows then becomes a full pair, giving "a\r" and "\r\nb".
    EXPECT_EQ(out, "a\r\r\nb");
}

} // namespace
} // namespace codavel
