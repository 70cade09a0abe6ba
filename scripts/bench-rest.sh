#!/usr/bin/env bash
# The REST pipeline against bare libcurl on a loopback server in the same process, arms
# interleaved round by round: sequential requests (goal: pipeline >= 0.8x bare) and 64 in
# flight (goal: >= 1.0x bare multi). Prints the median of the per-round paired ratios.
#   scripts/bench-rest.sh [rounds, default 15]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target clientapisdk_rest_bench >/dev/null
echo "load: $(uptime)"
exec "$build/sdk/ClientAPISDK/clientapisdk_rest_bench" "${1:-15}"
