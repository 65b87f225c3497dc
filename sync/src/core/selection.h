// SPDX-License-Identifier: MIT
// Which samples agree: the intersection of intervals that NTP's selection takes. Samples whose
// bounds share a region with a majority of the others are truechimers, and together bound the
// time; the rest are falsetickers. One sample alone agrees with itself; two must overlap.
#ifndef VELTRACSYNC_SELECTION_H
#define VELTRACSYNC_SELECTION_H

#include "offsetbounds.h"

#include <QtCore/QVector>

struct Selection
{
    bool agreed = false;
    // What the truechimers say together: the region all of them contain.
    OffsetBounds bounds;
    QVector<int> truechimers; // indexes into the samples given
    QVector<int> falsetickers;
};

Selection selectAgreeing(const QVector<OffsetBounds> &samples);

#endif // VELTRACSYNC_SELECTION_H
