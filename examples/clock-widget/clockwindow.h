// SPDX-License-Identifier: MIT
// The clock window: the server time large, the seconds since the initial time, this computer's
// clock and the difference, and a field to set or resync the server time. Where the sync
// library is built, a source to sync from (any URL the sync takes, or an SNTP HOST[:PORT]), how
// the last sync went, and time lost while the program or the machine was stopped.
#ifndef VELTRAC_CLOCKWINDOW_H
#define VELTRAC_CLOCKWINDOW_H

#include <QtCore/QTimer>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

#include <memory>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
QT_END_NAMESPACE
class QTimerThread;
class ServerClockSync;

class ClockWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ClockWindow(QTimerThread *clock, QWidget *parent = nullptr);
    ~ClockWindow() override;

    // Starts syncing from source (as typed in the source field); false without the sync
    // library.
    bool syncFrom(const QString &source);
    // PEM certificates the syncs trust besides the system's (NTS, https).
    void setCaFile(const QString &fileName) { m_caFile = fileName; }

    // What the window shows, a "name: text" line for each value, as a reader sees it.
    QStringList shownTexts() const;

public Q_SLOTS:
    // Reads the clock and the computer's clock again.
    void refresh();

private:
    enum class Setter { Initial, Resync };
    void apply(Setter setter);

    QTimerThread *m_clock;
    QLabel *m_serverTime;
    QLabel *m_elapsed;
    QLabel *m_computerTime;
    QLabel *m_difference;
    QLineEdit *m_input;
    QLabel *m_inputError;
    QLineEdit *m_source = nullptr;
    QLabel *m_syncState = nullptr;
    QLabel *m_lost = nullptr;
    QString m_syncProblem;
    std::unique_ptr<ServerClockSync> m_sync;
    QString m_caFile;
    QVector<qint64> m_shownSeconds; // each server second shown, as the sync announced it
    int m_secondsOutOfStep = 0; // repeated or skipped
    QTimer m_refresh;
};

#endif // VELTRAC_CLOCKWINDOW_H
