// Reading a text file into the view (type and size checks, encoding detection, CR LF) and
// saving bytes atomically.
#include "TextFiles.h"

#include <QStringDecoder>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "CrLfText.h"
#include "Files.h"
#include "TextEncoding.h"
#include "ViewText.h"

namespace codavel
{

namespace
{

// Throws when a file of that many bytes is above the reader's limit.
using SizeCheck = const std::function<void(std::uint64_t)>&;

std::string fileMessage(const char* before, const QString& path, const char* after)
{
    std::string message = before;
    message += path.toStdString();
    message += after;
    return message;
}

[[noreturn]] void throwOpenError(const QString& path)
{
    throw FileError(fileMessage("ファイル ", path, " は開けません"));
}

[[noreturn]] void throwCreateError(const QString& path)
{
    throw FileError(fileMessage("ファイル ", path, " を作成できません"));
}

// Only a regular file is read (RegularFile says why); one byte beyond its size tells a file
// that grew since it was opened from one that did not.
QByteArray readRegularFile(const QString& path, std::uint64_t limit, SizeCheck requireFits)
{
    try {
        RegularFile file(path.toStdString());
        requireFits(file.size());
        QByteArray bytes(qsizetype(file.size()) + 1, Qt::Uninitialized);
        qsizetype done = 0;
        for (;;) {
            if (done == bytes.size()) {
                requireFits(static_cast<std::uint64_t>(bytes.size()));
                bytes.resize(qMin<qsizetype>(bytes.size() * 2, qsizetype(limit) + 1));
            }
            const std::size_t got
                = file.readSome(bytes.data() + done, std::size_t(bytes.size() - done));
            if (got == 0)
                break;
            done += qsizetype(got);
        }
        bytes.truncate(done);
        return bytes;
    } catch (const IoError&) {
        throwOpenError(path);
    }
}

bool decodeUtf8(const QByteArray& bytes, QString& text)
{
    // The default flags drop a leading byte-order mark.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

// A code page as the system converts it. For 932 that is Windows' own (NEC and IBM extensions
// included): ICU, which Qt's decoder uses here, maps 0x1A, 0x1C and 0x7F to other control
// characters, so the system converter is used instead.
bool decodeSystemCodePage(const QByteArray& bytes, unsigned codePage, QString& text)
{
    text.resize(bytes.size());
    const std::optional<std::size_t> units
        = decodeWithSystem(std::string_view(bytes.constData(), std::size_t(bytes.size())), codePage,
            reinterpret_cast<char16_t*>(text.data()));
    if (!units)
        return false;
    text.truncate(qsizetype(*units));
    return true;
}

bool decodeCp932(const QByteArray& bytes, QString& text)
{
    return decodeSystemCodePage(bytes, 932, text);
}

// Windows-1252, with its five undefined bytes kept as the C1 controls of the same value, so
// every byte maps to one character.
QString decodeWindows1252(const QByteArray& bytes)
{
    static constexpr std::array<char16_t, 32> high = {
        0x20AC,
        0x0081,
        0x201A,
        0x0192,
        0x201E,
        0x2026,
        0x2020,
        0x2021, //
        0x02C6,
        0x2030,
        0x0160,
        0x2039,
        0x0152,
        0x008D,
        0x017D,
        0x008F, //
        0x0090,
        0x2018,
        0x2019,
        0x201C,
        0x201D,
        0x2022,
        0x2013,
        0x2014, //
        0x02DC,
        0x2122,
        0x0161,
        0x203A,
        0x0153,
        0x009D,
        0x017E,
        0x0178,
    };
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar((b >= 0x80 && b < 0xA0) ? high[b - 0x80] : char16_t(b));
    }
    return text;
}

[[noreturn]] void throwUndecodable(const QString& path, const char* reason)
{
    throw FileError(fileMessage("ファイル ", path, reason));
}

constexpr const char* kNulReason = " は NUL 文字を含むため読み込めません";

// A byte-order mark makes the file UTF-16; a file that then does not decode whole is refused
// with the reason, since Qt's decoder would end it in U+FFFD or keep a lone surrogate half.
QString decodeUtf16(const QString& path, const QByteArray& bytes, TextEncoding encoding)
{
    if (bytes.size() % 2 != 0)
        throwUndecodable(path, " は UTF-16 ですがバイト数が奇数のため読み込めません");
    // The default flags drop the byte-order mark.
    QStringDecoder decoder(
        encoding == TextEncoding::Utf16Le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
        QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || !text.isValidUtf16())
        throwUndecodable(path, " は UTF-16 ですが対のないサロゲートを含むため読み込めません");
    if (text.contains(QChar(u'\0')))
        throwUndecodable(path, kNulReason);
    return text;
}

// The bytes in the encoding that the one rule finds for them, which is never UTF-16 here.
QString decodeClassified(const QByteArray& bytes, TextEncoding encoding)
{
    QString text;
    if (encoding == TextEncoding::Utf8 && decodeUtf8(bytes, text))
        return text;
    if (encoding == TextEncoding::Cp932 && decodeCp932(bytes, text))
        return text;
    return decodeWindows1252(bytes);
}

TextEncoding classify(const QByteArray& bytes)
{
    return classifyEncoding(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

} // namespace

QString loadTextFile(const QString& path)
{
    QByteArray bytes = readRegularFile(path, kViewLimitBytes, requireViewFits);
    const TextEncoding encoding = classify(bytes);
    QString text;
    if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) {
        text = decodeUtf16(path, bytes, encoding);
    } else {
        // A NUL would end the text wherever it goes next (the clipboard, other programs), so a
        // file holding one is refused rather than cut. Checked before decoding: a zero byte is
        // never part of a multi-byte character in the byte encodings, and a file of zeros is
        // not worth decoding.
        if (bytes.contains('\0'))
            throwUndecodable(path, kNulReason);
        text = decodeClassified(bytes, encoding);
    }
    bytes = QByteArray();
    return withCrLf(text);
}

QByteArray readFileBytes(const QString& path, std::uint64_t limit, const std::string& tooLarge)
{
    return readRegularFile(path, limit, [&](std::uint64_t size) {
        if (size > limit)
            throw FileError(tooLarge);
    });
}

QString decodeCodePage(const QByteArray& bytes, unsigned codePage)
{
    QString text;
    bool decoded = false;
    if (codePage == 65001)
        decoded = decodeUtf8(bytes, text);
    else if (codePage == 1252)
        return decodeWindows1252(bytes);
    else
        decoded = decodeSystemCodePage(bytes, codePage, text);
    // Bytes the code page does not take are read as a file's would be.
    if (!decoded)
        text = decodeClassified(bytes, classify(bytes));
    return text;
}

// The file layer's atomic replace: a failed save leaves the old file whole and no temporary
// file behind, even when the program is killed during it.
void saveTextFile(const QString& path, const QByteArray& bytes)
{
    try {
        AtomicFile file(path.toStdString());
        writeAll(file.fd(), bytes.constData(), std::size_t(bytes.size()), file.name());
        file.commit();
    } catch (const IoError&) {
        throwCreateError(path);
    }
}

} // namespace codavel
