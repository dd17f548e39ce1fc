#!/usr/bin/env bash
# Runs one rescue by quorvane-cli under valgrind's memcheck: a damaged file cut short
# mid-frame, read in small buffers. Fails on any memory error or a definite leak.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
cli="$build/cli/quorvane-cli"
if [ ! -x "$cli" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target quorvane-cli
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-memcheck.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 2 s of 16-bit stereo, cut 4001 bytes short: the last frame is half there.
sox -q -n -r 44100 -c 2 -b 16 "$work/damaged.wav" synth 2 sine 440
truncate -s -4001 "$work/damaged.wav"

status=0
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-fds=no \
  "$cli" --buffer-size 10000 "$work/damaged.wav" "$work/rescued.wav" >"$work/out.txt" 2>"$work/valgrind.txt" ||
  status=$?
grep -E 'ERROR SUMMARY|definitely lost' "$work/valgrind.txt" || true
# A rescue of every readable byte exits 0; 99 is valgrind's own verdict.
if [ "$status" -ne 0 ]; then
  echo "memcheck: quorvane-cli exited with $status" >&2
  cat "$work/valgrind.txt" >&2
  exit 1
fi
test -s "$work/rescued.wav" || { echo "memcheck: no new file was written" >&2; exit 1; }
echo "memcheck: one rescue, no errors, no definite leaks"
