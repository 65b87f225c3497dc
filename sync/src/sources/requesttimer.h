// SPDX-License-Identifier: MIT
// A request's timeout, which ends no earlier than it says and a millisecond or so after, on the
// clock the sources time their requests by. Qt's default timer may fire up to 5 % early; a
// precise one fires early on some systems (Windows' multimedia timers count whole milliseconds,
// under Wine by more), and late on Linux by the kernel's slack for a wait of T (T/1000, T/200
// for a niced process, at most 100 ms): 5 ms for the default 5 s. So it waits for all but the
// last 1 % of what is left, then for what is left again, until nothing is.
#ifndef VELTRACSYNC_REQUESTTIMER_H
#define VELTRACSYNC_REQUESTTIMER_H

#include <QtCore/QObject>
#include <QtCore/QTimer>

class RequestTimer : public QObject
{
    Q_OBJECT

public:
    explicit RequestTimer(QObject *parent = nullptr);

    // Expires once ms have passed by SuspendClock::nowUs(); a running one starts again.
    void start(int ms);
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }
    // The timeout last started, as the messages name it.
    int intervalMs() const { return m_intervalMs; }

Q_SIGNALS:
    void expired();

private:
    void wait(qint64 leftUs);
    void check();

    QTimer m_timer; // parented, so that it moves to the source's thread with it
    qint64 m_endUs = 0;
    int m_intervalMs = 0;
};

#endif // VELTRACSYNC_REQUESTTIMER_H
