#!/usr/bin/env bash
# Connect request -> first "connected" through the whole road (the connection helper with
# the real drivers, run by a probe program inside a client network namespace) beside the
# bare engine on the same namespaces in the same run: openvpn to "Initialization Sequence
# Completed", ferrowave-bare-anchor (wireguard-go) to its first handshake, a bare charon's blocking initiate (what
# `swanctl --initiate` waits for). Each round pairs road and bare, alternating which goes
# first; printed are the arms' medians, the median and q1-q3 of the per-round ratios
# road/bare, and the load before and after. The time to the status that carries both
# addresses is shown beside it. For IKEv2 a second line compares the road with a bare charon
# started, loaded and initiated for each connect, as the tunnel service does.
# Needs root; traffic stays inside the namespaces the benchmark makes, and it removes them.
#   sudo scripts/bench-connect.sh [rounds, default 10] [openvpn|ikev2|ferrowave ...]
# Env: BUILD_DIR (default build/release, the README's Release build), JOBS (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
. "$root/scripts/bench-build.sh"
bench_build connect_road_bench
"$build/app/connect_road_bench" "${1:-10}" "${@:2}" &
pid=$!
status=0
wait "$pid" || status=$?
# Nothing of the run may stay behind: its namespaces carry the benchmark's pid.
leftovers=$(ip netns list | grep -E "^rd[sc]$pid( |\$)" || true)
[ -z "$leftovers" ] || { echo "left behind: $leftovers" >&2; exit 1; }
exit $status
