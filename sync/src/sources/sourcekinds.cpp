// SPDX-License-Identifier: MIT
#include "sourcekinds.h"

#include "httpdatesource.h"
#include "sntpsource.h"
#ifdef VELTRACSYNC_NTS
#include "nts/ntssource.h"
#endif

#include <QtCore/QStringList>
#include <QtCore/QVector>

namespace {

// Ties each URL scheme to the functions that check a URL, name its source and make it. find()
// picks the row from the one table by scheme, and check() hands the URL to that row's own check;
// make is for URLs that have passed it. add() changes the same table, so an added row is found,
// checked and listed like a built-in one.
constexpr quint16 SntpPort = 123;
constexpr quint16 NtsKeyExchangePort = 4460;

// A server as scheme://host[:port]: nothing else, since nothing else would be used.
bool checkServer(const QUrl &url, QString *why)
{
    const auto refuse = [&](const QString &reason) {
        *why = reason;
        return false;
    };
    if (!url.isValid())
        return refuse(QStringLiteral("not a valid URL: %1").arg(url.errorString()));
    if (url.host().isEmpty())
        return refuse(QStringLiteral("the host is empty"));
    // port() is -1 when the URL gives none, so only a written 0 is refused here; a missing port
    // passes and gets the scheme's default later.
    if (url.port() == 0)
        return refuse(QStringLiteral("port 0; the port must be 1 to 65535"));
    if (!url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        || url.hasQuery() || url.hasFragment())
        return refuse(QStringLiteral("%1://host[:port] takes nothing but a host and a port")
                          .arg(url.scheme()));
    return true;
}

// The nts row is in the table in either build, so without NTS its URLs are refused with this
// reason and not as an unknown scheme.
bool checkNts(const QUrl &url, QString *why)
{
#ifdef VELTRACSYNC_NTS
    return checkServer(url, why);
#else
    Q_UNUSED(url)
    *why = QStringLiteral("NTS is not available: this build of the library has none");
    return false;
#endif
}

QString sntpName(const QUrl &url)
{
    return TimeSource::nameOf(QStringLiteral("sntp"), url.host(), quint16(url.port(SntpPort)));
}

QString ntsName(const QUrl &url)
{
    return TimeSource::nameOf(QStringLiteral("nts"), url.host(),
                              quint16(url.port(NtsKeyExchangePort)));
}

TimeSource *makeSntp(const QUrl &url)
{
    return new SntpSource(url.host(), quint16(url.port(SntpPort)));
}

TimeSource *makeNts(const QUrl &url)
{
#ifdef VELTRACSYNC_NTS
    return new NtsSource(url.host(), quint16(url.port(NtsKeyExchangePort)));
#else
    Q_UNUSED(url)
    return nullptr; // never asked: checkNts() refuses every URL
#endif
}

TimeSource *makeHttp(const QUrl &url)
{
    return new HttpDateSource(url);
}

QVector<SourceKind> &table()
{
    // Built on first use and handed out by reference, so that add() alters the rows the lookups
    // see.
    static QVector<SourceKind> kinds {
        {QStringLiteral("sntp"), QStringLiteral("sntp://host[:port]"), checkServer, sntpName,
         makeSntp},
        {QStringLiteral("nts"), QStringLiteral("nts://host[:port]"), checkNts, ntsName, makeNts},
        {QStringLiteral("http"), QStringLiteral("http://host[:port][/path]"), HttpDateSource::check,
         HttpDateSource::nameOf, makeHttp},
        {QStringLiteral("https"), QStringLiteral("https://host[:port][/path]"),
         HttpDateSource::check, HttpDateSource::nameOf, makeHttp},
    };
    return kinds;
}

} // namespace

namespace SourceKinds {

// The pointer is into the table's own storage, so it should not be held across an add(), which may
// move or overwrite the rows.
const SourceKind *find(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    for (const SourceKind &kind : qAsConst(table())) {
        if (kind.scheme == scheme)
            return &kind;
    }
    return nullptr;
}

bool check(const QUrl &url, QString *why)
{
    const SourceKind *kind = find(url);
    // The URL is shown without user info, query or fragment, which could carry a password or token
    // into a log.
    if (!kind) {
        // An invalid URL displays as nothing, so it is not named.
        if (!url.isValid()) {
            *why = QStringLiteral("not a valid URL: a source is %1").arg(accepted());
            return false;
        }
        *why = QStringLiteral("%1 is not a source: a source is %2")
                   .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery
                                            | QUrl::RemoveFragment),
                        accepted());
        return false;
    }
    return kind->check(url, why);
}

QString accepted()
{
    QStringList forms;
    for (const SourceKind &kind : qAsConst(table()))
        forms << kind.form;
    // Taken off so that it can follow "or": forms A, B and C read "A, B or C", and a single A
    // stands alone. There is always one to take, since rows are never removed.
    const QString last = forms.takeLast();
    return forms.isEmpty() ? last
                           : forms.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

void add(const SourceKind &kind)
{
    // A replaced row keeps its place, and so its position in accepted(). The scheme is compared as
    // written, while find() lowers the URL's, so a row is found only if its scheme is lower case.
    for (SourceKind &each : table()) {
        if (each.scheme == kind.scheme) {
            each = kind;
            return;
        }
    }
    table().append(kind);
}

} // namespace SourceKinds
