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

mkdir -p build-fuzz/corpus build-fuzz/artifacts
# -timeout catches a run that hangs; inputs stay small, as a header is.
build-fuzz/tests/fuzz/repair_fuzzer build-fuzz/corpus tests/corpus \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ 2>&1 |
  grep -v -e '^#[0-9]*[[:space:]]*\(NEW\|REDUCE\|pulse\)' -e '^"' -e '^###' || true
# libFuzzer's own status is lost in the pipe: a crash leaves an artifact behind.
if compgen -G "build-fuzz/artifacts/*" >/dev/null; then
  echo "fuzz: the harness found failing inputs:" >&2
  ls -l build-fuzz/artifacts >&2
  exit 1
fi
echo "fuzz: ${seconds} s without a failure"
