// SPDX-License-Identifier: MIT
// What several test programs share.
#ifndef VELTRAC_TESTSUPPORT_H
#define VELTRAC_TESTSUPPORT_H

#include <veltrac/qtimerthread.h>

#include <QtCore/QDateTime>
#include <QtCore/QMutex>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QtGlobal>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace TestSupport {

// A time nobody has set: all 64 bits.
constexpr quint64 Unset = std::numeric_limits<quint64>::max();

// How long a test waits for something that normally takes a moment (a thread to finish, a
// tick to arrive): generous, so that a loaded machine or a sanitizer cannot make it fail.
constexpr int GenerousMs = 20000;

// The computer's clock, in the clock's unit.
inline quint64 wallClockNow()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

// Ticks delivered by name, the way the worker's connection delivers them.
inline bool tick(QTimerThread *clock, int times = 1)
{
    for (int i = 0; i < times; ++i) {
        if (!QMetaObject::invokeMethod(clock, "SLTCountTimeout", Qt::DirectConnection))
            return false;
    }
    return true;
}

// Restarts the worker `rounds` times as a host does: quit(), wait(), ExeCute(). Every start
// must succeed, leave the worker running and keep the one instance; every stop must finish.
// Every `pauseEvery` rounds it lets the worker run for `pauseMs`, long enough for a real tick.
inline bool restartWorker(QTimerThread *clock, int rounds, int pauseEvery = 0, int pauseMs = 0)
{
    for (int i = 0; i < rounds; ++i) {
        clock->quit();
        if (!clock->wait(GenerousMs)) {
            qWarning("round %d: the worker did not finish", i);
            return false;
        }
        if (!QTimerThread::ExeCute(nullptr) || !clock->isRunning()
            || QTimerThread::Instance() != clock) {
            qWarning("round %d: the worker did not start again on the same instance", i);
            return false;
        }
        if (pauseEvery > 0 && i % pauseEvery == pauseEvery - 1)
            QThread::msleep(pauseMs);
    }
    return true;
}

// A flag one thread raises and another waits for, through standard primitives that
// ThreadSanitizer sees through (Qt's event queue and QWaitCondition hide the order from it).
class Flag
{
public:
    void raise()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_raised = true;
        m_changed.notify_all();
    }
    bool wait(int timeoutMs = GenerousMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_raised; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
};

// Collects every message printed through Qt while it lives, from any thread, and puts the
// previous handler back when it goes, also when a failed check leaves the test early.
class MessageCollector
{
public:
    MessageCollector()
        : m_previous(qInstallMessageHandler(collect))
    {
        QMutexLocker locker(&mutex());
        collected().clear();
    }
    ~MessageCollector() { qInstallMessageHandler(m_previous); }
    Q_DISABLE_COPY(MessageCollector)

    QStringList messages() const
    {
        QMutexLocker locker(&mutex());
        return collected();
    }

private:
    static void collect(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&mutex());
        collected().append(message);
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &collected()
    {
        static QStringList list;
        return list;
    }

    QtMessageHandler m_previous;
};

} // namespace TestSupport

#endif // VELTRAC_TESTSUPPORT_H
