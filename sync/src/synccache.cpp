// SPDX-License-Identifier: MIT
#include "synccache.h"

#include "cachefile.h"
#include "suspendclock.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>

namespace {

constexpr int Version = 1;
// A file is a few hundred bytes, or a few kilobytes with NTS's keys and cookies; anything much
// larger is not one of ours.
constexpr qint64 MaxFileBytes = 64 * 1024;
// Another process holds the lock for a read and a write of the file: milliseconds.
constexpr int LockTimeoutMs = 2000;

// JSON numbers are doubles: whole microseconds are exact below 2^53, which a time since the
// epoch (about 2^60) is not, so they are kept as decimal strings.
QString number(qint64 value)
{
    return QString::number(value);
}

bool toNumber(const QJsonValue &value, qint64 *out)
{
    bool ok = false;
    *out = value.toString().toLongLong(&ok);
    return ok;
}

// The sync and the sources write the file from threads of their own, each reading what the
// others wrote and replacing the whole: one at a time, in the process (this) and across
// processes (CacheFile::Lock).
QMutex fileLock;
const QString KeptKey = QStringLiteral("kept");

// The file's object as it is; empty when there is none or it is not one of ours.
QJsonObject load(const QString &fileName)
{
    QByteArray bytes;
    QString why;
    if (CacheFile::read(fileName, MaxFileBytes, &bytes, &why) != CacheFile::Read::Done)
        return {};
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    if (object.value(QStringLiteral("version")).toInt() != Version)
        return {};
    return object;
}

// Reads the file, lets change alter its object and writes it back, when change says so: all
// of it while no other thread or process does the same, so that none writes back what another
// has just taken out (an NTS cookie).
bool update(const QString &fileName, const std::function<bool(QJsonObject *)> &change,
            QString *error)
{
    const auto failed = [&](const QString &why) {
        *error = QStringLiteral("cannot write %1: %2").arg(fileName, why);
        return false;
    };
    QMutexLocker locker(&fileLock);
    QString why;
    if (!CacheFile::makeFolder(fileName, &why))
        return failed(why);
    CacheFile::Lock lock(fileName);
    if (!lock.lock(LockTimeoutMs, &why))
        return failed(why);
    QJsonObject object = load(fileName);
    if (!change(&object))
        return true;
    object.insert(QStringLiteral("version"), Version);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (bytes.size() > MaxFileBytes)
        return failed(QStringLiteral("it would be larger than a sync cache is"));
    // Readable by its owner alone: the keys are secrets, as chrony keeps its own.
    if (!CacheFile::replace(fileName, bytes, &why))
        return failed(why);
    return true;
}

} // namespace

namespace SyncCache {

bool changeKept(const QString &fileName, const QString &source,
                const std::function<bool(QJsonObject *kept)> &change, QString *error)
{
    return update(
        fileName,
        [&](QJsonObject *object) {
            QJsonObject all = object->value(KeptKey).toObject();
            QJsonObject kept = all.value(source).toObject();
            if (!change(&kept))
                return false;
            if (kept.isEmpty())
                all.remove(source);
            else
                all.insert(source, kept);
            if (all.isEmpty())
                object->remove(KeptKey);
            else
                object->insert(KeptKey, all);
            return true;
        },
        error);
}

bool write(const QString &fileName, const Entry &entry, QString *error)
{
    SuspendClock::BootTime boot;
    if (!SuspendClock::bootTime(&boot)) {
        *error = QStringLiteral("not written: %1").arg(boot.problem);
        return false;
    }
    // From SuspendClock to the clock since boot, which the next run of the application reads.
    const qint64 shiftUs = boot.sinceBootUs - SuspendClock::nowUs();
    return update(
        fileName,
        [&](QJsonObject *object) {
            object->insert(QStringLiteral("boot"), boot.id);
            object->insert(QStringLiteral("sinceBootUs"), number(entry.atUs + shiftUs));
            object->insert(QStringLiteral("lowUs"),
                           number(entry.offset.lowUs - shiftUs - boot.errorUs));
            object->insert(QStringLiteral("highUs"),
                           number(entry.offset.highUs - shiftUs + boot.errorUs));
            object->insert(QStringLiteral("source"), entry.source);
            object->insert(QStringLiteral("fromHost"), entry.fromHost);
            return true;
        },
        error);
}

bool read(const QString &fileName, Entry *entry, QString *why)
{
    why->clear();
    const auto ignored = [&](const QString &reason) {
        *why = QStringLiteral("%1 not used: %2").arg(fileName, reason);
        return false;
    };
    QByteArray bytes;
    QString refused;
    switch (CacheFile::read(fileName, MaxFileBytes, &bytes, &refused)) {
    case CacheFile::Read::Missing:
        return false;
    case CacheFile::Read::Refused:
        return ignored(refused);
    case CacheFile::Read::Done:
        break;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonObject object = document.object();
    // What the sources keep (or kept, all of it since taken), and no sync yet.
    if (document.isObject() && object.value(QStringLiteral("version")).toInt() == Version
        && !object.contains(QStringLiteral("boot")))
        return false;
    qint64 sinceBootUs = 0;
    qint64 lowUs = 0;
    qint64 highUs = 0;
    if (!document.isObject() || object.value(QStringLiteral("version")).toInt() != Version
        || !toNumber(object.value(QStringLiteral("sinceBootUs")), &sinceBootUs)
        || !toNumber(object.value(QStringLiteral("lowUs")), &lowUs)
        || !toNumber(object.value(QStringLiteral("highUs")), &highUs) || lowUs > highUs
        || sinceBootUs < 0 || !object.value(QStringLiteral("boot")).isString()) {
        return ignored(parseError.error != QJsonParseError::NoError
                           ? QStringLiteral("not a sync cache (%1)").arg(parseError.errorString())
                           : QStringLiteral("not a sync cache"));
    }
    SuspendClock::BootTime boot;
    if (!SuspendClock::bootTime(&boot))
        return ignored(boot.problem);
    if (object.value(QStringLiteral("boot")).toString() != boot.id)
        return ignored(QStringLiteral("from another boot"));
    if (sinceBootUs > boot.sinceBootUs)
        return ignored(QStringLiteral("from the future: %1 s from now")
                           .arg((sinceBootUs - boot.sinceBootUs) / 1000000));
    // The server's time as of sinceBootUs, which is now 0 to boot.sinceBootUs: a time the
    // clock can hold, or the file is not used. Checked before any sum, which then stays far
    // from overflowing, here and in the core.
    if (lowUs < -sinceBootUs || highUs > MaxServerMs * 1000 - sinceBootUs)
        return ignored(QStringLiteral("its time is not between 1970 and 9999"));
    const qint64 shiftUs = boot.sinceBootUs - SuspendClock::nowUs();
    entry->atUs = sinceBootUs - shiftUs;
    entry->offset = {lowUs + shiftUs - boot.errorUs, highUs + shiftUs + boot.errorUs};
    entry->source = object.value(QStringLiteral("source")).toString();
    entry->fromHost = object.value(QStringLiteral("fromHost")).toBool();
    return true;
}

} // namespace SyncCache
