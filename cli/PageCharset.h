// The encoding a page declares for the input's bytes, which the tool never decodes.
#pragma once

#include <string_view>

#include "TextEncoding.h"

namespace codavel
{

// Fed the input in chunks of any size: the charset of the encoding the window would read the
// same bytes in. The bytes are written as they are among one-byte markup, so a UTF-16 text is
// not declared UTF-16 (the page would not be): it is declared Windows-1252, which every byte is.
class PageCharset
{
public:
    void feed(std::string_view chunk) { classifier_.feed(chunk); }
    std::string_view name() const;

private:
    EncodingClassifier classifier_;
};

} // namespace codavel
