#!/usr/bin/env bash
# The REST pipeline against bare libcurl on a loopback server in the same process, arms
# interleaved round by round: sequential requests (goal: pipeline >= 0.8x bare) and 64 in
# flight (goal: >= 1.0x bare multi). Prints the median and q1-q3 of the per-round paired
# ratios, and the load before and after.
#   scripts/bench-rest.sh [rounds, default 100: about 10 s; the 64-in-flight ratio of a
#   10-round run moves by about ±0.1 from run to run, of a 100-round run by about ±0.02]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-build.sh"
bench_build clientapisdk_rest_bench
exec "$build/sdk/ClientAPISDK/clientapisdk_rest_bench" "${1:-100}"
