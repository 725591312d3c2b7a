// Settings files in a temporary folder for the tests, and a file made unwritable for a while.
#include "SettingsFixtures.h"

#include <QFile>
#include <QList>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace codavel::test
{

SettingsDir::SettingsDir() = default;

void SettingsDir::write(const QByteArray& text) const
{
    QFile f(file());
    if (!f.open(QFile::WriteOnly | QFile::Truncate) || f.write(text) != text.size())
        qFatal("cannot write the settings fixture");
}

QByteArray SettingsDir::read() const
{
    QFile f(file());
    return f.open(QFile::ReadOnly) ? f.readAll() : QByteArray();
}

namespace
{

#ifdef __linux__
bool setImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}
#else
bool setImmutable(const QString&, bool)
{
    return false;
}
#endif

} // namespace

Immutable::Immutable(const QString& path)
    : path_(path)
    , ok_(setImmutable(path, true))
{
}

Immutable::~Immutable()
{
    if (ok_)
        setImmutable(path_, false);
}

QByteArray iniLine(const QByteArray& ini, const QByteArray& section, const QByteArray& name)
{
    QByteArray current;
    for (QByteArray line : ini.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            current = line.mid(1, line.size() - 2);
        } else if (current == section && line.startsWith(name + '=')) {
            return line.mid(name.size() + 1);
        }
    }
    return "<absent>";
}

} // namespace codavel::test
