// SPDX-License-Identifier: MIT
#ifndef VELTRACSYNC_GLOBAL_H
#define VELTRACSYNC_GLOBAL_H

#include <veltrac/veltrac_version.h>

#include <QtCore/qglobal.h>

/*!
    \file veltracsync_global.h
    \brief The sync library's export macro and API version, included by its headers.

    \code
    #include <veltracsync/serverclocksync.h>
    #if VELTRACSYNC_VERSION >= QT_VERSION_CHECK(1, 2, 0)
    // ServerClockSync::sourceStatus(), ...
    #endif
    \endcode
*/

/*!
    The version of the sync's API, 0xMMNNPP, to compare with QT_VERSION_CHECK(): the sync is
    released with the clock, under its version (VELTRAC_VERSION); 1.2.0 was its first release.
*/
#define VELTRACSYNC_VERSION VELTRAC_VERSION

/*! Marks what the sync library exports (and a host imports). */
#if defined(VELTRACSYNC_LIBRARY)
#define VELTRACSYNC_EXPORT Q_DECL_EXPORT
#else
#define VELTRACSYNC_EXPORT Q_DECL_IMPORT
#endif

#endif // VELTRACSYNC_GLOBAL_H
