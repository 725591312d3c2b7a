// Office files in the window: the bytes go to the VBA reader, its errors to the error box with
// the file's name, and the module text through the code page into the view's form.
#include "OfficeFiles.h"

#include "CrLfText.h"
#include "JapaneseText.h"
#include "TextFiles.h"

namespace codavel
{

namespace
{

QString kindCaption(ModuleKind kind)
{
    switch (kind) {
    case ModuleKind::Standard:
        return jp("標準モジュール");
    case ModuleKind::Class:
        return jp("クラスモジュール");
    case ModuleKind::Document:
        return jp("ドキュメント");
    case ModuleKind::Form:
        return jp("フォーム");
    }
    return {};
}

} // namespace

OfficeFile::OfficeFile(const QString& path)
    : path_(path)
{
    QByteArray bytes = readFileBytes(
        path, kVbaContainerBudget, "ファイル " + path.toStdString() + " は大きすぎます");
    try {
        project_.emplace(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const VbaError& e) {
        fail(e);
    }
}

void OfficeFile::fail(const std::exception& error) const
{
    throw FileError("ファイル " + path_.toStdString() + " は読めません (" + error.what() + ")");
}

QString OfficeFile::decoded(const std::string& bytes) const
{
    return decodeCodePage(
        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), project_->codePage());
}

std::string OfficeFile::nameOf(const VbaModule& module) const
{
    return module.unicodeName.empty() ? decoded(module.name).toStdString() : module.unicodeName;
}

QList<ModuleRow> OfficeFile::rows() const
{
    QList<ModuleRow> rows;
    for (const VbaModule& m : project_->modules())
        rows.push_back(
            { QString::fromStdString(escapedName(nameOf(m), kUtf8CodePage)), kindCaption(m.kind) });
    return rows;
}

QString OfficeFile::text(int module)
{
    QString text;
    try {
        if (module != kAllModules)
            text = decoded(project_->source(static_cast<std::size_t>(module)));
        else {
            const std::vector<VbaModule>& modules = project_->modules();
            std::string all;
            for (std::size_t i = 0; i < modules.size(); ++i)
                appendModuleSection(all, nameOf(modules[i]), kUtf8CodePage,
                    decoded(project_->source(i)).toStdString());
            text = QString::fromStdString(all);
        }
    } catch (const VbaError& e) {
        fail(e);
    }
    // A NUL would end the text wherever it goes next, as with a file.
    if (text.contains(QChar(u'\0')))
        throw FileError("ファイル " + path_.toStdString() + " は NUL 文字を含むため読み込めません");
    return withCrLf(text);
}

} // namespace codavel
