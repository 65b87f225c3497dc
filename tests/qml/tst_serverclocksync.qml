// SPDX-License-Identifier: MIT
// The QML types against chrony on 127.0.0.1, its clock ahead of this computer's by a known
// amount; TestServers.qml (written by qml_serverclocksync.py beside this file) names its
// sources: SNTP, a port where nothing answers, a web server as faked (by a name only the
// driver's CONNECT proxy knows too), and NTS where the sync has it, with its authority, and
// with a certificate that has expired; and a folder of the test's own.
import QtQuick 2.15
import QtTest 1.15
import Veltrac 1.0

TestCase {
    id: testCase
    name: "ServerClockSync"

    TestServers { id: servers }

    Component {
        id: syncComponent
        ServerClockSync {}
    }

    // Pages that each run a sync, as an application's views do; a Loader switches them.
    Component {
        id: pageA
        Item {
            property alias sync: pageSync
            ServerClockSync { id: pageSync; sources: [servers.sntp]; running: true }
        }
    }
    Component {
        id: pageB
        Item {
            property alias sync: pageSync
            ServerClockSync { id: pageSync; sources: [servers.sntp]; running: true }
        }
    }
    Loader { id: pageLoader }

    // What reading the time here may add to the sync's own bounds.
    readonly property real slackMs: 50

    property var sync: null
    property var secondSync: null

    function serverNow() {
        return Date.now() + servers.offsetMs
    }

    function startSync(properties) {
        sync = createTemporaryObject(syncComponent, testCase, properties)
        verify(sync !== null)
        return sync
    }

    function syncedSync() {
        startSync({ sources: [servers.sntp], running: true })
        tryCompare(sync, "state", ServerClockSync.Synced, 20000)
        return sync
    }

    // One clock takes one running sync: each test's is stopped before the next starts.
    function cleanup() {
        if (sync)
            sync.running = false
        sync = null
        if (secondSync)
            secondSync.running = false
        secondSync = null
        if (pageLoader.item)
            pageLoader.item.sync.running = false
        pageLoader.sourceComponent = null
    }

    SignalSpy { id: secondSpy; signalName: "secondChanged" }
    SignalSpy { id: failedSpy; signalName: "failed" }
    SignalSpy { id: errorSpy; signalName: "errorOccurred" }

    function test_reachesSyncedWithThePreciseTime() {
        startSync({ sources: [servers.sntp] })
        compare(sync.state, ServerClockSync.Stopped, "not running until told")
        // What a handler of the state's change reads as it turns Synced: all of it valid, the
        // clock on the server's time already.
        var atSynced = null
        var onState = function() {
            if (sync.state === ServerClockSync.Synced && atSynced === null)
                atSynced = { date: sync.dateTime.getTime(), precise: sync.currentMSecsSinceEpoch(),
                             clock: ServerClock.GetCurServerTime(), at: serverNow(),
                             uncertainty: sync.uncertaintyMs }
        }
        sync.stateChanged.connect(onState)
        sync.running = true
        verify(sync.state !== ServerClockSync.Stopped, "running: true starts it")
        tryCompare(sync, "state", ServerClockSync.Synced, 20000)
        sync.stateChanged.disconnect(onState)
        verify(atSynced !== null)
        verify(!isNaN(atSynced.date), "dateTime valid at Synced")
        verify(atSynced.uncertainty >= 0, "uncertaintyMs valid at Synced")
        verify(Math.abs(atSynced.precise - atSynced.at) <= atSynced.uncertainty + slackMs,
               "the precise time at Synced is " + (atSynced.precise - atSynced.at) + " ms off")
        var clockAtSynced = atSynced.clock - atSynced.at
        verify(clockAtSynced <= atSynced.uncertainty + slackMs
               && clockAtSynced >= -1000 - atSynced.uncertainty - slackMs,
               "the clock at Synced is " + clockAtSynced + " ms off")
        tryCompare(sync, "source", servers.sntp, 5000)
        tryVerify(function() { return sync.uncertaintyMs >= 0 }, 5000)
        for (var i = 0; i < 5; ++i) {
            var off = sync.currentMSecsSinceEpoch() - serverNow()
            verify(Math.abs(off) <= sync.uncertaintyMs + slackMs,
                   "the precise time is " + off + " ms off, beyond ±" + sync.uncertaintyMs)
            wait(100)
        }
        // The clock it started (nothing had) runs on the server's time.
        verify(ServerClock.isRunning())
        var clockOff = ServerClock.GetCurServerTime() - serverNow()
        verify(clockOff <= sync.uncertaintyMs + slackMs && clockOff >= -1000 - sync.uncertaintyMs - slackMs,
               "the clock is " + clockOff + " ms off")
    }

    function test_dateTimeShowsEachServerSecondOnce() {
        syncedSync()
        secondSpy.clear()
        secondSpy.target = sync
        var shown = []
        var onChange = function() { shown.push({ at: serverNow(), date: sync.dateTime }) }
        sync.dateTimeChanged.connect(onChange)
        tryVerify(function() { return shown.length >= 4 }, 10000)
        sync.dateTimeChanged.disconnect(onChange)
        for (var i = 0; i < shown.length; ++i) {
            var ms = shown[i].date.getTime()
            compare(ms % 1000, 0, "a whole second")
            verify(ms <= shown[i].at + sync.uncertaintyMs + slackMs, "shown " + (ms - shown[i].at) + " ms early")
            verify(shown[i].at - ms < 1000 + sync.uncertaintyMs * 2 + slackMs,
                   "shown " + (shown[i].at - ms) + " ms after its second began")
            if (i > 0)
                compare(ms - shown[i - 1].date.getTime(), 1000, "the next second, once")
        }
        // secondChanged carries the same seconds.
        verify(secondSpy.count >= shown.length - 1)
        for (var j = 1; j < secondSpy.count; ++j)
            compare(secondSpy.signalArguments[j][0] - secondSpy.signalArguments[j - 1][0], 1000)
    }

    function test_runningFalseStops() {
        syncedSync()
        sync.running = false
        compare(sync.state, ServerClockSync.Stopped)
        verify(isNaN(sync.dateTime.getTime()), "no date once stopped")
        compare(sync.currentMSecsSinceEpoch(), -1)
        secondSpy.clear()
        secondSpy.target = sync
        wait(1500)
        compare(secondSpy.count, 0, "no second announced once stopped")
        sync.running = true
        tryCompare(sync, "state", ServerClockSync.Synced, 20000)
    }

    function test_failures_data() {
        return [
            { tag: "server down", value: function() { return [servers.down] },
              source: function() { return servers.down }, reason: "no answer within 300 ms",
              error: ServerClockSync.TimeoutError },
            { tag: "not host:port", value: function() { return ["a b:c"] },
              source: function() { return "a b:c" }, reason: "not a valid URL",
              error: ServerClockSync.NoSourceError },
            { tag: "not http(s)", value: function() { return ["ftp://example.com/"] },
              source: function() { return "ftp://example.com/" },
              reason: "ftp://example.com/ is not a source: a source is sntp://host[:port]",
              error: ServerClockSync.NoSourceError },
            // As sntpServers took a server, before sources.
            { tag: "host:port, no scheme", value: function() { return ["127.0.0.1:123"] },
              source: function() { return "127.0.0.1:123" }, reason: "not a valid URL",
              error: ServerClockSync.NoSourceError },
            { tag: "no scheme", value: function() { return ["time.example.com"] },
              source: function() { return "time.example.com" }, reason: "is not a source",
              error: ServerClockSync.NoSourceError },
            { tag: "credentials", value: function() { return ["ftp://user:secret@example.com/?key=k"] },
              source: function() { return "ftp://example.com/" }, reason: "is not a source",
              error: ServerClockSync.NoSourceError },
            { tag: "port 0", value: function() { return ["sntp://127.0.0.1:0"] },
              source: function() { return "sntp://127.0.0.1:0" }, reason: "port 0",
              error: ServerClockSync.NoSourceError },
            { tag: "one server twice", value: function() { return [servers.down, servers.down + "/"] },
              source: function() { return servers.down + "/" },
              reason: "is already a source of this sync", error: ServerClockSync.TimeoutError },
        ]
    }

    // A source the item could not take is no failure of the sync's, whose error tells its own:
    // nothing to ask when none was taken, the timeout of the one down. Each handler reads the
    // error it is told of.
    function test_failures(data) {
        startSync({ timeout: 300 })
        failedSpy.clear()
        failedSpy.target = sync
        errorSpy.clear()
        errorSpy.target = sync
        var atFailed = []
        var onFailed = function(source, reason) {
            atFailed.push({ source: source, reason: reason, error: sync.error,
                            errorString: sync.errorString })
        }
        sync.failed.connect(onFailed)
        var atError = []
        var onError = function(error) { atError.push([error, sync.error, sync.errorString]) }
        sync.errorOccurred.connect(onError)
        if (data.tag !== "server down")
            ignoreWarning(new RegExp("refused '" + data.source().replace(/[.*+?^${}()|[\]\\/]/g, "\\$&") + "'"))
        var noSource = "no source to ask: add one with addSource(), or give the host's own "
            + "times to addSample()"
        if (data.error === ServerClockSync.NoSourceError)
            ignoreWarning("ServerClockSync: " + noSource)
        sync.sources = data.value()
        sync.running = true
        compare(sync.error, ServerClockSync.NoError, "none since the start")
        tryVerify(function() { return failedSpy.count >= 1 && errorSpy.count >= 1 }, 10000)
        compare(failedSpy.signalArguments[0][0], data.source())
        var reason = failedSpy.signalArguments[0][1]
        verify(reason.length > 0, "with a reason")
        verify(reason.indexOf(data.reason) >= 0, "the reason: " + reason)
        verify(reason.indexOf("secret") < 0, "no credentials shown")
        compare(sync.state, ServerClockSync.Syncing, "still waiting for a good source")
        // The sync's own sources: what it took, never what it refused.
        compare(sync.sources, data.value().filter(function(url) { return url === servers.down }))

        var errorString = data.error === ServerClockSync.NoSourceError ? noSource
            : servers.down + ": no answer within 300 ms"
        compare(atError[0], [data.error, data.error, errorString])
        for (var i = 0; i < atFailed.length; ++i) {
            if (atFailed[i].source === servers.down)
                compare([atFailed[i].error, atFailed[i].errorString],
                        [ServerClockSync.TimeoutError, servers.down + ": " + atFailed[i].reason])
        }
        sync.failed.disconnect(onFailed)
        sync.errorOccurred.disconnect(onError)
        // A start clears it, as the C++ class's does.
        sync.running = false
        compare(sync.error, data.error, "kept once stopped")
        sync.running = true
        compare(sync.error, ServerClockSync.NoError)
        compare(sync.errorString, "")
    }

    function test_changedSourcesWhileRunning() {
        startSync({ sources: [servers.down], timeout: 300, running: true })
        compare(sync.state, ServerClockSync.Syncing)
        sync.sources = [servers.sntp]
        tryCompare(sync, "state", ServerClockSync.Synced, 20000)
        tryCompare(sync, "source", servers.sntp, 5000)
    }

    // A time known less well than the tolerance (here: a tolerance of none) is Uncertain, its
    // date and precise time still valid; a tolerance it meets again makes it Synced.
    function test_uncertainWhenTheToleranceIsOutgrown() {
        syncedSync()
        sync.tolerance = 0
        tryCompare(sync, "state", ServerClockSync.Uncertain, 5000)
        verify(!isNaN(sync.dateTime.getTime()), "dateTime valid while Uncertain")
        verify(sync.currentMSecsSinceEpoch() > 0, "the precise time readable while Uncertain")
        sync.tolerance = 1000
        tryCompare(sync, "state", ServerClockSync.Synced, 5000)
    }

    // sourceStatus, as a ListView shows it: a row for each source, changed in place as they
    // answer and fail, one fewer once a source is removed.
    Component {
        id: statusView
        ListView {
            width: 100; height: 100
            delegate: Item {
                property var row: model
            }
        }
    }
    function statusRow(view, i) {
        view.currentIndex = i
        return view.currentItem.row
    }
    function test_sourceStatusModel() {
        startSync({ sources: [servers.sntp, servers.down], timeout: 300, running: true })
        var view = createTemporaryObject(statusView, testCase, { model: sync.sourceStatus })
        tryCompare(view, "count", 2, 5000)
        tryVerify(function() {
            return statusRow(view, 0).state === SourceStatusModel.Selected
                && statusRow(view, 1).state === SourceStatusModel.Unreachable
        }, 20000, "the answering source selected, the silent one unreachable")
        var good = statusRow(view, 0)
        compare(good.source, servers.sntp)
        compare(good.stateName, "selected")
        compare(good.reach, 1)
        verify(good.hasSample)
        verify(Math.abs(good.offsetMs - servers.offsetMs) <= good.uncertaintyMs + slackMs,
               "offset " + good.offsetMs + " ms, the server is " + servers.offsetMs + " ms ahead")
        var down = statusRow(view, 1)
        compare(down.stateName, "unreachable")
        compare(down.errorString, "no answer within 300 ms")
        verify(!down.hasSample)
        compare(down.reach, 0)
        sync.sources = [servers.sntp]
        tryCompare(view, "count", 1, 5000)
        compare(statusRow(view, 0).source, servers.sntp)
    }

    // A change of sources goes to the running sync as the sources that changed: it stays Synced
    // throughout, a source added is asked at once, and one removed while it is asked is stopped
    // then and there (its timeout never reports it).
    function test_sourcesChangedWhileSynced() {
        startSync({ sources: [servers.sntp], timeout: 1500, running: true })
        tryCompare(sync, "state", ServerClockSync.Synced, 20000)
        var states = []
        var onState = function() { states.push(sync.state) }
        sync.stateChanged.connect(onState)
        failedSpy.clear()
        failedSpy.target = sync
        var downFailures = function() {
            var count = 0
            for (var i = 0; i < failedSpy.count; ++i)
                count += failedSpy.signalArguments[i][0] === servers.down ? 1 : 0
            return count
        }

        sync.sources = [servers.sntp, servers.down]
        compare(sync.sources, [servers.sntp, servers.down])
        tryVerify(function() { return downFailures() === 1 }, 10000, "the source added is asked")
        compare(failedSpy.signalArguments[0][1], "no answer within 1500 ms")

        sync.sources = [servers.sntp]
        compare(sync.sources, [servers.sntp])
        sync.sources = [servers.sntp, servers.down]
        wait(300)
        sync.sources = [servers.sntp]
        failedSpy.clear()
        wait(2500)
        compare(downFailures(), 0, "the source removed while asked said nothing after")

        sync.stateChanged.disconnect(onState)
        compare(states, [], "the state never changed")
        compare(sync.state, ServerClockSync.Synced)
        compare(sync.source, servers.sntp)
        verify(sync.currentMSecsSinceEpoch() > 0)
    }

    // nts:// among the sources: synced, authenticated, with the test's own authority among
    // caCertificates, and refused by the key exchange without it. Where the sync has no NTS,
    // the driver gives no server.
    function test_ntsSource_data() {
        return [
            { tag: "its authority trusted", trusted: true },
            { tag: "nobody vouches for it", trusted: false },
        ]
    }

    function test_ntsSource(data) {
        if (!servers.nts)
            skip("this build of the sync library has no NTS")
        var trust = data.trusted ? [servers.caFile] : []
        startSync({ sources: [servers.nts], caCertificates: trust })
        failedSpy.clear()
        failedSpy.target = sync
        sync.running = true
        compare(sync.sources, [servers.nts])
        compare(sync.caCertificates, trust)
        if (!data.trusted) {
            tryVerify(function() { return failedSpy.count >= 1 }, 20000)
            compare(failedSpy.signalArguments[0][0], servers.nts)
            compare(failedSpy.signalArguments[0][1], "certificate verify failed: self-signed certificate")
            compare(sync.state, ServerClockSync.Syncing)
            return
        }
        tryCompare(sync, "state", ServerClockSync.Synced, 20000)
        tryCompare(sync, "source", servers.nts, 5000)
        compare(failedSpy.count, 0)
        var off = sync.currentMSecsSinceEpoch() - serverNow()
        verify(Math.abs(off) <= sync.uncertaintyMs + slackMs,
               "the precise time is " + off + " ms off, beyond ±" + sync.uncertaintyMs)
    }

    // An NTS server whose certificate has expired by this computer's clock: refused while the
    // dates are checked (the default), taken once they are not.
    function test_certificateDates_data() {
        return [
            { tag: "checked", checked: true },
            { tag: "not checked", checked: false },
        ]
    }

    function test_certificateDates(data) {
        if (!servers.ntsExpired)
            skip("this build of the sync library has no NTS")
        startSync({ sources: [servers.ntsExpired], caCertificates: [servers.expiredCaFile] })
        compare(sync.certificateDatesChecked, true, "checked by default")
        sync.certificateDatesChecked = data.checked
        compare(sync.certificateDatesChecked, data.checked)
        failedSpy.clear()
        failedSpy.target = sync
        sync.running = true
        if (data.checked) {
            tryVerify(function() { return failedSpy.count >= 1 }, 20000)
            compare(failedSpy.signalArguments[0][0], servers.ntsExpired)
            var reason = failedSpy.signalArguments[0][1]
            verify(reason.indexOf("certificate verify failed: certificate has expired") === 0,
                   reason)
            compare(sync.error, ServerClockSync.AuthenticationError)
            compare(sync.state, ServerClockSync.Syncing)
            return
        }
        tryCompare(sync, "state", ServerClockSync.Synced, 20000)
        tryCompare(sync, "source", servers.ntsExpired, 5000)
        compare(failedSpy.count, 0)
    }

    // HTTP through the item's proxy: the web server by a name only the proxy knows syncs
    // through it alone; "direct" and "" (the application's, none here) go without it.
    function test_proxy_data() {
        return [
            { tag: "the proxy", proxy: function() { return servers.proxy },
              url: function() { return servers.proxied }, synced: true },
            { tag: "a dead proxy", proxy: function() { return servers.deadProxy },
              url: function() { return servers.proxied }, synced: false },
            { tag: "the application's", proxy: function() { return "" },
              url: function() { return servers.proxied }, synced: false },
            { tag: "direct", proxy: function() { return "direct" },
              url: function() { return servers.http }, synced: true },
        ]
    }

    function test_proxy(data) {
        startSync({ sources: [data.url()], proxy: data.proxy(), timeout: 3000,
                    httpNarrowingTarget: 600, httpRequestBudget: 1 })
        compare(sync.proxy, data.proxy())
        failedSpy.clear()
        failedSpy.target = sync
        sync.running = true
        if (data.synced) {
            tryCompare(sync, "state", ServerClockSync.Synced, 20000)
            tryCompare(sync, "source", data.url(), 5000)
            compare(failedSpy.count, 0)
            var off = sync.currentMSecsSinceEpoch() - serverNow()
            verify(Math.abs(off) <= sync.uncertaintyMs + slackMs,
                   "the precise time is " + off + " ms off, beyond ±" + sync.uncertaintyMs)
            return
        }
        tryVerify(function() { return failedSpy.count >= 1 }, 20000)
        compare(failedSpy.signalArguments[0][0], data.url())
        verify(sync.error !== ServerClockSync.NoError)
        compare(sync.state, ServerClockSync.Syncing)
    }

    function test_proxyRefused_data() {
        return [
            { tag: "not a proxy's scheme", proxy: "ftp://127.0.0.1:3128", shown: "ftp://127.0.0.1:3128" },
            { tag: "no port", proxy: "http://127.0.0.1", shown: "http://127.0.0.1" },
            { tag: "a path", proxy: "http://127.0.0.1:3128/path", shown: "http://127.0.0.1:3128/path" },
            { tag: "not a URL", proxy: "proxy host:3128", shown: "proxy host:3128" },
            { tag: "credentials", proxy: "socks4://user:secret@127.0.0.1:1080",
              shown: "socks4://127.0.0.1:1080" },
        ]
    }

    function test_proxyRefused(data) {
        startSync({ proxy: "socks5://user:pass@127.0.0.1:1080" })
        compare(sync.proxy, "socks5://user:pass@127.0.0.1:1080")
        ignoreWarning(new RegExp("proxy: refused '" + data.shown.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")
                                 + "': a proxy is http://host:port, socks5://host:port"))
        sync.proxy = data.proxy
        compare(sync.proxy, "socks5://user:pass@127.0.0.1:1080", "unchanged")
    }

    // The engine's own requests (XMLHttpRequest here) are samples: a sync with no other source
    // syncs from their Date, with no warning that it has nothing to ask.
    function test_watchReplies() {
        startSync({ watchReplies: true, tolerance: 2000 })
        compare(sync.watchReplies, true)
        sync.running = true
        compare(sync.state, ServerClockSync.Syncing)
        // A reply alone is not believed: the next must agree. The watch is set up from the event
        // loop, so the first request may go before it.
        for (var i = 0; i < 10 && sync.state !== ServerClockSync.Synced; ++i) {
            var request = new XMLHttpRequest()
            request.open("GET", servers.http)
            request.send()
            tryCompare(request, "readyState", XMLHttpRequest.DONE, 10000)
            compare(request.status, 200)
        }
        tryCompare(sync, "state", ServerClockSync.Synced, 10000)
        tryCompare(sync, "source", "replies", 5000)
        compare(sync.error, ServerClockSync.NoError, "a sync of replies alone has a source")
        var off = sync.currentMSecsSinceEpoch() - serverNow()
        verify(Math.abs(off) <= sync.uncertaintyMs + slackMs,
               "the precise time is " + off + " ms off, beyond ±" + sync.uncertaintyMs)
        ignoreWarning(/watchReplies: refused: once on/)
        sync.watchReplies = false
        compare(sync.watchReplies, true)
    }

    // A start from the cache file: Synced at once in the sync, told once, with dateTime valid
    // and the cached sync's source as the sync names it, and nothing stale after it: what each
    // handler of a change reads is what the item reads from then on. With a server that
    // answers, its sync replaces the cached one.
    function test_cachedStart_data() {
        return [
            { tag: "no server answers", sources: function() { return [servers.down] },
              source: "host-login (cached)" },
            { tag: "a server answers", sources: function() { return [servers.sntp] },
              source: servers.sntp },
        ]
    }

    function test_cachedStart(data) {
        var cacheFile = servers.work + "/cached-start-" + data.tag.replace(/ /g, "-") + ".json"
        // The host's own time, kept in the file: taken whatever the sources.
        startSync({ sources: [servers.down], cacheFile: cacheFile, timeout: 300, running: true })
        sync.addSample(serverNow(), 5, "host-login")
        tryCompare(sync, "source", "host-login", 20000)
        sync.running = false
        sync = null

        startSync({ sources: data.sources(), cacheFile: cacheFile, timeout: 300 })
        var told = []
        var onState = function() {
            told.push({ state: sync.state, date: sync.dateTime.getTime(), source: sync.source })
        }
        sync.stateChanged.connect(onState)
        var sources = []
        var onSource = function() { sources.push(sync.source) }
        sync.sourceChanged.connect(onSource)
        sync.running = true
        tryCompare(sync, "state", ServerClockSync.Synced, 5000)
        tryCompare(sync, "source", data.source, 20000)
        // Longer than a tick of the clock: anything queued behind the sync has come by now.
        wait(1200)
        sync.stateChanged.disconnect(onState)
        sync.sourceChanged.disconnect(onSource)
        var states = told.map(function(t) { return t.state })
        var expected = states.length === 2 ? [ServerClockSync.Syncing, ServerClockSync.Synced]
                                           : [ServerClockSync.Synced]
        compare(states, expected, "each change told once, in order")
        verify(!isNaN(told[told.length - 1].date), "dateTime valid at Synced")
        compare(sync.state, ServerClockSync.Synced)
        compare(sources[sources.length - 1], data.source)
        compare(sync.source, data.source)
        for (var i = 0; i < sources.length; ++i)
            verify(sources[i] === "host-login (cached)" || sources[i] === data.source,
                   "source told: " + sources[i])
    }

    // The clock without a sync: set and read through the singleton, ticking on its own.
    function test_serverClockAlone() {
        ServerClock.ExeCute()
        verify(ServerClock.isRunning())
        var initial = 1893456000000 // 2030-01-01T00:00:00Z
        ServerClock.SetInitSerVerTime(initial)
        var now = ServerClock.GetCurServerTime()
        verify(now >= initial && now <= initial + 1000, "read back " + (now - initial) + " ms on")
        tryVerify(function() { return ServerClock.GetCurToInitTimeSec() >= 1 }, 5000,
                  "the clock ticks")
        ServerClock.SyncServerTime(initial + 60000)
        var elapsed = ServerClock.GetCurToInitTimeSec()
        verify(elapsed >= 60 && elapsed <= 61, "a resync keeps the initial time: " + elapsed + " s")
    }

    // The Loader deletes the page it leaves later (deleteLater()), after the next one has
    // started: that one takes the clock once the old page is gone, without a refusal.
    function test_loaderSwitchingPages() {
        failedSpy.clear()
        for (var i = 0; i < 100; ++i) {
            pageLoader.sourceComponent = i % 2 ? pageB : pageA
            var page = pageLoader.item
            failedSpy.target = page.sync
            tryCompare(page.sync, "state", ServerClockSync.Synced, 10000,
                       "page " + i + ", running: " + page.sync.running)
        }
        compare(failedSpy.count, 0, "no page was refused")
    }

    // Two items that both live: the second is refused while the first runs, and takes the
    // clock once the first lets go of it.
    function test_secondRunningSyncWaitsRefused() {
        syncedSync()
        failedSpy.clear()
        var refusal = "another ServerClockSync already runs on this clock; one clock takes one sync"
        // The second's warning and lines name it by its sources.
        var names = servers.sntp + ", " + servers.http
        ignoreWarning("ServerClockSync::start: refused (" + names + "): " + refusal)
        var second = createTemporaryObject(syncComponent, testCase,
                                           { sources: [servers.sntp, servers.http], running: true,
                                             httpNarrowingTarget: 600, httpRequestBudget: 1 })
        secondSync = second
        failedSpy.target = second
        tryVerify(function() { return failedSpy.count >= 1 }, 5000)
        compare(failedSpy.signalArguments[0][0], names)
        compare(failedSpy.signalArguments[0][1], refusal)
        compare(second.error, ServerClockSync.NoClockError)
        compare(second.errorString, names + ": " + refusal)
        compare(second.state, ServerClockSync.Stopped)
        verify(second.running)
        compare(sync.state, ServerClockSync.Synced, "the first runs on")
        sync.running = false
        tryCompare(second, "state", ServerClockSync.Synced, 20000)
        compare(failedSpy.count, 1, "refused once")
        failedSpy.clear()
        failedSpy.target = sync
        ignoreWarning(/another ServerClockSync already runs on this clock/)
        sync.running = true
        tryVerify(function() { return failedSpy.count >= 1 }, 5000)
        compare(sync.state, ServerClockSync.Stopped, "the first is the one refused now")
        compare(second.state, ServerClockSync.Synced)
        second.running = false
        tryCompare(sync, "state", ServerClockSync.Synced, 20000)
    }

    function test_refusedSettingsChangeNothing() {
        startSync({})
        ignoreWarning(/ServerClockSync::setTimeout: refused/)
        sync.timeout = 0
        compare(sync.timeout, 5000)
        ignoreWarning(/maxStep: refused/)
        sync.maxStep = 1.5
        compare(sync.maxStep, 10000)
        sync.lossPolicy = ServerClockSync.ReportLossOnly
        compare(sync.lossPolicy, ServerClockSync.ReportLossOnly)
        ignoreWarning(/SetInitSerVerTime: refused/)
        ServerClock.SetInitSerVerTime(-1)
        ignoreWarning(/caCertificates: refused: cannot read \/nonexistent\/ca\.pem/)
        sync.caCertificates = ["/nonexistent/ca.pem"]
        compare(sync.caCertificates, [])
    }
}
