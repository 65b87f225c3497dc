// SPDX-License-Identifier: MIT
// The cache file as the system holds it, taken as hostile input: whatever is at its path (a
// FIFO, a device, a symbolic link to another file) is not ours until the opened file says it is
// a regular file of a cache's size. It is read without blocking, replaced whole and never
// through a symbolic link, its folder made owner-only when missing; and a lock beside it orders
// the read-modify-writes of every process that shares it. One implementation per system:
// cachefile_unix.cpp, cachefile_win.cpp.
#ifndef VELTRACSYNC_CACHEFILE_H
#define VELTRACSYNC_CACHEFILE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>

namespace CacheFile {

enum class Read { Done, Missing, Refused };
// *bytes, fileName's whole content, when it is a regular file of at most maxBytes; Missing when
// there is nothing at the path; Refused with *why in one line otherwise. Never blocks on what is
// at the path, and never follows a symbolic link there.
Read read(const QString &fileName, qint64 maxBytes, QByteArray *bytes, QString *why);

// The reading both systems share, once a file is opened and known to be a regular one of size
// bytes: *bytes through readSome (the system's read(): the bytes read, 0 at the end, -1 with
// *error set), Refused with *why when it holds more than maxBytes, however it grew since it was
// measured, or a read fails.
using ReadSome = std::function<qint64(char *data, qint64 size, QString *error)>;
Read readOpened(qint64 size, qint64 maxBytes, const ReadSome &readSome, QByteArray *bytes,
                QString *why);

// Makes fileName's folder, and every folder above it that is missing, readable by its owner
// alone (0700): the file keeps secrets. A folder that exists is left as it is. False with *why.
bool makeFolder(const QString &fileName, QString *why);

// Replaces fileName with bytes at once (never half written), readable by its owner alone. A
// symbolic link or anything else but a regular file at fileName is refused, never written
// through or replaced. False with *why in one line.
bool replace(const QString &fileName, const QByteArray &bytes, QString *why);

// The lock of fileName's read-modify-writes across processes: fileName + ".lock", locked by the
// system, which lets go of it when its holder ends, however it ends. One holder at a time,
// threads of one process included; held while the object lives.
class Lock
{
public:
    explicit Lock(const QString &fileName);
    ~Lock();

    // Waits for the lock up to timeoutMs; false with *why in one line.
    bool lock(int timeoutMs, QString *why);

private:
    Q_DISABLE_COPY(Lock)

    QString m_fileName;
    qintptr m_handle = -1;
};

} // namespace CacheFile

#endif // VELTRACSYNC_CACHEFILE_H
