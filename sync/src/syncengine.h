// SPDX-License-Identifier: MIT
// The sync's shell, on its own thread: it owns the timer, the sources (each on a thread of its
// own) and the clock, feeds the core what happens (with the time, on SuspendClock) and carries
// out what the core answers.
#ifndef VELTRACSYNC_SYNCENGINE_H
#define VELTRACSYNC_SYNCENGINE_H

#include "core/synccore.h"
#include "sources/trust.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QVector>
#include <QtNetwork/QNetworkProxy>

#include <functional>
#include <optional>

class Keeper;
class QThread;
class QTimerThread;
class TimeSource;
struct SyncState;

class SyncEngine : public QObject
{
    Q_OBJECT

public:
    SyncEngine(QTimerThread *clock, SyncState *state);
    ~SyncEngine() override;

    void setSettings(const SyncSettings &settings);
    void setProxy(const QNetworkProxy &proxy);
    void setTrust(const Trust &trust);
    void setCacheFile(const QString &fileName);
    // Takes source, which must have no parent; it is moved to a thread of its own.
    void addSource(TimeSource *source);
    // The source of that name stops at once, and no longer votes.
    void removeSource(const QString &name);
    void replySample(const SyncCore::Reply &reply);
    void hostSample(const QString &name, qint64 atUs, qint64 serverMs, qint64 uncertaintyMs);
    void start();
    void stop();
    void syncNow();
    void applyHeldStep();
    // The clock is gone, or about to go: the sync stops and never touches it again.
    void forgetClock();
    // The clock's worker ended (perhaps for a Destory()), or started again: while it is
    // stopped, the clock is neither read nor written.
    void setClockPaused(bool paused);

    // What the host is told, in this order: the state, when it changed, then each event.
    struct Batch
    {
        std::optional<int> state;
        bool sourcesChanged = false;
        QVector<SyncCore::Event> events;
    };

Q_SIGNALS:
    // On the sync's thread: the facade tells the host, on the host's.
    void happened(const SyncEngine::Batch &batch);

private:
    struct Running
    {
        TimeSource *source = nullptr;
        QThread *thread = nullptr;
        int index = -1; // the core's number for it, which host samples and replies share
        const Keeper *keeper = nullptr;
    };

    void carryOut(SyncCore::Orders orders);
    static void end(const Running &running);
    void askSources();
    void wake();
    void restoreFromCache();
    void writeCache(QVector<SyncCore::Event> *events);
    // What a source keeps across exchanges, in the cache file (or in memory, without one or
    // where the file cannot be written): taken for an exchange, handed back, forgotten.
    QJsonObject takeKept(const Running &running);
    void putKept(const QString &source, const Keeper *keeper, const QJsonObject &share);
    void forgetKept(const QString &source, const Keeper *keeper, const QJsonObject &share);
    bool changeKeptFile(const QString &source, const std::function<bool(QJsonObject *)> &change);
    // A failure of the engine's own, told at once.
    void report(const QString &source, const QString &reason, SyncError error);
    bool hasSource(const QString &name) const;

    QTimerThread *m_clock;
    bool m_clockPaused = false;
    quint64 m_lastRead = 0;
    SyncState *m_state;
    SyncCore m_core;
    // Parented, so that it moves to the sync's thread with the engine.
    QTimer m_wake;
    QVector<Running> m_sources;
    QNetworkProxy m_proxy {QNetworkProxy::DefaultProxy};
    Trust m_trust;
    QString m_cacheFile;
    qint64 m_cachedAtUs = -1; // the sync last written to the cache file
    // What the sources hand back arrives here, so that what is under way when the engine ends
    // is kept before it does.
    QObject m_keptReceiver;
    // Each source's kept state that is in no file; the last error on its file, said once.
    QHash<QString, QJsonObject> m_kept;
    QHash<QString, QString> m_keptError;
};

#endif // VELTRACSYNC_SYNCENGINE_H
