// The clipboard in its text form, behind an interface the window receives; the real one on Qt.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <stdexcept>
#include <string>

#include "Converter.h"

namespace codavel
{

// The forms of a rich copy, each written when a program asks for it: a large result's forms
// run to several times its size, and most copies are pasted as text or not at all.
struct RichForms {
    std::function<void(HtmlSink&)> text; // UTF-8 with CR LF line breaks
    std::function<void(HtmlSink&)> html; // UTF-8
    std::function<void(HtmlSink&)> rtf;
};

// Every line break the caller sees or gives is CR LF.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    // Throws ClipboardError "クリップボードを開くことができません" when the clipboard's owner
    // does not answer.
    virtual bool hasText() const = 0;
    // Throws ClipboardError "クリップボードを開くことができません" when it cannot be read, and
    // another ClipboardError when the text holds a NUL character.
    virtual QString text() const = 0;
    virtual void setText(QString text) = 0;
    // The text as setText puts it, the HTML as text/html (on Windows the "HTML Format" Qt
    // writes for it) and the RTF as text/rtf (on Windows "Rich Text Format"), for editors,
    // word processors and slides that paste formatted text.
    virtual void setRichForms(RichForms forms) = 0;
};

class ClipboardError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The real clipboard on QClipboard, which keeps Qt's "\n" line breaks.
class QtClipboard : public Clipboard
{
public:
    bool hasText() const override;
    QString text() const override;
    void setText(QString text) override;
    void setRichForms(RichForms forms) override;
};

} // namespace codavel
