// SPDX-License-Identifier: MIT
#include "logging.h"

// Debug off by default: a host asks for it by name.
Q_LOGGING_CATEGORY(lcQml, "veltrac.qml", QtInfoMsg)
