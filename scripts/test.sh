#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test through CTest: once in a normal build with
# warnings as errors, once more built with AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests built with ThreadSanitizer, then runs the fuzz targets briefly in a clang build.
# QELVO_SKIP_SANITIZE=1 skips the second pass (for a quick local run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# The program's optimisation without its debug information, which is a quarter of the compile time
# and which no test reads. The sanitizer and fuzz passes below keep line tables only: their reports
# name file and line, and full debug information is a large part of their compile time.
cmake -S . -B build -G Ninja -DQELVO_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error -j2
# Pictures of the windows, for a person to look at (build/screenshots); fails when one cannot be taken.
cmake --build build --target screenshots
# The Debian package, installed and run as a fresh user, then removed (needs root or sudo).
# QELVO_SKIP_PACKAGE=1 skips it.
if [ "${QELVO_SKIP_PACKAGE:-0}" != 1 ]; then
  bash scripts/check-package.sh
fi

# The page-script workers of a sanitizer build run without their system-call filter and address-space
# cap, which the sanitizers' runtimes cannot live with: tst_worker skips the filter's cases there,
# naming the confinement the workers reported.
if [ "${QELVO_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DQELVO_SANITIZE=ON \
    -DQELVO_WERROR=ON -DQELVO_BUILD_BENCH=OFF
  cmake --build build-asan
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j2
fi

# ThreadSanitizer pass over the tests that run work on several threads: the scan runs' worker pool,
# the shared regular expressions and their thread-local caches, the contact crawl, the e-mail view's
# filter worker, the fetcher (libcurl's resolver threads), files read on many threads, and the pool of
# page-script workers. Qt's own libraries are not built with it, so the event dispatcher runs without
# glib and cmake/tsan.supp names what lies inside Qt.
# QELVO_SKIP_TSAN=1 skips it.
if [ "${QELVO_SKIP_TSAN:-0}" != 1 ]; then
  tsan_tests=(tst_text tst_scanruns tst_fetchwindow tst_contactcrawl tst_emailview tst_fetch tst_sources tst_worker)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DQELVO_TSAN=ON \
    -DQELVO_WERROR=ON -DQELVO_BUILD_BENCH=OFF
  cmake --build build-tsan --target "${tsan_tests[@]}"
  QT_NO_GLIB=1 ctest --test-dir build-tsan --output-on-failure --no-tests=error -j2 \
    -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
fi

# Third pass: every fuzz target for a short bounded time (QELVO_FUZZ_TEST_SECONDS each) in a clang build.
# QELVO_SKIP_FUZZ=1 skips it.
if [ "${QELVO_SKIP_FUZZ:-0}" != 1 ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DQELVO_FUZZ=ON -DQELVO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DQELVO_BUILD_BENCH=OFF -DQELVO_FUZZ_TEST_SECONDS="${QELVO_FUZZ_TEST_SECONDS:-10}"
  cmake --build build-fuzz --target fuzzers
  ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j2
fi
