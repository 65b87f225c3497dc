// SPDX-License-Identifier: MIT
#include "clockkeeper.h"
#include "logging.h"

#include <veltrac/qtimerthread.h>

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QVector>

#include <algorithm>

namespace {
// Number of users still to call release(); hold() and acquire() each add one.
int users = 0;
// Guards a clock the host started itself: release() ends only one that startIfStopped() started.
bool startedByModule = false;

struct Waiter
{
    QObject *item;
    std::function<void()> takeOver;
};

// The items remove themselves before they are deleted, so plain pointers do.
QObject *holder = nullptr;
// A clock that Destory() deleted takes its sync's claim with it.
QPointer<QTimerThread> holderClock;
QVector<Waiter> waiters;

// Does nothing for an item that is not waiting, so callers need not check.
void dropWaiter(QObject *item)
{
    waiters.erase(std::remove_if(waiters.begin(), waiters.end(),
                                 [item](const Waiter &waiter) { return waiter.item == item; }),
                  waiters.end());
}

// Queued: the holder may be on its way through its destructor.
void handOn()
{
    if (!waiters.isEmpty())
        qCDebug(lcQml) << "the clock's sync is free;" << waiters.size() << "waiting for it";
    // Each waiter gets its own call, in the order they came. The first to become holder wins; the
    // calls after it find a holder and return.
    for (const Waiter &waiter : qAsConst(waiters)) {
        // The item is the call's context, so Qt drops the call if the item is deleted first. The
        // lambda keeps the item's pointer, not the Waiter, because the list may change before it
        // runs.
        QMetaObject::invokeMethod(
            waiter.item,
            [item = waiter.item] {
                if (holder && holderClock)
                    return;
                // The item may have left the list since the call was queued.
                const auto found
                    = std::find_if(waiters.cbegin(), waiters.cend(),
                                   [item](const Waiter &waiter) { return waiter.item == item; });
                if (found == waiters.cend())
                    return;
                // A copy: taking over drops the waiter, and this with it.
                const std::function<void()> takeOver = found->takeOver;
                takeOver();
            },
            Qt::QueuedConnection);
    }
}

} // namespace

namespace ClockKeeper {

void hold()
{
    ++users;
}

// Counts the user even when nothing was started, so every call needs its release(), whatever it
// returned.
bool acquire()
{
    hold();
    return startIfStopped();
}

bool startIfStopped()
{
    if (QTimerThread::Instance()->isRunning() || !QTimerThread::ExeCute(nullptr))
        return false;
    qCDebug(lcQml) << "started the clock's worker, which was not running";
    startedByModule = true;
    return true;
}

void release()
{
    if (--users > 0 || !startedByModule)
        return;
    startedByModule = false;
    qCDebug(lcQml) << "ending the clock the module started: nothing of the module uses it";
    QTimerThread::Destory();
}

QObject *syncHolder(const QTimerThread *clock)
{
    // holderClock turns null when its clock is deleted, so a stale holder is not reported for a
    // new clock.
    return holderClock && holderClock == clock ? holder : nullptr;
}

void holdSync(QObject *item, QTimerThread *clock)
{
    dropWaiter(item);
    qCDebug(lcQml) << item << "holds the clock's sync";
    holder = item;
    holderClock = clock;
}

void waitForSync(QObject *item, std::function<void()> takeOver)
{
    // A holder that starts waiting gives up its claim first; it cannot be both.
    if (holder == item)
        holder = nullptr;
    dropWaiter(item);
    qCDebug(lcQml) << item << "waits for the clock's sync, held by" << holder;
    waiters.append({item, std::move(takeOver)});
}

void leaveSync(QObject *item)
{
    dropWaiter(item);
    if (holder != item)
        return;
    qCDebug(lcQml) << item << "lets go of the clock's sync";
    holder = nullptr;
    handOn();
}

} // namespace ClockKeeper
