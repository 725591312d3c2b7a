// The options of one conversion, as the main window's controls show them.
#pragma once

#include <string>

namespace codavel
{

struct ConversionOptions {
    bool CommentColor = true; // true: <font> around comments; false: <span class="...">
    std::string CommentClass; // put verbatim into the span's class attribute
    bool ColBold = false; // first-column lines bold
    bool ColColor = false; // first-column lines dark blue
    std::string TabSpace = "2"; // integer text, parsed only when a tab is met
    bool VbaSyntax = false; // strings, Rem, continued comments and keywords as VBA reads them
    bool LineNumbers = false; // each line after an LF starts with its number
};

} // namespace codavel
