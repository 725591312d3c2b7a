// libFuzzer target: options from the first bytes, then the converter against a per-byte model,
// its own measure and bounds, and a chunked stream through a small sink.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Converter.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzCase c;
    if (!readCase(std::string_view(reinterpret_cast<const char*>(data), size), c))
        return 0;

    std::uint64_t measured = 0;
    try {
        measured = measureHtml(c.text, c.options);
    } catch (const ConversionError&) {
        // Only an unparsable tab width can fail; the model must fail the same way.
        try {
            referenceHtml(c.text, c.options);
        } catch (const ConversionError&) {
            return 0;
        }
        fault("measure failed where the model did not");
    }
    // Huge tab widths: only the budget refusal is checked, nothing is built.
    if (measured > (std::uint64_t { 1 } << 16)) {
        if (measured <= kOutputBudget)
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
    if (whole.size() != measured)
        fault("measured size differs from the output size");
    if (whole != referenceHtml(c.text, c.options))
        fault("output differs from the per-byte model");
    if (HtmlConverter(c.options).bound(c.text) < measured)
        fault("the quick bound is below the size");
    if (HtmlConverter(c.options).least(c.text) > measured)
        fault("the lower bound is above the size");
    checkTags(whole, c.options);

    // The same text in chunks whose sizes come from the split seed.
    HtmlConverter converter(c.options);
    SmallSink sink;
    std::uint64_t chunkedMeasure = 0;
    HtmlConverter counter(c.options);
    std::uint32_t state = c.splitSeed * 2654435761u + 1;
    for (std::size_t at = 0; at < c.text.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>(c.text.size() - at, 1 + (state >> 16) % 70);
        const std::string_view chunk = c.text.substr(at, n);
        converter.convert(chunk, sink);
        const std::uint64_t bound = counter.bound(chunk), least = counter.least(chunk);
        const std::uint64_t written = counter.measure(chunk);
        if (written > bound || written < least)
            fault("a chunk's bounds do not hold");
        chunkedMeasure += written;
        at += n;
    }
    converter.finish(sink);
    sink.flush();
    chunkedMeasure += counter.measureFinish();
    if (sink.text != whole)
        fault("chunked stream differs from the whole conversion");
    if (chunkedMeasure != measured)
        fault("chunked measure differs");
    return 0;
}
