#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark programs (Release, Qt 5) and runs them all, printing their figures and
# ratios: about half an hour. The tick-accuracy run writes its CSV and plot to
# benchmarks/results/, with the ten-minute phases of the committed results (BENCHMARKS.md). (ctest runs each program briefly, label bench, so that none rots.)
#   scripts/bench.sh --sync   # only the sync library's part, against chronyd and http.server
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$root/build-bench"
"$root/scripts/install-deps.sh" "${qt5_packages[@]}" libbenchmark-dev gnuplot-nox
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DVELTRAC_BUILD_EXAMPLES=OFF -DVELTRAC_BUILD_BENCHMARKS=ON
cmake --build "$build" -j "$jobs"
bin="$build/benchmarks"

mkdir -p "$root/benchmarks/results"
if [ "${1:-}" != --sync ]; then
    "$bin/bench_clock"
    "$bin/bench_start"
    "$bin/veltrac-idle-cost"
    "$bin/veltrac-tick-accuracy" --seconds 600 --out "$root/benchmarks/results"
fi

# The sync library against chronyd and http.server on 127.0.0.1, their clocks 1234.567 s ahead
# of this computer's (libfaketime): five fresh syncs from each source, 20 s of observation after
# each, written to benchmarks/results/sync-accuracy.txt as well.
"$root/scripts/install-deps.sh" chrony libfaketime python3 openssl
work=$(mktemp -d)
servers=()
stop_servers() {
    [ ${#servers[@]} -gt 0 ] && kill "${servers[@]}" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap stop_servers EXIT
faketime_lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 | head -n 1)
# NTS with a certificate of its own, on key exchange port 12397.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout "$work/nts.key" -out "$work/nts.pem" -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null
mkdir "$work/ntskeys" "$work/www" # http.server serves www alone, never the key
printf 'port 12399\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\nbindcmdaddress /\npidfile %s/chronyd.pid\nntsserverkey %s/nts.key\nntsservercert %s/nts.pem\nntsport 12397\nntsdumpdir %s/ntskeys\nntsprocesses 0\n' \
    "$work" "$work" "$work" "$work" >"$work/chrony.conf"
chrony_user=()
[ "$(id -u)" = 0 ] && chrony_user=(-u root) # its key stays readable: no switch to _chrony
LD_PRELOAD=$faketime_lib FAKETIME=+1234.567s FAKETIME_DONT_FAKE_MONOTONIC=1 \
    chronyd -4 -U "${chrony_user[@]}" -x -d -f "$work/chrony.conf" >"$work/chrony.log" 2>&1 &
servers+=($!)
LD_PRELOAD=$faketime_lib FAKETIME=+1234.567s FAKETIME_DONT_FAKE_MONOTONIC=1 \
    python3 -m http.server --bind 127.0.0.1 --directory "$work/www" 12398 >"$work/http.log" 2>&1 &
servers+=($!)
sleep 2
"$bin/veltrac-sync-accuracy" --sntp 127.0.0.1:12399 --nts 127.0.0.1:12397 \
    --ca-file "$work/nts.pem" --http http://127.0.0.1:12398/ \
    --http-log "$work/http.log" --offset-ms 1234567 --seconds 20 --runs 5 |
    tee "$root/benchmarks/results/sync-accuracy.txt"
# What authentication costs, against the same chronyd: key exchanges, round trips, CPU.
"$bin/veltrac-nts-cost" --nts 127.0.0.1:12397 --ca-file "$work/nts.pem" --sntp 127.0.0.1:12399 \
    --runs 50 --timeouts 50 | tee "$root/benchmarks/results/nts-cost.txt"
