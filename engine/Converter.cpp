// The conversion rule: the plain reading's events and its state machine, then the one size
// policy. The VBA reading is in VbaReading.cpp; the writing, in Writer.h and Markup.cpp.
#include "Converter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "Document.h"
#include "Markup.h"
#include "Rtf.h"
#include "VbaReading.h"
#include "Writer.h"

namespace codavel
{

namespace
{

// The bytes whose piece depends on the state. CR, LF and tab are the writer's (a line break, a
// new first column, spaces); the apostrophe opens a comment that runs to the line's CR.
constexpr char kPlainEvents[] = { '\r', '\n', '\t', '\'' };

// The plain reading: a comment from an apostrophe to the CR, nothing else marked.
class PlainReading
{
public:
    explicit PlainReading(const Writer& w)
        : pieces_(w.stoppingAt(std::string_view(kPlainEvents, std::size(kPlainEvents))))
    {
    }

    template <class Out> void read(std::string_view chunk, Writer& w, Out& out)
    {
        const char* p = chunk.data();
        const char* const e = p + chunk.size();
        if (p < e && w.columnOne())
            p = startLine(p, e, w, out);
        while (p < e) {
            out.room(kBlockRoom);
            const char* const blockEnd
                = p + std::min<std::size_t>(static_cast<std::size_t>(e - p), kBlock);
            p = out.text(p, blockEnd, pieces_);
            if (p == blockEnd)
                continue;
            switch (*p++) {
            case '\r':
                w.lineBreak(out);
                inComment_ = false;
                if (p == e || *p != '\n')
                    break;
                ++p;
                [[fallthrough]];
            case '\n':
                // A line starts after an LF; its first byte is looked at when this chunk holds
                // it, otherwise by the next chunk.
                w.lineFeed();
                if (p < e)
                    p = startLine(p, e, w, out);
                break;
            case '\t': {
                const char* q = p;
                while (q < e && *q == '\t')
                    ++q;
                w.tabs(out, static_cast<std::size_t>(q - p) + 1);
                p = q;
                break;
            }
            default: // the apostrophe: a second one opens nothing
                if (!inComment_)
                    w.open(out, TextClass::Comment);
                inComment_ = true;
                w.byte(out, '\'');
                break;
            }
        }
    }
    template <class Out> void finish(Writer&, Out&) { }
    void reset() { inComment_ = false; }

    // Each byte writes at most its longest piece; an LF writes nothing but pays for the next
    // line's tags. The chunk's first byte may open them, and finish() may close them.
    std::uint64_t bound(std::string_view chunk, Writer& w) const
    {
        const Writer::Sizes& z = w.sizes();
        const std::uint64_t perByte = std::max({ z.longestByte, z.marksOpen, z.longestBreak,
            z.open[static_cast<std::size_t>(TextClass::Comment)] + 1, w.longestTab(chunk) });
        return saturatingAdd(saturatingMul(chunk.size(), perByte), z.marksOpen + z.longestClose);
    }
    std::uint64_t least(std::string_view chunk, const Writer& w) const { return w.least(chunk); }

private:
    // The first column's mark, and the line's indentation at once.
    template <class Out> const char* startLine(const char* p, const char* e, Writer& w, Out& out)
    {
        out.room(kBlockRoom);
        w.startLine(out, *p);
        return w.indentation(out, p, e);
    }

    PieceTable pieces_; // the markup's, with the apostrophe as an event too
    bool inComment_ = false;
};

// One conversion's state, kept between chunks.
class Conversion
{
public:
    Conversion(const ConversionOptions& options, Form form)
        : writer_(options, form)
        , plain_(writer_)
        , vbaReading_(writer_)
        , vba_(options.VbaSyntax)
    {
    }

    void convert(std::string_view chunk, HtmlSink& sink)
    {
        SinkOut out(sink);
        read(chunk, out);
        out.done();
    }
    void finish(HtmlSink& sink)
    {
        SinkOut out(sink);
        finish(out);
        out.done();
    }
    std::uint64_t measure(std::string_view chunk)
    {
        CountOut out;
        read(chunk, out);
        return out.total();
    }
    std::uint64_t measureFinish()
    {
        CountOut out;
        finish(out);
        return out.total();
    }
    // Quicker while it stays below `left`.
    std::uint64_t bound(std::string_view chunk, std::uint64_t left)
    {
        return vba_ ? vbaReading_.bound(chunk, writer_, left) : plain_.bound(chunk, writer_);
    }
    std::uint64_t least(std::string_view chunk) const
    {
        return vba_ ? vbaReading_.least(chunk, writer_) : plain_.least(chunk, writer_);
    }
    void reset()
    {
        writer_.reset();
        plain_.reset();
        vbaReading_.reset();
    }

private:
    template <class Out> void read(std::string_view chunk, Out& out)
    {
        if (vba_)
            vbaReading_.read(chunk, writer_, out);
        else
            plain_.read(chunk, writer_, out);
    }
    template <class Out> void finish(Out& out)
    {
        if (vba_)
            vbaReading_.finish(writer_, out);
        writer_.finish(out);
    }

    Writer writer_;
    PlainReading plain_;
    VbaReading vbaReading_;
    bool vba_;
};

// Thrown out of a source's reading once the fragment is known to pass the budget.
struct Refused {
    std::uint64_t size;
};

// A sink that grows a string; finish() trims it to what was written.
class StringSink final : public HtmlSink
{
public:
    StringSink(std::string& out, std::size_t expected)
        : out_(out)
    {
        // The old content is overwritten, not cleared: clearing would make the resize fill
        // the whole reused buffer with zeros again. The room beyond a reused fragment lets
        // the last block be written without growing.
        const std::size_t wanted = std::max(expected, out_.size() + kMaxPiece);
        if (out_.size() < wanted)
            out_.resize(wanted);
        next_ = out_.data();
        end_ = out_.data() + out_.size();
    }
    void finish() { out_.resize(static_cast<std::size_t>(next_ - out_.data())); }

private:
    void makeRoom(std::size_t atLeast) override
    {
        const std::size_t used = static_cast<std::size_t>(next_ - out_.data());
        out_.resize(std::max(out_.size() + out_.size() / 2, used + atLeast));
        next_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    std::string& out_;
};

class StringSource final : public TextSource
{
public:
    explicit StringSource(std::string_view text)
        : text_(text)
    {
    }
    void read(const Chunk& chunk) override { chunk(text_); }

private:
    std::string_view text_;
};

} // namespace

void HtmlSink::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (next_ == end_)
            makeRoom(std::min(bytes.size(), kMaxPiece));
        const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(end_ - next_));
        std::memcpy(next_, bytes.data(), n);
        next_ += n;
        bytes.remove_prefix(n);
    }
}

std::string outputTooLargeMessage()
{
    return "変換結果が大きすぎます (上限 " + std::to_string(kOutputBudget) + " バイト)";
}

std::uint64_t convertWithin(TextSource& text, const ConversionOptions& options, Form form,
    std::uint64_t budget, const std::function<HtmlSink&()>& start)
{
    std::optional<rtf::CodePointText> codePoints;
    TextSource& source = form == Form::Rtf ? codePoints.emplace(text) : text;
    Conversion conversion(options, form);
    // A quick upper bound settles ordinary text in one reading; only above the budget is the
    // exact size counted, in a reading of its own. A lower bound stops endless text at the
    // budget before it is all read.
    const bool endless = source.mayBeEndless();
    std::uint64_t size = 0;
    try {
        std::uint64_t least = 0;
        source.read([&](std::string_view chunk) {
            size = saturatingAdd(size, conversion.bound(chunk, budget - std::min(size, budget)));
            if (!endless)
                return;
            least += conversion.least(chunk);
            if (least > budget)
                throw Refused { least };
        });
    } catch (const Refused& refused) {
        return refused.size;
    }
    if (size > budget) {
        size = 0;
        source.read(
            [&](std::string_view chunk) { size = saturatingAdd(size, conversion.measure(chunk)); });
        size = saturatingAdd(size, conversion.measureFinish());
        if (size > budget)
            return size;
        conversion.reset();
    }
    HtmlSink& sink = start();
    source.read([&](std::string_view chunk) { conversion.convert(chunk, sink); });
    conversion.finish(sink);
    return size;
}

std::uint64_t convertWithin(std::string_view input, const ConversionOptions& options, Form form,
    std::uint64_t budget, const std::function<HtmlSink&()>& start)
{
    StringSource source(input);
    return convertWithin(source, options, form, budget, start);
}

std::uint64_t convertWithin(std::string_view input, const ConversionOptions& options, Form form,
    std::uint64_t budget, std::string& out)
{
    try {
        std::optional<StringSink> sink;
        const std::uint64_t size = convertWithin(input, options, form, budget, [&]() -> HtmlSink& {
            // Code is about three times its size as HTML; the string grows if it needs to.
            return sink.emplace(out, input.size() * std::size_t { 3 } + kMaxPiece);
        });
        if (sink)
            sink->finish();
        else
            out.clear();
        return size;
    } catch (...) {
        out.clear();
        throw;
    }
}

void ConvertToHtml(std::string_view input, const ConversionOptions& options, std::string& out)
{
    if (convertWithin(input, options, Form::Fragment, kOutputBudget, out) > kOutputBudget)
        throw ConversionError(outputTooLargeMessage());
}

std::string ConvertToHtml(std::string_view input, const ConversionOptions& options)
{
    std::string out;
    ConvertToHtml(input, options, out);
    return out;
}

void convertDocument(std::string_view source, const ConversionOptions& options, Form form,
    std::string_view open, std::string_view close, const std::function<HtmlSink&()>& start)
{
    HtmlSink* sink = nullptr;
    const auto opened = [&]() -> HtmlSink& {
        sink = &start();
        sink->write(open);
        return *sink;
    };
    if (convertWithin(source, options, form, kOutputBudget, opened) > kOutputBudget)
        throw ConversionError(outputTooLargeMessage());
    sink->write(close);
}

std::string convertDocument(std::string_view source, const ConversionOptions& options, Form form,
    std::string_view open, std::string_view close)
{
    std::string out;
    std::optional<StringSink> sink;
    convertDocument(source, options, form, open, close, [&]() -> HtmlSink& {
        return sink.emplace(out, source.size() * std::size_t { 3 } + open.size() + kMaxPiece);
    });
    sink->finish();
    return out;
}

} // namespace codavel
