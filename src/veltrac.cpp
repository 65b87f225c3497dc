/*
 * Defines the defaulted constructor out of line, in this one place.
 */
#include <veltrac/veltrac.h>

Veltrac::Veltrac() = default;
