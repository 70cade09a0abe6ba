#!/usr/bin/env bash
# The test command of README.md.
#
#   scripts/test.sh          installs the packages of debian-packages.txt, builds everything with
#                            AddressSanitizer and UndefinedBehaviorSanitizer (build/asan) and runs
#                            every test of that build with CTest: unit, integration, member,
#                            wiring, Xvfb and scenario tests and the fuzz corpora's replays
#   scripts/test.sh --all    adds the whole-system checks, each of which needs a build of its
#                            own: the Debian packages (scripts/run.sh --check, in build/deb), their
#                            life on a throwaway root (the first version's packages are those
#                            run.sh just built; only the second version is built again), the clang
#                            fuzzing build (build/asan/fuzz-clang) and, where scripts/test-tsan.sh
#                            is there, the ThreadSanitizer build of the threaded layers (build/tsan).
#                            CI (.ci/run) runs this.
#
# Options: -j N / --jobs N (parallel compile jobs and CTest slots; default: one per core).
# BUILD_DIR (default build/asan), CTEST_JOBS (CTest slots, default the jobs).
# Every step runs even when an earlier one failed (except those that need its build); the
# script ends with each step's verdict, wall and CPU time, and fails when any step failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/asan}
all=0
jobs=$(nproc)
usage() { awk 'NR >= 4 && !/^#/ { exit } NR >= 4' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --all) all=1 ;;
    -j|--jobs)
      if [ $# -lt 2 ] || ! [ "$2" -gt 0 ] 2>/dev/null; then echo "test.sh: $1 needs a number" >&2; exit 2; fi
      jobs=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; echo "test.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
ctest_jobs=${CTEST_JOBS:-$jobs}

# Each step's wall and CPU time (user + system of every process it ran), for the summary.
summary=()
failed=0
# This shell's finished children's user and system time (/proc/PID/stat: cutime, cstime).
ticks=$(getconf CLK_TCK)
cpu_of_children() { awk -v ticks="$ticks" '{ printf "%.0f", ($16 + $17) / ticks }' "/proc/$$/stat"; }
step() {  # name, command...
  local name=$1 started cpu status=0
  shift
  printf '\n==> %s\n' "$name"
  started=$(date +%s)
  cpu=$(cpu_of_children)
  "$@" || status=$?
  local wall=$(( $(date +%s) - started )) used=$(( $(cpu_of_children) - cpu ))
  local verdict=passed
  [ "$status" -eq 0 ] || { verdict="FAILED ($status)"; failed=$((failed + 1)); }
  summary+=("$(printf '%-34s %-12s %5d min %02d s wall, %6d s CPU' "$name" "$verdict" $((wall / 60)) $((wall % 60)) "$used")")
  return "$status"
}
report() {
  printf '\n==> Summary (load before/after: %s / %s)\n' "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%s\n' "${summary[@]}"
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

"$root/scripts/install-packages.sh"
# Many tests run the member's side as an ordinary user, from this tree: a tree in a folder
# only root can enter (a 0700 home or mktemp folder) makes those fail for that reason alone.
if [ "$(id -u)" = 0 ] && ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$root"; then
  echo "warning: $root cannot be reached by other users; the tests that run as an ordinary member" \
    "will fail. Clone it where every folder on the way lets others pass (chmod o+x)." >&2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
build_asan() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON -DVELMORA_BUILD_BENCHMARKS=OFF &&
    cmake --build "$build" -j "$jobs"
}
# The whole-system checks are CTest tests of their own label, left out by default.
run_tests() { (cd "$build" && ctest --output-on-failure -j "$ctest_jobs" --timeout 600 "$@"); }

if ! step "ASan+UBSan build ($build)" build_asan; then
  report
  exit 1
fi
if [ "$all" -eq 0 ]; then
  step "tests" run_tests -LE whole-system || true
else
  # The packages first: the lifecycle test takes run.sh's packages as its first version (run.sh
  # removes the earlier ones of this version before it builds, so any it leaves are its own;
  # where it made none, the lifecycle says so).
  packages=$root/build/deb
  step "package build and check (run.sh --check)" \
    bash "$root/scripts/run.sh" --check --jobs "$jobs" --build-dir "$packages" || true
  export VELMORA_PACKAGE_DEBS=$packages
  step "tests and whole-system checks" run_tests || true
  if [ -f "$root/scripts/test-tsan.sh" ]; then
    # Its own build folder (build/tsan), not the one BUILD_DIR may name for this build.
    step "ThreadSanitizer build and tests" env -u BUILD_DIR bash "$root/scripts/test-tsan.sh" -j "$jobs" || true
  else
    summary+=("ThreadSanitizer                    (no scripts/test-tsan.sh in this tree)")
  fi
fi
report
[ "$failed" -eq 0 ]
