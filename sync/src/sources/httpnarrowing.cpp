// SPDX-License-Identifier: MIT
#include "httpnarrowing.h"
#include "refused.h"

#include <QtCore/QDateTime>

namespace {

constexpr qint64 SecondUs = 1000000;
// A request is never timed closer to now than this: its timer and the write take a moment.
constexpr qint64 LeadUs = 2000;

QString dateText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

} // namespace

HttpNarrowing::HttpNarrowing(const SyncSettings &settings)
    : m_settings(settings)
{
}

HttpNarrowing::Step HttpNarrowing::reply(qint64 sentUs, qint64 receivedUs,
                                         const HttpDate::Parsed &date, QString *why)
{
    // The server wrote the Date between our request and its reply, and the header names the
    // second it was in.
    const qint64 dateUs = date.ms * 1000;
    const OffsetBounds sample {dateUs - receivedUs,
                               dateUs + (date.leapSecond ? 2 : 1) * SecondUs - sentUs};
    const OffsetBounds narrowed = m_bounds.aged(receivedUs - m_lastAtUs).intersected(sample);
    if (narrowed.isEmpty()) {
        const QString dates
            = QStringLiteral("%1 then %2").arg(dateText(m_lastDateMs), dateText(date.ms));
        const qint64 apartMs = (receivedUs - m_lastAtUs) / 1000;
        if (date.ms <= m_lastDateMs)
            refused(why,
                    QStringLiteral("the server's Date does not advance (%1, %2 ms apart)")
                        .arg(dates)
                        .arg(apartMs));
        else
            refused(why,
                    QStringLiteral("the server's Dates contradict each other (%1, %2 ms apart)")
                        .arg(dates)
                        .arg(apartMs));
        return Step::Refused;
    }
    m_bounds = narrowed;
    m_roundTripUs = receivedUs - sentUs;
    m_fastestUs = m_replies == 0 ? m_roundTripUs : qMin(m_fastestUs, m_roundTripUs);
    if (m_replies > 0 && date.ms != m_lastDateMs)
        m_dateAdvanced = true;
    m_lastDateMs = date.ms;
    m_lastAtUs = receivedUs;
    ++m_replies;
    // The bounds cannot be made much narrower than the round trip: a request timed to the turn
    // of the second moves a bound to half a round trip past the middle. When even the fastest
    // exchange so far cannot bring them within the tolerance, more requests are of no use.
    const qint64 reachableUs = qMax(qint64(m_settings.httpTargetMs) * 1000, m_fastestUs / 2 + 1000);
    if (m_bounds.halfWidthUs() > reachableUs && reachableUs <= qint64(m_settings.toleranceMs) * 1000
        && m_replies < qMax(1, m_settings.httpBudget))
        return m_replies == 1 || m_dateAdvanced ? Step::More : Step::Again;
    // Narrowed only by replies of one and the same Date: nothing showed its second turn.
    if (m_replies > 1 && !m_dateAdvanced) {
        refused(why,
                QStringLiteral("the server's Date does not advance (%1 in %2 replies)")
                    .arg(dateText(date.ms))
                    .arg(m_replies));
        return Step::Refused;
    }
    return Step::Done;
}

qint64 HttpNarrowing::nextRequestUs(qint64 nowUs) const
{
    const qint64 middleUs = m_bounds.middleUs();
    const qint64 serverNowUs = nowUs + middleUs;
    qint64 sendUs = (serverNowUs / SecondUs + 1) * SecondUs - middleUs - m_roundTripUs / 2;
    while (sendUs < nowUs + LeadUs)
        sendUs += SecondUs;
    return sendUs;
}
