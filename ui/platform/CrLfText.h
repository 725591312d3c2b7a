// Text in the handlers' form: every line break CR LF, by the program's one rule (LineBreaks.h).
#pragma once

#include <QString>
#include <QStringView>

namespace codavel
{

// A lone CR, a lone LF and CR LF each become CR LF.
QString withCrLf(QStringView text);

} // namespace codavel
