// SPDX-License-Identifier: MIT
#include <veltrac/veltrac.h>

Veltrac::Veltrac() = default;
