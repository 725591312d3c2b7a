// Reading a text file into the view and saving bytes atomically.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace codavel
{

class FileError : public std::runtime_error
{
    using runtime_error::runtime_error;
};

// The text in the view's form (CR LF): UTF-16 with a byte-order mark, else UTF-8, code page
// 932 or Windows-1252. A file larger than the view takes is refused with the view's
// ViewLimitError (ViewText.h) before it is read; one holding a NUL character, and one with a UTF-16
// mark that does not decode as UTF-16, with a FileError that says why.
QString loadTextFile(const QString& path);

// A regular file's bytes; one larger than `limit` is refused with a FileError of `tooLarge`.
QByteArray readFileBytes(const QString& path, std::uint64_t limit, const std::string& tooLarge);

// Text in a Windows code page (a VBA project's); bytes that it does not take are decoded as a
// file's: UTF-8, else code page 932, else Windows-1252.
QString decodeCodePage(const QByteArray& bytes, unsigned codePage);

void saveTextFile(const QString& path, const QByteArray& bytes);

} // namespace codavel
