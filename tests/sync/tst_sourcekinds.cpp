// SPDX-License-Identifier: MIT
// A kind of source of the test's own, added through the table every kind is in: fixed://MS, a
// server whose time is MS since the epoch when the sync starts. Its own files (here) and one row
// are all it takes for ServerClockSync to take its URLs, refuse bad ones, vote with it and list
// it. The sync is compiled in, so that the table is the one the test adds to.
#include "sources/sourcekinds.h"
#include "sources/timesource.h"
#include "suspendclock.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtTest/QtTest>

namespace {

constexpr int GenerousMs = 20000;
// The fixed server's time at its first exchange, far from this computer's.
constexpr qint64 FixedMs = 1900000000000;

// Answers at once: FixedMs plus the time since the first exchange, to ±1 ms.
class FixedSource : public TimeSource
{
public:
    explicit FixedSource(const QUrl &url)
        : m_name(url.toString())
        , m_ms(url.host().toLongLong())
    {
    }
    QString name() const override { return m_name; }
    void begin(const Exchange &) override
    {
        const qint64 nowUs = SuspendClock::nowUs();
        if (m_startedUs < 0)
            m_startedUs = nowUs;
        const qint64 offsetUs = m_ms * 1000 + (nowUs - m_startedUs) - nowUs;
        Q_EMIT sampled({{offsetUs - 1000, offsetUs + 1000}, 0, m_name});
    }
    void cancel() override { }

private:
    QString m_name;
    qint64 m_ms;
    qint64 m_startedUs = -1;
};

bool checkFixed(const QUrl &url, QString *why)
{
    bool number = false;
    url.host().toLongLong(&number);
    if (!number)
        *why = QStringLiteral("fixed://MS takes a time in ms since the epoch");
    return number;
}

} // namespace

class tst_SourceKinds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void aKindOfOneRow();
};

void tst_SourceKinds::initTestCase()
{
    SourceKinds::add({QStringLiteral("fixed"), QStringLiteral("fixed://MS"), checkFixed,
                      [](const QUrl &url) { return url.toString(); },
                      [](const QUrl &url) -> TimeSource * { return new FixedSource(url); }});
}

void tst_SourceKinds::init()
{
    QVERIFY(QTimerThread::ExeCute(nullptr));
}

void tst_SourceKinds::cleanup()
{
    QTimerThread::Destory();
}

// Taken, listed, refused when malformed, named in what the sync accepts, and synced from.
void tst_SourceKinds::aKindOfOneRow()
{
    ServerClockSync sync(QTimerThread::Instance());
    QString why;
    QVERIFY(!sync.addSource(QUrl(QStringLiteral("fixed://soon")), &why));
    QCOMPARE(why, QStringLiteral("fixed://MS takes a time in ms since the epoch"));
    QVERIFY(!sync.addSource(QUrl(QStringLiteral("gopher://time.example.com")), &why));
    QVERIFY2(why.endsWith(QLatin1String(", https://host[:port][/path] or fixed://MS")),
             qPrintable(why));

    const QUrl url(QStringLiteral("fixed://%1").arg(FixedMs));
    QVERIFY2(sync.addSource(url, &why), qPrintable(why));
    QCOMPARE(sync.sources(), QList<QUrl> {url});
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(synced.at(0).at(3).toString(), url.toString());
    const qint64 sinceMs = sync.currentMSecsSinceEpoch() - FixedMs;
    QVERIFY2(sinceMs >= -2 && sinceMs < GenerousMs, qPrintable(QString::number(sinceMs)));
    QVERIFY(sync.removeSource(url));
    QVERIFY(sync.sources().isEmpty());
}

QTEST_MAIN(tst_SourceKinds)
#include "tst_sourcekinds.moc"
