// The fragment made self-contained, for rich editors and for whole pages: one block element in
// a fixed-pitch font, with an inline colour in place of each span class the converter writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ConversionOptions.h"
#include "Converter.h"

namespace codavel
{

// Fixed-pitch faces of Windows and of Linux desktops, those with Japanese among them, then the
// generic family. Single quotes, so the list fits a double-quoted style attribute.
inline constexpr std::string_view kCodeFontFamilies
    = "Consolas,'Courier New','MS Gothic','DejaVu Sans Mono','Liberation Mono',monospace";

// The block element around the fragment.
std::string pasteableOpen();
inline constexpr std::string_view kPasteableClose = "</div>";

// Rewrites the span open tags of spanColours() into `<span style="color:...">` as text passes
// through in chunks of any size; every other byte is passed on unchanged. The class goes with
// the tag: a mail editor ignores it, and the class text, written verbatim, may hold quotes.
class InlineColours
{
public:
    explicit InlineColours(const ConversionOptions& options);

    // `out(std::string_view)` receives the rewritten text in order.
    template <class Out> void feed(std::string_view chunk, Out&& out);
    template <class Out> void finish(Out&& out);

private:
    // How much of `text` can be passed on now: up to a possible start of a tag not yet whole.
    std::size_t rewrite(std::string_view text, std::string& into) const;

    std::vector<std::pair<std::string, std::string>> rewrites_; // open tag, its replacement
    std::string carry_; // the possible start of a tag, held for the next chunk
    std::string buffer_;
};

template <class Out> void InlineColours::feed(std::string_view chunk, Out&& out)
{
    if (rewrites_.empty()) {
        out(chunk);
        return;
    }
    std::string_view text = chunk;
    std::string joined;
    if (!carry_.empty()) {
        joined = carry_ + std::string(chunk);
        text = joined;
    }
    buffer_.clear();
    const std::size_t used = rewrite(text, buffer_);
    carry_.assign(text.substr(used));
    out(std::string_view(buffer_));
}

template <class Out> void InlineColours::finish(Out&& out)
{
    out(std::string_view(carry_));
    carry_.clear();
}

// The fragment for a rich editor's paste: pasteableOpen(), the fragment with inline colours,
// kPasteableClose.
std::string pasteableHtml(std::string_view fragment, const ConversionOptions& options);

// A complete document around the pasteable fragment: what comes before and after it. The
// charset is the encoding the fragment's bytes are in, as HTML names it ("utf-8", "Shift_JIS").
std::string pageOpen(std::string_view charset);
std::string pageClose();

} // namespace codavel
