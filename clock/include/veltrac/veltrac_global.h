// SPDX-License-Identifier: MIT
#ifndef VELTRAC_GLOBAL_H
#define VELTRAC_GLOBAL_H

#include <QtCore/qglobal.h>

// VELTRAC_LIBRARY is defined only while the library itself is compiled.
#if defined(VELTRAC_LIBRARY)
#define VELTRAC_EXPORT Q_DECL_EXPORT
#else
#define VELTRAC_EXPORT Q_DECL_IMPORT
#endif

#endif // VELTRAC_GLOBAL_H
