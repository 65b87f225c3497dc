// SPDX-License-Identifier: MIT
// The QML module's logging category, veltrac.qml: debug lines, off unless QT_LOGGING_RULES
// turns them on, on who starts and ends the clock and which ServerClockSync holds it. The
// warnings about what a QML file gave go through qmlWarning(), with the file and line.
#ifndef VELTRAC_QML_LOGGING_H
#define VELTRAC_QML_LOGGING_H

#include <QtCore/QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcQml)

#endif // VELTRAC_QML_LOGGING_H
