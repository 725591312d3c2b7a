// The generated corpus: a fixed list of line shapes picked by a small linear congruential
// generator.
#include "Corpus.h"

#include <array>
#include <string_view>

namespace codavel
{

namespace
{

// Builds VBA-like source text from a seed, so that the same size and seed give the same bytes.
// makeCorpus picks a head shape and then body shapes, and appendLine fills their placeholders from
// kNames. Every choice draws on one Lcg passed by reference, so adding or reordering draws, or
// changing a list's length, changes the text that follows.
class Lcg
{
public:
    explicit Lcg(std::uint32_t seed)
        : state_(seed * 2654435761u + 1)
    {
    }
    std::uint32_t next(std::uint32_t bound)
    {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // The high 31 bits are used because the low bits of a generator modulo 2^64 repeat after
        // short periods. bound must not be 0.
        return static_cast<std::uint32_t>((state_ >> 33) % bound);
    }

private:
    std::uint64_t state_;
};

constexpr std::array<std::string_view, 12> kNames = {
    "total",
    "rowIndex",
    "customerName",
    "rs",
    "ws",
    "amount",
    "i",
    "strSql",
    "dtStart",
    "result",
    "cell",
    "itemCount",
};

constexpr std::array<std::string_view, 20> kBody = {
    "Dim {n} As Long",
    "Dim {n} As String, {m} As Variant",
    "Set {n} = CurrentDb.OpenRecordset(\"SELECT * FROM T_Order WHERE Qty > 0\")",
    "{n} = {m} + 1",
    "If {n} < {m} And {m} <> 0 Then",
    "If Len({n}) > 0 Then {m} = {m} & \", \" & {n}",
    "For {n} = 1 To {m}.Count",
    "Next {n}",
    "End If",
    "Do While Not {n}.EOF",
    "Loop",
    "{n} = \"<td class=\"\"x\"\">\" & {m} & \"</td>\"",
    "Debug.Print \"{n}=\"; {n}  ' 値を確認する",
    "Cells({n}, 2).Value = {m} * 1.08 ' 税込み金額",
    "' {n} が空のときは処理しない",
    "' TODO: check {m} before the loop, it's slow",
    "MsgBox \"完了しました: \" & {n}, vbInformation, \"Codavel\"",
    "Call Update{n}({m}, True)",
    "Select Case {n}",
    "Case Is >= 100: {m} = \"A&B\"",
};

constexpr std::array<std::string_view, 4> kHeads = {
    "Public Sub Update{n}(ByVal {m} As Long, Optional ByVal force As Boolean = False)",
    "Private Function Get{n}(ByRef {m} As Range) As String",
    "' ---- {n}: 集計処理 ----",
    "Option Explicit",
};

void appendLine(std::string& out, std::string_view shape, Lcg& rng)
{
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The letter between the braces is ignored, so two {n} in one line can get different
        // names. In "Next {n}" the test holds at i = 5, and skipping 2 plus the loop's own step
        // passes all three characters.
        if (shape[i] == '{' && i + 2 < shape.size() && shape[i + 2] == '}') {
            out += kNames[rng.next(kNames.size())];
            i += 2;
        } else {
            out += shape[i];
        }
    }
    out += "\r\n";
}

} // namespace

std::string makeCorpus(std::size_t bytes, std::uint32_t seed)
{
    Lcg rng(seed);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        appendLine(out, kHeads[rng.next(kHeads.size())], rng);
        // Half the procedures are indented with tabs, half with four spaces per level.
        const bool tabs = rng.next(2) == 0;
        const std::uint32_t lines = 4 + rng.next(20);
        for (std::uint32_t l = 0; l < lines; ++l) {
            const std::uint32_t depth = 1 + rng.next(3);
            for (std::uint32_t d = 0; d < depth; ++d)
                out += tabs ? "\t" : "    ";
            appendLine(out, kBody[rng.next(kBody.size())], rng);
        }
        out += rng.next(2) == 0 ? "End Sub\r\n\r\n" : "End Function\r\n\r\n";
    }
    // The loop ends only after a whole procedure, so the surplus is cut here, possibly inside a
    // line or a multi-byte character.
    out.resize(bytes);
    return out;
}

} // namespace codavel
