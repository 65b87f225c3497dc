// SPDX-License-Identifier: MIT
#include "selection.h"

#include <algorithm>

Selection selectAgreeing(const QVector<OffsetBounds> &samples, int pending)
{
    Selection result;
    const int count = samples.size();
    if (count == 0)
        return result;

    // The ends in order (a start before an end at the same point: the bounds are closed); the
    // coverage after each applies up to the next end.
    struct End
    {
        qint64 atUs;
        int step; // +1 a low end, -1 a high end
    };
    QVector<End> ends;
    ends.reserve(2 * count);
    for (const OffsetBounds &sample : samples) {
        ends.append({sample.lowUs, +1});
        ends.append({sample.highUs, -1});
    }
    std::sort(ends.begin(), ends.end(), [](const End &a, const End &b) {
        return a.atUs != b.atUs ? a.atUs < b.atUs : a.step > b.step;
    });
    int most = 0;
    int covering = 0;
    for (const End &end : qAsConst(ends))
        most = std::max(most, covering += end.step);

    if (!isMajority(most, count + pending)) {
        for (int i = 0; i < count; ++i)
            result.falsetickers.append(i);
        return result;
    }

    // Every point covered by at least this many could end up among the most covered.
    const int least = std::max(1, most - pending);
    bool found = false;
    covering = 0;
    for (int i = 0; i < ends.size(); ++i) {
        covering += ends.at(i).step;
        if (covering < least)
            continue;
        const qint64 highUs = ends.at(i + 1).atUs; // an end follows every start
        if (!found)
            result.bounds.lowUs = ends.at(i).atUs;
        result.bounds.highUs = highUs;
        found = true;
    }
    result.agreed = true;
    for (int i = 0; i < count; ++i) {
        const OffsetBounds &sample = samples.at(i);
        if (sample.lowUs <= result.bounds.highUs && sample.highUs >= result.bounds.lowUs)
            result.truechimers.append(i);
        else
            result.falsetickers.append(i);
    }
    return result;
}
