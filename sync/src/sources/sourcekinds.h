// SPDX-License-Identifier: MIT
// The kinds of source a sync takes, one row each, found by the scheme of a source's URL: a new
// kind is its own files and one row of the table in sourcekinds.cpp.
#ifndef VELTRACSYNC_SOURCEKINDS_H
#define VELTRACSYNC_SOURCEKINDS_H

#include <QtCore/QString>
#include <QtCore/QUrl>

class TimeSource;

struct SourceKind
{
    // Lower case, as QUrl::scheme() gives it.
    QString scheme;
    // How its URLs read, for a line that says what is taken: "sntp://host[:port]".
    QString form;
    // Whether url (of this scheme) names a source this build can ask; false with *why in one
    // line.
    bool (*check)(const QUrl &url, QString *why);
    // The name of url's source, as the sync's lines and votes call it: two URLs of one name are
    // one source.
    QString (*name)(const QUrl &url);
    // A new source for a url that check() took, with no parent.
    TimeSource *(*make)(const QUrl &url);
};

namespace SourceKinds {

// The kind of url's scheme, or null.
const SourceKind *find(const QUrl &url);
// Whether url names a source of a kind the table holds; false with *why naming what is taken.
bool check(const QUrl &url, QString *why);
// What the table takes, for a line that refuses a URL: "sntp://host[:port], …".
QString accepted();
// A row more, after the built-in ones (the tests' own kinds); one of a scheme already there
// replaces it.
void add(const SourceKind &kind);

} // namespace SourceKinds

#endif // VELTRACSYNC_SOURCEKINDS_H
