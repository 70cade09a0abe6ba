#!/usr/bin/env bash
# What the long-running programs cost while idle: voluntary context switches of every
# thread over a quiet window, for a process on the run loop, the Ferrowave provider
# program with no tunnel, and the OpenVPN helper daemon with and without a connected app,
# each time with every process it started (its openvpn started ahead). Needs root (the
# helper runs in network namespaces the probe makes and removes).
#   sudo scripts/bench-idle.sh [seconds per window, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target openvpn_idle_probe >/dev/null
echo "load: $(uptime)"
exec "$build/helper/openvpn_idle_probe" "${1:-10}"
