// The main window: controls as designed, the menu, and the command handlers.
#include "Unit1.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTextOption>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "Converter.h"
#include "CrLfText.h"
#include "Document.h"
#include "Fonts.h"
#include "JapaneseText.h"
#include "OfficeFiles.h"
#include "Pasteable.h"
#include "QtSinks.h"
#include "Rtf.h"
#include "TextFiles.h"

namespace codavel
{

namespace
{

// The wait cursor while a conversion runs, so a long one shows that the window is at work.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

TfrmMain::TfrmMain(Dialogs& dialogs, Clipboard& clipboard, WindowSettings settings, QWidget* parent)
    : QMainWindow(parent)
    , dialogs_(dialogs)
    , clipboard_(clipboard)
    , settings_(std::move(settings))
    , guard_(dialogs)
{
    setWindowTitle(jp("Codavel  ソースコード->HTML変換"));
    QFont windowFont = designedFont(designedFace());
    // The substitute sets kana full width where the designed face has proportional ones;
    // narrowed a little, the captions fit the designed control widths.
    if (!QFontDatabase::hasFamily(windowFont.family()))
        windowFont.setStretch(90);
    setFont(windowFont);
    buildControls();
    // The window is no narrower than shows every control of Panel1 whole, with the margin the
    // group box keeps on the left on the right too; the first run's 610 is narrower.
    int panelRight = 0;
    for (const QWidget* control : Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        panelRight = std::max(panelRight, control->geometry().right() + 1);
    centralWidget()->setMinimumWidth(panelRight + grpComment->x());
    buildMenu();
    connectHandlers();
    buildTabOrder();
    // The designed client area (655 x 368) below the menu bar; the frame is the system's.
    resize(655, 368 + menuBar()->sizeHint().height());
    // The minimum size now rather than at the first show, where it would resize the window
    // after the restored bounds had placed its frame, and so move it.
    layout()->activate();
    cmdConvertClip->setFocus();
    guard_.run([this] { FormCreate(); });
}

TfrmMain::~TfrmMain()
{
    destroyOnce();
}

void TfrmMain::buildControls()
{
    auto* client = new QWidget(this);
    setCentralWidget(client);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    mmoHTML = new ResultView(client);
    mmoHTML->setObjectName(QStringLiteral("mmoHTML"));
    mmoHTML->setFont(ViewFont {});
    mmoHTML->setMinimumSize(0, 0);
    layout->addWidget(mmoHTML, 1);

    mmoPreview = new Preview(client);
    mmoPreview->setObjectName(QStringLiteral("mmoPreview"));
    mmoPreview->setVisible(false);
    layout->addWidget(mmoPreview, 1);
    tmrPreview = new QTimer(this);
    tmrPreview->setSingleShot(true);
    tmrPreview->setInterval(kPreviewDelayMs);
    tmrNotice = new QTimer(this);
    tmrNotice->setSingleShot(true);
    tmrNotice->setInterval(kNoticeDelayMs);

    Panel1 = new QWidget(client);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(76);
    layout->addWidget(Panel1);

    Panel2 = new QLabel(makerNotice(), client);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setTextFormat(Qt::PlainText);
    Panel2->setFixedHeight(19);
    Panel2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Panel2->setIndent(4);
    Panel2->setFont(designedFont(QStringLiteral("Verdana"), true));
    Panel2->setAutoFillBackground(true);
    {
        QPalette palette = Panel2->palette();
        const QColor background(0x66, 0x88, 0xCC); // 13404006 as 0x00BBGGRR
        for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            palette.setColor(group, QPalette::Window, background);
            palette.setColor(group, QPalette::WindowText, Qt::white); // disabled stays white
        }
        Panel2->setPalette(palette);
    }
    Panel2->setEnabled(false);
    layout->addWidget(Panel2);

    grpComment = new QGroupBox(Panel1);
    grpComment->setObjectName(QStringLiteral("grpComment"));
    grpComment->setGeometry(3, 0, 176, 70);

    chkCommentColor = new RadioButton(jp("コメントに<FONT>タグを適用"), grpComment);
    chkCommentColor->setGeometry(6, 9, 167, 17);
    chkCommentStyle = new RadioButton(jp("コメントに<SPAN>タグを適用"), grpComment);
    chkCommentStyle->setGeometry(6, 28, 167, 17);
    Label2 = new QLabel(jp("Class名"), grpComment);
    Label2->setTextFormat(Qt::PlainText);
    Label2->setGeometry(24, 48, 41, 12);
    mmoCommentClass = new Memo(grpComment);
    mmoCommentClass->setGeometry(68, 48, 97, 17);
    mmoCommentClass->setScrollBars(Memo::ScrollBars::None);
    mmoCommentClass->setWordWrap(true);

    chkColBold = new CheckBox(jp("１列目から始まる行を太字にする"), Panel1);
    chkColBold->setGeometry(192, 8, 193, 17);
    chkColColor = new CheckBox(jp("１列目から始まる行に色を付ける"), Panel1);
    chkColColor->setGeometry(192, 26, 193, 17);
    Label1 = new QLabel(jp("タブ間隔"), Panel1);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setGeometry(192, 48, 44, 12);
    mmoTabSpace = new Memo(Panel1);
    mmoTabSpace->setGeometry(240, 48, 33, 17);
    mmoTabSpace->setScrollBars(Memo::ScrollBars::None);
    mmoTabSpace->setWantReturns(false);
    {
        QTextOption option = mmoTabSpace->document()->defaultTextOption();
        option.setAlignment(Qt::AlignRight);
        mmoTabSpace->document()->setDefaultTextOption(option);
    }
    mmoTabSpace->setText(QStringLiteral("2"));
    // A 17-pixel box holds one 12-pixel line only with slim margins. The Japanese substitute's
    // line is taller than the box and sets its digits on the border; the two boxes hold Latin
    // text, drawn first in a Latin face whose line fits.
    if (!QFontDatabase::hasFamily(designedFace()) && !latinSansFace().isEmpty()) {
        for (QWidget* box :
            { static_cast<QWidget*>(mmoCommentClass), static_cast<QWidget*>(mmoTabSpace) }) {
            QFont latinFirst = font();
            latinFirst.setFamilies({ latinSansFace(), font().family() });
            box->setFont(latinFirst);
        }
    }
    mmoCommentClass->document()->setDocumentMargin(1);
    mmoTabSpace->document()->setDocumentMargin(1);

    // A caption wider than its designed control (at a substitute face) is narrowed until it
    // fits, rather than running into the group box's edge or being cut.
    for (QAbstractButton* option : { static_cast<QAbstractButton*>(chkCommentColor),
             static_cast<QAbstractButton*>(chkCommentStyle),
             static_cast<QAbstractButton*>(chkColBold),
             static_cast<QAbstractButton*>(chkColColor) }) {
        QFont narrowed = option->font();
        const int designedStretch = narrowed.stretch() > 0 ? narrowed.stretch() : 100;
        for (int stretch = designedStretch;
             option->sizeHint().width() > option->width() && stretch > 70;) {
            stretch -= 2;
            narrowed.setStretch(stretch);
            option->setFont(narrowed);
        }
    }

    const QFont buttonFont = designedFont(QStringLiteral("Arial"), true);
    const auto makeButton = [&](const QString& caption, int left, int top, int width, int height) {
        auto* button = new QPushButton(caption, Panel1);
        button->setGeometry(left, top, width, height);
        button->setFont(buttonFont);
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(true); // a focused button takes Enter itself
        return button;
    };
    cmdHelp = makeButton(QStringLiteral("Help(&H)"), 392, 8, 57, 63);
    cmdHelp->setCursor(Qt::WhatsThisCursor);
    // The menu bar's "ヘルプ(&H)" owns Alt+H: two equal shortcuts would cancel each other.
    cmdHelp->setShortcut(QKeySequence());
    cmdConvertClip = makeButton(QStringLiteral("Clip-->Convert-->Clip"), 454, 8, 129, 30);
    cmdConvertClip->setDefault(true);
    cmdConvertFile = makeButton(QStringLiteral("File-->Convert-->Clip"), 454, 40, 129, 30);
    cmdExit = makeButton(QStringLiteral("Exit(&X)"), 588, 8, 57, 63);

    const struct {
        QWidget* widget;
        const char* name;
    } names[] = { { chkCommentColor, "chkCommentColor" }, { chkCommentStyle, "chkCommentStyle" },
        { Label2, "Label2" }, { mmoCommentClass, "mmoCommentClass" }, { chkColBold, "chkColBold" },
        { chkColColor, "chkColColor" }, { Label1, "Label1" }, { mmoTabSpace, "mmoTabSpace" },
        { cmdHelp, "cmdHelp" }, { cmdConvertClip, "cmdConvertClip" },
        { cmdConvertFile, "cmdConvertFile" }, { cmdExit, "cmdExit" } };
    for (const auto& entry : names)
        entry.widget->setObjectName(QString::fromLatin1(entry.name));
}

void TfrmMain::buildMenu()
{
    QMenuBar* bar = menuBar();
    const auto item = [this](const QString& caption, const char* name, bool checkable = false) {
        auto* action = new MenuItem(caption, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(checkable);
        return action;
    };

    mnuFile = bar->addMenu(jp("ファイル(&F)"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuExeConvertClip = item(jp("クリップボードから変換(&C)"), "mnuExeConvertClip");
    mnuExeConvertFile = item(jp("ファイルから変換(&F)..."), "mnuExeConvertFile");
    mnuExeConvertOffice = item(jp("Office ファイルから変換(&O)..."), "mnuExeConvertOffice");
    mnuSaveAs = item(jp("名前を付けて保存(&A)..."), "mnuSaveAs");
    mnuSavePage = item(jp("HTML ページとして保存(&P)..."), "mnuSavePage");
    mnuExit = item(jp("終了(&X)"), "mnuExit");
    mnuFile->addAction(mnuExeConvertClip);
    mnuFile->addAction(mnuExeConvertFile);
    mnuFile->addAction(mnuExeConvertOffice);
    N1 = mnuFile->addSeparator();
    mnuFile->addAction(mnuSaveAs);
    mnuFile->addAction(mnuSavePage);
    N2 = mnuFile->addSeparator();
    mnuFile->addAction(mnuExit);

    mnuShow = bar->addMenu(jp("表示(&V)"));
    mnuShow->setObjectName(QStringLiteral("mnuShow"));
    mnuFont = item(jp("フォント(&F)..."), "mnuFont");
    mnuReturnRight = item(jp("右端で折り返す(&W)"), "mnuReturnRight", true);
    mnuShow->addAction(mnuFont);
    N7 = mnuShow->addSeparator();
    mnuShow->addAction(mnuReturnRight);
    mnuPreview = item(jp("プレビュー(&P)"), "mnuPreview", true);
    mnuShow->addAction(mnuPreview);

    mnuOptions = bar->addMenu(jp("オプション(&O)"));
    mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
    mnuCommentColor = item(jp("コメントに<FONT>タグを適用(&F)"), "mnuCommentColor", true);
    mnuCommentColor->setChecked(true);
    mnuCommentStyle = item(jp("コメントに<SPAN>タグを適用(&S)"), "mnuCommentStyle", true);
    mnuColBold = item(jp("１列目から始まる行を太字にする(&B)"), "mnuColBold", true);
    mnuColColor = item(jp("１列目から始まる行に色を付ける(&I)"), "mnuColColor", true);
    mnuVbaSyntax = item(jp("VBA の構文で色分け(&K)"), "mnuVbaSyntax", true);
    mnuOptions->addAction(mnuCommentColor);
    mnuOptions->addAction(mnuCommentStyle);
    mnuOptions->addAction(mnuColBold);
    mnuOptions->addAction(mnuColColor);
    mnuOptions->addAction(mnuVbaSyntax);
    mnuRichCopy = item(jp("リッチテキストとしてもコピー(&R)"), "mnuRichCopy", true);
    mnuOptions->addAction(mnuRichCopy);
    mnuLineNumbers = item(jp("行番号を付ける(&N)"), "mnuLineNumbers", true);
    mnuOptions->addAction(mnuLineNumbers);

    mnuHelp = item(jp("ヘルプ(&H)"), "mnuHelp");
    bar->addAction(mnuHelp);
}

void TfrmMain::connectHandlers()
{
    // Where a button and a menu item do the same thing, one handler serves both.
    const auto guarded = [this](void (TfrmMain::*handler)()) {
        return [this, handler] { guard_.run([this, handler] { (this->*handler)(); }); };
    };
    connect(cmdConvertClip, &QPushButton::clicked, this, guarded(&TfrmMain::cmdConvertClipClick));
    connect(cmdConvertFile, &QPushButton::clicked, this, guarded(&TfrmMain::cmdConvertFileClick));
    connect(cmdExit, &QPushButton::clicked, this, guarded(&TfrmMain::cmdExitClick));
    connect(cmdHelp, &QPushButton::clicked, this, guarded(&TfrmMain::cmdHelpClick));

    connect(mnuExeConvertClip, &MenuItem::chosen, this, guarded(&TfrmMain::cmdConvertClipClick));
    connect(mnuExeConvertFile, &MenuItem::chosen, this, guarded(&TfrmMain::cmdConvertFileClick));
    connect(
        mnuExeConvertOffice, &MenuItem::chosen, this, guarded(&TfrmMain::mnuExeConvertOfficeClick));
    connect(mnuSaveAs, &MenuItem::chosen, this, guarded(&TfrmMain::mnuSaveAsClick));
    connect(mnuSavePage, &MenuItem::chosen, this, guarded(&TfrmMain::mnuSavePageClick));
    connect(mnuExit, &MenuItem::chosen, this, guarded(&TfrmMain::cmdExitClick));
    connect(mnuFont, &MenuItem::chosen, this, guarded(&TfrmMain::mnuFontClick));
    connect(mnuReturnRight, &MenuItem::chosen, this, guarded(&TfrmMain::mnuReturnRightClick));
    connect(mnuCommentColor, &MenuItem::chosen, this, guarded(&TfrmMain::mnuCommentStyleClick));
    connect(mnuCommentStyle, &MenuItem::chosen, this, guarded(&TfrmMain::mnuCommentStyleClick));
    connect(mnuColBold, &MenuItem::chosen, this, guarded(&TfrmMain::mnuColBoldClick));
    connect(mnuColColor, &MenuItem::chosen, this, guarded(&TfrmMain::mnuColColorClick));
    connect(mnuVbaSyntax, &MenuItem::chosen, this, guarded(&TfrmMain::mnuVbaSyntaxClick));
    connect(mnuHelp, &MenuItem::chosen, this, guarded(&TfrmMain::cmdHelpClick));

    connect(chkColBold, &QCheckBox::toggled, this, guarded(&TfrmMain::chkColBoldClick));
    connect(chkColColor, &QCheckBox::toggled, this, guarded(&TfrmMain::chkColColorClick));
    connect(chkCommentColor, &RadioButton::becameSelected, this,
        guarded(&TfrmMain::chkCommentStyleClick));
    connect(chkCommentStyle, &RadioButton::becameSelected, this,
        guarded(&TfrmMain::chkCommentStyleClick));

    connect(mnuRichCopy, &MenuItem::chosen, this, guarded(&TfrmMain::mnuRichCopyClick));
    connect(mnuLineNumbers, &MenuItem::chosen, this, guarded(&TfrmMain::mnuLineNumbersClick));
    connect(mnuPreview, &MenuItem::chosen, this, guarded(&TfrmMain::mnuPreviewClick));
    connect(mmoHTML, &ResultView::textChanged, this, guarded(&TfrmMain::mmoHTMLChange));
    connect(tmrPreview, &QTimer::timeout, this, guarded(&TfrmMain::tmrPreviewTimer));
    connect(tmrNotice, &QTimer::timeout, this, guarded(&TfrmMain::tmrNoticeTimer));

    connect(mmoHTML, &ResultView::wrapSuspendedChanged, this, [this] {
        if (!tmrNotice->isActive())
            showStandingNotice();
    });

    // A drop anywhere on the window converts; the view would insert the text instead.
    setAcceptDrops(true);
    mmoHTML->viewport()->installEventFilter(this);
}

void TfrmMain::buildTabOrder()
{
    QWidget* const order[] = { cmdConvertClip, cmdConvertFile, cmdExit, chkCommentColor,
        chkCommentStyle, mmoCommentClass, chkColBold, chkColColor, mmoTabSpace, cmdHelp, mmoHTML };
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

QString TfrmMain::makerNotice()
{
    return jp("Codavel 2.0 — Quorvane");
}

void TfrmMain::showStandingNotice()
{
    Panel2->setText(mmoHTML->wrapSuspended()
            ? jp("行が長すぎるため、右端での折り返しを止めています")
            : makerNotice());
}

void TfrmMain::showCopiedNotice(qint64 lines, qint64 bytes, bool withHtml)
{
    const QLocale numbers(QLocale::English); // digits grouped by commas
    QString text = jp("クリップボードにコピーしました (") + numbers.toString(lines) + jp(" 行, ")
        + numbers.toString(bytes) + jp(" バイト)");
    if (withHtml)
        text += jp(" テキスト、HTML、RTF の 3 形式");
    Panel2->setText(text);
    tmrNotice->start();
}

void TfrmMain::tmrNoticeTimer()
{
    tmrNotice->stop();
    showStandingNotice();
}

// ---- Window bounds and state ---------------------------------------------------------------

QRect TfrmMain::outerBounds() const
{
    return frameGeometry();
}

QMargins TfrmMain::frameMargins() const
{
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    return { inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
        frame.bottom() - inner.bottom() };
}

void TfrmMain::setOuterBounds(const QRect& bounds)
{
    // move() places the frame's corner, also before the window is framed (Qt asks a window
    // manager for north-west gravity then); placing the client there would move the frame up
    // and left by its own size on every run. Until the frame is known, the client takes the
    // outer size.
    resize(bounds.size().shrunkBy(frameMargins()));
    move(bounds.topLeft());
}

WindowShowState TfrmMain::showState() const
{
    if (isMinimized())
        return WindowShowState::Minimized;
    if (isMaximized() || isFullScreen())
        return WindowShowState::Maximized;
    return WindowShowState::Normal;
}

int TfrmMain::screenDpi() const
{
    const QScreen* current = screen();
    return current ? qRound(current->logicalDotsPerInch()) : 96;
}

// ---- Window events -------------------------------------------------------------------------

void TfrmMain::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier && cmdConvertClip->isEnabled()) {
        cmdConvertClip->click(); // the default button
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

namespace
{

QStringList localFiles(const QMimeData& data)
{
    QStringList files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    return files;
}

// Accepts a drop of files or text as a copy, or ignores it.
bool acceptAsCopy(QDropEvent& event)
{
    const QMimeData* data = event.mimeData();
    if (!data || !(event.possibleActions() & Qt::CopyAction)
        || (localFiles(*data).isEmpty() && !data->hasText())) {
        event.ignore();
        return false;
    }
    // Copy, never move: a move would let the source delete the file it dropped.
    event.setDropAction(Qt::CopyAction);
    event.accept();
    return true;
}

} // namespace

void TfrmMain::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void TfrmMain::dragMoveEvent(QDragMoveEvent* event)
{
    acceptAsCopy(*event);
}

void TfrmMain::dropEvent(QDropEvent* event)
{
    if (!acceptAsCopy(*event))
        return;
    DroppedItems dropped { localFiles(*event->mimeData()), {} };
    if (dropped.files.isEmpty())
        dropped.text = event->mimeData()->text();
    // After the drop has ended: the source waits for it to end, and an error box or a long file
    // must not keep it waiting.
    QTimer::singleShot(0, this, [this, dropped] { guard_.run([&] { FormDragDrop(dropped); }); });
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mmoHTML->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
            dragEnterEvent(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove:
            dragMoveEvent(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent*>(event));
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    destroyOnce();
    event->accept();
}

void TfrmMain::destroyOnce()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    // An error must not escape into Qt's close: it would leave the window half closed and
    // deaf to every later close. Reported here, the close goes on.
    guard_.runContained([this] { FormDestroy(); });
}

// ---- Handlers ------------------------------------------------------------------------------

void TfrmMain::FormCreate()
{
    if (settings_.restore)
        settings_.restore(*this);
}

void TfrmMain::FormDestroy()
{
    if (settings_.save)
        settings_.save(*this);
}

void TfrmMain::cmdConvertClipClick()
{
    if (!clipboard_.hasText())
        return;
    mmoHTML->clear();
    convertText(clipboard_.text());
}

namespace
{

// The forms of a rich copy, each written from the conversion's source when a program pastes
// it: the fragment with the line break the view adds after it, the pasteable HTML and RTF.
RichForms richForms(QByteArray input, const ConversionOptions& options)
{
    input.squeeze(); // held while the clipboard is ours; toUtf8 leaves room for three times it
    const auto held = std::make_shared<const QByteArray>(std::move(input));
    const auto source = [held] {
        return std::string_view(held->constData(), static_cast<std::size_t>(held->size()));
    };
    return {
        [source, options](HtmlSink& sink) {
            convertDocument(
                source(), options, Form::Fragment, "", "\r\n", [&]() -> HtmlSink& { return sink; });
        },
        [source, options](HtmlSink& sink) {
            convertToPasteable(source(), options, [&]() -> HtmlSink& { return sink; });
        },
        [source, options](HtmlSink& sink) {
            convertToRtf(source(), options, [&]() -> HtmlSink& { return sink; });
        },
    };
}

// A text form of `text`, encoded now: a string shared with the view would make the view's next
// edit copy it whole.
std::function<void(HtmlSink&)> textForm(const QString& text)
{
    const auto held = std::make_shared<const QByteArray>(text.toUtf8());
    return [held](HtmlSink& sink) {
        sink.write(std::string_view(held->constData(), static_cast<std::size_t>(held->size())));
    };
}

} // namespace

void TfrmMain::convertText(QString text)
{
    saveName_.clear(); // the callers that convert a file name it afterwards
    const BusyCursor busy;
    // Each copy of a large text is let go as soon as the next form is made: the peak is what
    // lives at once.
    QByteArray input = text.toUtf8();
    text = QString();

    ConversionOptions options;
    options.CommentColor = chkCommentColor->selected();
    options.CommentClass = mmoCommentClass->text().toStdString();
    options.ColBold = chkColBold->checked();
    options.ColColor = chkColColor->checked();
    options.TabSpace = mmoTabSpace->line(0).toStdString();
    options.VbaSyntax = mnuVbaSyntax->checked();
    options.LineNumbers = mnuLineNumbers->checked();

    const std::string_view source(input.constData(), static_cast<std::size_t>(input.size()));
    // A fragment the view could not take is refused before it is built.
    QString shown;
    DecodingSink sink(shown);
    mmoHTML->requireLineFits(convertWithin(
        source, options, Form::Fragment, mmoHTML->lineRoom(), [&]() -> HtmlSink& { return sink; }));
    sink.finish();
    // The clipboard will hold the fragment and the line break the view adds after it.
    const qint64 copiedLines = sink.lineFeeds() + 1;
    const qint64 copiedBytes = sink.bytes() + 2;
    const bool withHtml = mnuRichCopy->checked();
    const qsizetype shownSize = shown.size();
    mmoHTML->appendLine(std::move(shown));
    mmoHTML->selectAll();
    if (withHtml) {
        // The rich forms hold the source, and the text is written from it too, so that the
        // fragment is held once, in the view; unless the view changed it, which the length
        // tells: each change the view makes to a text lengthens it.
        RichForms forms = richForms(std::move(input), options);
        if (mmoHTML->text().size() != shownSize + 2)
            forms.text = textForm(mmoHTML->selectedText());
        clipboard_.setRichForms(std::move(forms));
    } else {
        input = QByteArray();
        mmoHTML->copySelection(clipboard_);
    }
    showCopiedNotice(copiedLines, copiedBytes, withHtml);
    previewOptions_ = options;
    tmrPreviewTimer(); // at once after a conversion, not after the edits' pause
}

namespace
{

// The files the Office command opens, in its filter's order.
constexpr const char* kOfficeExtensions[]
    = { "xlsm", "xlam", "xlsb", "docm", "dotm", "pptm", "ppam", "xls", "doc", "ppt", "bin" };

QString officeFilter()
{
    QStringList patterns;
    for (const char* extension : kOfficeExtensions)
        patterns << QStringLiteral("*.") + QLatin1String(extension);
    const QString list = patterns.join(u';');
    return jp("Office ファイル (") + list + u')' + u'|' + list + jp("|すべてのファイル (*.*)|*.*");
}

bool isOfficeFileName(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return std::any_of(
        std::begin(kOfficeExtensions), std::end(kOfficeExtensions), [&](const char* extension) {
            return suffix.compare(QLatin1String(extension), Qt::CaseInsensitive) == 0;
        });
}

// The open dialog of the file commands: an existing file, chosen by a filter.
FileDialogSetup openSetup(const QString& filter, const QString& defaultExt, const QString& folder)
{
    FileDialogSetup setup;
    setup.folder = folder;
    setup.filter = filter;
    setup.defaultExt = defaultExt;
    setup.options.hideReadOnly = true;
    setup.options.pathMustExist = true;
    setup.options.fileMustExist = true;
    setup.options.enableSizing = true;
    return setup;
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

QString htmName(const QString& baseName)
{
    return baseName + QStringLiteral(".htm");
}

} // namespace

void TfrmMain::cmdConvertFileClick()
{
    const std::optional<QString> path = dialogs_.openFile(
        openSetup(jp("テキストファイル (*.txt)|*.txt|すべてのファイル (*.*)|*.*"),
            QStringLiteral("*.txt"), dialogFolders.open));
    if (!path)
        return;
    dialogFolders.open = folderOf(*path);
    convertFile(*path);
}

void TfrmMain::convertFile(const QString& path)
{
    const BusyCursor busy;
    // Cleared first: a file that cannot be read leaves the view empty.
    mmoHTML->clear();
    saveName_.clear();
    convertThroughClipboard(loadTextFile(path));
    saveName_ = htmName(QFileInfo(path).completeBaseName());
}

void TfrmMain::convertThroughClipboard(QString text)
{
    mmoHTML->setText(std::move(text));
    mmoHTML->selectAll();
    mmoHTML->copySelection(clipboard_);
    cmdConvertClipClick();
}

// A module of an Office file takes the road of a text file: into the view, onto the
// clipboard, then converted from there.
void TfrmMain::mnuExeConvertOfficeClick()
{
    const std::optional<QString> path = dialogs_.openFile(
        openSetup(officeFilter(), QStringLiteral("*.xlsm"), dialogFolders.office));
    if (!path)
        return;
    dialogFolders.office = folderOf(*path);
    convertOfficeFile(*path);
}

void TfrmMain::convertOfficeFile(const QString& path)
{
    OfficeFile file(path);
    const QList<ModuleRow> rows = file.rows();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    int start = 0;
    if (absolute == moduleFile_)
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].name == moduleName_)
                start = i;
    const std::optional<int> module = dialogs_.chooseModule(rows, start);
    if (!module)
        return;
    const BusyCursor busy;
    QString text = file.text(*module);
    mmoHTML->clear();
    convertThroughClipboard(std::move(text));
    if (*module == kAllModules) {
        saveName_ = htmName(QFileInfo(path).completeBaseName());
    } else {
        moduleFile_ = absolute;
        moduleName_ = rows[*module].name;
        saveName_ = htmName(moduleName_);
    }
}

void TfrmMain::openFileArguments(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // Queued: the window is on the screen before a long file or an error box.
    QTimer::singleShot(0, this, [this, paths] {
        guard_.run([&] {
            if (paths.size() > 1)
                throw std::runtime_error(
                    "複数のファイルが指定されました。変換するファイルを一つだけ指定してください");
            if (isOfficeFileName(paths.front()))
                convertOfficeFile(paths.front());
            else
                convertFile(paths.front());
        });
    });
}

std::optional<QString> TfrmMain::chooseHtmlFile()
{
    FileDialogSetup setup;
    setup.filter = jp("HTMLファイル (*.htm;*.html)|*.htm;*.html|すべてのファイル (*.*)|*.*");
    setup.defaultExt = QStringLiteral("*.htm");
    setup.options.overwritePrompt = true;
    setup.options.hideReadOnly = true;
    setup.options.pathMustExist = true;
    setup.options.noNetworkButton = true;
    setup.options.enableSizing = true;
    setup.folder = dialogFolders.save;
    setup.fileName = saveName_;
    const std::optional<QString> path = dialogs_.saveFile(setup);
    if (path)
        dialogFolders.save = folderOf(*path);
    return path;
}

void TfrmMain::mnuSaveAsClick()
{
    if (const std::optional<QString> path = chooseHtmlFile())
        saveTextFile(*path, mmoHTML->text().toUtf8());
}

// The view's text with the user's edits, coloured as the preview shows it.
void TfrmMain::mnuSavePageClick()
{
    const std::optional<QString> path = chooseHtmlFile();
    if (!path)
        return;
    const QByteArray fragment = mmoHTML->text().toUtf8();
    const std::string page = pageHtml(
        std::string_view(fragment.constData(), static_cast<std::size_t>(fragment.size())),
        previewOptions_);
    saveTextFile(*path, QByteArray(page.data(), static_cast<qsizetype>(page.size())));
}

void TfrmMain::chkColBoldClick()
{
    mnuColBold->setChecked(chkColBold->checked());
}

void TfrmMain::chkColColorClick()
{
    mnuColColor->setChecked(chkColColor->checked());
}

void TfrmMain::mnuColBoldClick()
{
    mnuColBold->setChecked(!mnuColBold->checked());
    chkColBold->setChecked(mnuColBold->checked());
}

void TfrmMain::mnuColColorClick()
{
    mnuColColor->setChecked(!mnuColColor->checked());
    chkColColor->setChecked(mnuColColor->checked());
}

void TfrmMain::chkCommentStyleClick()
{
    mmoCommentClass->setEnabled(chkCommentStyle->selected());
    mnuCommentColor->setChecked(chkCommentColor->selected());
    mnuCommentStyle->setChecked(chkCommentStyle->selected());
}

void TfrmMain::mnuCommentStyleClick()
{
    mnuCommentColor->setChecked(!mnuCommentColor->checked());
    mnuCommentStyle->setChecked(!mnuCommentStyle->checked());
    chkCommentColor->setSelected(mnuCommentColor->checked());
    chkCommentStyle->setSelected(mnuCommentStyle->checked());
}

// The menu item alone shows this option; it has no panel control to follow.
void TfrmMain::mnuVbaSyntaxClick()
{
    mnuVbaSyntax->setChecked(!mnuVbaSyntax->checked());
}

void TfrmMain::setReturnRight(bool on)
{
    mnuReturnRight->setChecked(on);
    mmoHTML->setScrollBars(on ? ScrollBars::Vertical : ScrollBars::Both);
}

void TfrmMain::mnuReturnRightClick()
{
    setReturnRight(!mnuReturnRight->checked());
}

void TfrmMain::setPreview(bool on)
{
    mnuPreview->setChecked(on);
    mmoPreview->setVisible(on);
    tmrPreviewTimer();
}

void TfrmMain::mnuPreviewClick()
{
    setPreview(!mnuPreview->checked());
}

void TfrmMain::mnuRichCopyClick()
{
    mnuRichCopy->setChecked(!mnuRichCopy->checked());
}

void TfrmMain::mnuLineNumbersClick()
{
    mnuLineNumbers->setChecked(!mnuLineNumbers->checked());
}

void TfrmMain::mmoHTMLChange()
{
    // Each edit starts the pause again, so typing is never held up by a render.
    if (mnuPreview->checked())
        tmrPreview->start();
}

void TfrmMain::tmrPreviewTimer()
{
    tmrPreview->stop();
    if (mnuPreview->checked())
        mmoPreview->render(*mmoHTML, previewOptions_);
}

void TfrmMain::FormDragDrop(const DroppedItems& dropped)
{
    if (dropped.files.size() > 1)
        throw std::runtime_error(
            "複数のファイルがドロップされました。変換するファイルを一つだけドロップしてください");
    if (dropped.files.size() == 1) {
        convertFile(dropped.files.front());
        return;
    }
    if (dropped.text.contains(QChar(u'\0')))
        throw std::runtime_error("ドロップされたテキストは NUL 文字を含むため変換できません");
    mmoHTML->clear();
    convertText(withCrLf(dropped.text));
}

void TfrmMain::mnuFontClick()
{
    if (const std::optional<ViewFont> chosen = dialogs_.chooseFont(mmoHTML->font()))
        mmoHTML->setFont(*chosen);
}

void TfrmMain::cmdExitClick()
{
    close();
}

void TfrmMain::cmdHelpClick()
{
    dialogs_.showHelp(this);
}

} // namespace codavel
