// The help dialog: a fixed-size modal box with the guide, closed by OK, Enter, Esc or close box.
#include "Unit2.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStringList>
#include <stdexcept>

#include "Fonts.h"
#include "JapaneseText.h"

namespace codavel
{

namespace
{

constexpr int kClientWidth = 600;
constexpr int kClientHeight = 427;
constexpr int kPanelHeight = 32;

// The guide is laid out in columns (its escape table lines up), so the box needs a face in
// which a full-width character is exactly two half-width ones, and that covers Japanese.
QFont helpContentFont()
{
    QStringList families;
    // "System" is the classic choice, but on most Windows systems it is proportional and
    // Latin-only; it is taken only where it is really fixed-pitch.
    const QString system = QStringLiteral("System");
    if (QFontDatabase::hasFamily(system) && QFontDatabase::isFixedPitch(system))
        families << system;
    for (const QString& face : { QStringLiteral("Noto Sans Mono CJK JP"), jp("ＭＳ ゴシック"),
             QStringLiteral("MS Gothic") }) {
        if (QFontDatabase::hasFamily(face))
            families << face;
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!families.isEmpty())
        font.setFamilies(families);
    font.setPixelSize(15);
    font.setFixedPitch(true);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

} // namespace

QString helpGuideText()
{
    QFile file(QStringLiteral(":/guide/guide.txt"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("ヘルプの文章を読み込めません");
    QString text = QString::fromUtf8(file.readAll());
    // A checkout with CR LF line ends must show the same 118 lines.
    text.remove(QLatin1Char('\r'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

TfdlgHelp::TfdlgHelp(QWidget* owner)
    : QDialog(owner,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("fdlgHelp"));
    setWindowTitle(jp("ヘルプ"));
    setFixedSize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);
    setFont(designedFont(designedFace()));

    mmoHelpContent = new QPlainTextEdit(this);
    mmoHelpContent->setObjectName(QStringLiteral("mmoHelpContent"));
    mmoHelpContent->setGeometry(0, 0, kClientWidth, kClientHeight - kPanelHeight);
    mmoHelpContent->setReadOnly(true);
    // Keyboard selection lets the user scroll and copy with the keys, as in a read-only memo.
    mmoHelpContent->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mmoHelpContent->setTabChangesFocus(true);
    mmoHelpContent->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoHelpContent->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmoHelpContent->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    mmoHelpContent->setFont(helpContentFont());
    // White paper needs dark ink even under a dark desktop theme.
    QPalette paper = mmoHelpContent->palette();
    paper.setColor(QPalette::Base, Qt::white);
    paper.setColor(QPalette::Text, Qt::black);
    mmoHelpContent->setPalette(paper);
    mmoHelpContent->setPlainText(helpGuideText());

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, kClientHeight - kPanelHeight, kClientWidth, kPanelHeight);

    cmdOK = new QPushButton(QStringLiteral("OK"), Panel1);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(259, 3, 80, 25);
    // The read-only box passes Enter on, so the dialog presses this default button.
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &TfdlgHelp::cmdOKClick);

    setTabOrder(mmoHelpContent, cmdOK);
    mmoHelpContent->setFocus();

    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

// Esc presses OK as the cancel button, just as Enter presses it as the default one.
void TfdlgHelp::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cmdOK->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfdlgHelp::cmdOKClick()
{
    close();
}

void runHelpDialog(QWidget* owner)
{
    // QPointer: if the owner goes away during the run, it takes the dialog with it.
    const QPointer<TfdlgHelp> dialog = new TfdlgHelp(owner);
    const auto release = qScopeGuard([&dialog] {
        if (dialog)
            dialog->deleteLater();
    });
    dialog->exec();
}

} // namespace codavel
