// SPDX-License-Identifier: MIT
// Calls and signals between the host's threads and the sync's thread go through Qt's event
// queues, which QtCore orders inside itself, out of ThreadSanitizer's sight: it would take every
// capture and argument handed over for a race. So each hand-over also passes through one
// mutex: the sender holds it while it posts, the receiver passes through it before it reads
// anything. It costs an uncontended lock per call.
#ifndef VELTRACSYNC_HANDOFF_H
#define VELTRACSYNC_HANDOFF_H

#include <QtCore/QObject>
#include <QtCore/QString>

#include <condition_variable>
#include <mutex>

namespace HandOff {

inline std::mutex &mutex()
{
    static std::mutex handOff;
    return handOff;
}

// First thing a receiver does, before it touches what was handed over.
inline void arrive()
{
    const std::lock_guard<std::mutex> lock(mutex());
}

// Runs call on receiver's thread, from its event loop.
template<typename Call>
void post(QObject *receiver, Call call)
{
    const std::lock_guard<std::mutex> lock(mutex());
    QMetaObject::invokeMethod(
        receiver,
        [call = std::move(call)]() mutable {
            arrive();
            call();
        },
        Qt::QueuedConnection);
}

// The same, and waits until call has returned.
template<typename Call>
void postAndWait(QObject *receiver, Call call)
{
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    post(receiver, [&] {
        call();
        const std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        doneChanged.notify_one();
    });
    std::unique_lock<std::mutex> lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
}

// Emits a signal to another thread: what Qt copies of its arguments is handed over too.
template<typename Emit>
void emitQueued(Emit emitter)
{
    const std::lock_guard<std::mutex> lock(mutex());
    emitter();
}

// A string for a queued signal, made inside emitQueued(): its text then belongs to the copy Qt
// queues alone, and the sender's own strings are never shared with the receiving thread, whose
// Qt code releases them out of ThreadSanitizer's sight.
inline QString unshared(const QString &text)
{
    return QString(text.constData(), text.size());
}

} // namespace HandOff

#endif // VELTRACSYNC_HANDOFF_H
