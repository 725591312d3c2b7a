// The converter's state machine, run once to measure and once to write.
#include "Converter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "IntegerText.h"

namespace codavel {

namespace {

enum ByteClass : unsigned char {
    Ordinary,
    CarriageReturn,
    LineFeed,
    Space,
    LessThan,
    GreaterThan,
    Ampersand,
    Quote,
    Tab,
    Apostrophe,
};

// Every special byte lies below 0x40, so none is ever the trail byte of a Shift-JIS character
// and none occurs inside a UTF-8 sequence.
constexpr std::array<ByteClass, 256> kClassOf = [] {
    std::array<ByteClass, 256> table{};
    const std::pair<unsigned char, ByteClass> special[] = {
        {0x0D, CarriageReturn}, {0x0A, LineFeed},  {0x20, Space},
        {0x3C, LessThan},       {0x3E, GreaterThan}, {0x26, Ampersand},
        {0x22, Quote},          {0x09, Tab},       {0x27, Apostrophe},
    };
    for (auto [byte, cls] : special)
        table[byte] = cls;
    return table;
}();

constexpr std::string_view kBoldOpen = "<b>";
constexpr std::string_view kBoldClose = "</b>";
constexpr std::string_view kLineColorOpen = "<font color=\"#000099\">";
constexpr std::string_view kLineColorClose = "</font>";
constexpr std::string_view kCommentFontOpen = "<font color=\"#006600\">";
constexpr std::string_view kCommentFontClose = "</font>";
constexpr std::string_view kCommentSpanClose = "</span>";
constexpr std::string_view kBreak = "<br>\r\n";
constexpr std::string_view kBreakAfterFont = "</font><br>\r\n";
constexpr std::string_view kBreakAfterSpan = "</span><br>\r\n";
constexpr std::string_view kNbsp = "&nbsp;";

constexpr std::array<std::string_view, 10> kEscapeOf = [] {
    std::array<std::string_view, 10> escapes{};
    escapes[Space] = kNbsp;
    escapes[LessThan] = "&lt;";
    escapes[GreaterThan] = "&gt;";
    escapes[Ampersand] = "&amp;";
    escapes[Quote] = "&quot;";
    return escapes;
}();

// A block of non-breaking spaces, written whole when a tab stands for many of them.
constexpr std::size_t kNbspPerBlock = kMaxPiece / kNbsp.size();
const std::string& nbspBlock()
{
    static const std::string block = [] {
        std::string s;
        s.reserve(kNbspPerBlock * kNbsp.size());
        for (std::size_t i = 0; i < kNbspPerBlock; ++i)
            s += kNbsp;
        return s;
    }();
    return block;
}

constexpr std::uint64_t kNoRoomLeft = std::numeric_limits<std::uint64_t>::max();

// Counts the bytes a run would write.
struct CountOut {
    std::uint64_t count = 0;

    void put(std::string_view piece) { count += piece.size(); }
    void copy(const char*, std::size_t n) { count += n; }
    void nbsp(std::uint64_t n)
    {
        const std::uint64_t bytes =
            n > kNoRoomLeft / kNbsp.size() ? kNoRoomLeft : n * kNbsp.size();
        count = bytes > kNoRoomLeft - count ? kNoRoomLeft : count + bytes;
    }
};

// Writes into a sink's window, asking for room when it runs out.
struct SinkOut {
    char*& next;
    char*& end;
    HtmlSink& sink;
    void (*makeRoom)(HtmlSink&, std::size_t);

    void put(std::string_view piece)
    {
        if (static_cast<std::size_t>(end - next) < piece.size())
            makeRoom(sink, piece.size());
        std::memcpy(next, piece.data(), piece.size());
        next += piece.size();
    }
    void copy(const char* data, std::size_t n)
    {
        while (n > 0) {
            if (next == end)
                makeRoom(sink, std::min(n, kMaxPiece));
            const std::size_t take = std::min(n, static_cast<std::size_t>(end - next));
            std::memcpy(next, data, take);
            next += take;
            data += take;
            n -= take;
        }
    }
    void nbsp(std::uint64_t n)
    {
        const std::string& block = nbspBlock();
        while (n > 0) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kNbspPerBlock));
            put(std::string_view(block).substr(0, take * kNbsp.size()));
            n -= take;
        }
    }
};

}  // namespace

// HtmlSink's window is private to the converter's writer.
struct HtmlSinkAccess {
    static SinkOut out(HtmlSink& sink)
    {
        return SinkOut{sink.next_, sink.end_, sink,
                       [](HtmlSink& s, std::size_t n) { s.makeRoom(n); }};
    }
};

std::string outputTooLargeMessage()
{
    return "変換結果が大きすぎます (上限 " + std::to_string(kOutputBudget) + " バイト)";
}

StringSink::StringSink(std::string& out, std::size_t expected) : out_(out)
{
    if (out_.size() < expected)
        out_.resize(expected);
    next_ = out_.data();
    end_ = out_.data() + out_.size();
}

void StringSink::makeRoom(std::size_t atLeast)
{
    const std::size_t used = static_cast<std::size_t>(next_ - out_.data());
    out_.resize(std::max({out_.size() * 2, used + atLeast, std::size_t{256}}));
    next_ = out_.data() + used;
    end_ = out_.data() + out_.size();
}

void StringSink::finishString()
{
    out_.resize(static_cast<std::size_t>(next_ - out_.data()));
    next_ = end_ = out_.data() + out_.size();
}

HtmlConverter::HtmlConverter(ConversionOptions options) : options_(std::move(options))
{
    spanOpen_ = "<span class=\"" + options_.CommentClass + "\">";
}

void HtmlConverter::reset()
{
    atLineStart_ = true;
    lineMarked_ = false;
    commentFontOpen_ = false;
    commentSpanOpen_ = false;
}

std::int64_t HtmlConverter::tabWidth()
{
    if (tabWidth_ < 0) {
        const auto width = parseIntegerText(options_.TabSpace);
        if (!width)
            throw ConversionError(notAnIntegerMessage(options_.TabSpace));
        tabWidth_ = std::max<std::int64_t>(*width, 0);
    }
    return tabWidth_;
}

template <class Out> void HtmlConverter::run(std::string_view chunk, Out& out)
{
    const char* p = chunk.data();
    const char* const e = p + chunk.size();
    while (p < e) {
        if (atLineStart_) {
            atLineStart_ = false;
            if (static_cast<unsigned char>(*p) > 0x20) {
                if (options_.ColBold)
                    out.put(kBoldOpen);
                if (options_.ColColor)
                    out.put(kLineColorOpen);
                lineMarked_ = true;
            }
        }
        const char* q = p;
        while (q < e && kClassOf[static_cast<unsigned char>(*q)] == Ordinary)
            ++q;
        if (q != p) {
            out.copy(p, static_cast<std::size_t>(q - p));
            p = q;
            if (p == e)
                break;
        }
        switch (const ByteClass cls = kClassOf[static_cast<unsigned char>(*p)]) {
        case CarriageReturn:
            if (lineMarked_) {
                if (options_.ColBold)
                    out.put(kBoldClose);
                if (options_.ColColor)
                    out.put(kLineColorClose);
                lineMarked_ = false;
            }
            if (commentFontOpen_)
                out.put(kBreakAfterFont);
            else if (commentSpanOpen_)
                out.put(kBreakAfterSpan);
            else
                out.put(kBreak);
            commentFontOpen_ = commentSpanOpen_ = false;
            break;
        case LineFeed:
            atLineStart_ = true;
            break;
        case Tab:
            out.nbsp(static_cast<std::uint64_t>(tabWidth()));
            break;
        case Apostrophe:
            if (!commentFontOpen_ && !commentSpanOpen_) {
                if (options_.CommentColor) {
                    out.put(kCommentFontOpen);
                    commentFontOpen_ = true;
                } else {
                    out.copy(spanOpen_.data(), spanOpen_.size());
                    commentSpanOpen_ = true;
                }
            }
            out.put("'");
            break;
        default:
            out.put(kEscapeOf[cls]);
            break;
        }
        ++p;
    }
}

template <class Out> void HtmlConverter::close(Out& out)
{
    if (lineMarked_) {
        if (options_.ColBold)
            out.put(kBoldClose);
        if (options_.ColColor)
            out.put(kLineColorClose);
    }
    if (commentFontOpen_)
        out.put(kCommentFontClose);
    else if (commentSpanOpen_)
        out.put(kCommentSpanClose);
    lineMarked_ = commentFontOpen_ = commentSpanOpen_ = false;
}

void HtmlConverter::convert(std::string_view chunk, HtmlSink& sink)
{
    SinkOut out = HtmlSinkAccess::out(sink);
    run(chunk, out);
}

void HtmlConverter::finish(HtmlSink& sink)
{
    SinkOut out = HtmlSinkAccess::out(sink);
    close(out);
}

std::uint64_t HtmlConverter::measure(std::string_view chunk)
{
    CountOut out;
    run(chunk, out);
    return out.count;
}

std::uint64_t HtmlConverter::measureFinish()
{
    CountOut out;
    close(out);
    return out.count;
}

std::uint64_t measureHtml(std::string_view input, const ConversionOptions& options)
{
    HtmlConverter converter(options);
    const std::uint64_t body = converter.measure(input);
    const std::uint64_t tail = converter.measureFinish();
    return body > kNoRoomLeft - tail ? kNoRoomLeft : body + tail;
}

void ConvertToHtml(std::string_view input, const ConversionOptions& options, std::string& out)
{
    out.clear();
    const std::uint64_t size = measureHtml(input, options);
    if (size > kOutputBudget)
        throw ConversionError(outputTooLargeMessage());
    HtmlConverter converter(options);
    StringSink sink(out, static_cast<std::size_t>(size));
    converter.convert(input, sink);
    converter.finish(sink);
    sink.finishString();
}

std::string ConvertToHtml(std::string_view input, const ConversionOptions& options)
{
    std::string out;
    ConvertToHtml(input, options, out);
    return out;
}

}  // namespace codavel
