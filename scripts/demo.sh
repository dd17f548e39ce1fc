#!/usr/bin/env bash
# The main job on a bundled example: builds Quorvane (into build/, as the tests do), makes a damaged
# WAV file (a 5 s 44.1 kHz 16-bit stereo tone whose file ends at 3.3 s, in the middle of a
# sample frame), rescues it with quorvane-cli and shows the log and the new file.
# BUILD_DIR picks another build folder; the files go to a folder made under $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_BENCH=ON
cmake --build "$build_dir" -j "$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-demo.XXXXXX")
damaged="$work/damaged.wav"
rescued="$work/rescued.wav"

# The header announces 5 s (882,000 bytes of audio); the file holds 3.3 s and one byte more.
"$build_dir/bench/quorvane-wavgen" --seconds 5 --keep-seconds 3.3 --extra-bytes 1 "$damaged"
echo
echo "Damaged file: $damaged ($(stat -c %s "$damaged") bytes; its header claims $((44 + 882000)))"
echo "Rescuing it into $rescued"
echo "---- quorvane-cli log ----"
status=0
"$build_dir/cli/quorvane-cli" "$damaged" "$rescued" || status=$?
echo "---- exit status $status ----"
case $status in
  0) echo "Every read passed; the new file holds all the audio that was there, in whole frames." ;;
  3) echo "A read failed; the new file holds the audio read before it." ;;
  *) echo "No new file was written." >&2; exit "$status" ;;
esac

echo
if command -v sox >/dev/null 2>&1; then
  sox --i "$rescued"
else
  echo "New file: $rescued ($(stat -c %s "$rescued") bytes); install sox to see its format."
fi
echo "The files stay in $work"
