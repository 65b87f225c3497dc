// SPDX-License-Identifier: MIT
#include "screenshot.h"
#include "commandline.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>

namespace Screenshot {

// Adds both options before the parser parses, or it would refuse them as unknown. read() later
// looks the values up through these same objects, and save() relies on what read() stored.
Options::Options(QCommandLineParser *parser)
    : m_screenshotOption(QStringLiteral("screenshot"),
                         QStringLiteral("Save an image of the window to file after --seconds (in "
                                        "the format its suffix names; PNG without one), print "
                                        "what it shows, and quit."),
                         QStringLiteral("file"))
    , m_secondsOption(QStringLiteral("seconds"),
                      QStringLiteral("Quit after n seconds (with --screenshot, default 2, at "
                                     "least 1); without it, run until the window is closed."),
                      QStringLiteral("n"))
{
    parser->addOption(m_screenshotOption);
    parser->addOption(m_secondsOption);
}

QString Options::read(const QCommandLineParser &parser)
{
    m_wanted = parser.isSet(m_screenshotOption);
    // The default goes in first so that a given --seconds overwrites it: --screenshot alone runs 2
    // seconds, neither option leaves 0.
    m_seconds = m_wanted ? 2 : 0;
    if (parser.isSet(m_secondsOption)) {
        const QString problem
            = CommandLine::readSeconds(parser.value(m_secondsOption), MaxSeconds, &m_seconds);
        if (!problem.isEmpty())
            return problem;
    }
    if (!m_wanted)
        return {};
    // 0 means no end, so the moment to take the image would never come. Only an explicit --seconds
    // 0 gets here with --screenshot.
    if (m_seconds == 0)
        return QStringLiteral("--screenshot: needs --seconds above 0, when it is taken");
    m_file = parser.value(m_screenshotOption);
    if (m_file.isEmpty())
        return QStringLiteral("--screenshot: needs a file name");
    const QString suffix = QFileInfo(m_file).suffix().toLower();
    // Only what follows the last dot counts, in lower case: "a.b.PNG" gives "png". "shot" is
    // written as PNG under that very name.
    if (suffix.isEmpty()) {
        m_format = QStringLiteral("png");
    } else if (QImageWriter::supportedImageFormats().contains(suffix.toLatin1())) {
        m_format = suffix;
    } else {
        return QStringLiteral("--screenshot: '%1': Qt here writes no '%2' images (it writes %3)")
            .arg(m_file, suffix,
                 QString::fromLatin1(QImageWriter::supportedImageFormats().join(' ')));
    }
    return {};
}

// Needs a read() that accepted --screenshot; before that the file name and format are empty. The
// texts are printed only once the image is written.
int Options::save(const QImage &image, const QStringList &texts) const
{
    if (!image.save(m_file, m_format.toLatin1().constData()))
        return CommandLine::badArgument(
            QStringLiteral("--screenshot: cannot write '%1'").arg(m_file));
    QTextStream out(stdout);
    for (const QString &line : texts)
        out << line << '\n';
    return 0;
}

} // namespace Screenshot
