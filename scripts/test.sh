#!/usr/bin/env bash
# Installs the packages, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test with CTest and prints its summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/asan}
"$root/scripts/install-packages.sh"
# Many tests run the member's side as an ordinary user, from this tree: a tree in a folder
# only root can enter (a 0700 home or mktemp folder) makes those fail for that reason alone.
if [ "$(id -u)" = 0 ] && ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$root"; then
  echo "warning: $root cannot be reached by other users; the tests that run as an ordinary member" \
    "will fail. Clone it where every folder on the way lets others pass (chmod o+x)." >&2
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON -DVELMORA_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "${CTEST_JOBS:-$(nproc)}" --timeout 600
