// The settings store on QSettings in its native format, with late writes made checkable.
#include "SettingsStore.h"

#include "IntegerText.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <utility>

#include "Files.h"

namespace codavel
{

namespace
{

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString keyOf(std::string_view section, std::string_view name)
{
    return toQString(section) + u'/' + toQString(name);
}

// Hundreds of times what the program writes; QSettings would take seconds over a larger file.
constexpr qint64 kMaxFileBytes = 1 << 20;

// An INI text's lines, each after the header of its section, without blank lines and a leading
// byte-order mark, CR LF taken as LF, sorted: QSettings writes a section's keys sorted.
QByteArrayList iniEntries(const QByteArray& text)
{
    QByteArrayList entries;
    QByteArray header;
    const bool mark = text.startsWith("\xEF\xBB\xBF");
    for (QByteArray& line : (mark ? text.sliced(3) : text).split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (line.startsWith('['))
            header = line;
        else
            entries.append(header + '\n' + line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Whether the file's lines are what QSettings writes for the values it read from them, so that
// the save at exit, which writes them all back, loses nothing unseen: no comment, repeated key
// or line it cannot parse, and no byte that is not UTF-8. A value of another type is written
// back in a form of its own; it is a line of its own, and the restore reports it.
bool readsBackAsWritten(const QSettings& settings, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(kMaxFileBytes + 1);
    const QTemporaryDir scratch;
    if (text.size() > kMaxFileBytes || !scratch.isValid())
        return false;
    const QString copyPath = scratch.filePath(QStringLiteral("rewritten.conf"));
    qsizetype otherTypes = 0;
    {
        QSettings copy(copyPath, QSettings::IniFormat);
        for (const QString& key : settings.allKeys()) {
            const QVariant value = settings.value(key);
            if (value.typeId() == QMetaType::QString)
                copy.setValue(key, value);
            else
                ++otherTypes;
        }
        copy.sync();
        if (copy.status() != QSettings::NoError)
            return false;
    }
    // QSettings writes no file for no values.
    QFile rewritten(copyPath);
    const QByteArray back
        = rewritten.open(QIODevice::ReadOnly) ? rewritten.readAll() : QByteArray();
    const QByteArrayList found = iniEntries(text), written = iniEntries(back);
    return std::includes(found.cbegin(), found.cend(), written.cbegin(), written.cend())
        && found.size() - written.size() == otherTypes;
}

// A settings file is read only when it is regular, at most kMaxFileBytes long and read back as
// written; any other counts as unreadable.
std::unique_ptr<QSettings> openFile(
    const QString& path, const std::function<std::unique_ptr<QSettings>()>& open)
{
    // Opening a FIFO would wait for a writer, and replacing a device node or a dangling link
    // would put a file in its place.
    if (!isRegularFileOrAbsent(path.toStdString()))
        return nullptr;
    const QFileInfo info(path);
    if (info.exists() && info.size() > kMaxFileBytes)
        return nullptr;
    std::unique_ptr<QSettings> settings = open();
    if (info.exists() && settings->status() != QSettings::AccessError
        && !readsBackAsWritten(*settings, path))
        return nullptr;
    return settings;
}

std::unique_ptr<QSettings> openIni(const QString& path)
{
    return openFile(
        path, [&path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); });
}

// A store that is not read is as unreadable as one that cannot be opened.
QSettings::Status statusOf(const std::unique_ptr<QSettings>& settings)
{
    return settings ? settings->status() : QSettings::AccessError;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
std::string joined(std::string_view before, std::string_view middle, std::string_view after)
{
    std::string text;
    text.reserve(before.size() + middle.size() + after.size());
    text.append(before).append(middle).append(after);
    return text;
}

// A value that exists but is not a plain string.
std::string wrongTypeMessage(std::string_view name)
{
    return joined("'", name, "' のデータ型が不正です");
}

std::string sectionCreateFailedMessage(std::string_view section)
{
    return joined("キー ", section, " の作成に失敗しました");
}

std::string valueWriteFailedMessage(std::string_view name)
{
    return joined("'", name, "' の設定に失敗しました");
}

} // namespace

SettingsStore::SettingsStore(std::unique_ptr<QSettings> settings)
    : settings_(std::move(settings))
    , openStatus_(statusOf(settings_))
{
}

SettingsStore::SettingsStore(const QString& iniFilePath)
    : settings_(openIni(iniFilePath))
    , openStatus_(statusOf(settings_))
{
}

SettingsStore::~SettingsStore() = default;

std::int32_t SettingsStore::readInteger(
    std::string_view section, std::string_view name, std::int32_t defaultValue) const
{
    // An absent value reads as the empty text, which gives no integer either.
    return parseIntegerText(readText(section, name, {})).value_or(defaultValue);
}

std::string SettingsStore::readText(
    std::string_view section, std::string_view name, std::string_view defaultText) const
{
    switch (typeOf(section, name)) {
    case ValueType::Absent:
        break;
    case ValueType::OtherType:
        throw SettingsError(wrongTypeMessage(name));
    case ValueType::String:
        return settings_->value(keyOf(section, name)).toString().toStdString();
    }
    return std::string(defaultText);
}

SettingsStore::ValueType SettingsStore::typeOf(
    std::string_view section, std::string_view name) const
{
    const QString key = keyOf(section, name);
    if (!settings_ || !settings_->contains(key))
        return ValueType::Absent;
    // An INI line with an unquoted comma reads as a list, "@..." forms as other types.
    return settings_->value(key).typeId() == QMetaType::QString ? ValueType::String
                                                                : ValueType::OtherType;
}

void SettingsStore::writeInteger(
    std::string_view section, std::string_view name, std::int32_t value)
{
    writeText(section, name, std::to_string(value));
}

void SettingsStore::writeText(
    std::string_view section, std::string_view name, std::string_view text)
{
    beforeWrite(section, name);
    const QString key = keyOf(section, name), value = toQString(text);
    settings_->setValue(key, value);
    pendingValues_.insert(key, value);
}

void SettingsStore::beforeWrite(std::string_view section, std::string_view name)
{
    // Only a failing write and the first one since the last flush are ever named.
    if (firstPending_ && openStatus_ != QSettings::AccessError)
        return;
    PendingWrite write { std::string(section), std::string(name),
        !settings_ || !settings_->childGroups().contains(toQString(section)) };
    // Writing over a file that could not be read would replace settings never seen.
    if (openStatus_ == QSettings::AccessError)
        failWrite(write);
    firstPending_ = std::move(write);
}

void SettingsStore::flush()
{
    if (!settings_)
        return; // the first write failed already
    settings_->sync();
    if (!firstPending_)
        return;
    const PendingWrite first = *std::exchange(firstPending_, std::nullopt);
    const bool landed = settings_->status() == QSettings::NoError || pendingValuesAreInTheFile();
    pendingValues_.clear();
    if (!landed)
        failWrite(first);
}

// After sync() QSettings may report a format error of the file it re-read first (a byte-order
// mark does it), and a format error, once set, hides a failed write. So the file itself says.
bool SettingsStore::pendingValuesAreInTheFile() const
{
    // A copy at a new path, since QSettings keeps what it parsed per path.
    const QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("check.conf"));
    if (!scratch.isValid() || !QFile::copy(settings_->fileName(), copy))
        return false;
    const QSettings written(copy, QSettings::IniFormat);
    for (auto it = pendingValues_.cbegin(); it != pendingValues_.cend(); ++it) {
        const QVariant found = written.value(it.key());
        if (found.typeId() != QMetaType::QString || found.toString() != it.value())
            return false;
    }
    return true;
}

void SettingsStore::failWrite(const PendingWrite& write) const
{
    throw SettingsError(write.newSection ? sectionCreateFailedMessage(write.section)
                                         : valueWriteFailedMessage(write.name));
}

} // namespace codavel
