// SPDX-License-Identifier: MIT
#ifndef VELTRAC_QMLSERVERCLOCK_H
#define VELTRAC_QMLSERVERCLOCK_H

#include <QtCore/QObject>
#include <QtQml/qqml.h>

/*!
    \class QmlServerClock
    \brief The QML singleton \c ServerClock of the module \c Veltrac: the process's clock
    itself (QTimerThread), for a host that keeps it on time without ServerClockSync.

    \code{.qml}
    import Veltrac 1.0

    Component.onCompleted: {
        ServerClock.ExeCute()
        ServerClock.SetInitSerVerTime(serverTimeMs)
    }
    Text { text: ServerClock.GetCurToInitTimeSec() + " s" }   // read it on a Timer
    \endcode

    The clock has no signal of its own: read it on a Timer, or use ServerClockSync, whose
    dateTime changes as each server second begins. Times are milliseconds since the Unix
    epoch, as JavaScript numbers; a time that is not a whole number from 0 to 2^53 is refused
    with a warning. A clock the module started (ExeCute() here, or a ServerClockSync) ends once
    no type of the module uses it: for this singleton, when its engine goes.
*/
class QmlServerClock : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ServerClock)
    QML_SINGLETON

public:
    explicit QmlServerClock(QObject *parent = nullptr);
    ~QmlServerClock() override;

    //! QTimerThread::ExeCute(): starts the clock's worker; false when it already runs.
    Q_INVOKABLE bool ExeCute();
    //! Whether the clock's worker runs.
    Q_INVOKABLE bool isRunning() const;
    //! QTimerThread::SetInitSerVerTime().
    Q_INVOKABLE void SetInitSerVerTime(double time);
    //! QTimerThread::SyncServerTime().
    Q_INVOKABLE void SyncServerTime(double time);
    //! QTimerThread::GetCurServerTime(); -1 while the clock holds no time (never set or started).
    Q_INVOKABLE double GetCurServerTime() const;
    //! QTimerThread::GetCurToInitTimeSec().
    Q_INVOKABLE double GetCurToInitTimeSec() const;

private:
    bool readTime(const char *function, double time, quint64 *ms) const;

    bool m_usesClock = false;
};

#endif // VELTRAC_QMLSERVERCLOCK_H
