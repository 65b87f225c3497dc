// SPDX-License-Identifier: MIT
// The server time in a Qt Quick window: each server second as it begins, the sync's state,
// its source and bounds, what each source did last, and a field for the source.
import QtQuick 2.15
import QtQuick.Window 2.15
import Veltrac 1.0

Window {
    id: window
    width: 560
    height: column.implicitHeight + 24
    visible: true
    title: "Veltrac server clock"

    // What the window shows, line by line (--screenshot prints it).
    // (and after them the line of each source, the Text items named "sourceLine").
    readonly property var shownTexts: [
        "server time: " + timeText.text,
        "sync: " + stateText.text,
        "source: " + sourceText.text,
        "seconds shown: " + secondsShown + ", " + secondsOutOfStep + " out of step"
    ]
    property int secondsShown: 0
    property int secondsOutOfStep: 0
    property real lastSecond: -1
    property string problem: ""

    // A source as typed into the field: a URL the sync takes (sntp://, nts://, http://,
    // https://), or an SNTP host[:port].
    function sourceUrl(text) {
        if (text.indexOf("://") >= 0)
            return text
        // A bare IPv6 address is bracketed, as a URL's host is.
        var bareIpv6 = text.split(":").length > 2 && text.charAt(0) !== "["
        return "sntp://" + (bareIpv6 ? "[" + text + "]" : text)
    }

    // Syncs from the source typed, afresh: the one in the field replaces the last.
    function syncFrom(text) {
        sourceField.text = text
        sync.running = false
        problem = ""
        secondsShown = 0
        secondsOutOfStep = 0
        lastSecond = -1
        var source = text.trim()
        sync.sources = source.length > 0 ? [sourceUrl(source)] : []
        sync.running = source.length > 0
    }

    ServerClockSync {
        id: sync
        onSecondChanged: function(msecsSinceEpoch) {
            if (window.lastSecond >= 0 && msecsSinceEpoch !== window.lastSecond + 1000)
                ++window.secondsOutOfStep
            window.lastSecond = msecsSinceEpoch
            ++window.secondsShown
        }
        onSynced: window.problem = ""
        onFailed: function(source, reason) { window.problem = source + ": " + reason }
    }

    Column {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 8

        Text {
            id: timeText
            font.pixelSize: 28
            font.family: "monospace"
            // dateTime changes as each server second begins, once.
            text: sync.state === ServerClockSync.Synced && !isNaN(sync.dateTime.getTime())
                  ? sync.dateTime.toISOString().replace(".000Z", "Z") : "not synced"
        }
        Text {
            id: stateText
            text: {
                switch (sync.state) {
                case ServerClockSync.Synced: return "synced ±" + Math.round(sync.uncertaintyMs) + " ms"
                case ServerClockSync.Syncing: return window.problem ? "syncing; " + window.problem : "syncing"
                default: return "stopped"
                }
            }
        }
        Text {
            id: sourceText
            text: sync.source ? sync.source : "none yet"
        }
        // One line a source, changed in place as it is asked, answers or fails.
        Column {
            Repeater {
                model: sync.sourceStatus
                Text {
                    objectName: "sourceLine"
                    required property string source
                    required property string stateName
                    required property bool hasSample
                    required property real offsetMs
                    required property real uncertaintyMs
                    required property int reach
                    required property string errorString
                    font.family: "monospace"
                    text: source + " " + stateName
                          + (hasSample ? ", offset " + (offsetMs >= 0 ? "+" : "") + offsetMs
                                         + " ms \u00b1" + uncertaintyMs + " ms" : "")
                          + ", reach " + ("00" + reach.toString(8)).slice(-3)
                          + (errorString ? ": " + errorString : "")
                }
            }
        }
        Row {
            spacing: 8
            Rectangle {
                width: column.width - syncButton.width - 8
                height: syncButton.height
                border.color: "gray"
                TextInput {
                    id: sourceField
                    anchors.fill: parent
                    anchors.margins: 6
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    onAccepted: window.syncFrom(text)
                }
            }
            Rectangle {
                id: syncButton
                width: 72
                height: buttonText.implicitHeight + 12
                color: syncArea.pressed ? "lightgray" : "whitesmoke"
                border.color: "gray"
                Text { id: buttonText; anchors.centerIn: parent; text: "Sync" }
                MouseArea { id: syncArea; anchors.fill: parent; onClicked: window.syncFrom(sourceField.text) }
            }
        }
    }
}
