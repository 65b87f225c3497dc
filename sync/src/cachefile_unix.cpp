// SPDX-License-Identifier: MIT
#include "cachefile.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return qt_error_string(error);
}

// What is at path itself, a symbolic link not followed: a line for anything but a regular file,
// empty for a regular file or nothing.
QString notRegular(const QByteArray &path)
{
    struct stat status
    {
    };
    if (::lstat(path.constData(), &status) != 0 || S_ISREG(status.st_mode))
        return QString();
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("a symbolic link, which the cache is never read or written through");
    return QStringLiteral("not a regular file");
}

} // namespace

namespace CacheFile {

Read read(const QString &fileName, qint64 maxBytes, QByteArray *bytes, QString *why)
{
    const QByteArray path = QFile::encodeName(fileName);
    // O_NONBLOCK: a FIFO opens at once rather than waiting for a writer; O_NOFOLLOW: a symbolic
    // link is not opened. What was opened is then judged by its descriptor, which no one can
    // swap for another file in the meantime.
    const int fd
        = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return Read::Missing;
        *why = notRegular(path);
        if (why->isEmpty())
            *why = systemError(error);
        return Read::Refused;
    }
    struct stat status
    {
    };
    Read result = Read::Refused;
    if (::fstat(fd, &status) != 0) {
        *why = systemError(errno);
    } else if (!S_ISREG(status.st_mode)) {
        *why = QStringLiteral("not a regular file");
    } else {
        const auto readSome = [fd](char *data, qint64 size, QString *error) -> qint64 {
            for (;;) {
                const ssize_t got = ::read(fd, data, size_t(size));
                if (got >= 0)
                    return got;
                if (errno != EINTR) {
                    *error = systemError(errno);
                    return -1;
                }
            }
        };
        result = readOpened(status.st_size, maxBytes, readSome, bytes, why);
    }
    ::close(fd);
    return result;
}

bool makeFolder(const QString &fileName, QString *why)
{
    QStringList missing;
    QString folder = QFileInfo(fileName).absolutePath();
    while (!QFileInfo::exists(folder)) {
        missing.prepend(folder);
        const QString above = QFileInfo(folder).path();
        if (above == folder)
            break;
        folder = above;
    }
    for (const QString &each : qAsConst(missing)) {
        if (::mkdir(QFile::encodeName(each).constData(), 0700) != 0 && errno != EEXIST) {
            *why = QStringLiteral("cannot make the folder %1: %2").arg(each, systemError(errno));
            return false;
        }
    }
    return true;
}

// A temporary file beside it, made 0600 and new (O_EXCL), renamed over it: rename() replaces
// whatever is at the path, a symbolic link that appeared meanwhile included, and never writes
// through one.
bool replace(const QString &fileName, const QByteArray &bytes, QString *why)
{
    const QByteArray path = QFile::encodeName(fileName);
    *why = notRegular(path);
    if (!why->isEmpty())
        return false;
    QTemporaryFile file(fileName + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        *why = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        *why = file.errorString();
        return false;
    }
    if (::fsync(file.handle()) != 0
        || ::rename(QFile::encodeName(file.fileName()).constData(), path.constData()) != 0) {
        *why = systemError(errno);
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

Lock::Lock(const QString &fileName)
    : m_fileName(fileName + QStringLiteral(".lock"))
{
}

Lock::~Lock()
{
    if (m_handle >= 0)
        ::close(int(m_handle)); // and the lock with it
}

bool Lock::lock(int timeoutMs, QString *why)
{
    const QByteArray path = QFile::encodeName(m_fileName);
    const int fd = ::open(path.constData(),
                          O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const QString problem = notRegular(path);
        *why = QStringLiteral("cannot lock %1: %2")
                   .arg(m_fileName, problem.isEmpty() ? systemError(errno) : problem);
        return false;
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("cannot lock %1: not a regular file").arg(m_fileName);
        return false;
    }
    // Held for a read and a write of a few hundred bytes: a wait this long means a holder that
    // does not let go.
    const QDeadlineTimer deadline(timeoutMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK || deadline.hasExpired()) {
            ::close(fd);
            *why = error == EWOULDBLOCK
                ? QStringLiteral("%1 is held by another process for over %2 ms")
                      .arg(m_fileName)
                      .arg(timeoutMs)
                : QStringLiteral("cannot lock %1: %2").arg(m_fileName, systemError(error));
            return false;
        }
        QThread::msleep(1);
    }
    m_handle = fd;
    return true;
}

} // namespace CacheFile
