// The windows' fonts on Qt: designed faces, their substitutes, the view font and its colour.
#include "Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace codavel
{

namespace
{

// Windows system colour indexes, as a stored colour code names them, on Qt's palette roles.
QPalette::ColorRole systemColorRole(int index)
{
    switch (index) {
    case 1:
        return QPalette::Dark; // desktop
    case 2:
        return QPalette::Highlight; // active caption
    case 3:
        return QPalette::Mid; // inactive caption
    case 4:
        return QPalette::Window; // menu
    case 5:
        return QPalette::Base; // window background
    case 6:
        return QPalette::Shadow; // window frame
    case 7:
        return QPalette::WindowText; // menu text
    case 8:
        return QPalette::Text; // window text
    case 9:
        return QPalette::HighlightedText; // caption text
    case 12:
        return QPalette::Mid; // application workspace
    case 13:
        return QPalette::Highlight;
    case 14:
        return QPalette::HighlightedText;
    case 15:
        return QPalette::Button; // button face
    case 16:
        return QPalette::Dark; // button shadow
    case 17:
        return QPalette::PlaceholderText; // grey text
    case 18:
        return QPalette::ButtonText;
    case 20:
        return QPalette::Light; // button highlight
    case 21:
        return QPalette::Shadow; // 3D dark shadow
    case 22:
        return QPalette::Midlight; // 3D light
    case 23:
        return QPalette::ToolTipText; // info text
    case 24:
        return QPalette::ToolTipBase; // info background
    default:
        return QPalette::Text;
    }
}

} // namespace

QString designedFace()
{
    return QString::fromUtf8(kDesignedFace.data(), static_cast<qsizetype>(kDesignedFace.size()));
}

QFont designedFont(const QString& family, bool bold)
{
    QFont font(family);
    font.setPixelSize(12);
    font.setBold(bold);
    return font;
}

void installFontSubstitutes()
{
    const QStringList families = QFontDatabase::families();
    // Windows has the designed faces (the Japanese one with its Japanese fonts); where one is
    // missing, a face that Windows itself ships stands in.
    const struct {
        QString designed;
        QStringList substitutes;
    } pairs[] = {
#ifdef Q_OS_WIN
        { designedFace(),
            { QStringLiteral("MS PGothic"), QStringLiteral("Yu Gothic UI"),
                QStringLiteral("Meiryo UI"), QStringLiteral("MS UI Gothic"),
                // Without a Japanese face (Wine), Latin text is sans-serif still.
                QStringLiteral("Tahoma"), QStringLiteral("Microsoft Sans Serif") } },
        { QStringLiteral("Arial"), { QStringLiteral("Segoe UI"), QStringLiteral("Tahoma") } },
        { QStringLiteral("Verdana"), { QStringLiteral("Tahoma"), QStringLiteral("Segoe UI") } },
#else
        { designedFace(), { QStringLiteral("Noto Sans CJK JP"), QStringLiteral("DejaVu Sans") } },
        { QStringLiteral("Arial"), { QStringLiteral("Liberation Sans") } },
        { QStringLiteral("Verdana"), { QStringLiteral("DejaVu Sans") } },
#endif
    };
    for (const auto& pair : pairs) {
        if (!families.contains(pair.designed, Qt::CaseInsensitive))
            QFont::insertSubstitutions(pair.designed, pair.substitutes);
    }
    // Qt's font dialog starts on the application font's family.
    QFont application = QGuiApplication::font();
    const QString styled = styledFamily(application.family());
    if (styled != application.family()) {
        application.setFamily(styled);
        QGuiApplication::setFont(application);
    }
}

QString latinSansFace()
{
    const QStringList candidates {
#ifdef Q_OS_WIN
        QStringLiteral("Tahoma"),
        QStringLiteral("Microsoft Sans Serif"),
        QStringLiteral("Arial"),
#else
        QStringLiteral("DejaVu Sans"),
        QStringLiteral("Liberation Sans"),
        QStringLiteral("Nimbus Sans"),
#endif
    };
    for (const QString& face : candidates)
        if (QFontDatabase::hasFamily(face))
            return face;
    return {};
}

bool listedWithoutStyle(const QString& family)
{
    return QFontDatabase::styles(family).isEmpty()
        && QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QString styledFamily(const QString& family)
{
    if (!listedWithoutStyle(family))
        return family;
    const auto styled = [](const QString& name) { return !QFontDatabase::styles(name).isEmpty(); };
    const QString drawn = QFontInfo(QFont(family)).family();
    if (styled(drawn))
        return drawn;
    const QStringList families = QFontDatabase::families();
    const auto first = std::find_if(families.begin(), families.end(), styled);
    return first != families.end() ? *first : family;
}

QFont renderViewFont(const ViewFont& font)
{
    QFont rendered(QString::fromStdString(font.name));
    // A negative height is the character height; a positive one the cell height, which Qt
    // has no separate setting for.
    if (font.height != 0)
        rendered.setPixelSize(std::abs(font.height));
    rendered.setBold(font.bold);
    rendered.setItalic(font.italic);
    rendered.setUnderline(font.underline);
    rendered.setStrikeOut(font.strikeOut);
    if (font.pitch == FontPitch::Fixed) {
        rendered.setFixedPitch(true);
        rendered.setStyleHint(QFont::TypeWriter);
    }
    return rendered;
}

QColor resolveFontColor(std::int32_t colorCode, const QPalette& palette)
{
    const auto code = static_cast<std::uint32_t>(colorCode);
    if (code & 0x80000000u)
        return palette.color(QPalette::Active, systemColorRole(static_cast<int>(code & 0xFFFFu)));
    return QColor(static_cast<int>(code & 0xFF), static_cast<int>((code >> 8) & 0xFF),
        static_cast<int>((code >> 16) & 0xFF));
}

} // namespace codavel
