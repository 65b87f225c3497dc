// SPDX-License-Identifier: MIT
#include "synccache.h"

#include "suspendclock.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QSaveFile>

namespace {

constexpr int Version = 1;
// A file is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 MaxFileBytes = 64 * 1024;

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
// others wrote and replacing the whole: one at a time, across the process.
QMutex fileLock;
const QString KeptKey = QStringLiteral("kept");

// The file's object as it is; empty when there is none or it is not one of ours.
QJsonObject load(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileBytes)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("version")).toInt() != Version)
        return {};
    return object;
}

bool save(const QString &fileName, const QJsonObject &object, QString *error)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    // Keys are secrets: nobody else reads them, as chrony keeps its own; made so before they
    // are written.
    if (!object.value(KeptKey).toObject().isEmpty()
        && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("cannot make %1 private: %2").arg(fileName, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (file.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

} // namespace

namespace SyncCache {

QJsonObject readKept(const QString &fileName, const QString &source)
{
    QMutexLocker locker(&fileLock);
    return load(fileName).value(KeptKey).toObject().value(source).toObject();
}

bool writeKept(const QString &fileName, const QString &source, const QJsonObject &kept,
               QString *error)
{
    QMutexLocker locker(&fileLock);
    QJsonObject object = load(fileName);
    QJsonObject all = object.value(KeptKey).toObject();
    if (kept.isEmpty())
        all.remove(source);
    else
        all.insert(source, kept);
    if (all.isEmpty())
        object.remove(KeptKey);
    else
        object.insert(KeptKey, all);
    object.insert(QStringLiteral("version"), Version);
    return save(fileName, object, error);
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
    QMutexLocker locker(&fileLock);
    QJsonObject object = load(fileName);
    object.insert(QStringLiteral("version"), Version);
    object.insert(QStringLiteral("boot"), boot.id);
    object.insert(QStringLiteral("sinceBootUs"), number(entry.atUs + shiftUs));
    object.insert(QStringLiteral("lowUs"), number(entry.offset.lowUs - shiftUs - boot.errorUs));
    object.insert(QStringLiteral("highUs"), number(entry.offset.highUs - shiftUs + boot.errorUs));
    object.insert(QStringLiteral("source"), entry.source);
    object.insert(QStringLiteral("fromHost"), entry.fromHost);
    return save(fileName, object, error);
}

bool read(const QString &fileName, Entry *entry, QString *why)
{
    why->clear();
    QMutexLocker locker(&fileLock);
    QFile file(fileName);
    if (!file.exists())
        return false;
    const auto ignored = [&](const QString &reason) {
        *why = QStringLiteral("%1 not used: %2").arg(fileName, reason);
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return ignored(file.errorString());
    if (file.size() > MaxFileBytes)
        return ignored(QStringLiteral("larger than a sync cache is"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonObject object = document.object();
    // What the sources keep, and no sync yet.
    if (document.isObject() && object.value(QStringLiteral("version")).toInt() == Version
        && !object.contains(QStringLiteral("boot")) && object.contains(KeptKey))
        return false;
    qint64 sinceBootUs = 0;
    qint64 lowUs = 0;
    qint64 highUs = 0;
    if (!document.isObject() || object.value(QStringLiteral("version")).toInt() != Version
        || !toNumber(object.value(QStringLiteral("sinceBootUs")), &sinceBootUs)
        || !toNumber(object.value(QStringLiteral("lowUs")), &lowUs)
        || !toNumber(object.value(QStringLiteral("highUs")), &highUs) || lowUs > highUs
        || !object.value(QStringLiteral("boot")).isString()) {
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
    const qint64 shiftUs = boot.sinceBootUs - SuspendClock::nowUs();
    entry->atUs = sinceBootUs - shiftUs;
    entry->offset = {lowUs + shiftUs - boot.errorUs, highUs + shiftUs + boot.errorUs};
    entry->source = object.value(QStringLiteral("source")).toString();
    entry->fromHost = object.value(QStringLiteral("fromHost")).toBool();
    return true;
}

} // namespace SyncCache
