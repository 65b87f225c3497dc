// SPDX-License-Identifier: MIT
#include "selection.h"

#include <algorithm>

Selection selectAgreeing(const QVector<OffsetBounds> &samples)
{
    Selection result;
    const int count = samples.size();
    if (count == 0)
        return result;

    // Sweep the ends in order (a start before an end at the same point: the bounds are
    // closed) and keep the first region covered by the most samples.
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
    int covering = 0;
    int most = 0;
    qint64 regionLowUs = 0;
    qint64 regionHighUs = 0;
    for (int i = 0; i < ends.size(); ++i) {
        covering += ends.at(i).step;
        if (covering > most) {
            most = covering;
            regionLowUs = ends.at(i).atUs;
            regionHighUs = ends.at(i + 1).atUs; // an end follows every start
        }
    }

    // Two must both agree; three or more need a strict majority.
    const bool enough = count <= 2 ? most == count : 2 * most > count;
    if (!enough) {
        for (int i = 0; i < count; ++i)
            result.falsetickers.append(i);
        return result;
    }
    result.agreed = true;
    result.bounds = {regionLowUs, regionHighUs};
    for (int i = 0; i < count; ++i) {
        const OffsetBounds &sample = samples.at(i);
        if (sample.lowUs <= regionLowUs && sample.highUs >= regionHighUs)
            result.truechimers.append(i);
        else
            result.falsetickers.append(i);
    }
    return result;
}
