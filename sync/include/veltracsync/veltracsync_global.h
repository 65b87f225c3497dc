// SPDX-License-Identifier: MIT
#ifndef VELTRACSYNC_GLOBAL_H
#define VELTRACSYNC_GLOBAL_H

#include <QtCore/qglobal.h>

#if defined(VELTRACSYNC_LIBRARY)
#define VELTRACSYNC_EXPORT Q_DECL_EXPORT
#else
#define VELTRACSYNC_EXPORT Q_DECL_IMPORT
#endif

#endif // VELTRACSYNC_GLOBAL_H
