// SPDX-License-Identifier: MIT
// The version header's own example, with nothing else included: it must compile by itself.
#include <veltrac/veltrac_version.h>

#if VELTRAC_VERSION >= QT_VERSION_CHECK(1, 1, 0)
int main()
{
    return 0;
}
#else
#error "VELTRAC_VERSION is below 1.1.0, or does not compare with QT_VERSION_CHECK"
#endif
