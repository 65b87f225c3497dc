// SPDX-License-Identifier: MIT
#ifndef VELTRAC_H
#define VELTRAC_H

#include <veltrac/veltrac_global.h>

/*!
    \class Veltrac
    \brief An empty class, exported beside QTimerThread; it does nothing.

    It is part of the library's binary interface as it has always shipped, and kept for hosts
    built against it. It carries no state; constructing, copying and assigning it has no effect.
    The clock is QTimerThread.
*/
// Declaring anything beyond the constructor would change the library's export table.
class VELTRAC_EXPORT Veltrac
{
public:
    /*! Constructs the facade; does nothing. */
    Veltrac();
};

#endif // VELTRAC_H
