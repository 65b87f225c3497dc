// SPDX-License-Identifier: MIT
#include "screenshot.h"

#include <QtCore/QFileInfo>
#include <QtGui/QImageWriter>

namespace Screenshot {

QString format(const QString &file, QString *problem)
{
    if (file.isEmpty()) {
        *problem = QStringLiteral("--screenshot: needs a file name");
        return QString();
    }
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix.isEmpty())
        return QStringLiteral("png");
    if (!QImageWriter::supportedImageFormats().contains(suffix.toLatin1())) {
        *problem
            = QStringLiteral("--screenshot: '%1': Qt here writes no '%2' images (it writes %3)")
                  .arg(file, suffix,
                       QString::fromLatin1(QImageWriter::supportedImageFormats().join(' ')));
        return QString();
    }
    return suffix;
}

} // namespace Screenshot
