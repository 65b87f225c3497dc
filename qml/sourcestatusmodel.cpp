// SPDX-License-Identifier: MIT
#include "sourcestatusmodel.h"

#include <QtCore/QMetaEnum>

#include <algorithm>

// Serves a sync's per-source status to views as a flat list, from a copy held in m_rows. The
// constructor takes the first copy, so sync must not be null; each sourceStatusChanged() then runs
// update(), which fetches a new list, compares it with the copy and signals the difference.
// rowCount() and data() read only the copy, so a view sees new figures only along with a model
// signal.
SourceStatusModel::SourceStatusModel(ServerClockSync *sync, QObject *parent)
    : QAbstractListModel(parent)
    , m_sync(sync)
    , m_rows(sync->sourceStatus())
{
    connect(sync, &ServerClockSync::sourceStatusChanged, this, &SourceStatusModel::update);
}

int SourceStatusModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SourceStatusModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SyncSourceStatus &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case SourceRole:
        return row.source();
    case UrlRole:
        return row.url();
    case KindRole:
        return int(row.kind());
    case StateRole:
        return int(row.state());
    case StateNameRole:
        // valueToKey() gives null for a value without a key, which becomes an empty string here.
        return QString::fromLatin1(
                   QMetaEnum::fromType<SyncSourceStatus::State>().valueToKey(row.state()))
            .toLower();
    case HasSampleRole:
        return row.hasSample();
    case OffsetMsRole:
        return double(row.offsetMs());
    case UncertaintyMsRole:
        return double(row.uncertaintyMs());
    case RoundTripMsRole:
        return double(row.roundTripMs());
    case SampleAgeMsRole:
        return double(row.sampleAgeMs());
    case ReachRole:
        return row.reach();
    case NextAskMsRole:
        return double(row.nextAskMs());
    case ErrorRole:
        return int(row.error());
    case ErrorStringRole:
        return row.errorString();
    default:
        return {};
    }
}

QHash<int, QByteArray> SourceStatusModel::roleNames() const
{
    return {{SourceRole, "source"},
            {UrlRole, "url"},
            {KindRole, "kind"},
            {StateRole, "state"},
            {StateNameRole, "stateName"},
            {HasSampleRole, "hasSample"},
            {OffsetMsRole, "offsetMs"},
            {UncertaintyMsRole, "uncertaintyMs"},
            {RoundTripMsRole, "roundTripMs"},
            {SampleAgeMsRole, "sampleAgeMs"},
            {ReachRole, "reach"},
            {NextAskMsRole, "nextAskMs"},
            {ErrorRole, "error"},
            {ErrorStringRole, "errorString"}};
}

// The same sources in the same order change in place, so that a view keeps its delegates;
// a source added or removed resets the model.
void SourceStatusModel::update()
{
    const QList<SyncSourceStatus> rows = m_sync->sourceStatus();
    const auto sameSource = [](const SyncSourceStatus &a, const SyncSourceStatus &b) {
        return a.source() == b.source();
    };
    // Sizes go first: std::equal() reads m_rows as far as rows reaches. Order counts too, so A, B
    // turning into B, A resets the model.
    if (rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(), sameSource)) {
        for (int i = 0; i < int(rows.size()); ++i) {
            if (rows.at(i) != m_rows.at(i)) {
                // Stored before the signal, since views call data() from within it. Naming no
                // roles marks them all as changed.
                m_rows[i] = rows.at(i);
                Q_EMIT dataChanged(index(i), index(i));
            }
        }
        return;
    }
    beginResetModel();
    m_rows = rows;
    endResetModel();
}
