// Reading a text file into the view and saving bytes atomically.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <stdexcept>

namespace codavel
{

class FileError : public std::runtime_error
{
    using runtime_error::runtime_error;
};

inline constexpr qint64 kViewLimitBytes = 64 * 1024 * 1024; // the view's limit (64 MiB)

// Throws the FileError of a text that would pass kViewLimitBytes.
[[noreturn]] void throwViewLimit();

// A lone CR, a lone LF and CR LF each become CR LF.
QString withCrLf(const QString& text);

QString loadTextFile(const QString& path);

void saveTextFile(const QString& path, const QByteArray& bytes);

} // namespace codavel
