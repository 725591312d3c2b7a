// The self-contained fragment: the block element, its font and the inline colours.
#include "Pasteable.h"

#include <algorithm>

namespace codavel
{

std::string pasteableOpen()
{
    return "<div style=\"font-family:" + std::string(kCodeFontFamilies) + "\">";
}

InlineColours::InlineColours(const ConversionOptions& options)
{
    for (SpanColour& span : spanColours(options))
        rewrites_.emplace_back(
            std::move(span.openTag), "<span style=\"color:" + std::string(span.color) + "\">");
}

std::size_t InlineColours::rewrite(std::string_view text, std::string& into) const
{
    into.reserve(text.size() + text.size() / 4);
    std::size_t done = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
        const std::string_view rest = text.substr(at);
        const auto whole = std::find_if(rewrites_.begin(), rewrites_.end(),
            [rest](const auto& rewrite) { return rest.starts_with(rewrite.first); });
        if (whole != rewrites_.end()) {
            into.append(text.substr(done, at - done));
            into.append(whole->second);
            at += whole->first.size();
            done = at;
            continue;
        }
        // A tag cut by the chunk's end waits for the rest.
        const bool cut = std::any_of(rewrites_.begin(), rewrites_.end(), [rest](const auto& r) {
            return rest.size() < r.first.size() && std::string_view(r.first).starts_with(rest);
        });
        if (cut) {
            into.append(text.substr(done, at - done));
            return at;
        }
        ++at;
    }
    into.append(text.substr(done));
    return text.size();
}

std::string pasteableHtml(std::string_view fragment, const ConversionOptions& options)
{
    std::string html = pasteableOpen();
    html.reserve(html.size() + fragment.size() + fragment.size() / 8 + kPasteableClose.size());
    InlineColours colours(options);
    const auto append = [&html](std::string_view piece) { html.append(piece); };
    colours.feed(fragment, append);
    colours.finish(append);
    html.append(kPasteableClose);
    return html;
}

std::string pageOpen(std::string_view charset)
{
    return "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"" + std::string(charset)
        + "\">\r\n</head>\r\n<body>\r\n" + pasteableOpen();
}

std::string pageClose()
{
    return std::string(kPasteableClose) + "\r\n</body>\r\n</html>\r\n";
}

} // namespace codavel
