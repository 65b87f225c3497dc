// SPDX-License-Identifier: MIT
#include "syncengine.h"

#include "logging.h"
#include "sources/timesource.h"
#include "suspendclock.h"
#include "synccache.h"
#include "syncstate.h"

#include <veltrac/qtimerthread.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMutexLocker>
#include <QtCore/QThread>

#include <algorithm>

SyncEngine::SyncEngine(QTimerThread *clock, SyncState *state)
    : m_clock(clock)
    , m_state(state)
    , m_wake(this)
    , m_keptReceiver(this)
{
    qRegisterMetaType<TimeSample>();
    qRegisterMetaType<SyncError>();
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &SyncEngine::wake);
}

SyncEngine::~SyncEngine()
{
    for (const Running &running : qAsConst(m_sources))
        end(running);
    // The sources are gone: what they handed back on their way is kept now, or never.
    QCoreApplication::sendPostedEvents(&m_keptReceiver, QEvent::MetaCall);
}

// A source is deleted on its own thread, where its sockets and timers live.
void SyncEngine::end(const Running &running)
{
    TimeSource *source = running.source;
    QMetaObject::invokeMethod(
        source, [source] { delete source; }, Qt::BlockingQueuedConnection);
    running.thread->quit();
    running.thread->wait();
    delete running.thread;
}

void SyncEngine::setSettings(const SyncSettings &settings)
{
    m_core.setSettings(settings);
    // A tolerance changed may change the state now.
    if (m_core.isRunning())
        wake();
}

void SyncEngine::setProxy(const QNetworkProxy &proxy)
{
    m_proxy = proxy;
}

void SyncEngine::setTrust(const Trust &trust)
{
    m_trust = trust;
}

void SyncEngine::setCacheFile(const QString &fileName)
{
    m_cacheFile = fileName;
}

void SyncEngine::addSource(TimeSource *source)
{
    SyncCore::Orders orders;
    const int index = m_core.addSource(source->name(), &orders);
    Running running {source, new QThread, index, source->keeper()};
    running.thread->setObjectName(QStringLiteral("ServerClockSync ") + source->name());
    source->moveToThread(running.thread);
    running.thread->start();
    m_sources.append(running);
    qCDebug(lcSync).noquote() << "source added:" << source->name();
    // Queued, from the source's thread: the sample's bounds were taken where its reply arrived.
    connect(source, &TimeSource::sampled, this, [this, index](const TimeSample &sample) {
        carryOut(m_core.sampled(SuspendClock::nowUs(), index, sample));
    });
    connect(source, &TimeSource::failed, this,
            [this, index](SyncError error, const QString &reason, const QString &kissCode) {
                carryOut(
                    m_core.sourceFailed(SuspendClock::nowUs(), index, error, reason, kissCode));
            });
    if (const Keeper *keeper = running.keeper) {
        const QString name = source->name();
        connect(source, &TimeSource::keep, &m_keptReceiver,
                [this, name, keeper](const QJsonObject &share) { putKept(name, keeper, share); });
        connect(
            source, &TimeSource::forget, &m_keptReceiver,
            [this, name, keeper](const QJsonObject &share) { forgetKept(name, keeper, share); });
    }
    carryOut(orders);
}

void SyncEngine::removeSource(const QString &name)
{
    for (int i = m_sources.size() - 1; i >= 0; --i) {
        const Running running = m_sources.at(i);
        if (running.source->name() != name)
            continue;
        m_sources.remove(i);
        running.source->disconnect(this);
        end(running);
        carryOut(m_core.removeSource(SuspendClock::nowUs(), running.index));
    }
}

void SyncEngine::replySample(const SyncCore::Reply &reply)
{
    qCDebug(lcSync).noquote() << "a reply of the host's:" << reply.shown << "round trip"
                              << Logging::ms(reply.receivedUs - reply.sentUs);
    carryOut(m_core.replySample(SuspendClock::nowUs(), reply));
}

void SyncEngine::hostSample(const QString &name, qint64 atUs, qint64 serverMs, qint64 uncertaintyMs)
{
    qCDebug(lcSync).noquote() << "a time from the host's" << name
                              << "source:" << Logging::time(serverMs) << "±" << uncertaintyMs
                              << "ms";
    carryOut(m_core.hostSample(SuspendClock::nowUs(), name, atUs, serverMs, uncertaintyMs));
}

void SyncEngine::start()
{
    if (!m_clock) {
        report(QString(), QStringLiteral("no clock to keep: the clock given is null"),
               SyncError::NoClock);
        return;
    }
    if (m_core.isRunning())
        return;
    if (!m_clockPaused)
        m_lastRead = m_clock->GetCurServerTime();
    qCDebug(lcSync).noquote() << "started, sources:" << m_sources.size() << "- the clock at"
                              << Logging::time(qint64(m_lastRead));
    carryOut(m_core.start(SuspendClock::nowUs(), m_lastRead));
    restoreFromCache();
}

void SyncEngine::stop()
{
    if (m_core.isRunning())
        qCDebug(lcSync) << "stopped";
    carryOut(m_core.stop());
}

void SyncEngine::forgetClock()
{
    if (!m_clock)
        return;
    const bool running = m_core.isRunning();
    stop();
    m_clock = nullptr;
    if (running)
        report(QString(), QStringLiteral("the clock was destroyed; the sync stopped"),
               SyncError::NoClock);
}

void SyncEngine::syncNow()
{
    carryOut(m_core.syncNow());
}

void SyncEngine::applyHeldStep()
{
    carryOut(m_core.applyHeldStep(SuspendClock::nowUs()));
}

void SyncEngine::setClockPaused(bool paused)
{
    m_clockPaused = paused;
    carryOut(m_core.setClockPaused(SuspendClock::nowUs(), paused));
}

void SyncEngine::wake()
{
    if (!m_clock)
        return;
    // A clock whose worker stopped does not tick: it reads what it read last.
    if (!m_clockPaused)
        m_lastRead = m_clock->GetCurServerTime();
    carryOut(m_core.wake(SuspendClock::nowUs(), m_lastRead));
}

void SyncEngine::restoreFromCache()
{
    if (m_cacheFile.isEmpty())
        return;
    SyncCache::Entry entry;
    QString why;
    if (!SyncCache::read(m_cacheFile, &entry, &why)) {
        if (why.isEmpty()) {
            qCDebug(lcCache).noquote() << m_cacheFile << "holds no sync";
        } else {
            qCDebug(lcCache).noquote() << why;
            report(QStringLiteral("cache"), why, SyncError::CacheFile);
        }
        return;
    }
    // A server's sync counts only while that server is asked: one no longer configured (or
    // another configuration's file) would otherwise keep its time. The host's own times are
    // named only when they come, so theirs is taken as it is.
    if (!entry.fromHost && !hasSource(entry.source)) {
        const QString notUsed = QStringLiteral("%1 not used: its sync came from %2, which is not a "
                                               "source of this sync")
                                    .arg(m_cacheFile, entry.source);
        qCDebug(lcCache).noquote() << notUsed;
        report(QStringLiteral("cache"), notUsed, SyncError::CacheFile);
        return;
    }
    const qint64 nowUs = SuspendClock::nowUs();
    qCDebug(lcCache).noquote() << "read" << m_cacheFile << "- the sync of" << entry.source
                               << (nowUs - entry.atUs) / 1000000 << "s ago";
    m_cachedAtUs = nowUs; // what it is taken as of: not written back
    carryOut(m_core.restore(nowUs, entry.atUs, entry.offset,
                            entry.source + QStringLiteral(" (cached)")));
}

bool SyncEngine::hasSource(const QString &name) const
{
    return std::any_of(m_sources.cbegin(), m_sources.cend(),
                       [&](const Running &running) { return running.source->name() == name; });
}

void SyncEngine::report(const QString &source, const QString &reason, SyncError error)
{
    Q_EMIT happened({std::nullopt, false, {SyncCore::Event::failure(source, reason, error)}});
}

void SyncEngine::writeCache(QVector<SyncCore::Event> *events)
{
    const SyncCore::Status &status = m_core.status();
    if (m_cacheFile.isEmpty() || !status.hasTime() || status.offsetAtUs == m_cachedAtUs)
        return;
    m_cachedAtUs = status.offsetAtUs;
    QString error;
    if (!SyncCache::write(m_cacheFile,
                          {status.offset, status.offsetAtUs, status.offsetSource,
                           !hasSource(status.offsetSource)},
                          &error)) {
        qCDebug(lcCache).noquote() << error;
        events->append(
            SyncCore::Event::failure(QStringLiteral("cache"), error, SyncError::CacheFile));
        return;
    }
    qCDebug(lcCache).noquote() << "wrote" << m_cacheFile << "- the sync of" << status.offsetSource
                               << "server time" << Logging::serverTime(status.offset);
}

void SyncEngine::carryOut(SyncCore::Orders orders)
{
    for (const SyncCore::Write &write : qAsConst(orders.writes)) {
        if (!m_clock || m_clockPaused)
            break;
        qCDebug(lcSync).noquote() << (write.initial ? "the clock and its initial time set to"
                                                    : "the clock set to")
                                  << Logging::time(qint64(write.value));
        if (write.initial)
            m_clock->SetInitSerVerTime(write.value);
        else
            m_clock->SyncServerTime(write.value);
    }
    const SyncCore::Status &status = m_core.status();
    Batch batch;
    {
        QMutexLocker locker(&m_state->mutex);
        if (m_state->status.state != status.state)
            batch.state = int(status.state);
        batch.sourcesChanged = m_state->status.sources != status.sources;
        m_state->status = status;
    }
    writeCache(&batch.events);
    batch.events += orders.events;
    if (batch.state || batch.sourcesChanged || !batch.events.isEmpty())
        Q_EMIT happened(batch);
    if (orders.cancelSources) {
        for (const Running &running : qAsConst(m_sources)) {
            TimeSource *source = running.source;
            QMetaObject::invokeMethod(source, [source] { source->cancel(); });
        }
    }
    if (orders.askSources)
        askSources();
    const qint64 nextUs = m_core.nextWakeUs();
    if (nextUs < 0) {
        m_wake.stop();
        return;
    }
    // In whole milliseconds, rounded down: up to one early rather than late.
    const qint64 inUs = nextUs - SuspendClock::nowUs();
    m_wake.start(int(qBound(qint64(0), inUs / 1000, qint64(24 * 3600 * 1000))));
}

// Each source gets its own timeout, so that a silent one delays no other, and every setting
// it needs with the request.
void SyncEngine::askSources()
{
    const qint64 nowUs = SuspendClock::nowUs();
    QVector<int> ask;
    carryOut(m_core.roundStarted(nowUs, &ask));
    for (const Running &running : qAsConst(m_sources)) {
        if (!ask.contains(running.index))
            continue;
        Exchange exchange {m_core.settings(), m_proxy, m_trust, {}};
        if (running.keeper)
            exchange.kept = takeKept(running);
        TimeSource *source = running.source;
        QMetaObject::invokeMethod(source, [source, exchange] { source->begin(exchange); });
    }
    if (!lcSync().isDebugEnabled())
        return;
    QStringList names;
    QStringList held;
    for (const Running &running : qAsConst(m_sources))
        (ask.contains(running.index) ? names : held) << running.source->name();
    QString line = QStringLiteral("asking ")
        + (names.isEmpty() ? QStringLiteral("no source") : names.join(QStringLiteral(", ")));
    if (!held.isEmpty())
        line += QStringLiteral(" (held off or refused: %1)").arg(held.join(QStringLiteral(", ")));
    qCDebug(lcSync).noquote() << line;
}

// A share in memory (where an earlier write failed) goes first; then the file's.
QJsonObject SyncEngine::takeKept(const Running &running)
{
    const QString name = running.source->name();
    QJsonObject taken;
    auto inMemory = m_kept.find(name);
    if (inMemory != m_kept.end()) {
        taken = running.keeper->take(&*inMemory);
        if (inMemory->isEmpty())
            m_kept.erase(inMemory);
    }
    if (taken.isEmpty() && !m_cacheFile.isEmpty()) {
        changeKeptFile(name, [&](QJsonObject *kept) {
            if (kept->isEmpty())
                return false;
            taken = running.keeper->take(kept);
            return true;
        });
    }
    if (!taken.isEmpty())
        qCDebug(lcCache).noquote() << name << "- its kept state taken for an exchange";
    return taken;
}

void SyncEngine::putKept(const QString &name, const Keeper *keeper, const QJsonObject &share)
{
    if (!m_cacheFile.isEmpty() && changeKeptFile(name, [&](QJsonObject *kept) {
            keeper->put(kept, share);
            return true;
        })) {
        qCDebug(lcCache).noquote() << name << "- its state kept in" << m_cacheFile;
        return;
    }
    keeper->put(&m_kept[name], share);
}

void SyncEngine::forgetKept(const QString &name, const Keeper *keeper, const QJsonObject &share)
{
    auto inMemory = m_kept.find(name);
    if (inMemory != m_kept.end())
        keeper->forget(&*inMemory, share);
    if (!m_cacheFile.isEmpty() && changeKeptFile(name, [&](QJsonObject *kept) {
            if (kept->isEmpty())
                return false;
            keeper->forget(kept, share);
            return true;
        }))
        qCDebug(lcCache).noquote() << name << "- its state forgotten in" << m_cacheFile;
}

// A file that cannot be read or written is said once for each source, until it works again.
bool SyncEngine::changeKeptFile(const QString &source,
                                const std::function<bool(QJsonObject *)> &change)
{
    QString error;
    if (SyncCache::changeKept(m_cacheFile, source, change, &error)) {
        m_keptError.remove(source);
        return true;
    }
    QString &said = m_keptError[source];
    if (said != error) {
        qCWarning(lcCache, "ServerClockSync: %s: %s", qUtf8Printable(source),
                  qUtf8Printable(error));
        said = error;
    }
    return false;
}
