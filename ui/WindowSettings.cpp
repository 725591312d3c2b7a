// Restoring and saving the main window's settings: TfrmMain's controls seen by the sequences.
#include "WindowSettings.h"

#include "SettingsSequences.h"
#include "Unit1.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdint>

namespace codavel
{

namespace
{

// Until the system frames the window its frame counts as none, so outer bounds set before the
// first show would come out larger by the frame, and move on every run. This applies them again
// once, as soon as the frame is known, unless the window is no longer in its normal state.
class FrameCorrection final : public QObject
{
public:
    FrameCorrection(TfrmMain& window, const QRect& requested)
        : QObject(&window)
        , window_(window)
        , requested_(requested)
    {
        setObjectName(QStringLiteral("codavelFrameCorrection"));
        window.installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            if (window_.showState() == WindowShowState::Normal && window_.frameMargins().isNull())
                break;
            window_.removeEventFilter(this);
            if (window_.showState() == WindowShowState::Normal)
                window_.setOuterBounds(requested_);
            deleteLater();
            break;
        default:
            break;
        }
        return false;
    }

private:
    TfrmMain& window_;
    QRect requested_;
};

// The strip along the frame's top that must lie on a screen for the window to be moved back by
// its title bar, where the frame is not known yet.
constexpr int kTitleBarGuess = 24;
// How much of that strip, at least, must be on one screen's available area.
constexpr std::int64_t kUsableTitleWidth = 64;

// Stored bounds whose title bar is on no screen are moved onto the primary screen, keeping
// the size as far as it fits; bounds that are on a screen stay exactly as stored. 64-bit, as
// the stored values may lie anywhere in the integer range.
OuterBounds placedOnScreen(const OuterBounds& b, int titleBar)
{
    const std::int64_t left = b.left, top = b.top, width = std::max(b.width, 0);
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const std::int64_t overlapWidth
            = std::min<std::int64_t>(left + width, area.x() + area.width())
            - std::max<std::int64_t>(left, area.x());
        const bool titleOnIt = top >= area.y() && top + titleBar <= area.y() + area.height();
        if (titleOnIt && overlapWidth >= std::min(width, kUsableTitleWidth) && overlapWidth > 0)
            return b;
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return b;
    const QRect area = primary->availableGeometry();
    OuterBounds placed = b;
    placed.width = std::min(b.width, area.width());
    placed.height = std::min(b.height, area.height());
    placed.left = static_cast<int>(std::clamp<std::int64_t>(
        left, area.x(), std::int64_t(area.x()) + area.width() - placed.width));
    placed.top = static_cast<int>(std::clamp<std::int64_t>(
        top, area.y(), std::int64_t(area.y()) + area.height() - placed.height));
    return placed;
}

class WindowTarget final : public SettingsTarget
{
public:
    explicit WindowTarget(TfrmMain& window)
        : w_(window)
    {
    }

    bool isNormalState() const override { return w_.showState() == WindowShowState::Normal; }
    OuterBounds outerBounds() const override
    {
        const QRect r = w_.outerBounds();
        return { r.left(), r.top(), r.width(), r.height() };
    }
    void setOuterBounds(const OuterBounds& stored) override
    {
        const int titleBar = w_.frameMargins().top() > 0 ? w_.frameMargins().top() : kTitleBarGuess;
        const OuterBounds b = placedOnScreen(stored, titleBar);
        const QRect requested(b.left, b.top, b.width, b.height);
        w_.setOuterBounds(requested);
        delete w_.findChild<FrameCorrection*>(
            QStringLiteral("codavelFrameCorrection"), Qt::FindDirectChildrenOnly);
        if (!w_.isVisible() && w_.frameMargins().isNull())
            new FrameCorrection(w_, requested);
    }

    LastFolders lastFolders() const override
    {
        const DialogFolders& f = w_.dialogFolders;
        return { f.open.toStdString(), f.office.toStdString(), f.save.toStdString() };
    }
    void setLastFolders(const LastFolders& f) override
    {
        w_.dialogFolders = { QString::fromStdString(f.open), QString::fromStdString(f.office),
            QString::fromStdString(f.save) };
    }

    bool commentColorSelected() const override { return w_.chkCommentColor->selected(); }
    void setCommentColorSelected(bool on) override { w_.chkCommentColor->setSelected(on); }
    bool commentStyleSelected() const override { return w_.chkCommentStyle->selected(); }
    void setCommentStyleSelected(bool on) override { w_.chkCommentStyle->setSelected(on); }
    void setCommentClassEnabled(bool on) override { w_.mmoCommentClass->setEnabled(on); }
    std::string commentClass() const override { return w_.mmoCommentClass->text().toStdString(); }
    void setCommentClass(const std::string& text) override
    {
        w_.mmoCommentClass->setText(QString::fromStdString(text));
    }

    bool colBold() const override { return w_.chkColBold->checked(); }
    void setColBold(bool on) override { w_.chkColBold->setChecked(on); }
    bool colColor() const override { return w_.chkColColor->checked(); }
    void setColColor(bool on) override { w_.chkColColor->setChecked(on); }
    bool vbaSyntax() const override { return w_.mnuVbaSyntax->checked(); }
    void setVbaSyntax(bool on) override { w_.mnuVbaSyntax->setChecked(on); }

    bool returnRight() const override { return w_.mnuReturnRight->checked(); }
    void setReturnRight(bool on) override { w_.setReturnRight(on); }

    std::string tabSpaceLine0() const override { return w_.mmoTabSpace->line(0).toStdString(); }
    void setTabSpaceLine(const std::string& line) override
    {
        w_.mmoTabSpace->clear();
        w_.mmoTabSpace->appendLine(QString::fromStdString(line));
    }

    bool richCopy() const override { return w_.mnuRichCopy->checked(); }
    void setRichCopy(bool on) override { w_.mnuRichCopy->setChecked(on); }
    bool lineNumbers() const override { return w_.mnuLineNumbers->checked(); }
    void setLineNumbers(bool on) override { w_.mnuLineNumbers->setChecked(on); }
    bool preview() const override { return w_.mnuPreview->checked(); }
    void setPreview(bool on) override { w_.setPreview(on); }

    ViewFont viewFont() const override { return w_.mmoHTML->font(); }
    void setViewFont(const ViewFont& font) override { w_.mmoHTML->setFont(font); }
    double screenDpi() const override { return w_.screenDpi(); }

private:
    TfrmMain& w_;
};

} // namespace

void restoreWindowSettings(TfrmMain& window, const SettingsStore& store)
{
    WindowTarget target(window);
    restoreSettings(store, target);
}

void saveWindowSettings(TfrmMain& window, SettingsStore& store)
{
    const WindowTarget target(window);
    saveSettings(store, target);
}

WindowSettings storedWindowSettings(StoreOpener open)
{
    return {
        [open](TfrmMain& window) { restoreWindowSettings(window, *open()); },
        [open](TfrmMain& window) {
            if (WindowTarget(window).isNormalState())
                saveWindowSettings(window, *open());
        },
    };
}

} // namespace codavel
