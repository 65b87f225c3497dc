// SPDX-License-Identifier: MIT
#include "cachefile.h"

namespace CacheFile {

Read readOpened(qint64 size, qint64 maxBytes, const ReadSome &readSome, QByteArray *bytes,
                QString *why)
{
    const auto tooLarge = [&] {
        bytes->clear();
        *why = QStringLiteral("larger than a sync cache is");
        return Read::Refused;
    };
    if (size > maxBytes)
        return tooLarge();
    // One byte more than the limit: a file that grew since it was measured is refused too.
    bytes->resize(int(maxBytes) + 1);
    qint64 total = 0;
    while (total < bytes->size()) {
        const qint64 got = readSome(bytes->data() + total, bytes->size() - total, why);
        if (got < 0) {
            bytes->clear();
            return Read::Refused;
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > maxBytes)
        return tooLarge();
    bytes->resize(int(total));
    return Read::Done;
}

} // namespace CacheFile
