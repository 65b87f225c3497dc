// SPDX-License-Identifier: MIT
#ifndef VELTRAC_SOURCESTATUSMODEL_H
#define VELTRAC_SOURCESTATUSMODEL_H

#include <veltracsync/serverclocksync.h>

#include <QtCore/QAbstractListModel>
#include <QtQml/qqml.h>

/*!
    \class SourceStatusModel
    \brief ServerClockSync.sourceStatus in QML: one row for each source of the sync, as
    ServerClockSync::sourceStatus() gives them, for a ListView.

    \code{.qml}
    ListView {
        model: sync.sourceStatus
        delegate: Text { text: model.source + " " + model.stateName + " " + model.offsetMs }
    }
    \endcode

    Its roles are SyncSourceStatus's figures under their names (source, url, kind, state,
    hasSample, offsetMs, uncertaintyMs, roundTripMs, sampleAgeMs, reach, nextAskMs, error,
    errorString) and stateName, the state in lower case ("selected", "unreachable"). A row
    changes in place; rows come and go as sources are added and removed. Ages and waits are as
    of the last change.
*/
class SourceStatusModel : public QAbstractListModel
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SourceStatusModel)
    QML_UNCREATABLE("SourceStatusModel is ServerClockSync.sourceStatus")

public:
    //! SyncSourceStatus::State.
    enum State {
        Waiting = SyncSourceStatus::Waiting,
        Selected = SyncSourceStatus::Selected,
        Agreeing = SyncSourceStatus::Agreeing,
        Falseticker = SyncSourceStatus::Falseticker,
        Refused = SyncSourceStatus::Refused,
        Unreachable = SyncSourceStatus::Unreachable,
        Failed = SyncSourceStatus::Failed
    };
    Q_ENUM(State)
    enum Role {
        SourceRole = Qt::UserRole + 1,
        UrlRole,
        KindRole,
        StateRole,
        StateNameRole,
        HasSampleRole,
        OffsetMsRole,
        UncertaintyMsRole,
        RoundTripMsRole,
        SampleAgeMsRole,
        ReachRole,
        NextAskMsRole,
        ErrorRole,
        ErrorStringRole
    };

    explicit SourceStatusModel(ServerClockSync *sync, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void update();

    ServerClockSync *m_sync;
    QList<SyncSourceStatus> m_rows;
};

#endif // VELTRAC_SOURCESTATUSMODEL_H
