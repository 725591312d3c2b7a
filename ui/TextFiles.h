// Reading a text file into the view and saving bytes atomically.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace codavel
{

class FileError : public std::runtime_error
{
    using runtime_error::runtime_error;
};

// The text in the view's form (CR LF): UTF-16 with a byte-order mark, else UTF-8, code page
// 932 or Windows-1252. A file larger than the view takes is refused with the view's
// ViewLimitError (Memo.h) before it is read; one holding a NUL character with a FileError.
QString loadTextFile(const QString& path);

void saveTextFile(const QString& path, const QByteArray& bytes);

} // namespace codavel
