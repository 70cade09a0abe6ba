#!/usr/bin/env bash
# Compares, on the same server in the same run, the time from a connect request to
# "connected" through the OpenVPN helper with a bare `openvpn --config` to
# "Initialization Sequence Completed". Needs root (network namespaces, tunnel devices);
# all traffic stays inside the namespaces the benchmark makes and removes.
#   sudo scripts/bench-openvpn-helper.sh [runs per variant, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
. "$root/scripts/bench-build.sh"
bench_build openvpn_helper_bench openvpn_helper
exec "$build/helper/openvpn_helper_bench" "${1:-10}"
