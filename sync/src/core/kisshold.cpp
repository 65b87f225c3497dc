// SPDX-License-Identifier: MIT
#include "kisshold.h"

#include <QtCore/QtGlobal>

namespace {

constexpr qint64 MinRateHoldUs = 64 * qint64(1000000);

} // namespace

// Returns a tail for the caller's message, hence the leading comma; empty for codes that cause no
// hold.
QString KissHold::kissed(const QString &code, qint64 nowUs)
{
    if (code == QLatin1String("RATE")) {
        // Doubles with each RATE, never below 64 s: a previous hold of 64 s gives 128 s, then 256
        // s.
        m_rateHoldUs = qMax(MinRateHoldUs, m_rateHoldUs * 2);
        m_holdUntilUs = nowUs + m_rateHoldUs;
        return QStringLiteral(", not asking again for %1 s").arg(m_rateHoldUs / 1000000);
    }
    if (code == QLatin1String("DENY") || code == QLatin1String("RSTR")) {
        m_refusedBy = code;
        return QStringLiteral(", not asking again until the sync restarts");
    }
    return {};
}

// Only DENY and RSTR lead here; a RATE hold gives nullopt.
std::optional<QString> KissHold::refusal() const
{
    if (m_refusedBy.isEmpty())
        return std::nullopt;
    return QStringLiteral("refused by the server (kiss-o'-death %1), not asking again until the "
                          "sync restarts")
        .arg(m_refusedBy);
}
