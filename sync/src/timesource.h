// SPDX-License-Identifier: MIT
// What the sync engine asks of a source: one exchange at a time, ending in exactly one of
// sampled() and failed().
#ifndef VELTRACSYNC_TIMESOURCE_H
#define VELTRACSYNC_TIMESOURCE_H

#include "offsetbounds.h"

#include <QtCore/QObject>

class TimeSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString name() const = 0;
    // False while the server asked to be left alone, or for good after it refused us.
    virtual bool isAvailable(qint64 nowUs) const = 0;
    // Starts an exchange bounded by timeoutMs per request. A sample wider than ±toleranceMs
    // will be refused: a source need not work on one it cannot bring within it.
    virtual void begin(int timeoutMs, int toleranceMs) = 0;
    // Ends an exchange under way, without a signal.
    virtual void cancel() = 0;

Q_SIGNALS:
    void sampled(const TimeSample &sample);
    void failed(const QString &reason);
};

#endif // VELTRACSYNC_TIMESOURCE_H
