// SPDX-License-Identifier: MIT
#ifndef VELTRAC_H
#define VELTRAC_H

#include <veltrac/veltrac_global.h>

/*!
    \class Veltrac
    \brief An empty facade. It carries no state; copying and assigning it has no effect.
*/
// Declaring anything beyond the constructor would change the library's export table.
class VELTRAC_EXPORT Veltrac
{
public:
    /*! Constructs the facade; does nothing. */
    Veltrac();
};

#endif // VELTRAC_H
