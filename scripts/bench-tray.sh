#!/usr/bin/env bash
# The tray program's start and idle cost, on a virtual X display with its own session bus
# and a stand-in StatusNotifier watcher, as the desktop user "nobody", in a network
# namespace of its own (nothing leaves the machine), over a throwaway home: a first start,
# with nobody signed in, so the onboarding window opens beside the status item:
#   - start to item registered: median of N starts (goal <= 300 ms);
#   - over 10 s of idling: context switches of all its threads (goal: none periodic) and
#     resident memory (goal <= 60 MB).
# Usage: sudo scripts/bench-tray.sh [path/to/Velmora] [runs]   (default build/release/app/Velmora, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
PROGRAM=$(realpath "${1:-build/release/app/Velmora}")
RUNS=${2:-10}
IDLE=10
[[ $EUID -eq 0 ]] || { echo "run as root (network namespace, desktop user)" >&2; exit 1; }
for tool in Xvfb dbus-daemon setpriv unshare python3 xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see debian-packages.txt)" >&2; exit 1; }
done
[[ -x $PROGRAM ]] || { echo "no program at $PROGRAM: cmake --build build/release --target Velmora" >&2; exit 1; }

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
mkdir -p "$HOME_DIR"
chmod 711 "$WORK"
DISPLAY_NUMBER=$((150 + $$ % 50))
export DISPLAY=:$DISPLAY_NUMBER
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 & PIDS+=($!)
for _ in $(seq 100); do [[ -S /tmp/.X11-unix/X$DISPLAY_NUMBER ]] && break; sleep 0.05; done
chown -R 65534:65534 "$HOME_DIR"
AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$HOME_DIR/bus VELMORA_HOME=$HOME_DIR HOME=$HOME_DIR
export VELMORA_RESOURCES=$PWD/resources QT_QPA_PLATFORM=xcb
unset XDG_RUNTIME_DIR
"${AS_USER[@]}" dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$WORK/bus.log" 2>&1 & PIDS+=($!)
for _ in $(seq 100); do [[ -S $HOME_DIR/bus ]] && break; sleep 0.05; done
"${AS_USER[@]}" /usr/bin/python3 app/UI/App/tests/xvfb/sni_watcher.py 600 >"$WORK/watcher.log" 2>&1 & PIDS+=($!)
for _ in $(seq 100); do grep -q ready "$WORK/watcher.log" && break; sleep 0.05; done

now() { date +%s.%N; }
registrations() { grep -c '^registered' "$WORK/watcher.log" || true; }

# Starts the program (VELMORA) and sets ELAPSED to the seconds from the start to its
# item's registration.
start_once() {
  local before after start stamp
  before=$(registrations)
  start=$(now)
  unshare --net -- "${AS_USER[@]}" "$PROGRAM" >>"$WORK/velmora.log" 2>&1 &
  VELMORA=$!
  for _ in $(seq 2000); do
    after=$(registrations)
    [[ $after -gt $before ]] && break
    sleep 0.005
  done
  [[ $after -gt $before ]] || { echo "the item did not register; see $WORK" >&2; exit 1; }
  stamp=$(grep '^registered' "$WORK/watcher.log" | tail -1 | awk '{print $4}')
  ELAPSED=$(echo "$stamp - $start" | bc -l)
}

stop_velmora() {
  kill -TERM "$VELMORA" 2>/dev/null || true
  wait "$VELMORA" 2>/dev/null || true
}

times=()
for run in $(seq "$RUNS"); do
  start_once
  times+=("$ELAPSED")
  printf 'run %2d: %.0f ms\n' "$run" "$(echo "$ELAPSED * 1000" | bc -l)"
  if [[ $run -lt $RUNS ]]; then stop_velmora; fi
done
median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
printf 'start to item registered, median of %d: %.0f ms (goal <= 300 ms)\n' "$RUNS" "$(echo "$median * 1000" | bc -l)"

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
printf 'resident memory: %.1f MB (goal <= 60 MB)\n' "$(echo "$rss / 1024" | bc -l)"
stop_velmora
