// SPDX-License-Identifier: MIT
// The clock window: the server time large, the seconds since the initial time, this computer's
// clock and the difference, and a field to set or resync the server time.
#ifndef VELTRAC_CLOCKWINDOW_H
#define VELTRAC_CLOCKWINDOW_H

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
QT_END_NAMESPACE
class QTimerThread;

class ClockWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ClockWindow(QTimerThread *clock, QWidget *parent = nullptr);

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
    QTimer m_refresh;
};

#endif // VELTRAC_CLOCKWINDOW_H
