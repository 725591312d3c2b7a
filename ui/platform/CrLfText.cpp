// The line-break rule over a QString's UTF-16, written into one buffer.
#include "CrLfText.h"

#include <algorithm>
#include <string_view>

#include "LineBreaks.h"

namespace codavel
{

QString withCrLf(QStringView text)
{
    // Raw writes into a buffer grown geometrically: appending to the QString per piece costs
    // several times more on a file of short lines.
    QString result(text.size() + text.size() / 8 + 2, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    qsizetype used = 0;
    const auto write = [&](std::u16string_view piece) {
        const auto length = static_cast<qsizetype>(piece.size());
        if (result.size() - used < length) {
            result.resize(std::max(result.size() * 2, used + length));
            out = reinterpret_cast<char16_t*>(result.data());
        }
        std::copy(piece.begin(), piece.end(), out + used);
        used += length;
    };
    Utf16LineBreakNormaliser breaks;
    breaks.feed(std::u16string_view(text.utf16(), static_cast<std::size_t>(text.size())), write);
    breaks.finish(write);
    result.truncate(used);
    return result;
}

} // namespace codavel
