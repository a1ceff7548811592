#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless; non-zero on any failure.
#   1. the documents name no file or symbol that the tree lacks (scripts/check-docs.sh)
#   2. the whole suite in a normal build
#   3. the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   4. the Qt-free suites of tests/core under ThreadSanitizer: the shared helpers, sockets, the
#      listener and its sessions, file sending, and what crosses from workers to a window
#      (the bounded queue of lines and the coalesced gauge reports)
#   5. the Qt-free cores built by clang with its thread-safety analysis, every warning an error
#   6. the session fuzzer for about a minute
#   7. every C++ file in the house format (.clang-format)
# The builds, their folders and which suites each runs are CMakePresets.json's: each stage
# configures, builds and tests through its preset. A stage whose tests fail does not stop the
# others. The run ends with the counts of each stage, every skipped test with its reason, and
# last a line "N passed, N failed, N skipped".
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/test-summary.sh
scripts/install-deps.sh --for test
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
reports=$(mktemp -d)
corpus=$(mktemp -d)
trap 'rm -rf "$reports" "$corpus"' EXIT

stage() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }
# The build of a stage failed: nothing after it can run, so the run ends here.
build_failed() {
  summary_one "$1" failed "the build failed"
  summary_print
  exit 1
}
# Configures and builds the preset $1.
build_preset() { cmake --preset "$1" && cmake --build --preset "$1"; }
# Runs the tests of the preset $2 for the stage $1.
run_tests() {
  local name=$1 preset=$2
  local report=$reports/$(printf '%s' "$name" | tr -c 'a-z0-9' '-').xml
  ctest --preset "$preset" -j "$jobs" --output-junit "$report" || true
  summary_add "$name" "$report"
}

stage "documents"
if scripts/check-docs.sh; then
  summary_one "documents" passed
else
  summary_one "documents" failed "a document names what the tree does not have"
fi

stage "build and test"
# The preset turns the tests on, also in a build/ that scripts/run.sh configured without them.
build_preset normal || build_failed "build and test"
run_tests "build and test" normal

stage "address and undefined-behaviour sanitizers"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_preset asan || build_failed "sanitizers"
run_tests "sanitizers" asan

stage "thread sanitizer"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build_preset tsan || build_failed "thread sanitizer"
run_tests "thread sanitizer" tsan

stage "thread-safety analysis"
if build_preset thread-safety; then
  summary_one "thread-safety analysis" passed
else
  summary_one "thread-safety analysis" failed "clang's thread-safety analysis found a fault"
fi

stage "fuzzing the session for ${fuzz_seconds}s"
build_preset fuzz || build_failed "fuzzing"
if build-fuzz/fuzz/session_fuzzer -max_total_time="$fuzz_seconds" -rss_limit_mb=1024 \
  -timeout=20 -print_final_stats=1 "$corpus" fuzz/corpus; then
  summary_one "fuzzing" passed
else
  summary_one "fuzzing" failed "the fuzzer found a fault"
fi

stage "house format"
if find common server client tests bench fuzz debian \( -name '*.cpp' -o -name '*.h' \) -print0 |
  sort -z | xargs -0 clang-format --dry-run --Werror; then
  summary_one "house format" passed
else
  summary_one "house format" failed "files differ from .clang-format (clang-format -i them)"
fi

summary_print
[ "$summary_failed" -eq 0 ]
