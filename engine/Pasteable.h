// The fragment made self-contained, for rich editors and for whole pages: one block element in
// a fixed-pitch font, with an inline colour in place of each span class the converter writes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ConversionOptions.h"
#include "Converter.h"

namespace codavel
{

// Fixed-pitch faces with Japanese first, Windows' then Linux's (Noto CJK), so that one face sets
// every character of a line: a full-width one then takes two half-width columns and no line is
// taller. Then faces without Japanese and the generic family. Single quotes, so the list fits a
// double-quoted style attribute.
inline constexpr std::string_view kCodeFontFamilies
    = "'MS Gothic','Noto Sans Mono CJK JP',Consolas,'Courier New','DejaVu Sans Mono',"
      "'Liberation Mono',monospace";

// The block element around the fragment.
std::string pasteableOpen();
inline constexpr std::string_view kPasteableClose = "</div>";

// The source converted for a rich editor's paste: pasteableOpen(), the fragment in the
// pasteable form, kPasteableClose. Throws as ConvertToHtml does.
std::string convertToPasteable(std::string_view source, const ConversionOptions& options);
// The same into the sink that `start` gives, for a caller that keeps the form in a buffer of
// its own.
void convertToPasteable(std::string_view source, const ConversionOptions& options,
    const std::function<HtmlSink&()>& start);

// The same form for a fragment the user may have edited (the preview): each span open tag of
// spanColours() becomes its inline tag, every other byte stays. The class goes with the tag: a
// mail editor ignores it, and the class text, written verbatim, may hold quotes.
std::string pasteableHtml(std::string_view fragment, const ConversionOptions& options);

// A complete document around the pasteable fragment: what comes before and after it. The
// charset is the encoding the fragment's bytes are in, as HTML names it ("utf-8", "Shift_JIS").
std::string pageOpen(std::string_view charset);
std::string pageClose();

// The page for a UTF-8 fragment the user may have edited, its spans coloured as pasteableHtml
// colours them.
std::string pageHtml(std::string_view fragment, const ConversionOptions& options);

} // namespace codavel
