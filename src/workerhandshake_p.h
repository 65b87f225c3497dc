// SPDX-License-Identifier: MIT
#ifndef VELTRAC_WORKERHANDSHAKE_P_H
#define VELTRAC_WORKERHANDSHAKE_P_H

#include <condition_variable>
#include <mutex>

namespace VeltracPrivate {

// What ExeCute(), run() and Destory() share. ExeCute() waits until run() has seeded the clock,
// so that a time the host sets right after ExeCute() is not overwritten by the seeding; every
// start re-arms it. There is one instance, so one handshake serves.
//
// run() passes through `mutex` as its very last step, and whatever follows a finished worker
// (ExeCute() restarting it, the destructor) takes `mutex` first. Qt orders the two inside
// QtCore (QThread::wait(), a queued finished()), out of ThreadSanitizer's sight; the lock shows
// it the order.
//
// Standard primitives rather than QMutex and QWaitCondition: ThreadSanitizer sees through
// pthread-based locks, but not through QWaitCondition, which releases the mutex inside QtCore.
struct WorkerHandshake
{
    std::mutex mutex;
    std::condition_variable seededChanged;
    bool seeded = false;
};

// Built on first use, so that loading the library does no work.
WorkerHandshake &workerHandshake();

} // namespace VeltracPrivate

#endif // VELTRAC_WORKERHANDSHAKE_P_H
