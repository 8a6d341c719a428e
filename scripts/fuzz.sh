#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a bounded time.
#   scripts/fuzz.sh [seconds-per-target] [target...]     e.g. scripts/fuzz.sh 300 extract taskfile
# Defaults: 60 s, every target. Inputs that add coverage are kept in build-fuzz/fuzz/work/<target>;
# a crash leaves its input there as <target>-crash-* and ends the script with a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DQELVO_FUZZ=ON -DQELVO_BUILD_TESTS=OFF \
  -DQELVO_BUILD_BENCH=OFF -DQELVO_FUZZ_SECONDS="$seconds" >/dev/null
if (($# == 0)); then
  exec cmake --build build-fuzz --target fuzz
fi
targets=()
for name in "$@"; do targets+=("fuzz_$name"); done
cmake --build build-fuzz --target "${targets[@]}"
work=build-fuzz/fuzz/work
for name in "$@"; do
  mkdir -p "$work/$name"
  "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 -artifact_prefix="$work/$name-" \
    "$work/$name" "fuzz/corpus/$name"
done
