// SPDX-License-Identifier: MIT
#include "qmlserverclock.h"
#include "clockkeeper.h"
#include "jsnumber.h"

#include <veltrac/qtimerthread.h>

#include <QtQml/QQmlInfo>

#include <limits>

QmlServerClock::QmlServerClock(QObject *parent)
    : QObject(parent)
{
}

QmlServerClock::~QmlServerClock()
{
    // Gives back the one use ExeCute() registered; without that call there is none to give back.
    if (m_usesClock)
        ClockKeeper::release();
}

bool QmlServerClock::ExeCute()
{
    // Registers this object as a user once, however often it is called, to match the destructor's
    // single release().
    if (!m_usesClock) {
        m_usesClock = true;
        return ClockKeeper::acquire();
    }
    return ClockKeeper::startIfStopped();
}

bool QmlServerClock::isRunning() const
{
    // True also for a worker that the host or a ServerClockSync started.
    return QTimerThread::Instance()->isRunning();
}

void QmlServerClock::SetInitSerVerTime(double time)
{
    quint64 ms = 0;
    if (readTime("SetInitSerVerTime", time, &ms))
        QTimerThread::Instance()->SetInitSerVerTime(ms);
}

void QmlServerClock::SyncServerTime(double time)
{
    // A refused time leaves the clock untouched.
    quint64 ms = 0;
    if (readTime("SyncServerTime", time, &ms))
        QTimerThread::Instance()->SyncServerTime(ms);
}

double QmlServerClock::GetCurServerTime() const
{
    // A clock that holds no time yet says so with its largest value, which a JavaScript number
    // cannot even show exactly (18446744073709552000): -1 says it plainly.
    const quint64 time = QTimerThread::Instance()->GetCurServerTime();
    // Compared as quint64, before conversion to double rounds the largest value up to 2^64.
    return time == std::numeric_limits<quint64>::max() ? -1 : double(time);
}

double QmlServerClock::GetCurToInitTimeSec() const
{
    return double(QTimerThread::Instance()->GetCurToInitTimeSec());
}

// Writes *ms only when it returns true.
bool QmlServerClock::readTime(const char *function, double time, quint64 *ms) const
{
    // Must precede the cast, which is undefined for NaN or -1: those and 1.5 are refused, 0 and
    // 2^53 pass.
    if (!JsNumber::isWhole(time, 0)) {
        qmlWarning(this).noquote()
            << function << ": refused: " << time << " is not a whole number of ms from 0 to 2^53";
        return false;
    }
    *ms = quint64(time);
    return true;
}
