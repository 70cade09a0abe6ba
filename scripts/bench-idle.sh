#!/usr/bin/env bash
# What the long-running programs cost while idle: voluntary context switches of every
# thread over a quiet window, for a process on the run loop, the Ferrowave provider
# program with no tunnel, the OpenVPN helper daemon with and without a connected app, the
# always-on (kill-switch) daemon without an app, with one, with the kill switch on while
# the app is connected (its once-a-second status push) and after the app quit, and the
# tunnel service with and without a program linked, each daemon with every process it
# started (the helper's openvpn, the service's provider program started ahead). Needs root
# (the daemons run as their units start them, in network namespaces the probe makes and
# removes, with their files in a folder of the probe's own).
#   sudo scripts/bench-idle.sh [seconds per window, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
. "$root/scripts/bench-build.sh"
bench_build openvpn_idle_probe
echo "load: $(uptime)"
exec "$build/helper/openvpn_idle_probe" "${1:-10}"
