// libFuzzer target: options from the first bytes, then the converter against a per-byte model,
// its size policy at the fragment's own size, and a chunked stream through a small sink.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Converter.h"
#include "IntegerText.h"
#include "ReferenceHtml.h"

namespace
{

using namespace codavel;

// Input layout: flags, tab-space length, tab-space text, class length, class text, split
// seed, then the text.
struct FuzzCase {
    ConversionOptions options;
    std::uint8_t splitSeed = 0;
    std::string_view text;
};

bool readCase(std::string_view data, FuzzCase& out)
{
    const auto take = [&](std::size_t n, std::string_view& to) {
        if (data.size() < n)
            return false;
        to = data.substr(0, n);
        data.remove_prefix(n);
        return true;
    };
    std::string_view b;
    if (!take(2, b))
        return false;
    out.options.CommentColor = b[0] & 1;
    out.options.ColBold = b[0] & 2;
    out.options.ColColor = b[0] & 4;
    out.options.VbaSyntax = b[0] & 8;
    std::string_view tab;
    if (!take(static_cast<unsigned char>(b[1]) % 12, tab))
        return false;
    out.options.TabSpace = std::string(tab);
    if (!take(1, b))
        return false;
    std::string_view cls;
    if (!take(static_cast<unsigned char>(b[0]) % 16, cls))
        return false;
    out.options.CommentClass = std::string(cls);
    if (!take(1, b))
        return false;
    out.splitSeed = static_cast<std::uint8_t>(b[0]);
    out.text = data;
    return true;
}

// The smallest window a sink may offer, flushed into a string.
class SmallSink final : public HtmlSink
{
public:
    SmallSink() { next_ = buffer_, end_ = buffer_ + sizeof buffer_; }
    std::string text;
    void flush()
    {
        text.append(buffer_, static_cast<std::size_t>(next_ - buffer_));
        next_ = buffer_;
    }

private:
    void makeRoom(std::size_t) override { flush(); }
    char buffer_[kMaxPiece];
};

[[noreturn]] void fault(const char* what)
{
    __builtin_printf("fuzz_convert: %s\n", what);
    std::abort();
}

// Every '<' starts one of the converter's own tags; a span's class is skipped whole.
void checkTags(std::string_view html, const ConversionOptions& o)
{
    const std::string spanOpen = "<span class=\"" + o.CommentClass + "\">";
    const std::string keywordOpen = "<span class=\"" + o.CommentClass + "-keyword\">";
    std::vector<std::string_view> tags
        = { "<b>", "</b>", "<font color=\"#000099\">", "</font>", "</span>", "<br>" };
    tags.push_back(o.VbaSyntax ? "<font color=\"#008000\">" : "<font color=\"#006600\">");
    if (o.VbaSyntax)
        tags.push_back("<font color=\"#000080\">");
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at)) {
        const std::string_view rest = html.substr(at);
        std::size_t length = 0;
        if (!o.CommentColor && rest.starts_with(spanOpen))
            length = spanOpen.size();
        if (!o.CommentColor && o.VbaSyntax && length == 0 && rest.starts_with(keywordOpen))
            length = keywordOpen.size();
        for (const std::string_view tag : tags)
            if (length == 0 && rest.starts_with(tag))
                length = tag.size();
        if (length == 0)
            fault("raw '<' in the output");
        at += length;
    }
}

// The text in chunks whose sizes come from the split seed, cut the same way at each reading, as
// a pipe gives it; or whole, as a text in memory.
class SplitText final : public TextSource
{
public:
    SplitText(std::string_view text, std::uint8_t seed, bool whole)
        : text_(text)
        , seed_(seed)
        , whole_(whole)
    {
    }
    void read(const Chunk& chunk) override
    {
        if (whole_) {
            chunk(text_);
            return;
        }
        std::uint32_t state = seed_ * 2654435761u + 1;
        for (std::size_t at = 0; at < text_.size();) {
            state = state * 1103515245u + 12345u;
            const std::size_t n = std::min<std::size_t>(text_.size() - at, 1 + (state >> 16) % 70);
            chunk(text_.substr(at, n));
            at += n;
        }
    }

    bool mayBeEndless() const override { return !whole_; }

private:
    std::string_view text_;
    std::uint8_t seed_;
    bool whole_;
};

// Converts `source` within `budget` into a small sink; whether it was written, and the size.
std::uint64_t convertSmall(TextSource& source, const ConversionOptions& o, std::uint64_t budget,
    SmallSink& sink, bool& written, Form form = Form::Fragment)
{
    written = false;
    const std::uint64_t size = convertWithin(source, o, form, budget, [&]() -> HtmlSink& {
        written = true;
        return sink;
    });
    sink.flush();
    if (written != (size <= budget))
        fault("written other than exactly within the budget");
    return size;
}

// RTF and line numbers, which the model does not write: the same bytes whole and chunked, and
// refused exactly one byte below their size.
void checkOtherForms(const FuzzCase& c, std::uint64_t budget)
{
    ConversionOptions numbered = c.options;
    numbered.LineNumbers = true;
    const std::pair<const ConversionOptions&, Form> cases[]
        = { { c.options, Form::Rtf }, { numbered, Form::Fragment }, { numbered, Form::Rtf } };
    for (const auto& [o, form] : cases) {
        bool written = false;
        SplitText whole(c.text, c.splitSeed, true);
        SmallSink once;
        convertSmall(whole, o, budget, once, written, form);
        if (!written || once.text.empty())
            continue;
        for (const bool inOne : { true, false }) {
            SplitText source(c.text, c.splitSeed, inOne);
            SmallSink fits;
            convertSmall(source, o, once.text.size(), fits, written, form);
            if (fits.text != once.text)
                fault("another form differs chunked or within a budget of its size");
            SmallSink over;
            if (convertSmall(source, o, once.text.size() - 1, over, written, form)
                != once.text.size())
                fault("another form's refused size is not its own");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzCase c;
    if (!readCase(std::string_view(reinterpret_cast<const char*>(data), size), c))
        return 0;

    // A small budget first: huge tab widths are refused here, and nothing is built.
    constexpr std::uint64_t kSmall = std::uint64_t { 1 } << 16;
    SplitText split(c.text, c.splitSeed, false);
    SmallSink sink;
    bool written = false;
    std::uint64_t measured = 0;
    try {
        measured = convertSmall(split, c.options, kSmall, sink, written);
    } catch (const ConversionError&) {
        // Only an unparsable tab width can fail; the model must fail the same way.
        try {
            referenceHtml(c.text, c.options);
        } catch (const ConversionError&) {
            return 0;
        }
        fault("conversion failed where the model did not");
    }
    if (!written) {
        // Only wide tabs make a fragment this large from a fuzz input; when they alone pass the
        // budget, the whole conversion must be refused with its message.
        const auto width = parseIntegerText(c.options.TabSpace);
        const auto tabs
            = static_cast<std::uint64_t>(std::count(c.text.begin(), c.text.end(), '\t'));
        if (!width || *width <= 0 || tabs * static_cast<std::uint64_t>(*width) * 6 <= kOutputBudget)
            return 0;
        try {
            ConvertToHtml(c.text, c.options);
        } catch (const ConversionError& e) {
            if (std::string_view(e.what()) != outputTooLargeMessage())
                fault("wrong message for an oversized fragment");
            return 0;
        }
        fault("oversized fragment not refused");
    }

    const std::string whole = ConvertToHtml(c.text, c.options);
    if (sink.text != whole)
        fault("chunked stream differs from the whole conversion");
    if (whole != referenceHtml(c.text, c.options))
        fault("output differs from the per-byte model");
    if (measured < whole.size())
        fault("the size is below the fragment's");
    checkTags(whole, c.options);
    checkOtherForms(c, kSmall);

    // Budgets at the fragment's size, whole and chunked: one byte less is refused with the
    // exact size, which the bounds and the count must give.
    if (whole.empty())
        return 0;
    for (const bool inOne : { true, false }) {
        SplitText source(c.text, c.splitSeed, inOne);
        SmallSink fits;
        if (convertSmall(source, c.options, whole.size(), fits, written) > whole.size()
            || fits.text != whole)
            fault("not written within a budget of its size");
        SmallSink over;
        if (convertSmall(source, c.options, whole.size() - 1, over, written) != whole.size())
            fault("the refused size is not the fragment's");
    }
    return 0;
}
