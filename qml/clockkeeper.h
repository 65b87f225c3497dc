// SPDX-License-Identifier: MIT
#ifndef VELTRAC_CLOCKKEEPER_H
#define VELTRAC_CLOCKKEEPER_H

#include <functional>

class QObject;
class QTimerThread;

// The module's types share the process's clock: the first that needs it running starts it
// when nothing has, and the clock the module started ends once none of them uses it (a clock
// the host started is the host's to end). Called from the thread that controls the clock.
namespace ClockKeeper {

// The caller uses the clock from now on: the module does not end it while the caller is there.
void hold();
// hold(), and starts the clock's worker when it is not running; returns whether this call did.
bool acquire();
// For a user: starts the clock's worker again when something ended it since (Destory()).
bool startIfStopped();
// The caller no longer uses the clock.
void release();

// One clock takes one running sync, so the module's ServerClockSync items take turns: one holds
// the clock, the others wait for it to let go.

// The item whose sync runs on clock, or null.
QObject *syncHolder(const QTimerThread *clock);
// The sync of item runs on clock from now on; item waits no more.
void holdSync(QObject *item, QTimerThread *clock);
// item waits, and holds the clock no more: takeOver runs (queued, on item's thread) whenever
// the holder lets go, until item holds the clock or leaves.
void waitForSync(QObject *item, std::function<void()> takeOver);
// item neither holds the clock nor waits for it any more.
void leaveSync(QObject *item);

} // namespace ClockKeeper

#endif // VELTRAC_CLOCKKEEPER_H
