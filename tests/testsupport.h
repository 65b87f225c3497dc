// What several test programs share.
#ifndef VELTRAC_TESTSUPPORT_H
#define VELTRAC_TESTSUPPORT_H

#include <QtCore/QDateTime>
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

} // namespace TestSupport

#endif // VELTRAC_TESTSUPPORT_H
