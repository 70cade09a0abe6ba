#!/usr/bin/env bash
# The tray program's start and idle cost against a bare Qt 6 program with one status item
# (velmora_bare_tray, built beside the benchmarks), on a virtual X display with its own
# session bus and a stand-in StatusNotifier watcher, as the desktop user "nobody", in a
# network namespace of its own (nothing leaves the machine), over a throwaway home: the
# tray program's first start, with nobody signed in, so the onboarding window opens beside
# the status item; and then over a second home in which a member is signed in (seeded as
# the Xvfb tests seed theirs, by velmora_seed_member_home beside the program), as most
# starts are: no onboarding window, the popover opening by itself after the launch.
#   - start to item registered, in pairs: the two programs one after the other, the order
#     alternating from pair to pair, each after the same quiet; the paired ratios (tray
#     program / bare) with their median and spread (goal: median <= 1.3), and the load;
#   - resident memory of each, RSS_AFTER seconds after its item registered (goal <= 50 MB);
#   - the tray program over the signed-in member's home, started MEMBER_STARTS times (default:
#     as many as the pairs): its start to item registered and resident memory, medians;
#   - over 10 s of idling: context switches of all the tray program's threads (goal: none
#     periodic).
# Usage: sudo scripts/bench-tray.sh [path/to/Velmora] [pairs] [path/to/velmora_bare_tray]
#   (defaults build/release/app/Velmora, 10, velmora_bare_tray beside the program)
set -euo pipefail
cd "$(dirname "$0")/.."
PROGRAM=$(realpath "${1:-build/release/app/Velmora}")
PAIRS=${2:-10}
BARE=$(realpath "${3:-$(dirname "$PROGRAM")/velmora_bare_tray}")
BARE_ICON=$PWD/resources/desktop/velmora.svg
SEED=$(dirname "$PROGRAM")/velmora_seed_member_home
PROVIDER=$(realpath -m "$(dirname "$(realpath -m "$SEED")")/../extension/com.velmora.macos.sideload.ferrowaveTunnelProvider")
MEMBER_STARTS=${MEMBER_STARTS:-$PAIRS}
IDLE=10
QUIET=${QUIET:-1}
RSS_AFTER=${RSS_AFTER:-2}
[[ $EUID -eq 0 ]] || { echo "run as root (network namespace, desktop user)" >&2; exit 1; }
for tool in Xvfb dbus-daemon setpriv unshare python3 xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see debian-packages.txt)" >&2; exit 1; }
done
[[ -x $PROGRAM ]] || { echo "no program at $PROGRAM: cmake --build build/release --target Velmora" >&2; exit 1; }
[[ -x $BARE ]] || {
  echo "no bare tray at $BARE: cmake --build build/release --target velmora_bare_tray (VELMORA_BUILD_BENCHMARKS=ON)" >&2
  exit 1
}
[[ -x $PROVIDER ]] || {
  echo "no Ferrowave provider at $PROVIDER: cmake --build build/release --target com.velmora.macos.sideload.ferrowaveTunnelProvider" >&2
  exit 1
}
# One copy runs per user: a start beside one already running hands over to it and ends.
! pgrep -u 65534 -x Velmora >/dev/null ||
  { echo "a Velmora already runs as the desktop user nobody: every start would only hand over to it" >&2; exit 1; }
[[ -x $SEED ]] || {
  echo "no seeding program at $SEED: cmake --build build/release --target velmora_seed_member_home" >&2
  exit 1
}

WORK=$(mktemp -d /tmp/velmora-bench-tray.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}" ${VELMORA:-}; do kill "$pid" 2>/dev/null || true; done
  sleep 0.5
  for pid in "${PIDS[@]}" ${VELMORA:-}; do kill -9 "$pid" 2>/dev/null || true; done
  [[ -n ${KEEP:-} ]] || rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

HOME_DIR=$WORK/home
MEMBER_HOME=$WORK/member
mkdir -p "$HOME_DIR" "$MEMBER_HOME"
chmod 711 "$WORK"
DISPLAY_NUMBER=$((150 + $$ % 50))
export DISPLAY=:$DISPLAY_NUMBER
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 & PIDS+=($!)
for _ in $(seq 100); do [[ -S /tmp/.X11-unix/X$DISPLAY_NUMBER ]] && break; sleep 0.05; done
chown -R 65534:65534 "$HOME_DIR" "$MEMBER_HOME"
AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
# The signed-in member's home, seeded by its owner.
"${AS_USER[@]}" env VELMORA_HOME="$MEMBER_HOME" HOME="$MEMBER_HOME" "$SEED" ||
  { echo "seeding the member's home failed" >&2; exit 1; }
# The tray program over that home (the same bus, display and watcher).
AS_MEMBER=(env VELMORA_HOME="$MEMBER_HOME" HOME="$MEMBER_HOME" "$PROGRAM")
export DBUS_SESSION_BUS_ADDRESS=unix:path=$HOME_DIR/bus VELMORA_HOME=$HOME_DIR HOME=$HOME_DIR
export VELMORA_RESOURCES=$PWD/resources QT_QPA_PLATFORM=xcb
unset XDG_RUNTIME_DIR
"${AS_USER[@]}" dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$WORK/bus.log" 2>&1 & PIDS+=($!)
for _ in $(seq 100); do [[ -S $HOME_DIR/bus ]] && break; sleep 0.05; done
# What an installed desktop has too: a system bus (a stand-in, with no services on it), and the
# Ferrowave provider in the extensions folder where the program looks for it.
mkdir -p "$WORK/system"
chown 65534:65534 "$WORK/system"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/system/bus
"${AS_USER[@]}" dbus-daemon --session --nofork --address="$DBUS_SYSTEM_BUS_ADDRESS" >"$WORK/system-bus.log" 2>&1 & PIDS+=($!)
for _ in $(seq 100); do [[ -S $WORK/system/bus ]] && break; sleep 0.05; done
mkdir -p "$WORK/extensions"
ln -s "$PROVIDER" "$WORK/extensions/${PROVIDER##*/}"
export VELMORA_EXTENSIONS_DIR=$WORK/extensions
"${AS_USER[@]}" /usr/bin/python3 app/UI/App/tests/xvfb/sni_watcher.py 600 >"$WORK/watcher.log" 2>&1 & PIDS+=($!)
for _ in $(seq 100); do grep -q ready "$WORK/watcher.log" && break; sleep 0.05; done

now() { date +%s.%N; }
registrations() { grep -c '^registered' "$WORK/watcher.log" || true; }
load() { cut -d' ' -f1 /proc/loadavg; }

# Starts a program (its path and arguments) as the desktop user, sets VELMORA to its process
# and ELAPSED to the seconds from the start to its item's registration.
start_once() {
  local before after start stamp
  before=$(registrations)
  start=$(now)
  unshare --net -- "${AS_USER[@]}" "$@" >>"$WORK/velmora.log" 2>&1 &
  VELMORA=$!
  for _ in $(seq 2000); do
    after=$(registrations)
    [[ $after -gt $before ]] && break
    sleep 0.005
  done
  [[ $after -gt $before ]] || { echo "the item of $1 did not register; see $WORK" >&2; exit 1; }
  stamp=$(grep '^registered' "$WORK/watcher.log" | tail -1 | awk '{print $4}')
  ELAPSED=$(echo "$stamp - $start" | bc -l)
}

# The resident memory in MB of the process VELMORA names (setpriv and unshare exec it).
rss_mb() { awk '/^VmRSS/{printf "%.1f", $2 / 1024}' /proc/"$VELMORA"/status; }

stop_velmora() {
  kill -TERM "$VELMORA" 2>/dev/null || true
  wait "$VELMORA" 2>/dev/null || true
}

# One arm: the same quiet before it, the start, the memory once the start has settled.
# Sets ARM_MS and ARM_RSS.
arm() {
  sleep "$QUIET"
  start_once "$@"
  ARM_MS=$(echo "$ELAPSED * 1000" | bc -l)
  sleep "$RSS_AFTER"
  ARM_RSS=$(rss_mb)
  stop_velmora
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# One start of each first, not counted: the files in the page cache, the database created.
arm "$PROGRAM"
arm "$BARE" "$BARE_ICON"
load_before=$(load)
ratios=() app_ms=() bare_ms=() app_rss=() bare_rss=()
for pair in $(seq "$PAIRS"); do
  for side in $(if ((pair % 2)); then echo app bare; else echo bare app; fi); do
    if [[ $side == app ]]; then
      arm "$PROGRAM"; a_ms=$ARM_MS; app_ms+=("$ARM_MS"); app_rss+=("$ARM_RSS")
    else
      arm "$BARE" "$BARE_ICON"; b_ms=$ARM_MS; bare_ms+=("$ARM_MS"); bare_rss+=("$ARM_RSS")
    fi
  done
  ratio=$(echo "$a_ms / $b_ms" | bc -l)
  ratios+=("$ratio")
  printf 'pair %2d: tray program %4.0f ms %5s MB, bare %4.0f ms %5s MB, ratio %.2f, load %s\n' "$pair" "$a_ms" \
    "${app_rss[-1]}" "$b_ms" "${bare_rss[-1]}" "$ratio" "$(load)"
done
spread=$(printf '%s\n' "${ratios[@]}" | sort -g | awk 'NR == 1 {min = $1} {max = $1} END {printf "%.2f-%.2f", min, max}')
printf 'start to item registered, median of %d: tray program %.0f ms, bare %.0f ms\n' "$PAIRS" \
  "$(printf '%s\n' "${app_ms[@]}" | median)" "$(printf '%s\n' "${bare_ms[@]}" | median)"
printf 'paired ratio: median %.2f, spread %s (goal: median <= 1.3), load %s -> %s\n' \
  "$(printf '%s\n' "${ratios[@]}" | median)" "$spread" "$load_before" "$(load)"
printf 'resident memory %s s after the item, median: tray program %.1f MB (goal <= 50 MB), bare %.1f MB\n' "$RSS_AFTER" \
  "$(printf '%s\n' "${app_rss[@]}" | median)" "$(printf '%s\n' "${bare_rss[@]}" | median)"

# The signed-in member's starts: one first, not counted (the database's first opening by
# the program), then MEMBER_STARTS, each after the same quiet.
arm "${AS_MEMBER[@]}"
member_ms=() member_rss=()
load_before=$(load)
for start in $(seq "$MEMBER_STARTS"); do
  arm "${AS_MEMBER[@]}"; member_ms+=("$ARM_MS"); member_rss+=("$ARM_RSS")
done
printf 'signed-in member, median of %d starts: start to item registered %.0f ms, resident memory %s s after the item %.1f MB (goal <= 50 MB), load %s -> %s\n' \
  "$MEMBER_STARTS" "$(printf '%s\n' "${member_ms[@]}" | median)" "$RSS_AFTER" \
  "$(printf '%s\n' "${member_rss[@]}" | median)" "$load_before" "$(load)"

# A last start of the tray program for the idle count.
start_once "$PROGRAM"

# Idle: the last start keeps running; let it settle, then count for IDLE seconds. The
# focused field's cursor blinks for the program's first 10 s without input (as desktop text
# fields do) and is lit after that: the count starts once that spell is over.
sleep "${SETTLE:-12}"
# Context switches of every thread, as "tid count" lines; a thread that ends between two
# samples drops out of both, so only switches that happened are counted.
sample() {
  local task v n
  for task in /proc/"$VELMORA"/task/*; do
    v=$(awk '/^voluntary_ctxt_switches/{print $2}' "$task/status" 2>/dev/null) || continue
    n=$(awk '/^nonvoluntary_ctxt_switches/{print $2}' "$task/status" 2>/dev/null) || continue
    if [[ -n $v && -n $n ]]; then echo "${task##*/} $((v + n))"; fi
  done
}
# Switches between two samples, over the threads present in both.
between() { join <(sort "$1") <(sort "$2") | awk '{d += $3 - $2} END {print d + 0}'; }
threads=$(ls /proc/"$VELMORA"/task | wc -l)
sample >"$WORK/sample.0"
per_second=()
total=0
for second in $(seq "$IDLE"); do
  sleep 1
  sample >"$WORK/sample.$second"
  delta=$(between "$WORK/sample.$((second - 1))" "$WORK/sample.$second")
  per_second+=("$delta")
  total=$((total + delta))
done
rss=$(awk '/^VmRSS/{print $2}' /proc/"$VELMORA"/status)
echo "idle ${IDLE} s, ${threads} threads: ${total} context switches in total, per second: ${per_second[*]}"
printf 'resident memory after idling: %.1f MB (goal <= 50 MB)\n' "$(echo "$rss / 1024" | bc -l)"
stop_velmora
