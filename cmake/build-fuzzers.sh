#!/usr/bin/env bash
# The README's fuzzing build: every libFuzzer target compiled with clang, with the project's
# own code instrumented, then that build's instrumentation checks.
# Usage: build-fuzzers.sh <source folder> <build folder> [jobs]
set -euo pipefail
source=$1 build=$2 jobs=${3:-4}
CC=clang CXX=clang++ cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_BUILD_FUZZERS=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target fuzzers -j "$jobs"
cd "$build"
ctest -L fuzz --output-on-failure
