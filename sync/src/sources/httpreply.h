// SPDX-License-Identifier: MIT
// An HTTP/1 server's reply, as far as its time goes, read strictly: where its head (the status
// line and headers) ends, and what the head says. A head that is wrong is refused, with why in a
// few words; one that grows past the limit is not read on.
#ifndef VELTRACSYNC_HTTPREPLY_H
#define VELTRACSYNC_HTTPREPLY_H

#include "httpdate.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace HttpReply {

// A reply's status line and headers; a server that sends more is refused, not buffered.
constexpr int MaxHeadBytes = 16 * 1024;
constexpr int MaxHeaderLines = 100;

// True with the head at the start of *buffer moved into *head and the empty line after it
// dropped, or with *head std::nullopt while that line has not come; else false with *why, the
// reply refused. Lines may end in a bare LF (RFC 9112 asks a client to take them).
bool takeHead(QByteArray *buffer, std::optional<QByteArray> *head, QString *why);

struct Head
{
    int status = 0;
    bool close = false; // the server closes the connection after this reply
    HttpDate::Parsed date; // a final reply's one Date

    bool isInterim() const { return status < 200; }
};

// True, with *reply set, when head is an interim reply (1xx: the final one follows) or a final
// one whose Date names the server's second; else false with *why it is refused. nowMs places a
// two-digit year.
bool read(const QByteArray &head, qint64 nowMs, Head *reply, QString *why);

} // namespace HttpReply

#endif // VELTRACSYNC_HTTPREPLY_H
