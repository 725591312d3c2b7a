// The self-contained fragment: the block element, its font and the inline colours.
#include "Pasteable.h"

#include "Document.h"

#include <algorithm>
#include <vector>

namespace codavel
{

std::string pasteableOpen()
{
    return "<div style=\"font-family:" + std::string(kCodeFontFamilies) + "\">";
}

void convertToPasteable(std::string_view source, const ConversionOptions& options,
    const std::function<HtmlSink&()>& start)
{
    // The temporary string from pasteableOpen() lives until the call returns, so the view of it
    // stays valid throughout.
    convertDocument(source, options, Form::Pasteable, pasteableOpen(), kPasteableClose, start);
}

std::string convertToPasteable(std::string_view source, const ConversionOptions& options)
{
    return convertDocument(source, options, Form::Pasteable, pasteableOpen(), kPasteableClose);
}

// Only open tags are replaced: a class span and an inline one share the same closing tag. With
// CommentColor set, spans is empty and the fragment is just wrapped.
std::string pasteableHtml(std::string_view fragment, const ConversionOptions& options)
{
    const std::vector<SpanColour> spans = spanColours(options);
    std::string html = pasteableOpen();
    // The extra eighth is an estimate for longer inline tags; append still grows the string if
    // needed.
    html.reserve(html.size() + fragment.size() + fragment.size() / 8 + kPasteableClose.size());
    std::size_t done = 0;
    for (std::size_t at = fragment.find('<'); at != std::string_view::npos;
         at = fragment.find('<', at)) {
        const std::string_view rest = fragment.substr(at);
        // The comparison runs through the tag's end, so class "x" does not match "x-keyword".
        const auto span = std::find_if(spans.begin(), spans.end(),
            [rest](const SpanColour& s) { return rest.starts_with(s.openTag); });
        if (span == spans.end()) {
            // Without this step, find would return the same "<" forever.
            ++at;
            continue;
        }
        // Text from done up to the tag is copied unchanged; done then moves past the tag.
        html.append(fragment.substr(done, at - done));
        html.append(span->inlineTag);
        at += span->openTag.size();
        done = at;
    }
    html.append(fragment.substr(done));
    html.append(kPasteableClose);
    return html;
}

std::string pageOpen(std::string_view charset)
{
    // The block element is left open here, so pageClose() must follow the content.
    return "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"" + std::string(charset)
        + "\">\r\n</head>\r\n<body>\r\n" + pasteableOpen();
}

std::string pageClose()
{
    return std::string(kPasteableClose) + "\r\n</body>\r\n</html>\r\n";
}

std::string pageHtml(std::string_view fragment, const ConversionOptions& options)
{
    const std::string block = pasteableHtml(fragment, options);
    // pageOpen() and pageClose() bring their own block element, so the one around block is cut off
    // to avoid nesting. The view points into block, which must outlive it.
    const std::string_view inner = std::string_view(block).substr(
        pasteableOpen().size(), block.size() - pasteableOpen().size() - kPasteableClose.size());
    return pageOpen("utf-8") + std::string(inner) + pageClose();
}

} // namespace codavel
