// SPDX-License-Identifier: MIT
#ifndef VELTRAC_SERVERTIME_P_H
#define VELTRAC_SERVERTIME_P_H

#include <QtCore/qglobal.h>

#include <limits>

namespace VeltracPrivate {

// The value of a time nobody has set yet: all 64 bits set. It is an ordinary number to the
// arithmetic; nothing tests for it.
constexpr quint64 UnsetServerTime = std::numeric_limits<quint64>::max();

constexpr quint64 TickIntervalMs = 1000;

} // namespace VeltracPrivate

#endif // VELTRAC_SERVERTIME_P_H
