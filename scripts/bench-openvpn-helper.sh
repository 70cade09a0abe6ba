#!/usr/bin/env bash
# Compares, on the same server in the same run, the time from a connect request to
# "connected" through the OpenVPN helper with a bare `openvpn --config` to
# "Initialization Sequence Completed". Needs root (network namespaces, tunnel devices);
# all traffic stays inside the namespaces the benchmark makes and removes.
#   sudo scripts/bench-openvpn-helper.sh [runs per variant, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target openvpn_helper_bench openvpn_helper >/dev/null
exec "$build/helper/openvpn_helper_bench" "${1:-10}"
