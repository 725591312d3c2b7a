// The main window on a real X11 display of the tests' own, with a window manager when started
// with --window-manager: what the stored bounds become after a start and an exit, a clipboard
// owner that never answers, the rich copy's forms read and a file dropped by other clients.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "Dialogs.h"
#include "Fakes.h"
#include "Fonts.h"
#include "JapaneseText.h"
#include "ModuleDialog.h"
#include "SettingsFixtures.h"
#include "Unit1.h"
#include "XServer.h"

#include <xcb/xcb.h>

namespace codavel
{
namespace
{

using test::iniLine;
using test::SettingsDir;

// main sets this once, before the tests run, and the tests that must wait for a window frame read
// it. Without a manager no frame is ever drawn, so waiting for one would just run into the
// timeout.
bool managed = false; // openbox runs on the display

// Joins the four keys into one line, such as "Left=19 Top=80 Width=700 Height=475 ", so that a
// single comparison covers them and a failure prints them together.
std::string storedBounds(const QByteArray& ini)
{
    // The order of the names fixes the order in the text, so two results can be compared as
    // strings.
    QByteArray bounds;
    for (const char* name : { "Left", "Top", "Width", "Height" })
        bounds += QByteArray(name) + '=' + iniLine(ini, "Startup", name) + ' ';
    return bounds.toStdString();
}

// Gives each test a settings file of its own. A test calls useStore first, may fill the file with
// writeStore, and then creates windows. startAndExit is one full run, after which storeText shows
// what that run left behind.
class X11Window : public ::testing::Test
{
protected:
    // Points QSettings at the folder for the whole process, so a second call moves later runs to
    // another store. Call it before a window is created.
    void useStore(const SettingsDir& folder)
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.dir());
        // QSettings builds the native user file as organization/application.conf under the path,
        // so this must agree with the two names that main gives to QApplication.
        store_ = folder.dir() + QStringLiteral("/Quorvane/Codavel.conf");
    }
    QByteArray storeText() const
    {
        // A file that can't be opened yields a marker text instead of an empty one, which keeps
        // "never written" apart from "written empty" in a failure message.
        QFile f(store_);
        return f.open(QFile::ReadOnly) ? f.readAll() : QByteArray("<no file>");
    }
    void writeStore(const QByteArray& text) const
    {
        // The file is closed, and its text flushed, when f goes out of scope, so a run started
        // after the call reads the whole text. A failed ASSERT leaves just this helper; the
        // calling test goes on.
        QFile f(store_);
        // In a new folder the organization's subfolder doesn't exist yet, and opening the file for
        // writing would not create it.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(store_).path()));
        ASSERT_TRUE(f.open(QFile::WriteOnly | QFile::Truncate));
        f.write(text);
    }

    // One run as the user has it: the window opens, is framed and shown, and is closed.
    QRect startAndExit()
    {
        // The fakes are declared before the window, so they are destroyed after it and the
        // window's references to them hold to its end.
        testing::FakeDialogs dialogs;
        testing::FakeClipboard clipboard;
        TfrmMain window(dialogs, clipboard, testing::userWindowSettings());
        window.show();
        // A manager that has just started can take seconds to frame the first window when the
        // host is busy.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
        // Being exposed is not enough under a manager: the frame may come later, and frameMargins
        // stays null until Qt has heard of it. Measuring before that would give the bounds without
        // the frame.
        if (managed) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window.frameMargins().isNull(); }, 20000));
        }
        // There is no single event that says the manager has finished, hence a plain pause while
        // events go on being handled.
        QTest::qWait(300); // the manager's last moves settle
        // frameGeometry includes the title bar and borders. It is read before close, while the
        // window is still placed on the display.
        const QRect shown = window.frameGeometry();
        window.close();
        EXPECT_TRUE(dialogs.errors.empty());
        return shown;
    }

    // Full path of the current settings file, set by useStore and empty before it.
    QString store_;
};

// Runs the window against stored bounds and then against an empty store. The bounds are those of
// the outer frame, so the same numbers must hold with and without a manager.
TEST_F(X11Window, StartAndExitKeepTheStoredBounds)
{
    SCOPED_TRACE(managed ? "openbox" : "no window manager");
    SettingsDir folder;
    useStore(folder);
    writeStore("[Startup]\nLeft=19\nTop=80\nWidth=700\nHeight=475\n");
    // The baseline is read back through the same helpers as the later results, so a difference in
    // formatting can't look like a change of bounds.
    const std::string stored = storedBounds(storeText());
    // An error the size of the frame would add up from run to run: a title bar of 20 pixels
    // counted wrongly would move Top from 80 to 100, then to 120. Three runs, each checked on its
    // own, show the first step of such a drift.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        // Checks the place on the display and, with the next line, the text in the file, since
        // either could be wrong while the other is right.
        EXPECT_EQ(startAndExit(), QRect(19, 80, 700, 475));
        EXPECT_EQ(storedBounds(storeText()), stored);
    }

    // A first run saves bounds that the next run keeps as they are.
    SettingsDir fresh;
    // From here on the store is an absent file in a new folder, so the window has no bounds to
    // restore.
    useStore(fresh);
    startAndExit();
    const std::string first = storedBounds(storeText());
    // Only the position is pinned to numbers. Width and height are merely required to survive the
    // second run unchanged.
    EXPECT_EQ(iniLine(storeText(), "Startup", "Left").toStdString(), "20");
    EXPECT_EQ(iniLine(storeText(), "Startup", "Top").toStdString(), "100");
    startAndExit();
    EXPECT_EQ(storedBounds(storeText()), first);
}

// A client that takes the clipboard and then never reads its events, so requests for the
// clipboard's contents go unanswered.
class SilentClipboardOwner
{
public:
    // Uses a connection of its own to the display named by DISPLAY, because a selection owned
    // through Qt's connection would be answered by Qt. If a step fails the constructor returns
    // early and owns_ stays false, which the test checks.
    SilentClipboardOwner()
        : connection_(xcb_connect(nullptr, nullptr))
    {
        // xcb_connect returns a connection object even when it fails, so the error has to be asked
        // for, and the object still has to be disconnected by the destructor.
        if (xcb_connection_has_error(connection_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        // A selection must be owned by a window. This one is input-only and never mapped, so it
        // doesn't show; that class requires a border width of 0.
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        static const char name[] = "CLIPBOARD";
        // The length is that of the text without its closing zero, 9 for CLIPBOARD. The 0 before
        // it asks the server to create the atom if it doesn't exist.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (!atom)
            return;
        xcb_set_selection_owner(connection_, window, atom->atom, XCB_CURRENT_TIME);
        // Waiting for this reply also sends the buffered requests and proves that the server has
        // handled them, so the clipboard has changed hands before the constructor returns.
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr);
        // Setting the owner has no reply of its own, and the server may ignore the request.
        // Ownership therefore counts only when the server names this window.
        owns_ = owner && owner->owner == window;
        std::free(owner);
        std::free(atom);
    }
    // Closing the connection destroys the window, and the server then drops its ownership of the
    // clipboard.
    ~SilentClipboardOwner() { xcb_disconnect(connection_); }
    SilentClipboardOwner(const SilentClipboardOwner&) = delete;
    SilentClipboardOwner& operator=(const SilentClipboardOwner&) = delete;
    bool owns() const { return owns_; }

private:
    xcb_connection_t* connection_;
    bool owns_ = false;
};

// Where a dialog of the window comes up: over the window's middle.
TEST_F(X11Window, DialogsOpenCentredOverTheWindow)
{
    // Opens each dialog for real and compares the centre of its frame with the centre of the
    // window's frame, so title bars are counted on both sides.
    SettingsDir folder;
    useStore(folder);
    testing::FakeDialogs fakes;
    testing::FakeClipboard clipboard;
    TfrmMain window(fakes, clipboard, testing::userWindowSettings());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    if (managed) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.frameMargins().isNull(); }, 5000));
    }
    // Room all round for the font dialog, which is wider than the window.
    window.setOuterBounds(QRect(300, 200, 663, 422));
    QTest::qWait(300);
    // These are the real dialogs with the window as their parent, while the window itself was
    // built with the fakes. The first callback does nothing.
    QtDialogs dialogs([](QWidget*) {}, runModuleDialog, &window);
    // Runs a call that blocks in a modal dialog and returns where the dialog stood. The timer is
    // set before the call and fires inside the dialog's own event loop, where it measures the
    // dialog and rejects it, which lets the call return.
    const auto centreOfNextDialog = [&](const std::function<void()>& run) {
        QPoint centre;
        QTimer::singleShot(0, [&] {
            // The modal widget is looked up when the timer fires, because the dialog is created
            // inside run and no pointer to it exists earlier. It must be a QDialog for the cast
            // below.
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || !QTest::qWaitForWindowExposed(dialog)) {
                ADD_FAILURE() << "no dialog is up";
                return;
            }
            QTest::qWait(300);
            centre = dialog->frameGeometry().center();
            static_cast<QDialog*>(dialog)->reject();
        });
        run();
        return centre;
    };
    // Taken from the frame as it really stands. For bounds of exactly 300, 200, 663 by 422 it is
    // the point (631, 410).
    const QPoint middle = window.frameGeometry().center();
    const struct {
        const char* dialog;
        std::function<void()> run;
    } rows[] = {
        { "font", [&] { dialogs.chooseFont(ViewFont {}); } },
        { "module",
            [&] {
                dialogs.chooseModule({ { QStringLiteral("Module1"), {} } }, 0);
            } },
    };
    for (const auto& row : rows) {
        const QPoint centre = centreOfNextDialog(row.run);
        // The distance is the sum of the horizontal and vertical offsets, so 10 across and 14 down
        // still pass with 24. The slack leaves room for rounding and for small moves by the
        // manager.
        EXPECT_LE((centre - middle).manhattanLength(), 24)
            << row.dialog << " at " << centre.x() << "," << centre.y() << ", the window's middle "
            << middle.x() << "," << middle.y();
    }
}

// Uses the real clipboard class with fake dialogs: the request goes to the X server and times out,
// and the message lands in a list instead of a box that would block the test.
TEST_F(X11Window, ClipboardOwnerThatNeverAnswersIsReported)
{
    testing::FakeDialogs dialogs;
    QtClipboard clipboard;
    WindowSettings sequences;
    // Restore and save do nothing here, so this window neither reads nor writes stored settings
    // through them and the test needs no store.
    sequences.restore = [](TfrmMain&) {};
    sequences.save = [](TfrmMain&) {};
    TfrmMain window(dialogs, clipboard, sequences);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A known text to detect a change: a failed read must not replace what the view shows.
    window.mmoHTML->setText(QStringLiteral("old"));

    const SilentClipboardOwner owner;
    ASSERT_TRUE(owner.owns());
    QTest::mouseClick(window.cmdConvertClip, Qt::LeftButton); // waits out Qt's timeout
    // Compares the whole list, so exactly one message is expected. A second one, or another
    // wording, fails.
    EXPECT_EQ(QStringList(dialogs.errors.begin(), dialogs.errors.end()),
        QStringList { jp("クリップボードを開くことができません") });
    EXPECT_EQ(window.mmoHTML->text(), QStringLiteral("old")) << "nothing was read";
}

// The clipboard's content for `target` as another X client reads it, while this process goes on
// answering for the clipboard it owns.
QByteArray readAsAnotherClient(const char* target)
{
    // xclip runs as a separate process because a read from within this one could be answered by Qt
    // from its own data, without the X protocol.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
        { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
            QString::fromLatin1(target), QStringLiteral("-o") });
    // qWaitFor keeps the event loop running, which is what answers xclip's request.
    // QProcess::waitForFinished would block it, and both sides would wait for each other.
    EXPECT_TRUE(QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(xclip.exitCode(), 0) << target << ": " << xclip.readAllStandardError().data();
    return xclip.readAllStandardOutput();
}

// Converts one text with rich copy on and reads each offered form through xclip. The input has a
// comment, a tab, two Japanese characters and CRLF line ends, so each form has to show how it
// treats them.
TEST_F(X11Window, RichCopyOffersTheTextTheHtmlAndTheRtfForm)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "xclip is not installed";
    testing::FakeDialogs dialogs;
    QtClipboard clipboard;
    WindowSettings sequences;
    sequences.restore = [](TfrmMain&) {};
    sequences.save = [](TfrmMain&) {};
    TfrmMain window(dialogs, clipboard, sequences);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.mnuRichCopy->trigger();
    window.chkCommentStyle->setSelected(true);
    window.mmoCommentClass->setText(QStringLiteral("cmt"));
    window.chkColBold->setChecked(true);
    // The source goes in through the same clipboard that then receives the result. After the click
    // this process owns the clipboard and can serve the forms.
    clipboard.setText(jp("Sub A ' 日本\r\n\tx\r\n"));
    QTest::mouseClick(window.cmdConvertClip, Qt::LeftButton);
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0].toStdString();

    // TARGETS is the selection's own list of the forms it offers, which xclip prints one to a
    // line.
    const QList<QByteArray> targets = readAsAnotherClient("TARGETS").split('\n');
    for (const char* target : { "text/html", "text/rtf", "text/plain", "UTF8_STRING" })
        EXPECT_TRUE(targets.contains(target)) << target;
    // The text form as X has it (LF), the view's text; the HTML form as it was made, in UTF-8.
    const QByteArray plain = "<b>Sub&nbsp;A&nbsp;<span class=\"cmt\">'&nbsp;\xE6\x97\xA5\xE6\x9C"
                             "\xAC</b></span><br>\n&nbsp;&nbsp;x<br>\n\n";
    EXPECT_EQ(readAsAnotherClient("UTF8_STRING"), plain);
    EXPECT_EQ(readAsAnotherClient("text/plain"), plain);
    // Unlike the text form, this one carries the comment's colour inline instead of the class cmt,
    // and keeps CRLF line ends.
    EXPECT_EQ(readAsAnotherClient("text/html"),
        "<meta charset=\"utf-8\"><div style=\"font-family:'MS Gothic','Noto Sans Mono CJK "
        "JP',Consolas,"
        "'Courier New','DejaVu Sans Mono','Liberation Mono',monospace\"><b>Sub&nbsp;A&nbsp;<span "
        "style=\"color:#006600\">'&nbsp;\xE6\x97\xA5\xE6\x9C\xAC</b></span><br>\r\n"
        "&nbsp;&nbsp;x<br>\r\n</div>");
    const QByteArray rtf = readAsAnotherClient("text/rtf");
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi")) << rtf.data();
    EXPECT_TRUE(rtf.endsWith("\\f0\\fs20\r\n{\\b Sub A {\\cf2 ' \\u26085?\\u26412?}}\\par\r\n"
                             "  x\\par\r\n}\r\n"))
        << rtf.data();
}

// Another X client dragging a file onto a window by the XDND protocol, on a thread of its own:
// the window asks for the dropped data while it handles the drop, and the source must answer.
class XdndSource
{
public:
    // Makes the source window and looks up the atoms, all before the thread starts, so the thread
    // finds these fields finished. ok_ stays false when there is no connection.
    XdndSource()
        : c_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(c_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Each pair ties a field to the name of its atom. A name the server gives no answer for
        // becomes XCB_NONE.
        for (auto& [atom, name] : { std::pair { &selection_, "XdndSelection" },
                 { &enter_, "XdndEnter" }, { &position_, "XdndPosition" },
                 { &status_, "XdndStatus" }, { &drop_, "XdndDrop" }, { &finished_, "XdndFinished" },
                 { &copy_, "XdndActionCopy" }, { &uriList_, "text/uri-list" } }) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
            *atom = reply ? reply->atom : XCB_NONE;
            std::free(reply);
        }
        ok_ = true;
    }
    ~XdndSource()
    {
        // The thread uses the connection until it ends, so it is joined before the disconnect.
        // Destroying a thread that is still joinable would end the program.
        if (thread_.joinable())
            thread_.join();
        xcb_disconnect(c_);
    }
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    bool ok() const { return ok_; }

    // Starts dragging `uris` (text/uri-list) over `target` at root position (x, y) and drops.
    void start(xcb_window_t target, int x, int y, std::string uris)
    {
        // The arguments are copied into the thread, since the caller's may be gone before the drop
        // ends. Call this once per object: assigning to a thread that is still joinable ends the
        // program.
        thread_ = std::thread([=, this] { run(target, x, y, uris); });
    }
    bool done() const { return done_; }
    bool accepted() const { return accepted_; } // the target's status said it takes the drop
    bool finished() const { return finished_ok_; } // it said the drop was done

private:
    // Sends one XDND message. The protocol puts the source window in the first of the five data
    // words, and the meaning of the other four depends on the type.
    void send(xcb_window_t target, xcb_atom_t type, std::uint32_t l1, std::uint32_t l2,
        std::uint32_t l3, std::uint32_t l4)
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = target;
        event.type = type;
        event.data.data32[0] = window_;
        event.data.data32[1] = l1;
        event.data.data32[2] = l2;
        event.data.data32[3] = l3;
        event.data.data32[4] = l4;
        xcb_send_event(c_, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&event));
        // xcb buffers requests. Without the flush the message could stay here while run waits for
        // the answer to it.
        xcb_flush(c_);
    }

    // The source's side of the exchange: enter and position go out at once, the first status
    // brings the drop, the target then asks for the data, and its finished message ends the loop.
    void run(xcb_window_t target, int x, int y, const std::string& uris)
    {
        // The target fetches the dropped data through this selection, so it has to be owned before
        // the drag is announced.
        xcb_set_selection_owner(c_, window_, selection_, XCB_CURRENT_TIME);
        // The top byte holds the protocol version, 5. The low bit is clear, which says that the
        // types fit into the three words that follow; here there is one.
        send(target, enter_, 5u << 24, uriList_, 0, 0);
        // The position travels in one word with x in the upper half: (330, 230) becomes 330 *
        // 65536 + 230 = 21627110. Both values must be from 0 to 65535.
        send(target, position_, 0, std::uint32_t(x) << 16 | std::uint32_t(y), XCB_CURRENT_TIME,
            copy_);
        bool dropped = false;
        // The call returns null when the connection breaks, so the loop also ends if the display
        // goes away.
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            // The server sets the top bit on events that another client sent with SendEvent, as
            // XDND messages are. Without the mask they would not match XCB_CLIENT_MESSAGE.
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                // A target may send more than one status; dropped makes sure that a single drop
                // follows. Bit 0 of the second word tells whether the target takes the data.
                if (message->type == status_ && !dropped) {
                    accepted_ = (message->data.data32[1] & 1) != 0;
                    dropped = true;
                    send(target, drop_, 0, XCB_CURRENT_TIME, 0, 0);
                } else if (message->type == finished_) {
                    finished_ok_ = (message->data.data32[1] & 1) != 0;
                    // The break skips the free at the end of the loop, so the event is released
                    // here.
                    std::free(event);
                    break;
                }
            } else if (type == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                xcb_selection_notify_event_t notify {};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                // A notify without a property is a refusal. It stays that way for a form other
                // than the URI list, so a target that asks for one gets an answer instead of
                // waiting.
                notify.property = XCB_NONE;
                if (request->target == uriList_) {
                    // The data is stored on the requestor's window before the notify goes out,
                    // because the target reads the property as soon as it is told.
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor,
                        request->property, uriList_, 8, std::uint32_t(uris.size()), uris.data());
                    notify.property = request->property;
                }
                xcb_send_event(c_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                    reinterpret_cast<char*>(&notify));
                xcb_flush(c_);
            }
            std::free(event);
        }
        // Set last, so that a test which sees done finds the other two flags final. It is also set
        // when the connection broke, so it alone does not mean success.
        done_ = true;
    }

    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
    xcb_atom_t selection_ = 0, enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0,
               copy_ = 0, uriList_ = 0;
    bool ok_ = false;
    std::thread thread_;
    // Written by the thread and read by the test while the thread runs, hence atomic.
    std::atomic<bool> done_ { false }, accepted_ { false }, finished_ok_ { false };
};

// Converts the same file twice in one window, through the dialog and by a drop, and requires equal
// results. The dialog's run supplies the expected values.
TEST_F(X11Window, FileDroppedFromAnotherClientConvertsAsTheDialogsFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dropped module.bas"));
    {
        // The inner block closes the file, so its bytes are on disk before the window reads it.
        // The space in the file name has to be encoded in the URI and decoded again by the target.
        QFile file(path);
        ASSERT_TRUE(file.open(QFile::WriteOnly));
        file.write("Sub A ' \x93\xFA\x96\x7B\nEnd Sub\n"); // Shift-JIS, LF lines
    }
    testing::FakeDialogs dialogs;
    testing::FakeClipboard clipboard;
    WindowSettings sequences;
    sequences.restore = [](TfrmMain&) {};
    sequences.save = [](TfrmMain&) {};
    TfrmMain window(dialogs, clipboard, sequences);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);

    dialogs.openAnswers = { path };
    QTest::mouseClick(window.cmdConvertFile, Qt::LeftButton);
    const QString viaDialog = window.mmoHTML->text();
    const std::vector<QString> writtenViaDialog = clipboard.written;
    // Guards the comparison below: two equally empty or wrongly decoded results would otherwise
    // pass as equal.
    ASSERT_TRUE(viaDialog.contains(jp("日本")));
    // Both outputs are reset, so what is found later must come from the drop.
    window.mmoHTML->setText(QStringLiteral("old"));
    clipboard.written.clear();

    XdndSource source;
    ASSERT_TRUE(source.ok());
    // XDND gives positions in root coordinates, so the point inside the text view is mapped to the
    // screen, while the messages go to the top-level window.
    const QPoint over = window.mmoHTML->mapToGlobal(QPoint(30, 30));
    source.start(static_cast<xcb_window_t>(window.winId()), over.x(), over.y(),
        QUrl::fromLocalFile(path).toEncoded().toStdString() + "\r\n");
    // The window has to handle the drag messages on this thread while the source waits for its
    // replies, so the wait must keep the event loop running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.done(); }, 10000)) << "the drop never ended";
    EXPECT_TRUE(source.accepted());
    EXPECT_TRUE(source.finished());
    // The source may hear that the drop is finished before the view shows the result, so the text
    // gets a wait of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.mmoHTML->text() != "old"; }, 5000));
    EXPECT_EQ(window.mmoHTML->text(), viaDialog);
    EXPECT_EQ(clipboard.written, writtenViaDialog);
    EXPECT_TRUE(dialogs.errors.empty());
}

} // namespace
} // namespace codavel

// The order here matters: environment and display first, then the manager, then QApplication,
// which connects to what it finds. InitGoogleTest has already removed its own options, so argv[1]
// is this program's own.
int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!codavel::testing::XServer::available()) {
        std::puts("skipped: Xvfb is not installed");
        // 77 goes with each "skipped" message, which lets the caller tell a missing tool from a
        // failure such as the 2 below.
        return 77;
    }
    QTemporaryDir config; // the settings path is fixed when QApplication starts
    if (!config.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("HOME", config.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    // Declared before the application, so it is destroyed after it and the display is still there
    // while Qt shuts down.
    codavel::testing::XServer xserver;
    if (!xserver.start()) {
        std::puts("skipped: Xvfb did not start");
        return 77;
    }
    // A manager started after Qt has connected would not be seen as one, so it comes first.
    if (argc > 1 && std::strcmp(argv[1], "--window-manager") == 0) {
        if (!codavel::testing::XServer::managerAvailable()) {
            std::puts("skipped: openbox is not installed");
            return 77;
        }
        if (!xserver.startManager()) {
            std::puts("skipped: openbox did not start");
            return 77;
        }
        codavel::managed = true;
    }
    // Forces the X11 platform even if the environment asks for another, such as offscreen. Qt
    // reads it while QApplication is constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // These two names form the path Quorvane/Codavel.conf that useStore expects.
    QApplication::setApplicationName(QStringLiteral("Codavel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    codavel::installFontSubstitutes();
    return RUN_ALL_TESTS();
}
