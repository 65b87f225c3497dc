// SPDX-License-Identifier: MIT
#include "clockwindow.h"

#include "servertimetext.h"

#include <veltrac/qtimerthread.h>
#ifdef VELTRAC_WIDGET_SYNC
#include "commandline.h"

#include <veltracsync/serverclocksync.h>

#include <QtCore/QUrl>
#endif

#include <QtCore/QDateTime>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// The server ahead of this computer (+) or behind it (-), in days, hours, minutes, seconds.
QString differenceText(quint64 server, quint64 computer)
{
    // A server at 1000 ms against a computer at 4000 ms gives 2^64 - 3000 unsigned, which the cast
    // turns into -3000: three seconds behind.
    return ServerTimeText::difference(qint64(server - computer)); // wraps to the signed distance
}

} // namespace

// Builds the labels, the time field and, when sync is compiled in, the source row, then starts the
// timer that keeps them current. The clock pointer is dereferenced on each refresh without a null
// check, so it must be valid here and stay so as long as the window refreshes.
ClockWindow::ClockWindow(QTimerThread *clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_serverTime(new QLabel(this))
    , m_elapsed(new QLabel(this))
    , m_computerTime(new QLabel(this))
    , m_difference(new QLabel(this))
    , m_input(new QLineEdit(this))
    , m_inputError(new QLabel(this))
{
    setWindowTitle(tr("Veltrac server clock"));

    QFont large = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    large.setPointSize(24);
    large.setBold(true);
    m_serverTime->setFont(large);
    m_serverTime->setAlignment(Qt::AlignCenter);
    m_serverTime->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *details = new QFormLayout;
    details->addRow(tr("Since the initial time:"), m_elapsed);
    details->addRow(tr("This computer's clock:"), m_computerTime);
    details->addRow(tr("Server minus computer:"), m_difference);

    m_input->setPlaceholderText(tr("2030-01-01T00:00:00Z, or ms since the epoch"));
    // Measured from the hint itself, so the hint has to be set first; the 16 extra pixels leave
    // room around it.
    m_input->setMinimumWidth(m_input->fontMetrics().horizontalAdvance(m_input->placeholderText())
                             + 16);
    auto *setInitial = new QPushButton(tr("Set initial time"), this);
    auto *resync = new QPushButton(tr("Resync"), this);
    resync->setDefault(true);
    auto *inputRow = new QHBoxLayout;
    inputRow->addWidget(m_input, 1);
    inputRow->addWidget(setInitial);
    inputRow->addWidget(resync);
    m_inputError->setStyleSheet(QStringLiteral("color: #b00020"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Server time (UTC)"), this));
    layout->addWidget(m_serverTime);
    layout->addLayout(details);
    layout->addSpacing(8);
    layout->addLayout(inputRow);
    layout->addWidget(m_inputError);
#ifdef VELTRAC_WIDGET_SYNC
    // This row exists only in builds with sync; refresh() and shownTexts() test m_syncState to
    // tell whether it does.
    m_source = new QLineEdit(this);
    m_source->setPlaceholderText(tr("sntp://host[:port], nts://host[:port] (authenticated), "
                                    "https://example.com/, or an SNTP host[:port]"));
    auto *sync = new QPushButton(tr("Sync"), this);
    auto *syncRow = new QHBoxLayout;
    syncRow->addWidget(new QLabel(tr("Sync from:"), this));
    syncRow->addWidget(m_source, 1);
    syncRow->addWidget(sync);
    m_syncState = new QLabel(this);
    m_lost = new QLabel(this);
    layout->addSpacing(8);
    layout->addLayout(syncRow);
    layout->addWidget(m_syncState);
    layout->addWidget(m_lost);
    connect(sync, &QPushButton::clicked, this, [this] { syncFrom(m_source->text()); });
    connect(m_source, &QLineEdit::returnPressed, this, [this] { syncFrom(m_source->text()); });
#endif

    connect(setInitial, &QPushButton::clicked, this, [this] { apply(Setter::Initial); });
    connect(resync, &QPushButton::clicked, this, [this] { apply(Setter::Resync); });
    // Return in the field resyncs and so keeps the initial time; setting that takes the button.
    connect(m_input, &QLineEdit::returnPressed, this, [this] { apply(Setter::Resync); });

    // The clock has no signals: the window reads it on a timer of its own, in the GUI thread.
    connect(&m_refresh, &QTimer::timeout, this, &ClockWindow::refresh);
    m_refresh.start(1000);
    // The timer first fires after a full second, so the labels are filled once by hand.
    refresh();
}

// Defined here because destroying m_sync needs ServerClockSync as a complete type, which this file
// includes in builds that have it.
ClockWindow::~ClockWindow() = default;

// Replaces the running sync with one for the given source. True means that sync is compiled in,
// not that the source was accepted: a refused source also returns true, with the reason left in
// m_syncProblem for the state label. After a refusal no sync runs, since the old one is dropped
// first.
bool ClockWindow::syncFrom(const QString &source)
{
#ifdef VELTRAC_WIDGET_SYNC
    m_source->setText(source);
    m_sync.reset(); // one source at a time: the one in the field
    m_syncProblem.clear();
    m_shownSeconds.clear();
    m_secondsOutOfStep = 0;
    // A synced predecessor had stopped this timer, and its secondChanged() no longer comes.
    // Restarting before the early returns keeps the window moving even when the new source is
    // refused.
    if (!m_refresh.isActive())
        m_refresh.start(1000);
    // Held locally until it has started, so each early return below destroys it and leaves m_sync
    // empty.
    auto sync = std::make_unique<ServerClockSync>(m_clock);
    const QString text = source.trimmed();
    if (!m_caFile.isEmpty() && !sync->addCaCertificates(m_caFile, &m_syncProblem)) {
        refresh();
        return true;
    }
    QUrl url(text, QUrl::StrictMode);
    // A bare host[:port] is an SNTP server, as the field took one before it took URLs.
    if (!text.contains(QLatin1String("://"))) {
        QString host;
        quint16 port = 0;
        // The helper words its errors for a command-line option; the prefix is removed because the
        // text came from a field here.
        m_syncProblem = CommandLine::readSntpServer(QStringLiteral("sntp"), text, &host, &port)
                            .remove(QStringLiteral("--sntp: "));
        if (!m_syncProblem.isEmpty()) {
            refresh();
            return true;
        }
        url = QUrl();
        url.setScheme(QStringLiteral("sntp"));
        url.setHost(host);
        url.setPort(port);
    }
    if (!sync->addSource(url, &m_syncProblem)) {
        refresh();
        return true;
    }
    connect(sync.get(), &ServerClockSync::synced, this, [this] {
        m_syncProblem.clear();
        refresh();
    });
    // Once synced, the window shows each server second as it begins, once: the signal says
    // when, so no timer of the window's own races the clock's.
    connect(sync.get(), &ServerClockSync::secondChanged, this, [this](qint64 msecs) {
        // Each second is compared with the one before it: 6000 after 5000 is in step, 7000 after
        // 5000 counts once, and 8000 after that is in step again. The first second has nothing to
        // be compared with.
        if (!m_shownSeconds.isEmpty() && msecs != m_shownSeconds.last() + 1000)
            ++m_secondsOutOfStep;
        m_shownSeconds << msecs;
        refresh();
    });
    connect(sync.get(), &ServerClockSync::stateChanged, this, [this](ServerClockSync::State state) {
        // Synced, secondChanged() refreshes it.
        if (state == ServerClockSync::Synced || state == ServerClockSync::Uncertain)
            m_refresh.stop();
        else if (!m_refresh.isActive())
            m_refresh.start(1000);
        refresh();
    });
    connect(sync.get(), &ServerClockSync::clockOverridden, this, [this](qint64 byMs) {
        m_syncProblem = tr("the clock was set %1 ms from the sync's time, and put back").arg(byMs);
        refresh();
    });
    connect(sync.get(), &ServerClockSync::failed, this,
            [this](const QString &from, const QString &reason) {
                m_syncProblem = QStringLiteral("%1: %2").arg(from, reason);
                refresh();
            });
    connect(sync.get(), &ServerClockSync::timeLost, this, [this](qint64 lostMs) {
        // Only a later loss replaces this text; syncFrom() does not clear it, so it survives a
        // change of source.
        m_lost->setText(tr("lost %1 s at %2 (the program or the machine was stopped)")
                            .arg(double(lostMs) / 1000, 0, 'f', 1)
                            .arg(ServerTimeText::isoText(m_clock->GetCurServerTime())));
    });
    // 900,000 ms, a quarter of an hour.
    sync->setResyncInterval(15 * 60 * 1000);
    // m_sync is still empty during this call, so a refresh triggered from inside it shows the
    // plain clock; the refresh after the move shows the sync.
    sync->start();
    m_sync = std::move(sync);
    refresh();
    return true;
#else
    Q_UNUSED(source)
    return false;
#endif
}

// Keeps two server times: `server` feeds the difference and `shown` the large label. Without a
// sync, or while the sync reports a negative time, both are the clock's own reading.
void ClockWindow::refresh()
{
    quint64 server = m_clock->GetCurServerTime();
    quint64 shown = server;
#ifdef VELTRAC_WIDGET_SYNC
    // Synced, the sync knows the time to the millisecond; the clock counts whole ticks.
    const qint64 precise = m_sync ? m_sync->currentMSecsSinceEpoch() : -1;
    if (precise >= 0) {
        server = quint64(precise);
        // With the sync at 12,340 ms and the last announced second at 12,000, the label shows
        // 12,000 while the difference is taken from 12,340.
        shown = m_shownSeconds.isEmpty() ? server : quint64(m_shownSeconds.last());
    }
#endif
    const quint64 computer = quint64(QDateTime::currentMSecsSinceEpoch());
    m_serverTime->setText(ServerTimeText::isoText(shown));
    // Until an initial time is set it holds the largest quint64, and the subtraction wraps to the
    // current time plus one: a clock at 1999 ms reads 2 s, counted from the epoch.
    m_elapsed->setText(tr("%1 s").arg(m_clock->GetCurToInitTimeSec()));
    m_computerTime->setText(ServerTimeText::isoText(computer));
    m_difference->setText(differenceText(server, computer));
    if (!m_syncState)
        return;
#ifdef VELTRAC_WIDGET_SYNC
    QString state = tr("not synced");
    if (m_sync && m_sync->state() == ServerClockSync::Syncing)
        state = tr("syncing");
    if (precise >= 0) {
        // The error of the time shown: the sync's bounds as they are now.
        // Only NTS replies are authenticated: anyone on the path could move the others.
        const QString source = m_sync->lastSyncSource();
        // The age is cut to whole seconds, so 61,999 ms reads 61 s, and a negative age is shown as
        // 0.
        state = tr("synced from %1%4 \u00b1%2 ms, %3 s ago")
                    .arg(source)
                    .arg(m_sync->uncertaintyMs())
                    .arg(qMax<qint64>(0, m_sync->lastSyncAgeMs()) / 1000)
                    .arg(source.startsWith(QLatin1String("nts://")) ? tr(" (authenticated)")
                                                                    : QString());
        // Known less well than the tolerance: no sync for hours.
        if (m_sync->state() == ServerClockSync::Uncertain)
            state = tr("uncertain, ") + state;
    }
    // Appended rather than substituted, so a failure or an override shows beside a state that is
    // still synced.
    if (!m_syncProblem.isEmpty())
        state += QStringLiteral("; ") + m_syncProblem;
    m_syncState->setText(state);
#endif
}

// Text that does not parse leaves the clock untouched and only sets the error label. Initial moves
// both times, which restarts the elapsed count at 0; Resync moves the current time alone, so the
// count jumps with it.
void ClockWindow::apply(Setter setter)
{
    quint64 time = 0;
    if (!ServerTimeText::parse(m_input->text().trimmed(), &time)) {
        m_inputError->setText(tr("Not a time: give an ISO 8601 date-time or ms since the epoch."));
        return;
    }
    m_inputError->clear();
    if (setter == Setter::Initial)
        m_clock->SetInitSerVerTime(time);
    else
        m_clock->SyncServerTime(time);
    refresh();
}

// Reads the labels back instead of asking the clock again, so the result is what the window
// displayed at its last refresh.
QStringList ClockWindow::shownTexts() const
{
    QStringList texts {
        QStringLiteral("server time: %1").arg(m_serverTime->text()),
        QStringLiteral("since the initial time: %1").arg(m_elapsed->text()),
        QStringLiteral("computer clock: %1").arg(m_computerTime->text()),
        QStringLiteral("server minus computer: %1").arg(m_difference->text()),
    };
    if (m_syncState) {
        texts << QStringLiteral("sync: %1").arg(m_syncState->text())
              << QStringLiteral("lost: %1").arg(m_lost->text());
        // Left out until the first secondChanged() of the present source, because syncFrom()
        // empties the list.
        if (!m_shownSeconds.isEmpty())
            texts << QStringLiteral("seconds shown: %1, %2 out of step")
                         .arg(m_shownSeconds.size())
                         .arg(m_secondsOutOfStep);
    }
    return texts;
}
