// SPDX-License-Identifier: MIT
#ifndef VELTRACSYNC_SYNCSOURCESTATUS_H
#define VELTRACSYNC_SYNCSOURCESTATUS_H

#include <veltracsync/serverclocksync.h>

#include <QtCore/QMetaType>
#include <QtCore/QSharedDataPointer>

class SyncSourceStatusData;

/*!
    \class SyncSourceStatus
    \brief What one source of a ServerClockSync did last: ServerClockSync::sourceStatus().

    A value, taken when sourceStatus() was called: its ages and waits count from then. The
    offset is from this computer's clock to the server's, as its last sample told it; it says
    how far the computer is off, not how far the sync is (the sync never moves the computer's
    clock).
*/
class VELTRACSYNC_EXPORT SyncSourceStatus
{
    Q_GADGET
    Q_PROPERTY(QString source READ source)
    Q_PROPERTY(QUrl url READ url)
    Q_PROPERTY(Kind kind READ kind)
    Q_PROPERTY(State state READ state)
    Q_PROPERTY(bool hasSample READ hasSample)
    Q_PROPERTY(qint64 offsetMs READ offsetMs)
    Q_PROPERTY(qint64 uncertaintyMs READ uncertaintyMs)
    Q_PROPERTY(qint64 roundTripMs READ roundTripMs)
    Q_PROPERTY(qint64 sampleAgeMs READ sampleAgeMs)
    Q_PROPERTY(int reach READ reach)
    Q_PROPERTY(qint64 nextAskMs READ nextAskMs)
    Q_PROPERTY(ServerClockSync::Error error READ error)
    Q_PROPERTY(QString errorString READ errorString)

public:
    //! Where the source stands.
    enum State {
        //! No answer since start() (or since it was added).
        Waiting,
        //! The sync's time is named after it: the narrowest of the sources that agree.
        Selected,
        //! It agrees with the majority, and narrowed the sync's time with them.
        Agreeing,
        //! Its time disagrees with the others': it is outvoted.
        Falseticker,
        //! The server said it will not serve this client (a kiss-o'-death).
        Refused,
        //! No answer: its host not found, no reply within the timeout, its port closed, or
        //! another network failure.
        Unreachable,
        //! An answer that gave no usable time (error() says why).
        Failed
    };
    Q_ENUM(State)

    //! Where it comes from.
    enum Kind {
        //! A server that the sync asks: addSource() and the calls after it.
        Server,
        //! The host's own replies, read by watchReplies().
        Replies,
        //! Times the host hands to addSample(), one source for each name given.
        Host
    };
    Q_ENUM(Kind)

    /*! A source that has not answered: Waiting, no sample, no error. */
    SyncSourceStatus();
    /*! A copy, sharing the figures until either changes (implicitly shared). */
    SyncSourceStatus(const SyncSourceStatus &other);
    /*! Takes \a other's figures. */
    SyncSourceStatus(SyncSourceStatus &&other) noexcept;
    /*! Lets go of its share of the figures. */
    ~SyncSourceStatus();
    /*! Shares \a other's figures. */
    SyncSourceStatus &operator=(const SyncSourceStatus &other);
    /*! Takes \a other's figures. */
    SyncSourceStatus &operator=(SyncSourceStatus &&other) noexcept;
    /*! Swaps the figures with \a other's. */
    void swap(SyncSourceStatus &other) noexcept { d.swap(other.d); }

    /*! Its name, as failed() and lastSyncSource() give it ("sntp://host:123", a URL, "replies"). */
    QString source() const;
    /*! The URL it was added by; empty for the host's replies and samples. */
    QUrl url() const;
    /*! Where it comes from. */
    Kind kind() const;
    /*! Where it stands: how its latest sample was weighed, or how its last request failed. */
    State state() const;

    /*! Whether it gave a sample since start(): the figures below are those of the latest. */
    bool hasSample() const;
    /*!
        The server's time minus this computer's clock, in ms, by the middle of the latest
        sample's bounds: positive when the server is ahead. 0 without a sample.
    */
    qint64 offsetMs() const;
    /*! How far from offsetMs() the server's time may have been, in ms; -1 without a sample. */
    qint64 uncertaintyMs() const;
    /*! The round trip of the latest sample's exchange, in ms; -1 without a sample. */
    qint64 roundTripMs() const;
    /*! Milliseconds from the latest sample to the sourceStatus() call; -1 without a sample. */
    qint64 sampleAgeMs() const;
    /*!
        Whether it answered each of the last 8 times it was asked, one bit each, bit 0 the
        latest (as \c chronyc shows it, 0377 for all eight). 0 for the host's replies and
        samples, which are not asked.
    */
    int reach() const;
    /*!
        Milliseconds from the sourceStatus() call until it is asked next; 0 while a request is
        under way; -1 when no request is planned: stopped, not a server, no resync interval
        set, or a round under way that it has answered.
    */
    qint64 nextAskMs() const;
    /*!
        Why its last answer (or its last request) gave no time that the sync uses, as
        failed() said it; NoError when it did.
    */
    ServerClockSync::Error error() const;
    /*! failed()'s reason for error(); empty with NoError. */
    QString errorString() const;

    /*! Whether every figure is the same as \a other's. */
    bool operator==(const SyncSourceStatus &other) const;
    /*! Whether any figure differs from \a other's. */
    bool operator!=(const SyncSourceStatus &other) const { return !(*this == other); }

private:
    friend class SyncSourceStatusData;
    QSharedDataPointer<SyncSourceStatusData> d;
};

Q_DECLARE_SHARED(SyncSourceStatus)
Q_DECLARE_METATYPE(SyncSourceStatus)

/*!
    \property SyncSourceStatus::source
    \brief source(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::url
    \brief url(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::kind
    \brief kind(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::state
    \brief state(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::hasSample
    \brief hasSample(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::offsetMs
    \brief offsetMs(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::uncertaintyMs
    \brief uncertaintyMs(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::roundTripMs
    \brief roundTripMs(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::sampleAgeMs
    \brief sampleAgeMs(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::reach
    \brief reach(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::nextAskMs
    \brief nextAskMs(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::error
    \brief error(), for QML and QVariant.
*/
/*!
    \property SyncSourceStatus::errorString
    \brief errorString(), for QML and QVariant.
*/

#endif // VELTRACSYNC_SYNCSOURCESTATUS_H
