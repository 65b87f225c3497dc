// SPDX-License-Identifier: MIT
// What the windowed examples' --screenshot and --seconds share.
#ifndef VELTRAC_EXAMPLES_SCREENSHOT_H
#define VELTRAC_EXAMPLES_SCREENSHOT_H

#include <QtCore/QString>

#include <limits>

namespace Screenshot {

// The most --seconds a window may run: what a Qt timer can time, less the quarter second
// after the last tick that the window waits to show it.
constexpr qint64 MaxSeconds = (std::numeric_limits<int>::max() - 250) / 1000;

// The image format --screenshot writes: the file name's suffix, PNG where it has none; empty,
// with *problem set, when Qt here writes no such images.
QString format(const QString &file, QString *problem);

} // namespace Screenshot

#endif // VELTRAC_EXAMPLES_SCREENSHOT_H
