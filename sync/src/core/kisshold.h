// SPDX-License-Identifier: MIT
// What a server's kiss-o'-death holds off: RATE for a while, doubling while it keeps asking,
// DENY and RSTR until the sync restarts. The core keeps one per asked source and decides from it
// which are asked in each round.
#ifndef VELTRACSYNC_KISSHOLD_H
#define VELTRACSYNC_KISSHOLD_H

#include <QtCore/QString>

#include <optional>

class KissHold
{
public:
    // A server that refused us is still counted in: it is not asked, but each round says so,
    // so that a sync that never syncs tells the host why.
    bool isAvailable(qint64 nowUs) const { return nowUs >= m_holdUntilUs; }
    qint64 heldUntilUs() const { return m_holdUntilUs; }
    // What the code does, as the end of the refusal's line.
    QString kissed(const QString &code, qint64 nowUs);
    void answered() { m_rateHoldUs = 0; }
    // When the server refused us, the line a round gives in place of a request.
    std::optional<QString> refusal() const;
    // The sync starts again: a server that refused us is asked again.
    void forgetRefusal() { m_refusedBy.clear(); }

private:
    qint64 m_holdUntilUs = 0;
    qint64 m_rateHoldUs = 0;
    QString m_refusedBy; // the kiss code
};

#endif // VELTRACSYNC_KISSHOLD_H
