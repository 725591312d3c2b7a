// The windows' fonts: the designed faces, close substitutes where they are missing, and the
// view font as Qt draws it.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <cstdint>

#include "ViewFont.h"

namespace codavel
{

// kDesignedFace (ViewFont.h) as a QString.
QString designedFace();

// A font of the designed windows: every caption is 12 pixels high.
QFont designedFont(const QString& family, bool bold = false);

// Close faces for the designed fonts that this machine lacks, and an application font that Qt
// can style; call once before any window.
void installFontSubstitutes();

// Whether Qt lists `family` without a single style. Its font dialog crashes on such a family;
// under Wine without Wine's fonts Qt lists the system's dialog face "MS Shell Dlg" so.
bool listedWithoutStyle(const QString& family);

// An installed sans-serif face for Latin text with a short line (DejaVu Sans, Tahoma), for boxes
// lower than a line of the Japanese substitute; empty when none is installed.
QString latinSansFace();
// `family`, or where Qt lists it without a style the family drawn in its place, or else the
// first listed one that has a style.
QString styledFamily(const QString& family);

// The Qt font and text colour that a stored view font stands for.
QFont renderViewFont(const ViewFont& font);
QColor resolveFontColor(std::int32_t colorCode, const QPalette& palette);

} // namespace codavel
