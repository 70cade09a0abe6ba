#!/usr/bin/env bash
# Connect request -> first "connected" through the whole road (the connection helper with
# the real drivers, run by a probe program inside a client network namespace) beside the
# bare engine on the same namespaces in the same run, each pair with the same head start:
# openvpn to "Initialization Sequence Completed" (both started for the connect);
# ferrowave-bare-anchor (wireguard-go) to its first handshake, with wireguard-go started ahead
# against the road's primed provider, and started for the connect against the road whose
# provider is started for it (cold); a bare charon's blocking initiate (what `swanctl
# --initiate` waits for), alone and after one bare TLS handshake to the gateway's identity
# endpoint, the road's identity check against that handshake, and the road against a fresh
# charon's initiate (as the tunnel service keeps a fresh one ahead of each connect). Each round
# pairs road and bare, alternating which goes first; printed are the rounds, the arms' medians,
# the median and q1-q3 of the per-round ratios road/bare, and the load before and after; the
# rounds themselves on standard error.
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
