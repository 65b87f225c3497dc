// SPDX-License-Identifier: MIT
// Whom a TLS source trusts: the system's certificate authorities, those the host added, and
// whether certificates' dates are checked against the computer's clock.
#ifndef VELTRACSYNC_TRUST_H
#define VELTRACSYNC_TRUST_H

#include <QtCore/QByteArray>
#include <QtCore/QList>

struct Trust
{
    QList<QByteArray> extraCertificatesPem;
    bool checkDates = true;
};

#endif // VELTRACSYNC_TRUST_H
