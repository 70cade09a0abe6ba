#!/usr/bin/env bash
# How long the test command takes from nothing: a fresh clone of this checkout's commit (HEAD;
# changes not committed are not in it) under /tmp, an empty compiler cache, and the command run
# there. Prints the wall time, the CPU time (user + system of everything it ran), the load of
# the machine before, during (the mean of one sample a minute) and after, the command's own
# summary of its steps, and the 20 slowest tests of its CTest run. The clone, its build trees
# and its compiler cache are removed at the end (--keep leaves them).
#
#   sudo scripts/measure-test-time.sh                  scripts/test.sh on two cores (taskset -c 0,1)
#   sudo scripts/measure-test-time.sh --all            .ci/run (scripts/test.sh --all) on every core
#   options: --cores LIST (taskset's CPU list), --dir FOLDER (where the clone goes; default /tmp),
#            --keep
#
# The machine should be otherwise idle: other builds on it lengthen the wall time, and the CPU
# time somewhat (shared caches), and the load figures show how much.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all=0
cores=
parent=/tmp
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --all) all=1 ;;
    --cores) cores=${2:?--cores needs a CPU list}; shift ;;
    --dir) parent=${2:?--dir needs a folder}; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "measure-test-time.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "measure-test-time.sh: the test command needs root" >&2; exit 1; }
if [ -z "$cores" ]; then
  if [ "$all" -eq 1 ]; then cores=0-$(( $(nproc --all) - 1 )); else cores=0,1; fi
fi

commit=$(git -C "$root" rev-parse HEAD)
dir=$(mktemp -d "$parent/velmora-measure.XXXXXX")
# The member's side of the tests runs as an ordinary user from this clone.
chmod 0755 "$dir"
sampler=
finish() {
  [ -z "$sampler" ] || kill "$sampler" 2>/dev/null || true
  if [ "$keep" -eq 1 ]; then echo "kept: $dir"; else rm -rf "$dir"; fi
}
trap finish EXIT
git clone --quiet --no-checkout "$root" "$dir/velmora"
git -C "$dir/velmora" checkout --quiet --detach "$commit"
mkdir -p "$dir/ccache"

command=(bash scripts/test.sh)
[ "$all" -eq 0 ] || command=(bash .ci/run)
echo "Measuring '${command[*]}' at $commit on CPUs $cores, from an empty compiler cache, in $dir"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# One sample a minute; its sleep ends with it.
( trap 'kill "$pause" 2>/dev/null; exit 0' TERM
  while :; do sleep 60 & pause=$!; wait "$pause"; cut -d' ' -f1 /proc/loadavg; done ) >"$dir/load" &
sampler=$!
status=0
(cd "$dir/velmora" && CCACHE_DIR=$dir/ccache /usr/bin/time -f '%e %U %S' -o "$dir/time" \
   taskset -c "$cores" "${command[@]}") 2>&1 | tee "$dir/output" || status=$?
kill "$sampler" 2>/dev/null || true
sampler=

# time(1) puts "Command exited with non-zero status N" before its figures when it did.
read -r wall user system < <(tail -n 1 "$dir/time")
mean_load=$(awk '{ s += $1; n++ } END { if (n) printf "%.1f", s / n; else print "n/a" }' "$dir/load")
seconds=$(printf '%.0f' "$wall")
cpu_minutes=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.0f", (u + s) / 60 }')
echo
echo "==> '${command[*]}' on CPUs $cores ($(lscpu | sed -n 's/^Model name: *//p'), $(nproc --all) CPUs, $(free -g | awk '/^Mem:/ { print $2 }') GB)"
printf 'wall %d min %02d s; CPU (user + system) %d min; exit status %d\n' $((seconds / 60)) $((seconds % 60)) "$cpu_minutes" "$status"
echo "load (1 min average): before $load_before, mean during $mean_load, after $(cut -d' ' -f1-3 /proc/loadavg)"
cost=$dir/velmora/build/asan/Testing/Temporary/CTestCostData.txt
if [ -f "$cost" ]; then
  echo "The 20 slowest tests (seconds):"
  sed '/^---/,$d' "$cost" | sort -k3 -rn | head -n 20 | awk '{ printf "  %8.1f  %s\n", $3, $1 }'
fi
exit "$status"
