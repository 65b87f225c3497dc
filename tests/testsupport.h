// SPDX-License-Identifier: MIT
// What several test programs share.
#ifndef VELTRAC_TESTSUPPORT_H
#define VELTRAC_TESTSUPPORT_H

#include <QtCore/QDateTime>
#include <QtCore/QMutex>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <limits>

namespace TestSupport {

// A time nobody has set: all 64 bits.
constexpr quint64 Unset = std::numeric_limits<quint64>::max();

// How long a test waits for something that normally takes a moment (a thread to finish, a
// tick to arrive): generous, so that a loaded machine or a sanitizer cannot make it fail.
constexpr int GenerousMs = 20000;

inline quint64 wallClockNow()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

// Collects every message printed through Qt while it lives, from any thread, and puts the
// previous handler back when it goes, also when a failed check leaves the test early.
class MessageCollector
{
public:
    MessageCollector()
        : m_previous(qInstallMessageHandler(collect))
    {
        QMutexLocker locker(&mutex());
        collected().clear();
    }
    ~MessageCollector() { qInstallMessageHandler(m_previous); }
    Q_DISABLE_COPY(MessageCollector)

    QStringList messages() const
    {
        QMutexLocker locker(&mutex());
        return collected();
    }

private:
    static void collect(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&mutex());
        collected().append(message);
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &collected()
    {
        static QStringList list;
        return list;
    }

    QtMessageHandler m_previous;
};

} // namespace TestSupport

#endif // VELTRAC_TESTSUPPORT_H
