// SPDX-License-Identifier: MIT
// The sync's version macro as its documentation shows it: with the sync's header alone.
#include <veltracsync/serverclocksync.h>

#if VELTRACSYNC_VERSION >= QT_VERSION_CHECK(1, 2, 0) && VELTRACSYNC_VERSION == VELTRAC_VERSION
int main()
{
    return 0;
}
#else
#error "VELTRACSYNC_VERSION is below 1.2.0, or is not the project's version"
#endif
