// The real clipboard: plain text (refused when it holds a NUL), line breaks CR LF to the caller.
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "CrLfText.h"

namespace codavel
{

bool QtClipboard::hasText() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

QString QtClipboard::text() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        throw ClipboardError("クリップボードを開くことができません");
    QString text = data->text();
    // Cut at a NUL, as plain clipboard text would be, the rest would be lost unsaid.
    if (text.contains(QChar(u'\0')))
        throw ClipboardError("クリップボードのテキストは NUL 文字を含むため変換できません");
    // Lone CRs included: code copied from any editor converts line by line.
    return withCrLf(text);
}

void QtClipboard::setText(QString text)
{
    // CR LF to Qt's "\n" in place: the view's text may be tens of megabytes.
    QChar* out = text.data();
    const QChar* end = out + text.size();
    QChar* write = out;
    for (const QChar* read = out; read != end; ++read) {
        if (*read == u'\r' && read + 1 != end && read[1] == u'\n')
            continue;
        *write++ = *read;
    }
    text.truncate(write - out);
    QGuiApplication::clipboard()->setText(text);
}

} // namespace codavel
