// The VBA project of an Office file chosen in the window, its modules as the view takes text.
#pragma once

#include <QList>
#include <QString>

#include "Dialogs.h"
#include "VbaProject.h"

namespace codavel
{

class OfficeFile
{
public:
    // Reads the file and its project's directory; throws FileError naming the file.
    explicit OfficeFile(const QString& path);

    // The modules as the module dialog lists them, in the project's order.
    QList<ModuleRow> rows() const;
    // A module's text, or kAllModules: every module after its comment line, decoded from the
    // project's code page as a file's text is, lines in CR LF.
    QString text(int module);

private:
    QString decoded(const std::string& bytes) const;
    // The display name in UTF-8, before it is escaped.
    std::string nameOf(const VbaModule& module) const;
    [[noreturn]] void fail(const std::exception& error) const;

    QString path_;
    std::optional<VbaProject> project_;
};

} // namespace codavel
