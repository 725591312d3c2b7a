// The preview: the self-contained fragment in a read-only rich-text box under a caption.
#include "Preview.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "JapaneseText.h"
#include "Pasteable.h"
#include "ResultView.h"

namespace codavel
{

namespace
{

// The view's text is the user's: Qt would read any file that an <img> or a style sheet link
// names, on the window's thread, a FIFO or /dev/zero without end. Nothing is loaded.
class Page final : public QTextEdit
{
public:
    using QTextEdit::QTextEdit;
    QVariant loadResource(int, const QUrl&) override { return QVariant(QByteArray()); }
};

} // namespace

Preview::Preview(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    caption = new QLabel(this);
    caption->setObjectName(QStringLiteral("lblPreview"));
    caption->setTextFormat(Qt::PlainText);
    caption->setIndent(4);
    layout->addWidget(caption);
    page = new Page(this);
    page->setObjectName(QStringLiteral("mmoPreviewPage"));
    page->setReadOnly(true);
    page->setUndoRedoEnabled(false);
    page->setFocusPolicy(Qt::ClickFocus);
    {
        // White as a page, whatever the system's colours.
        QPalette palette = page->palette();
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        page->setPalette(palette);
    }
    layout->addWidget(page, 1);
    caption->setText(jp("プレビュー"));
}

void Preview::render(const ResultView& view, const ConversionOptions& options)
{
    if (view.text().size() > kLimitChars) {
        paused_ = true;
        page->clear();
        caption->setText(jp("プレビュー: 結果が %1 文字を超えるため、プレビューを止めています")
                             .arg(kLimitChars));
        return;
    }
    paused_ = false;
    const QByteArray text = view.text().toUtf8();
    const std::string html = pasteableHtml(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())), options);
    // Where the user had scrolled to stays in view while the edits there follow.
    const int scrolled = page->verticalScrollBar()->value();
    page->setHtml(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
    page->verticalScrollBar()->setValue(scrolled);
    QString shown = jp("プレビュー");
    for (const SpanColour& span : spanColours(options))
        shown += jp("（class \"%1\" のスパンは %2 の色で表示）")
                     .arg(QString::fromStdString(span.className), QString::fromUtf8(span.color));
    caption->setText(shown);
}

} // namespace codavel
