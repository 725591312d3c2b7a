// The real clipboard: plain text (refused when it holds a NUL), line breaks CR LF to the caller.
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <cstring>

#include "CrLfText.h"
#include "QtSinks.h"

#ifdef CODAVEL_HAVE_XCB
#include <cstdlib>
#include <xcb/xcb.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

namespace codavel
{

namespace
{

constexpr char kCannotOpen[] = "クリップボードを開くことができません";

// Whether another client owns the clipboard. Qt gives an owner that never answers as an empty
// clipboard, after its timeout; only the display can tell the two apart.
bool ownedByAnotherClient()
{
#ifdef CODAVEL_HAVE_XCB
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    static const char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    std::free(atom);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
#else
    return false;
#endif
}

// Whether the system's clipboard text holds a NUL that Qt cut it at: Qt reads Windows'
// CF_UNICODETEXT only up to its first NUL. Zeros after the text's end are the block's padding.
bool cutAtNul()
{
#ifdef _WIN32
    if (QGuiApplication::platformName() != QStringLiteral("windows") || !OpenClipboard(nullptr))
        return false;
    bool cut = false;
    if (const HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* begin = static_cast<const wchar_t*>(GlobalLock(block))) {
            const wchar_t* end = begin + GlobalSize(block) / sizeof(wchar_t);
            const wchar_t* nul = std::find(begin, end, L'\0');
            cut = std::find_if(nul, end, [](wchar_t c) { return c != L'\0'; }) != end;
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return cut;
#else
    return false;
#endif
}

#ifdef _WIN32
// Windows' "Rich Text Format" beside what Qt put on the clipboard: Qt 6.4 registers a format
// named by its whole "application/x-qt-windows-mime;value=..." type instead.
void addWindowsRtf(const QByteArray& rtf)
{
    if (QGuiApplication::platformName() != QStringLiteral("windows") || !OpenClipboard(nullptr))
        return;
    const UINT format = RegisterClipboardFormatW(L"Rich Text Format");
    // With its NUL, as readers of the format expect.
    if (const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(rtf.size()) + 1)) {
        if (void* bytes = GlobalLock(block)) {
            std::memcpy(bytes, rtf.constData(), static_cast<std::size_t>(rtf.size()) + 1);
            GlobalUnlock(block);
            if (!SetClipboardData(format, block))
                GlobalFree(block);
        } else {
            GlobalFree(block);
        }
    }
    CloseClipboard();
}
#endif

} // namespace

bool QtClipboard::hasText() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // The formats once: each asking waits out an owner that does not answer anew.
    if (!data || data->formats().isEmpty()) {
        // An owner offers at least one format; none means it did not answer.
        if (ownedByAnotherClient())
            throw ClipboardError(kCannotOpen);
        return false;
    }
    return data->hasText();
}

QString QtClipboard::text() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        throw ClipboardError(kCannotOpen);
    QString text = data->text();
    // Cut at a NUL, as plain clipboard text would be, the rest would be lost unsaid.
    if (text.contains(QChar(u'\0')) || cutAtNul())
        throw ClipboardError("クリップボードのテキストは NUL 文字を含むため変換できません");
    // Lone CRs included: code copied from any editor converts line by line.
    return withCrLf(text);
}

namespace
{

// What X and Windows are given: UTF-8 with Qt's "\n" line breaks, the CRs dropped in place, a
// lone CR kept.
QByteArray plainBytes(QByteArray bytes)
{
    char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    char* to = begin;
    const char* from = begin;
    while (const auto* cr = static_cast<const char*>(std::memchr(from, '\r', end - from))) {
        const char* kept = cr + 1 < end && cr[1] == '\n' ? cr : cr + 1;
        to = std::copy(from, kept, to);
        from = cr + 1;
    }
    to = std::copy(from, end, to);
    bytes.truncate(to - begin);
    bytes.squeeze(); // the CRs dropped, and toUtf8 leaves room for three bytes a character
    return bytes;
}

// A text's bytes, made at once: a string shared with the view would make the view's next edit
// copy it whole.
class TextMimeData : public QMimeData
{
public:
    explicit TextMimeData(const QString& text)
        : bytes_(plainBytes(text.toUtf8()))
    {
    }

    QStringList formats() const override { return { QStringLiteral("text/plain") }; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (mimeType == QStringLiteral("text/plain"))
            return bytes_;
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    QByteArray bytes_;
};

// Each form written, straight into the bytes Qt is given, when a program asks for it: X and
// Windows both ask Qt for a format's bytes only when a program pastes it.
class FormsMimeData : public QMimeData
{
public:
    explicit FormsMimeData(RichForms forms)
        : forms_(std::move(forms))
    {
    }

    QStringList formats() const override
    {
        QStringList all { QStringLiteral("text/plain"), QStringLiteral("text/html") };
#ifndef _WIN32
        all << QStringLiteral("text/rtf"); // Windows' RTF is added apart
#endif
        return all;
    }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (mimeType == QStringLiteral("text/plain"))
            return plainBytes(bytesOf(forms_.text));
        if (mimeType == QStringLiteral("text/html")) {
#ifdef _WIN32
            return bytesOf(forms_.html);
#else
            // Qt sends text/html as UTF-8 without saying so, and X readers without a charset
            // guess another one; a browser's copy starts the same way.
            return bytesOf(forms_.html, "<meta charset=\"utf-8\">");
#endif
        }
#ifndef _WIN32
        if (mimeType == QStringLiteral("text/rtf"))
            return bytesOf(forms_.rtf);
#endif
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    RichForms forms_;
};

} // namespace

void QtClipboard::setText(QString text)
{
    QGuiApplication::clipboard()->setMimeData(new TextMimeData(text));
}

void QtClipboard::setRichForms(RichForms forms)
{
#ifdef _WIN32
    const std::function<void(HtmlSink&)> rtf = forms.rtf;
#endif
    QGuiApplication::clipboard()->setMimeData(new FormsMimeData(std::move(forms)));
#ifdef _WIN32
    // Qt 6.4 cannot offer a format of this name on request; it is written now.
    addWindowsRtf(bytesOf(rtf));
#endif
}

} // namespace codavel
