#!/usr/bin/env bash
# Rewrites app/main/start-order.ld, the list of the tray program's functions that run while it
# starts, which the Release link gathers ahead of the rest of its code: the kernel maps a
# program's code some pages at a time around each page the program first runs, so start code
# spread over the whole program makes all of it resident.
#
# The program's starts are recorded with callgrind, the way scripts/bench-tray.sh starts it
# (a first start over a fresh home, then a signed-in member's, each left to settle), and every
# function that ran is found in a map of the same link. What a start runs varies a little
# between runs (answers from the buses, failed requests), so the sections already listed stay,
# those the program still has, and each run adds what it saw; FRESH=1 starts the list anew.
# Run it after changes to what the start does; functions it does not list still link, only in
# the ordinary code.
# Usage: sudo scripts/start-order.sh [build directory, Release]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build/release}")
PROGRAM=$BUILD/app/Velmora
SETTLE=${SETTLE:-60}
for tool in valgrind nm ninja python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$BUILD/CMakeCache.txt" ||
  { echo "$BUILD is not a Release build" >&2; exit 1; }
cmake --build "$BUILD" --target Velmora velmora_bare_tray velmora_seed_member_home \
  com.velmora.macos.sideload.ferrowaveTunnelProvider

WORK=$(mktemp -d /tmp/velmora-start-order.XXXXXX)
trap '[[ -n ${KEEP:-} ]] || rm -rf "$WORK"' EXIT
chmod 711 "$WORK"
mkdir -m 777 "$WORK/records"
# The bench finds the member's seeding program beside the program it is given.
ln -s "$BUILD/app/velmora_seed_member_home" "$WORK/velmora_seed_member_home"
cat >"$WORK/Velmora" <<WRAPPER
#!/bin/sh
exec valgrind --quiet --tool=callgrind --demangle=no --callgrind-out-file=$WORK/records/start.%p "$PROGRAM" "\$@"
WRAPPER
chmod 755 "$WORK/Velmora"
# Each start is left SETTLE seconds (callgrind runs it tens of times slower) before it is
# ended, and its record written.
RSS_AFTER=$SETTLE SETTLE=$SETTLE MEMBER_STARTS=1 \
  scripts/bench-tray.sh "$WORK/Velmora" 1 "$BUILD/app/velmora_bare_tray" >"$WORK/bench.log" 2>&1 ||
  { cat "$WORK/bench.log" >&2; exit 1; }

# The same link again, with its map.
link=$(ninja -C "$BUILD" -t commands app/Velmora | tail -1)
link=${link#: && }
link=${link%% && :*}
[[ $link == *" -o app/Velmora "* ]] || { echo "unexpected link command: $link" >&2; exit 1; }
link=${link/ -o app\/Velmora / -o $WORK\/linked -Wl,-Map=$WORK\/linked.map }
(cd "$BUILD" && eval "$link")
cmp -s "$WORK/linked" "$PROGRAM" || { echo "the map's link differs from $PROGRAM" >&2; exit 1; }
keep=()
[[ -n ${FRESH:-} || ! -f app/main/start-order.ld ]] || keep=(--keep app/main/start-order.ld)
python3 scripts/start-order.py "${keep[@]}" "$PROGRAM" "$WORK/linked.map" "$WORK"/records/start.* >"$WORK/start-order.ld"
mv "$WORK/start-order.ld" app/main/start-order.ld
echo "app/main/start-order.ld written; relink the program (cmake --build $BUILD --target Velmora)"
