// The dialogs on Qt: file dialogs with the designed filters, the font dialog with a colour,
// and the error box.
#include "Dialogs.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Fonts.h"
#include "JapaneseText.h"

namespace codavel
{

// ---- Error box -----------------------------------------------------------------------------

QString errorBoxText(const QString& message)
{
    if (message.endsWith(u'.') || message.endsWith(jp("。")))
        return message;
    return message + u'.';
}

QMessageBox* buildErrorBox(QWidget* parent, const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
        errorBoxText(message), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

// ---- File and font dialogs -----------------------------------------------------------------

QStringList qtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            // On Windows "*.*" matches every name, those without a dot included.
            if (pattern.trimmed() == QStringLiteral("*.*"))
                pattern = QStringLiteral("*");
        }
        // The description is shown as written (details hidden); Qt matches the patterns.
        filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters;
}

namespace
{

// Qt centres a dialog by a guess of its frame and by its size before it is laid out, and the
// font dialog grows after that: each came up off the window's middle, by 50 pixels or more.
void centreOver(QWidget& dialog, const QWidget* owner)
{
    if (!owner)
        return;
    const QWidget* window = owner->window();
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    // The dialog's frame taken as the window's; move() places the frame's corner.
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
        outer.right() - inner.right(), outer.bottom() - inner.bottom());
    QRect placed(QPoint(), dialog.size().grownBy(frame));
    placed.moveCenter(outer.center());
    dialog.move(placed.topLeft());
}

// Qt's own file dialog cuts a long filter text, the Office one at its seventh pattern. Its
// widgets exist only once it is shown.
class FileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

protected:
    void showEvent(QShowEvent* event) override
    {
        // Qt sets the box's own size policy back after this, so its width is set instead.
        if (auto* types = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            int text = 0;
            for (int i = 0; i < types->count(); ++i)
                text = std::max(text, types->fontMetrics().horizontalAdvance(types->itemText(i)));
            QStyleOptionComboBox option;
            option.initFrom(types);
            types->setMinimumWidth(types->style()
                                       ->sizeFromContents(QStyle::CT_ComboBox, &option,
                                           QSize(text, types->height()), types)
                                       .width());
            if (layout())
                layout()->activate();
            centreOver(*this, parentWidget());
        }
        QFileDialog::showEvent(event);
    }
};

std::optional<QString> runFileDialog(QWidget* owner, const FileDialogSetup& setup, bool save)
{
    FileDialog dialog(owner);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(
        setup.options.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilters(qtNameFilters(setup.filter));
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !setup.options.overwritePrompt);
    QString suffix = setup.defaultExt;
    if (suffix.startsWith(QStringLiteral("*.")))
        suffix.remove(0, 2);
    if (!suffix.contains(u'*'))
        dialog.setDefaultSuffix(suffix);
    dialog.setSizeGripEnabled(setup.options.enableSizing);
    if (!setup.folder.isEmpty())
        dialog.setDirectory(setup.folder);
    if (!setup.fileName.isEmpty())
        dialog.selectFile(setup.fileName);
    if (execCentred(dialog, owner) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

// Qt's font dialog lists the families that Qt lists without a style too, and choosing one would
// crash it. It fills its lists again when the writing system changes.
void hideUnstyledFamilies(QFontDialog& dialog)
{
    for (QListView* list : dialog.findChildren<QListView*>()) {
        const auto hide = [list] {
            const QAbstractItemModel* model = list->model();
            for (int row = 0; row < model->rowCount(); ++row)
                list->setRowHidden(row, listedWithoutStyle(model->index(row, 0).data().toString()));
        };
        hide();
        QObject::connect(list->model(), &QAbstractItemModel::modelReset, list, hide);
    }
}

// QFontDialog chooses face, size and styles; this adds the colour, as the stored font has one.
class FontColorDialog : public QDialog
{
public:
    FontColorDialog(QWidget* owner, const ViewFont& current)
        : QDialog(owner)
        , chosen_(current)
    {
        setWindowTitle(jp("フォント"));
        // The dialog lists only installed faces: it starts on the one the view is drawn in,
        // which differs from the stored one where that is missing here.
        QFont initial = renderViewFont(current);
        initial.setFamily(styledFamily(QFontInfo(initial).family()));
        if (current.height != 0 && screen())
            initial.setPointSizeF(std::abs(current.height) * 72.0 / screen()->logicalDotsPerInch());
        fonts_ = new QFontDialog(initial, this);
        fonts_->setWindowFlags(Qt::Widget);
        fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
        fonts_->setCurrentFont(initial);
        hideUnstyledFamilies(*fonts_);
        offered_ = fonts_->currentFont();
        // Embedded, the font dialog would take Esc (or Enter) for itself and close alone,
        // leaving this one empty; its end is this dialog's end.
        connect(fonts_, &QDialog::finished, this,
            [this](int result) { done(result == QDialog::Accepted ? Accepted : Rejected); });
        // Without buttons of its own it takes Enter in its text boxes and does nothing; here
        // Enter is OK, as in the list.
        for (QLineEdit* edit : fonts_->findChildren<QLineEdit*>())
            connect(edit, &QLineEdit::returnPressed, this, &QDialog::accept);

        color_ = resolveFontColor(current.color, palette());
        colorButton_ = new QPushButton(jp("色(&C)..."), this);
        colorSample_ = new QLabel(this);
        colorSample_->setFixedSize(48, 20);
        colorSample_->setAutoFillBackground(true);
        showColor();
        connect(colorButton_, &QPushButton::clicked, this, [this] {
            const QColor picked = QColorDialog::getColor(color_, this);
            if (picked.isValid()) {
                color_ = picked;
                colorChanged_ = true;
                showColor();
            }
        });

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto* colorRow = new QHBoxLayout;
        colorRow->addWidget(colorButton_);
        colorRow->addWidget(colorSample_);
        colorRow->addStretch();
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(fonts_);
        layout->addLayout(colorRow);
        layout->addWidget(buttons);
        setSizeGripEnabled(true);
    }

    // What the user left as offered keeps its stored form, so OK without a change changes
    // nothing, the face name of a missing face and the exact height included.
    ViewFont result() const
    {
        ViewFont font = chosen_;
        const QFont qt = fonts_->currentFont();
        if (qt.family() != offered_.family())
            font.name = qt.family().toStdString();
        if (qt.pointSizeF() != offered_.pointSizeF() || qt.pixelSize() != offered_.pixelSize()) {
            const double dpi = screen() ? screen()->logicalDotsPerInch() : 96.0;
            const double pixels
                = qt.pixelSize() > 0 ? qt.pixelSize() : qt.pointSizeF() * dpi / 72.0;
            font.height = -static_cast<int>(std::lround(pixels));
        }
        if (qt.bold() != offered_.bold())
            font.bold = qt.bold();
        if (qt.italic() != offered_.italic())
            font.italic = qt.italic();
        if (qt.underline() != offered_.underline())
            font.underline = qt.underline();
        if (qt.strikeOut() != offered_.strikeOut())
            font.strikeOut = qt.strikeOut();
        if (colorChanged_) {
            font.color = static_cast<std::int32_t>(static_cast<std::uint32_t>(color_.red())
                | static_cast<std::uint32_t>(color_.green()) << 8
                | static_cast<std::uint32_t>(color_.blue()) << 16);
        }
        return font;
    }

private:
    void showColor()
    {
        QPalette p = colorSample_->palette();
        p.setColor(QPalette::Window, color_);
        colorSample_->setPalette(p);
    }

    ViewFont chosen_;
    QFontDialog* fonts_ = nullptr;
    QFont offered_; // as the font dialog showed it at the start
    QPushButton* colorButton_ = nullptr;
    QLabel* colorSample_ = nullptr;
    QColor color_;
    bool colorChanged_ = false;
};

} // namespace

int execCentred(QDialog& dialog, const QWidget* owner)
{
    if (!dialog.testAttribute(Qt::WA_Resized))
        dialog.adjustSize();
    centreOver(dialog, owner);
    return dialog.exec();
}

std::optional<QString> QtDialogs::openFile(const FileDialogSetup& setup)
{
    return runFileDialog(owner_, setup, false);
}

std::optional<QString> QtDialogs::saveFile(const FileDialogSetup& setup)
{
    return runFileDialog(owner_, setup, true);
}

std::optional<ViewFont> QtDialogs::chooseFont(const ViewFont& current)
{
    FontColorDialog dialog(owner_, current);
    if (execCentred(dialog, owner_) != QDialog::Accepted)
        return std::nullopt;
    return dialog.result();
}

void QtDialogs::showError(const QString& message)
{
    QMessageBox* box = buildErrorBox(owner_, message);
    box->exec();
    delete box;
}

void QtDialogs::showHelp(QWidget* owner)
{
    runHelp_(owner);
}

std::optional<int> QtDialogs::chooseModule(const QList<ModuleRow>& modules, int current)
{
    return runModules_(modules, current, owner_);
}

} // namespace codavel
