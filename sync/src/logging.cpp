// SPDX-License-Identifier: MIT
#include "logging.h"

#include "core/offsetbounds.h"
#include "suspendclock.h"

#include <QtCore/QDateTime>

// Debug off by default: a host asks for it by name.
Q_LOGGING_CATEGORY(lcSync, "veltrac.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSntp, "veltrac.sync.sntp", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHttp, "veltrac.sync.http", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNts, "veltrac.sync.nts", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCache, "veltrac.sync.cache", QtInfoMsg)

namespace Logging {

QString serverTime(const OffsetBounds &bounds)
{
    if (!bounds.isBounded())
        return QStringLiteral("unknown");
    return QStringLiteral("%1 ±%2").arg(time(floorMs(SuspendClock::nowUs() + bounds.middleUs())),
                                        ms(bounds.halfWidthUs()));
}

QString time(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString ms(qint64 us)
{
    return QStringLiteral("%1 ms").arg(double(us) / 1000, 0, 'f', 3);
}

} // namespace Logging
