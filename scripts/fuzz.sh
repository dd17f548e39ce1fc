#!/usr/bin/env bash
# Fuzzes the whole repair run: builds the libFuzzer harness with clang in build-fuzz/ and
# runs it from the seed corpus for SECONDS (default 60, the CI smoke run).
# New inputs go to build-fuzz/corpus, crashes to build-fuzz/artifacts; tests/corpus stays
# as committed (it is written by `hostile_inputs_test --write-corpus tests/corpus`).
#   scripts/fuzz.sh          60 s
#   scripts/fuzz.sh 3600     an hour, by hand
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_BUILD_FUZZ=ON -DQUORVANE_BUILD_UI=OFF -DQUORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target repair_fuzzer

rm -rf build-fuzz/artifacts
mkdir -p build-fuzz/corpus build-fuzz/artifacts
# -timeout catches a run that hangs; inputs stay small, as a header is. The slowest input
# known (seed slow-a-4-gib-data-size-in-9999-byte-buffers: 430,000 buffers of the default
# run) takes about 2 s under the sanitizers; 10 s let a loaded machine fail it.
status=0
build-fuzz/tests/fuzz/repair_fuzzer build-fuzz/corpus tests/corpus \
  -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ >build-fuzz/fuzz.log 2>&1 || status=$?
grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb))' build-fuzz/fuzz.log || true
if [ "$status" -ne 0 ]; then
  echo "fuzz: the harness failed (status $status); the end of build-fuzz/fuzz.log:" >&2
  tail -n 60 build-fuzz/fuzz.log >&2
  ls -l build-fuzz/artifacts >&2
  exit 1
fi
echo "fuzz: ${seconds} s without a failure"
