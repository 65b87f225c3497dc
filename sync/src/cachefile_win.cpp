// SPDX-License-Identifier: MIT
#include "cachefile.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QThread>

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

// The pointer is into fileName's own buffer, so it holds only while that string lives unchanged.
const wchar_t *native(const QString &fileName)
{
    return reinterpret_cast<const wchar_t *>(fileName.utf16());
}

// For errno as the C runtime calls set it, not for GetLastError() codes; strerror() gives its text
// in the local 8-bit encoding.
QString crtError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A line for a symbolic link (or junction) at fileName, or anything else but a regular file;
// empty for a regular file or nothing.
QString notRegular(const QString &fileName)
{
    const QFileInfo info(fileName);
    // Asked before exists(), which follows a link: a link to a missing target would otherwise pass
    // for nothing at the path.
    if (info.isSymLink())
        return QStringLiteral("a symbolic link, which the cache is never read or written through");
    if (info.exists() && !info.isFile())
        return QStringLiteral("not a regular file");
    return QString();
}

} // namespace

namespace CacheFile {

Read read(const QString &fileName, qint64 maxBytes, QByteArray *bytes, QString *why)
{
    *why = notRegular(fileName);
    if (!why->isEmpty())
        return Read::Refused;
    const QString path = QDir::toNativeSeparators(fileName);
    // Without _O_BINARY the runtime would turn CR LF into LF and end the file at a Ctrl-Z byte;
    // _O_NOINHERIT keeps the descriptor from child processes.
    const int fd = ::_wopen(native(path), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        const int error = errno;
        // A missing folder gives ENOENT too, so it also counts as Missing.
        if (error == ENOENT)
            return Read::Missing;
        *why = crtError(error);
        return Read::Refused;
    }
    // A device name (CON, NUL, COM1) opens in any folder: judged by what was opened.
    struct _stat64 status
    {
    };
    // Stays Refused unless readOpened() runs and decides otherwise; every path from here reaches
    // the _close() below.
    Read result = Read::Refused;
    if (::_fstat64(fd, &status) != 0 || !(status.st_mode & _S_IFREG)) {
        *why = QStringLiteral("not a regular file");
    } else {
        // _read() may return less than asked, and readOpened() calls again until 0 or -1. The size
        // fits unsigned and int, as it is never more than the int-sized buffer.
        const auto readSome = [fd](char *data, qint64 size, QString *error) -> qint64 {
            const int got = ::_read(fd, data, unsigned(size));
            if (got < 0)
                *error = crtError(errno);
            return got;
        };
        result = readOpened(status.st_size, maxBytes, readSome, bytes, why);
    }
    ::_close(fd);
    return result;
}

// The folder inherits its parent's access list, as Windows' own profile folders are private.
bool makeFolder(const QString &fileName, QString *why)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    // mkpath() also succeeds when the folder is already there.
    if (QDir().mkpath(folder))
        return true;
    *why = QStringLiteral("cannot make the folder %1").arg(folder);
    return false;
}

bool replace(const QString &fileName, const QByteArray &bytes, QString *why)
{
    *why = notRegular(fileName);
    if (!why->isEmpty())
        return false;
    // QSaveFile writes to a temporary file, and only commit(), last in the chain, puts it in
    // fileName's place: a failed open or write leaves the old content as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit()) {
        *why = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

Lock::Lock(const QString &fileName)
    : m_fileName(fileName + QStringLiteral(".lock"))
{
}

// Unlocks the same range that lock() took, one byte at offset 0. Closing the handle would release
// it too, but Windows does not say how soon, and a waiting process would be kept longer.
Lock::~Lock()
{
    if (m_handle == -1)
        return;
    const HANDLE handle = HANDLE(m_handle);
    OVERLAPPED at {};
    ::UnlockFileEx(handle, 0, 1, 0, &at);
    ::CloseHandle(handle);
}

// Every share mode is granted, so that a second process can open the file while it is held and
// contention shows up in LockFileEx(), where it can be waited out. The handle is closed here on
// each failure.
bool Lock::lock(int timeoutMs, QString *why)
{
    // A reparse point is opened itself, not followed.
    const HANDLE handle
        = ::CreateFileW(native(QDir::toNativeSeparators(m_fileName)), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *why = QStringLiteral("cannot lock %1: %2")
                   .arg(m_fileName, qt_error_string(int(::GetLastError())));
        return false;
    }
    // Pipes and character devices such as the console are turned away here.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        *why = QStringLiteral("cannot lock %1: not a regular file").arg(m_fileName);
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        OVERLAPPED at {};
        // Fails at once instead of blocking, which is what lets the deadline work. The byte need
        // not exist: Windows allows locks past the end, so an empty file will do.
        if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            break;
        const DWORD error = ::GetLastError();
        // Checked only after a failed try, so a timeout of 0 still makes one attempt.
        if (error != ERROR_LOCK_VIOLATION || deadline.hasExpired()) {
            ::CloseHandle(handle);
            *why = error == ERROR_LOCK_VIOLATION
                ? QStringLiteral("%1 is held by another process for over %2 ms")
                      .arg(m_fileName)
                      .arg(timeoutMs)
                : QStringLiteral("cannot lock %1: %2").arg(m_fileName, qt_error_string(int(error)));
            return false;
        }
        QThread::msleep(1);
    }
    // Set only once the lock is held; the destructor takes -1 to mean there is nothing to release.
    m_handle = qintptr(handle);
    return true;
}

} // namespace CacheFile
