#!/usr/bin/env bash
# Compares, on the same server in the same run, the time from a connect request to
# "connected" through the OpenVPN helper with a bare openvpn started ahead with the helper's
# command line and driven over its management socket to CONNECTED. Each round pairs the two,
# alternating which goes first; printed per protocol are each arm's spread, the median and
# q1-q3 of the per-round ratios helper/bare, and the load before and after. Needs root
# (network namespaces, tunnel devices); all traffic stays inside the namespaces the
# benchmark makes and removes.
#   sudo scripts/bench-openvpn-helper.sh [rounds per protocol, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
. "$root/scripts/bench-build.sh"
bench_build openvpn_helper_bench openvpn_helper
exec "$build/helper/openvpn_helper_bench" "${1:-10}"
