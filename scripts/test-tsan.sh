#!/usr/bin/env bash
# The ThreadSanitizer build of the threaded layers and their tests.
#
#   scripts/test-tsan.sh [-j N]   configures build/tsan (-DVELMORA_SANITIZE=thread, a folder of
#                                 its own), builds only the test programs of the platform, the
#                                 SDKs, the daemons and the application's core (the target
#                                 tsan_tests) and runs their tests (CTest label tsan).
#
# Options: -j N / --jobs N (parallel compile jobs and CTest slots; default: one per core).
# TSAN_OPTIONS given by the caller are added after this script's own (so they win). The
# settings reach every program the tests start, the daemons of the wiring labs included:
# a report stops the program at once (halt_on_error), so a race fails the test that made it.
# Reports inside system libraries are suppressed in scripts/tsan-suppressions.txt, each with
# its reason; a race in our code is fixed, never suppressed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/tsan
jobs=$(nproc)
usage() { awk 'NR >= 4 && !/^#/ { exit } NR >= 4' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    -j|--jobs)
      if [ $# -lt 2 ] || ! [ "$2" -gt 0 ] 2>/dev/null; then echo "test-tsan.sh: $1 needs a number" >&2; exit 2; fi
      jobs=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; echo "test-tsan.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
# A leftover of the AddressSanitizer build's settings means nothing to these programs.
unset ASAN_OPTIONS LSAN_OPTIONS

# Line tables only (-g1): a report's frames keep their files and lines, and the compile takes
# a third less time than with full debug information.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DVELMORA_SANITIZE=thread -DVELMORA_WERROR=ON -DVELMORA_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target tsan_tests -j "$jobs"
# (The thread build gives each test three times its usual time: see velmora_test.)
cd "$build"
ctest -L tsan --output-on-failure -j "$jobs"
