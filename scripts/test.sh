#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless; non-zero on any failure.
#   1. the whole suite in a normal build
#   2. the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   3. the Qt-free suites of tests/core under ThreadSanitizer: the shared helpers, sockets, the
#      listener and its sessions, file sending, and what crosses from workers to a window
#      (the bounded queue of lines and the coalesced gauge reports)
#   4. the Qt-free cores built by clang with its thread-safety analysis, every warning an error
#   5. the session fuzzer for about a minute
#   6. every C++ file in the house format (.clang-format)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

stage() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

stage "build and test"
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

stage "address and undefined-behaviour sanitizers"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/build.sh build-asan -DSANITIZE=address -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE package

stage "thread sanitizer"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
scripts/build.sh build-tsan -DSANITIZE=thread -DWITH_GUI=OFF -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L core

stage "thread-safety analysis"
scripts/build.sh build-tsa -DWITH_GUI=OFF -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror"

stage "fuzzing the session for ${fuzz_seconds}s"
scripts/build.sh build-fuzz -DFUZZ=ON -DWITH_GUI=OFF -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DSANITIZE=address
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
build-fuzz/fuzz/session_fuzzer -max_total_time="$fuzz_seconds" -rss_limit_mb=1024 \
  -timeout=20 -print_final_stats=1 "$corpus" fuzz/corpus
stage "house format"
find common server client tests bench fuzz debian \( -name '*.cpp' -o -name '*.h' \) -print0 |
  sort -z | xargs -0 clang-format --dry-run --Werror
stage "all passed"
