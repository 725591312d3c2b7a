// Measures the window offscreen: the time from pressing "Clip-->Convert-->Clip" to the result on
// the clipboard, the view with a large text, and Qt's layout of one wrapped long line.
// Usage: measure_window [convert SIZE_MB | rich-convert SIZE_MB | view SIZE_MB | wrap CHARS |
//                        memo-wrap CHARS | preview SIZE_MB | long-line SIZE_MB]
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

#include "Clipboard.h"
#include "Dialogs.h"
#include "Fonts.h"
#include "Memo.h"
#include "Memory.h"
#include "ModuleDialog.h"
#include "Preview.h"
#include "ResultView.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowSettings.h"

namespace
{

using namespace codavel;

// VBA-like source of about `bytes` bytes: procedures, indented lines, comments, escapes.
QString vbaSource(qint64 bytes)
{
    const QString block = QString::fromUtf8("Public Sub Procedure()\r\n"
                                            "\tDim total As Long ' 合計\r\n"
                                            "\tIf a < b And c > d Then MsgBox \"a & b\"\r\n"
                                            "\t\ttotal = total + 1 ' it's counted\r\n"
                                            "\tEnd If\r\n"
                                            "End Sub\r\n");
    QString source;
    source.reserve(bytes + block.size());
    while (source.size() < bytes)
        source += block;
    return source;
}

double ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The window on the real dialogs and clipboard, shown, restoring and saving no settings.
struct ShownWindow {
    QtDialogs dialogs { runHelpDialog, runModuleDialog };
    QtClipboard clipboard;
    TfrmMain window { dialogs, clipboard, WindowSettings { [](TfrmMain&) {}, [](TfrmMain&) {} } };
    ShownWindow()
    {
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
};

void measureConvert(qint64 bytes, bool richCopy)
{
    ShownWindow shown;
    TfrmMain& window = shown.window;
    QtClipboard& clipboard = shown.clipboard;
    window.chkColBold->setChecked(true);
    window.chkColColor->setChecked(true);
    window.chkCommentColor->setSelected(!richCopy); // span markup: the colours are rewritten
    window.mnuRichCopy->setChecked(richCopy);

    double sourceSize = 0;
    for (int run = 0; run < 3; ++run) {
        {
            // Made anew each run and let go: in use the source is the editor's, not the window's.
            const QString source = vbaSource(bytes);
            sourceSize = static_cast<double>(source.size());
            clipboard.setText(source);
        }
        QElapsedTimer timer;
        timer.start();
        window.cmdConvertClip->click();
        // The bytes another program is sent, without decoding them here, let go as a program
        // pasting them would.
        const qsizetype resultSize
            = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")).size();
        const double elapsed = ms(timer);
        QCoreApplication::processEvents(); // the first paint of the result, timed apart
        const double withPaint = ms(timer);
        std::printf("convert%s %.1f MB source: %8.1f ms to the clipboard (%.1f ms with the "
                    "first paint), fragment %.1f MB\n",
            richCopy ? " with rich copy" : "", sourceSize / 1e6, elapsed, withPaint,
            static_cast<double>(resultSize) / 1e6);
        if (richCopy) {
            // The rich forms are made when a program pastes them: asked for here as a word
            // processor would, one after the other.
            for (const char* form : { "text/html", "text/rtf" }) {
                QElapsedTimer asked;
                asked.start();
                const qsizetype size = QGuiApplication::clipboard()
                                           ->mimeData()
                                           ->data(QString::fromLatin1(form))
                                           .size();
                std::printf("  %s asked for: %8.1f ms, %.1f MB\n", form, ms(asked),
                    static_cast<double>(size) / 1e6);
            }
        }
    }
}

void measureView(qint64 bytes)
{
    ResultView memo;
    memo.resize(655, 273);
    memo.show();
    QtClipboard clipboard;
    QElapsedTimer timer;
    double set = 0;
    {
        // Let go of the source once the view holds it, as the window does: a second holder
        // would make the view's first edit copy it.
        const QString text = vbaSource(bytes);
        timer.start();
        memo.setText(text);
        set = ms(timer);
    }
    memo.selectAll();
    memo.copySelection(clipboard);
    const double copied = ms(timer);
    QCoreApplication::processEvents();
    const double megabytes = static_cast<double>(memo.text().size()) / 1e6;
    std::printf("view %.1f MB: set %.1f ms, set+select+copy %.1f ms, with paint %.1f ms\n",
        megabytes, set, copied, ms(timer));
    // Keys in the middle of that text, unwrapped and wrapped at the view's edge.
    for (const bool wrap : { false, true }) {
        memo.setScrollBars(wrap ? ScrollBars::Vertical : ScrollBars::Both);
        memo.setSelection(memo.text().size() / 2, memo.text().size() / 2);
        double worst = 0;
        for (int i = 0; i < 5; ++i) {
            timer.restart();
            QTest::keyClick(&memo, Qt::Key_A);
            memo.viewport()->repaint();
            worst = std::max(worst, ms(timer));
        }
        std::printf("view %.1f MB%s: a letter typed in its middle, worst of 5 %.1f ms\n", megabytes,
            wrap ? ", wrapped" : "", worst);
    }
}

// Qt's own QPlainTextEdit with wrapping on, and the result view with wrapping asked.
void measureQtWrap(qsizetype chars, bool throughMemo)
{
    // A fragment line as an LF-only source gives it: no spaces, entities and tags throughout.
    const QString piece = QStringLiteral("Dim&nbsp;x&nbsp;As&nbsp;Long&nbsp;&lt;b&gt;");
    QString line;
    while (line.size() < chars)
        line += piece;
    line.truncate(chars);
    line += u'\n';
    QElapsedTimer timer;
    if (throughMemo) {
        ResultView memo;
        memo.resize(655, 273);
        memo.setScrollBars(ScrollBars::Vertical);
        memo.show();
        timer.start();
        memo.setText(line);
        QCoreApplication::processEvents();
        std::printf("view, wrapping asked, one line of %lld chars: %.1f ms (wrapping %s)\n",
            static_cast<long long>(chars), ms(timer), memo.wrapping() ? "on" : "held off");
        return;
    }
    QPlainTextEdit edit;
    edit.resize(655, 273);
    edit.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit.show();
    timer.start();
    edit.setPlainText(line);
    QCoreApplication::processEvents();
    std::printf(
        "qt wrapped, one line of %lld chars: %.1f ms\n", static_cast<long long>(chars), ms(timer));
}

// The preview: its render at sizes up to its limit, then a conversion of `bytes` of source and
// an edit of the result with the preview on, each to the end of the events it queues.
void measurePreview(qint64 bytes)
{
    ShownWindow shown;
    TfrmMain& window = shown.window;
    QtClipboard& clipboard = shown.clipboard;
    window.chkColBold->setChecked(true);
    window.chkColColor->setChecked(true);
    window.chkCommentColor->setSelected(true);
    window.setPreview(true);
    for (const double share : { 0.25, 0.5, 0.95, 1.2 }) {
        // A fragment of about that share of the limit: the source's is 3.5 times its size.
        clipboard.setText(vbaSource(static_cast<qint64>(share * Preview::kLimitChars / 3.6)));
        window.cmdConvertClip->click();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        window.tmrPreviewTimer();
        QCoreApplication::processEvents();
        std::printf("preview of %d characters: %.1f ms to render and paint (%s)\n",
            static_cast<int>(window.mmoHTML->text().size()), ms(timer),
            window.mmoPreview->paused() ? "paused" : "shown");
    }
    const QString source = vbaSource(bytes);
    clipboard.setText(source);
    QElapsedTimer timer;
    timer.start();
    window.cmdConvertClip->click();
    QCoreApplication::processEvents();
    std::printf("convert %.1f MB source with the preview on: %.1f ms with the first paint "
                "(preview %s)\n",
        static_cast<double>(source.size()) / 1e6, ms(timer),
        window.mmoPreview->paused() ? "paused" : "shown");
    window.mmoHTML->moveCursor(QTextCursor::End);
    timer.restart();
    QTest::keyClick(window.mmoHTML, Qt::Key_A);
    QCoreApplication::processEvents();
    const double key = ms(timer);
    timer.restart();
    (void)QTest::qWaitFor([&] { return !window.tmrPreview->isActive(); }, 10000);
    std::printf("an edit of that result: %.1f ms for the key; the preview's check after its "
                "pause: %.1f ms including the %d ms pause\n",
        key, ms(timer), TfrmMain::kPreviewDelayMs);
}

// Process CPU time in milliseconds.
double cpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A result on one line: the source's line breaks removed. The window idles, then takes cursor
// moves and typed keys, each timed to its repaint.
void measureLongLine(qint64 bytes)
{
    ShownWindow shown;
    TfrmMain& window = shown.window;
    QtClipboard& clipboard = shown.clipboard;
    QString source = vbaSource(bytes);
    source.remove(QStringLiteral("\r\n"));
    clipboard.setText(source);
    QElapsedTimer timer;
    timer.start();
    window.cmdConvertClip->click();
    QCoreApplication::processEvents();
    std::printf("one-line result of %d characters: %.1f ms to convert and paint\n",
        static_cast<int>(window.mmoHTML->text().size()), ms(timer));
    window.mmoHTML->setFocus();
    window.activateWindow();
    QCoreApplication::processEvents();
    const double idleStart = cpuMs();
    QTest::qWait(3000);
    std::printf("idle for 3 s with the view focused: %.0f ms CPU (%.0f%%)\n", cpuMs() - idleStart,
        (cpuMs() - idleStart) / 30.0);
    for (const auto& [name, key] : { std::pair { "cursor right", Qt::Key_Right },
             std::pair { "cursor down", Qt::Key_Down }, std::pair { "typed letter", Qt::Key_A } }) {
        double worst = 0;
        for (int i = 0; i < 5; ++i) {
            timer.restart();
            QTest::keyClick(window.mmoHTML, key);
            window.mmoHTML->viewport()->repaint();
            QCoreApplication::processEvents();
            worst = std::max(worst, ms(timer));
        }
        std::printf("%s: worst of 5 %.1f ms to its repaint\n", name, worst);
    }
    const auto worstOf5 = [&](const char* name, const std::function<void()>& step) {
        double worst = 0;
        for (int i = 0; i < 5; ++i) {
            timer.restart();
            step();
            QCoreApplication::processEvents();
            worst = std::max(worst, ms(timer));
        }
        std::printf("%s: worst of 5 %.1f ms\n", name, worst);
    };
    worstOf5("cursor to the line's end and back", [&] {
        QTest::keyClick(window.mmoHTML, Qt::Key_End);
        window.mmoHTML->viewport()->repaint();
        QTest::keyClick(window.mmoHTML, Qt::Key_Home);
        window.mmoHTML->viewport()->repaint();
    });
    QTest::keyClick(window.mmoHTML, Qt::Key_End);
    worstOf5("typed letter at the line's end", [&] {
        QTest::keyClick(window.mmoHTML, Qt::Key_A);
        window.mmoHTML->viewport()->repaint();
    });
    worstOf5("scroll a page to the right", [&] {
        window.mmoHTML->horizontalScrollBar()->setValue(
            window.mmoHTML->horizontalScrollBar()->value() / 2);
        window.mmoHTML->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        window.mmoHTML->viewport()->repaint();
    });
    QMenu* fileMenu = window.menuBar()->actions().constFirst()->menu();
    worstOf5("open the File menu", [&] {
        fileMenu->popup(window.mapToGlobal(QPoint(0, 0)));
        fileMenu->repaint();
        fileMenu->hide();
    });
    worstOf5("open the view's context menu", [&] {
        QWidget* viewport = window.mmoHTML->viewport();
        QContextMenuEvent menu(
            QContextMenuEvent::Mouse, QPoint(20, 20), viewport->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(viewport, &menu);
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->repaint();
            popup->close();
        }
    });
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    giveLargeBlocksBack();
    QApplication app(argc, argv);
    installFontSubstitutes();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("convert");
    const double amount = argc > 2 ? std::atof(argv[2]) : 1.0;
    if (mode == QStringLiteral("convert"))
        measureConvert(static_cast<qint64>(amount * 1e6), false);
    else if (mode == QStringLiteral("rich-convert"))
        measureConvert(static_cast<qint64>(amount * 1e6), true);
    else if (mode == QStringLiteral("view"))
        measureView(static_cast<qint64>(amount * 1e6));
    else if (mode == QStringLiteral("wrap"))
        measureQtWrap(static_cast<qsizetype>(amount), false);
    else if (mode == QStringLiteral("memo-wrap"))
        measureQtWrap(static_cast<qsizetype>(amount), true);
    else if (mode == QStringLiteral("preview"))
        measurePreview(static_cast<qint64>(amount * 1e6));
    else if (mode == QStringLiteral("long-line"))
        measureLongLine(static_cast<qint64>(amount * 1e6));
    else {
        std::fprintf(stderr,
            "usage: measure_window [convert MB | rich-convert MB | view MB | wrap CHARS | "
            "memo-wrap CHARS | preview MB | long-line MB]\n");
        return 2;
    }
    return 0;
}
