// Reading a text file into the view (type and size checks, encoding detection, CR LF) and
// saving bytes atomically.
#include "TextFiles.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QSysInfo>

#include <array>
#include <functional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "CrLfText.h"
#include "Memo.h"
#include "TextEncoding.h"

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

#ifdef _WIN32

// Others may read the file but not write it while it is read.
QByteArray readRegularFile(
    const QString& path, [[maybe_unused]] std::uint64_t limit, SizeCheck requireFits)
{
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ,
        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throwOpenError(path);
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer { handle };

    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throwOpenError(path);
    const qint64 size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    requireFits(static_cast<std::uint64_t>(size));

    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(handle, bytes.data() + done, DWORD(size - done), &got, nullptr))
            throwOpenError(path);
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

#else

class FdCloser
{
public:
    explicit FdCloser(int fd)
        : fd_(fd)
    {
    }
    ~FdCloser() { ::close(fd_); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

// Only a regular file is opened: opening some devices has effects of its own. The open is
// non-blocking all the same, so that a FIFO put in the file's place cannot make it wait.
QByteArray readRegularFile(const QString& path, std::uint64_t limit, SizeCheck requireFits)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat before {
    };
    if (::stat(native.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        throwOpenError(path);
    int fd;
    do
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwOpenError(path);
    FdCloser closer(fd);

    struct stat info {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throwOpenError(path);
    requireFits(static_cast<std::uint64_t>(info.st_size));

    // One byte beyond the limit tells a file that grew since fstat from one that did not.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            requireFits(static_cast<std::uint64_t>(bytes.size()));
            bytes.resize(qMin<qsizetype>(bytes.size() * 2, qsizetype(limit) + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwOpenError(path);
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

#endif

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
#ifdef _WIN32
    if (bytes.isEmpty()) {
        text.clear();
        return true;
    }
    const int count = MultiByteToWideChar(
        codePage, MB_ERR_INVALID_CHARS, bytes.constData(), int(bytes.size()), nullptr, 0);
    if (count <= 0)
        return false;
    text.resize(count);
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.constData(), int(bytes.size()),
               reinterpret_cast<wchar_t*>(text.data()), count)
        == count;
#else
    // glibc names most Windows code pages CPnnn; these few it knows by other names.
    static constexpr struct {
        unsigned codePage;
        const char* name;
    } aliases[] = { { 936, "GBK" }, { 949, "UHC" }, { 950, "BIG5" }, { 10000, "MACINTOSH" },
        { 20127, "ASCII" }, { 28591, "ISO-8859-1" } };
    std::string source = "CP" + std::to_string(codePage);
    for (const auto& alias : aliases)
        if (alias.codePage == codePage)
            source = alias.name;
    const char* target = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = iconv_open(target, source.c_str());
    if (cd == iconv_t(-1))
        return false;
    struct Closer {
        iconv_t cd;
        ~Closer() { iconv_close(cd); }
    } closer { cd };

    // In the code pages that Office uses every character takes at least as many bytes as
    // UTF-16 units.
    text.resize(bytes.size());
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char* out = reinterpret_cast<char*>(text.data());
    size_t outLeft = size_t(text.size()) * sizeof(char16_t);
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == size_t(-1) || inLeft != 0)
        return false;
    if (iconv(cd, nullptr, nullptr, &out, &outLeft) == size_t(-1))
        return false;
    text.truncate(qsizetype(reinterpret_cast<QChar*>(out) - text.constData()));
    return true;
#endif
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
    QByteArray bytes = readRegularFile(path, Memo::kLimitBytes, Memo::requireFits);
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

#ifdef _WIN32

namespace
{

// Where the name's links end, so that a link stays a link and its target is replaced. A folder
// is never replaced.
std::wstring finalPathOf(const QString& shown, const std::wstring& path, bool& exists)
{
    const HANDLE probe
        = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    exists = probe != INVALID_HANDLE_VALUE;
    if (!exists)
        return path;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(probe, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(probe);
        throwCreateError(shown);
    }
    std::wstring final(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(
        probe, final.data(), DWORD(final.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= final.size()) {
        final.resize(n);
        n = GetFinalPathNameByHandleW(
            probe, final.data(), DWORD(final.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(probe);
    if (n == 0 || n >= final.size())
        return path;
    final.resize(n);
    return final;
}

} // namespace

// The bytes go through to the disk in a file beside the target, which then takes the target's
// place in one step: ReplaceFileW keeps the old file's attributes and security, MoveFileExW
// puts a new one in place. Any failure before that leaves the old file whole.
void saveTextFile(const QString& path, const QByteArray& bytes)
{
    bool exists = false;
    const std::wstring target = finalPathOf(path, path.toStdWString(), exists);
    const auto slash = target.find_last_of(L"\\/");
    const std::wstring directory = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    const std::wstring base = target.substr(directory.size());

    std::wstring temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
        temp = directory + L"." + base + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(attempt);
        handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
        if (handle == INVALID_HANDLE_VALUE
            && (GetLastError() != ERROR_FILE_EXISTS || attempt == 100))
            throwCreateError(path);
    }
    qint64 done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        DWORD written = 0;
        const DWORD piece = DWORD(qMin<qint64>(bytes.size() - done, 1 << 30));
        ok = WriteFile(handle, bytes.constData() + done, piece, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(handle);
    CloseHandle(handle);
    bool replaced = false;
    if (ok && exists) {
        replaced = ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
        // Gone since it was looked at: there is nothing left to replace.
        ok = replaced || GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    if (ok && !replaced)
        ok = MoveFileExW(
            temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        DeleteFileW(temp.c_str());
        throwCreateError(path);
    }
}

#else

void saveTextFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throwCreateError(path);
    // commit() can report success after a failed buffered write (a full disk), so every step
    // is checked and the temporary file is discarded on the first failure.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            file.cancelWriting();
            throwCreateError(path);
        }
        done += written;
    }
    if (!file.flush()) {
        file.cancelWriting();
        throwCreateError(path);
    }
    if (!file.commit())
        throwCreateError(path);
}

#endif

} // namespace codavel
