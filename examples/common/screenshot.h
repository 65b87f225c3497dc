// SPDX-License-Identifier: MIT
// What the windowed examples' --screenshot and --seconds share.
#ifndef VELTRAC_EXAMPLES_SCREENSHOT_H
#define VELTRAC_EXAMPLES_SCREENSHOT_H

#include <QtCore/QCommandLineOption>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <limits>

QT_BEGIN_NAMESPACE
class QCommandLineParser;
class QImage;
QT_END_NAMESPACE

namespace Screenshot {

// The most --seconds a window may run: what a Qt timer can time, less the quarter second
// after the last tick that the window waits to show it.
constexpr qint64 MaxSeconds = (std::numeric_limits<int>::max() - 250) / 1000;

// --screenshot FILE and --seconds N, added to a parser and read from it once it has parsed.
class Options
{
public:
    explicit Options(QCommandLineParser *parser);

    // An empty string when both are taken, else the one line that refuses them.
    QString read(const QCommandLineParser &parser);
    // Whether --screenshot was given.
    bool wanted() const { return m_wanted; }
    // How long the window runs, in seconds; 0: until it is closed.
    qint64 seconds() const { return m_seconds; }
    // Saves image where --screenshot said, in the format its suffix names, and prints texts
    // (what the window shows); returns the exit code.
    int save(const QImage &image, const QStringList &texts) const;

private:
    QCommandLineOption m_screenshotOption;
    QCommandLineOption m_secondsOption;
    bool m_wanted = false;
    qint64 m_seconds = 0;
    QString m_file;
    QString m_format;
};

} // namespace Screenshot

#endif // VELTRAC_EXAMPLES_SCREENSHOT_H
