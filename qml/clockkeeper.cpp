// SPDX-License-Identifier: MIT
#include "clockkeeper.h"

#include <veltrac/qtimerthread.h>

namespace {
int users = 0;
bool startedByModule = false;
} // namespace

namespace ClockKeeper {

bool acquire()
{
    ++users;
    return startIfStopped();
}

bool startIfStopped()
{
    if (QTimerThread::Instance()->isRunning() || !QTimerThread::ExeCute(nullptr))
        return false;
    startedByModule = true;
    return true;
}

void release()
{
    // With two users the first release leaves one and returns; the second reaches zero and
    // destroys the clock only if startIfStopped() had started its worker.
    if (--users > 0 || !startedByModule)
        return;
    startedByModule = false;
    QTimerThread::Destory();
}

} // namespace ClockKeeper
