#!/usr/bin/env bash
# bench-ferrowave-engine.sh - the Ferrowave connect (start -> first handshake) of the engine and,
# with --road, of the product's road through the tunnel service, against the bare anchor
# (ferrowave-bare-anchor: wireguard-go forked, set over its control socket, address/link/route
# in one rtnetlink batch, the handshake asked for every millisecond), in one run on one gateway
# in two network namespaces made for the run. Arms interleaved with alternating order and the
# same quiet before each; paired ratios per round with their spread, and the load before and
# after. See extension/Engine/bench/FerrowaveEngineBench.cpp.
#   sudo scripts/bench-ferrowave-engine.sh [--rounds N] [--quiet-ms Q] [--road]
# Needs root, wireguard-go. Env: BUILD_DIR=build/release  JOBS=3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
command -v wireguard-go >/dev/null || { echo "missing wireguard-go" >&2; exit 2; }
. "$root/scripts/bench-build.sh"
bench_build ferrowave_engine_bench
exec "$build/extension/ferrowave-engine-bench" "$@"
