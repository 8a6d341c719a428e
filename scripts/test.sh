#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test through CTest: once in a normal build with
# warnings as errors, once more built with AddressSanitizer and UndefinedBehaviorSanitizer, then runs
# the fuzz targets briefly in a clang build.
# QELVO_SKIP_SANITIZE=1 skips the second pass (for a quick local run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DQELVO_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error -j2

if [ "${QELVO_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQELVO_SANITIZE=ON -DQELVO_WERROR=ON -DQELVO_BUILD_BENCH=OFF
  cmake --build build-asan
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j2
fi

# Third pass: every fuzz target for a short bounded time (QELVO_FUZZ_TEST_SECONDS each) in a clang build.
# QELVO_SKIP_FUZZ=1 skips it.
if [ "${QELVO_SKIP_FUZZ:-0}" != 1 ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DQELVO_FUZZ=ON -DQELVO_BUILD_TESTS=OFF \
    -DQELVO_BUILD_BENCH=OFF -DQELVO_FUZZ_TEST_SECONDS="${QELVO_FUZZ_TEST_SECONDS:-10}"
  cmake --build build-fuzz --target fuzzers
  ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j2
fi
