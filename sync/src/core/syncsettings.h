// SPDX-License-Identifier: MIT
// What the host set, as the sync's thread holds it. Sources get theirs with each request.
#ifndef VELTRACSYNC_SYNCSETTINGS_H
#define VELTRACSYNC_SYNCSETTINGS_H

#include <QtCore/qglobal.h>

struct SyncSettings
{
    enum LossPolicy { ResyncOnLoss, AddLostTime, ReportLossOnly }; // as ServerClockSync's

    int timeoutMs = 5000;
    int resyncMs = 0;
    int toleranceMs = 1000;
    int httpTargetMs = 2;
    int httpBudget = 12;
    qint64 maxStepMs = 10000;
    bool applyLargeSteps = false;
    LossPolicy lossPolicy = ResyncOnLoss;
    bool firstSetsInitial = true;

    // RFC 4330: a client never asks one server more often than every 15 s.
    static constexpr int MinResyncMs = 15000;
};

#endif // VELTRACSYNC_SYNCSETTINGS_H
