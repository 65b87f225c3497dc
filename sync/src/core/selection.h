// SPDX-License-Identifier: MIT
// Which samples agree, as NTP's selection decides it: the fewest falsetickers that explain the
// samples. The points that the most samples cover, if a majority, hold the truth; where several
// regions have as many, nothing tells which holds it, so the bounds are their hull (never one
// region picked). A sample whose bounds miss the hull is a falseticker; the rest are
// truechimers. One sample alone agrees with itself; two must overlap.
#ifndef VELTRACSYNC_SELECTION_H
#define VELTRACSYNC_SELECTION_H

#include "offsetbounds.h"

#include <QtCore/QVector>

struct Selection
{
    bool agreed = false;
    // Where the truth lies if the truechimers are right.
    OffsetBounds bounds;
    QVector<int> truechimers; // indexes into the samples given
    QVector<int> falsetickers;
};

// Whether agreeing sources of voters (those that may vote) are enough to decide: both of two
// (or the one), a strict majority of three or more. The one rule of the sync's votes.
constexpr bool isMajority(int agreeing, int voters)
{
    return voters <= 2 ? agreeing == voters : 2 * agreeing > voters;
}

// With pending, that many more samples may still come, from sources not among these: agreed
// only when no samples they could bring would outvote these, and the bounds hold whatever they
// bring (the hull of every point they could raise to the most).
Selection selectAgreeing(const QVector<OffsetBounds> &samples, int pending = 0);

#endif // VELTRACSYNC_SELECTION_H
