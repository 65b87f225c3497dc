// SPDX-License-Identifier: MIT
#ifndef VELTRAC_JSNUMBER_H
#define VELTRAC_JSNUMBER_H

#include <cmath>

// QML hands times over as JavaScript numbers (doubles).
namespace JsNumber {

// The largest whole number a double holds exactly, 2^53.
constexpr double MaxExact = 9007199254740992.0;

// Whether value is a whole number from min to 2^53, which a qint64 or quint64 holds as is.
inline bool isWhole(double value, double min)
{
    return std::isfinite(value) && value == std::floor(value) && value >= min && value <= MaxExact;
}

} // namespace JsNumber

#endif // VELTRAC_JSNUMBER_H
