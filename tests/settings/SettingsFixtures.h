// Settings files in a temporary folder for the tests, and a file made unwritable for a while.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace codavel::test
{

// A fresh folder per test: QSettings caches files by path, so a reused path could read stale.
class SettingsDir
{
public:
    SettingsDir();
    QString dir() const { return dir_.path(); }
    QString file() const { return dir_.filePath(QStringLiteral("Codavel.conf")); }
    void write(const QByteArray& text) const; // the settings file's bytes
    QByteArray read() const; // empty when there is no file

private:
    QTemporaryDir dir_;
};

// Sets the immutable attribute (root can then neither change, replace nor create entries in
// it) and clears it when it goes. ok() is false where the attribute cannot be set.
class Immutable
{
public:
    explicit Immutable(const QString& path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool ok() const { return ok_; }

private:
    QString path_;
    bool ok_ = false;
};

// The value of `name` in the INI text `ini` under `[section]`, as written in the file.
QByteArray iniLine(const QByteArray& ini, const QByteArray& section, const QByteArray& name);

} // namespace codavel::test
