// SPDX-License-Identifier: MIT
// The clock's state, its time operations and the shared instance.
#include <veltrac/qtimerthread.h>

#include "servertime_p.h"
#include "workerhandshake_p.h"

#include <QtCore/QMutexLocker>

#include <mutex>

using VeltracPrivate::TickIntervalMs;
using VeltracPrivate::UnsetServerTime;

QTimerThread *QTimerThread::m_spInstance = nullptr;

QTimerThread::QTimerThread(QObject *parent)
    : QThread(parent)
    , m_iCurServerTime(UnsetServerTime)
    , m_pTimer(nullptr)
    , m_iInitServerTime(UnsetServerTime)
{
}

// Stopping the worker is Destory()'s job, and the timer belongs to run(). A host may still
// delete the shared instance some other way (delete, or deleteLater() on finished()); forget
// it then, so that Instance() makes a fresh clock instead of handing out freed memory.
QTimerThread::~QTimerThread()
{
    if (m_spInstance == this)
        m_spInstance = nullptr;
    // Whatever route led here followed the end of run() through Qt (wait(), a queued
    // finished()), out of ThreadSanitizer's sight: see WorkerHandshake.
    const std::lock_guard<std::mutex> handOver(VeltracPrivate::workerHandshake().mutex);
}

QTimerThread *QTimerThread::Instance()
{
    if (!m_spInstance)
        m_spInstance = new QTimerThread(nullptr);
    return m_spInstance;
}

void QTimerThread::Destory()
{
    if (!m_spInstance)
        return;
    // Qt aborts the whole process when a QThread is deleted while its thread runs.
    // quit() and wait() are harmless on a worker that never started or has finished.
    m_spInstance->quit();
    m_spInstance->wait();
    delete m_spInstance; // the destructor forgets it
}

void QTimerThread::SetInitSerVerTime(quint64 time)
{
    QMutexLocker locker(&m_mutex);
    m_iInitServerTime = time;
    m_iCurServerTime = time;
}

void QTimerThread::SyncServerTime(quint64 time)
{
    QMutexLocker locker(&m_mutex);
    m_iCurServerTime = time;
}

quint64 QTimerThread::GetCurServerTime()
{
    QMutexLocker locker(&m_mutex);
    return m_iCurServerTime;
}

quint64 QTimerThread::GetCurToInitTimeSec()
{
    QMutexLocker locker(&m_mutex);
    // Unsigned on purpose: a current time behind the initial one wraps to a huge count.
    return (m_iCurServerTime - m_iInitServerTime) / 1000;
}

void QTimerThread::SetServerTimer(quint64 time)
{
    QMutexLocker locker(&m_mutex);
    m_iCurServerTime = time;
}

void QTimerThread::SLTCountTimeout()
{
    QMutexLocker locker(&m_mutex);
    m_iCurServerTime += TickIntervalMs;
}
