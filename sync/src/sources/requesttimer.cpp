// SPDX-License-Identifier: MIT
#include "requesttimer.h"

#include "suspendclock.h"

namespace {

// What is left of a timeout is waited for at once below this: the slack of so short a wait
// is a tenth of a millisecond at most.
constexpr qint64 WholeWaitUs = 20000;

} // namespace

RequestTimer::RequestTimer(QObject *parent)
    : QObject(parent)
    , m_timer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RequestTimer::check);
}

void RequestTimer::start(int ms)
{
    m_intervalMs = ms;
    m_endUs = SuspendClock::nowUs() + qint64(ms) * 1000;
    wait(qint64(ms) * 1000);
}

void RequestTimer::wait(qint64 leftUs)
{
    const qint64 waitUs = leftUs > WholeWaitUs ? leftUs - leftUs / 100 : leftUs;
    // In whole milliseconds, rounded up: late by less than one rather than early again.
    m_timer.start(int((waitUs + 999) / 1000));
}

void RequestTimer::check()
{
    const qint64 leftUs = m_endUs - SuspendClock::nowUs();
    if (leftUs > 0) {
        wait(leftUs);
        return;
    }
    Q_EMIT expired();
}
