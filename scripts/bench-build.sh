# Sourced by the bench scripts: builds their programs in one Release folder, configured as the
# README's Build section configures it (benchmarks and tests on, the defaults), so every bench
# script shares one tree. A folder configured otherwise is left as it is: the script stops and
# says so instead of switching its options under whoever else uses it.
#   bench_build TARGET...   sets $build (BUILD_DIR, default build/release); JOBS (default 3)
bench_build() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${BUILD_DIR:-$root/build/release}
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  local setting
  # Each setting by its name and value, whatever type the cache gives it.
  for setting in CMAKE_BUILD_TYPE=Release VELMORA_BUILD_BENCHMARKS=ON VELMORA_BUILD_TESTS=ON VELMORA_SANITIZE=OFF; do
    grep -qx "${setting%%=*}:[A-Z]*=${setting#*=}" "$build/CMakeCache.txt" || {
      echo "$build is not configured with $setting: give the bench its own BUILD_DIR" >&2
      return 2
    }
  done
  cmake --build "$build" -j "${JOBS:-3}" --target "$@" >/dev/null
}
