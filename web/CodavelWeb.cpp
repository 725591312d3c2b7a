// The page's one door to the engine and the VBA reader: plain C functions over bytes in the
// module's memory, so that the page hands the engine UTF-8 once and reads the result once.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Converter.h"
#include "LineBreaks.h"
#include "Pasteable.h"
#include "VbaProject.h"

namespace
{

using namespace codavel;

// The window's view takes 64 MiB of UTF-8; the result's line is followed by the CR LF it adds.
constexpr std::uint64_t kViewLimitBytes = std::uint64_t { 64 } << 20;
constexpr std::uint64_t kViewLineRoom = kViewLimitBytes - 2;
constexpr char kViewLimitMessage[] = "文字列の大きさが メモ の制限を越えました";

// What the last call gave the page: bytes to read, or the message of its error.
std::string result;
std::string error;
std::optional<ConversionOptions> options;
std::optional<VbaProject> project;

int fail(const std::exception& e)
{
    result.clear();
    error = e.what();
    return 0;
}

std::string_view bytes(const char* data, std::size_t size)
{
    return { data, size };
}

// Every line break of the input becomes CR LF, as the window does with the clipboard's text;
// a fragment the view could not take is refused before it is built.
void convertPasted(std::string_view text)
{
    static std::string normalised;
    normalised.clear();
    normalised.reserve(text.size() + text.size() / 16);
    const auto keep = [](std::string_view piece) { normalised.append(piece); };
    LineBreakNormaliser breaks;
    breaks.feed(text, keep);
    breaks.finish(keep);
    if (convertWithin(normalised, *options, Form::Fragment, kViewLineRoom, result) > kViewLineRoom)
        throw ConversionError(kViewLimitMessage);
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE char* cwAlloc(std::size_t size)
{
    return static_cast<char*>(std::malloc(size ? size : 1));
}

EMSCRIPTEN_KEEPALIVE void cwFree(char* data)
{
    std::free(data);
}

EMSCRIPTEN_KEEPALIVE const char* cwResult()
{
    return result.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t cwResultSize()
{
    return result.size();
}

EMSCRIPTEN_KEEPALIVE const char* cwError()
{
    return error.c_str();
}

// The options of the next conversions; the texts are UTF-8.
EMSCRIPTEN_KEEPALIVE void cwSetOptions(int commentColor, const char* commentClass,
    std::size_t commentClassSize, int colBold, int colColor, const char* tabSpace,
    std::size_t tabSpaceSize, int vbaSyntax)
{
    ConversionOptions o;
    o.CommentColor = commentColor != 0;
    o.CommentClass = bytes(commentClass, commentClassSize);
    o.ColBold = colBold != 0;
    o.ColColor = colColor != 0;
    o.TabSpace = bytes(tabSpace, tabSpaceSize);
    o.VbaSyntax = vbaSyntax != 0;
    options = std::move(o);
}

// The fragment of pasted text; 0 and cwError() when it cannot be made.
EMSCRIPTEN_KEEPALIVE int cwConvert(const char* text, std::size_t size)
{
    try {
        convertPasted(bytes(text, size));
        return 1;
    } catch (const std::exception& e) {
        return fail(e);
    }
}

// The self-contained form of a fragment (rich copy and the preview).
EMSCRIPTEN_KEEPALIVE int cwPasteable(const char* fragment, std::size_t size)
{
    try {
        result = pasteableHtml(bytes(fragment, size), *options);
        return 1;
    } catch (const std::exception& e) {
        return fail(e);
    }
}

// The span classes of the options and the colours the preview shows them in: for each, the
// class, a NUL, the colour, a NUL.
EMSCRIPTEN_KEEPALIVE void cwSpanColours()
{
    result.clear();
    for (const SpanColour& span : spanColours(*options))
        result.append(span.className).append(1, '\0').append(span.color).append(1, '\0');
}

// Reads an Office file's project; the file's bytes are not kept.
EMSCRIPTEN_KEEPALIVE int cwOpenOffice(const char* file, std::size_t size)
{
    project.reset();
    try {
        project.emplace(bytes(file, size));
        return 1;
    } catch (const std::exception& e) {
        return fail(e);
    }
}

EMSCRIPTEN_KEEPALIVE int cwCodePage()
{
    return project->codePage();
}

EMSCRIPTEN_KEEPALIVE int cwModuleCount()
{
    return static_cast<int>(project->modules().size());
}

// The name as module lists show it, control characters escaped, into the result: 1 for UTF-8,
// 0 for the project's code page.
EMSCRIPTEN_KEEPALIVE int cwModuleName(int module)
{
    const VbaModule& m = project->modules().at(static_cast<std::size_t>(module));
    result = shownName(m, project->codePage());
    return m.unicodeName.empty() ? 0 : 1;
}

// "standard", "class", "document" or "form".
EMSCRIPTEN_KEEPALIVE const char* cwModuleKind(int module)
{
    return moduleKindName(project->modules().at(static_cast<std::size_t>(module)).kind);
}

// A module's source in the project's code page, or with -1 every module after its comment
// line, as codavel-convert --module and --all take them.
EMSCRIPTEN_KEEPALIVE int cwModuleSource(int module)
{
    try {
        if (module >= 0) {
            result = project->source(static_cast<std::size_t>(module));
            return 1;
        }
        std::string all;
        for (std::size_t i = 0; i < project->modules().size(); ++i)
            appendModuleSection(
                all, project->modules()[i].name, project->codePage(), project->source(i));
        result = std::move(all);
        return 1;
    } catch (const std::exception& e) {
        return fail(e);
    }
}

EMSCRIPTEN_KEEPALIVE void cwCloseOffice()
{
    project.reset();
}

} // extern "C"
