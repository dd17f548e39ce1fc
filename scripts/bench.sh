#!/usr/bin/env bash
# Builds a Release quorvane-cli and the benchmark, then runs the benchmark: the rescue of a
# 1 GiB file against cp (default and deep run), the header scan by chunk count and by file
# size, both runs from a quorvane-failfs medium with three bad sectors, and the failed reads
# of the deep run and of GNU ddrescue (installed here when missing) over bad areas: one of
# 4 MiB, 4 MiB of bad patches, and a second area inside the first pass's skip; and a 4 MiB
# area at 1 s a read in front of good audio, against ddrescue --min-read-rate.
# Arguments go to quorvane-bench (--dir DIR, --rounds N,
# --only repair|scan|failing|badarea|slowarea|resume, --verbose, --help).
# BUILD_DIR picks the build folder (default build-release). The work files, about 3 GiB
# at a time, go to a folder made under --dir or $TMPDIR and removed at the end.
# `bench.sh batch [--dir DIR] [--rounds N]` runs quorvane-batch-bench instead: 200 small
# files and 8 files of 128 MiB rescued with --out-dir, --jobs 1 against --jobs 8 (about
# 3.5 GiB of work files).
# `bench.sh finder [--dir DIR] [--seconds S] [--no-cost]` runs quorvane-finder-bench: the
# format found from the audio of 60 recordings whose header is lost, noise refused, and the
# guess's cost on takes up to 2 GiB (written one at a time).
# `bench.sh seam [--dir DIR] [--seconds S]` runs quorvane-seam-bench: the seam test that ends
# a card's take without a chain, within recordings and between them.
# `bench.sh card [--dir DIR] [--rounds N] [--delay-ms M] [--mbps R] [--no-chain K]` runs
# quorvane-card-bench: quorvane-cli --card on a 4 GiB FAT32 image of 20 takes against cat,
# from the page cache and through FUSE mounts (a wait of M ms per read, R MB/s), and the
# bytes of the card read more than once (about 7 GiB of work files).
# `bench.sh card-table [--dir DIR] [--no-photorec]` runs quorvane-card-table-bench: the
# tests' table of damaged card images, each take's frames found and the junk, for the card
# rescue and for PhotoRec (package testdisk, installed here when missing).
# `bench.sh copies [--dir DIR] [--rounds N] [--size-mib M]` runs quorvane-copies-bench: a
# 64 MiB take from two copies with a 4 MiB bad area each (--also) against each copy alone,
# and without faults --also against cp on an M MiB take (about 2 x M MiB of work files).
# `bench.sh dropoff [--dir DIR] [--mbps R] [--every S] [--for S]` runs
# quorvane-dropoff-bench: a 64 MiB take through a FUSE medium that goes away for 2 s every
# 10 s, the deep rescue waiting by itself against GNU ddrescue run again after each end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# GNU ddrescue is only the yardstick of the bad-area figures, never needed to build or test.
if ! command -v ddrescue >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get install -y gddrescue >/dev/null || echo "bench: gddrescue not installed" >&2
  else
    echo "bench: for the bad-area comparison, as root: apt-get install gddrescue" >&2
  fi
fi

build_dir=${BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DQUORVANE_BUILD_UI=OFF -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=ON >/dev/null
if [ "${1-}" = batch ]; then
  shift
  cmake --build "$build_dir" -j "$(nproc)" --target quorvane-batch-bench
  exec "$build_dir/bench/quorvane-batch-bench" "$@"
fi
if [ "${1-}" = card-table ]; then
  shift
  # PhotoRec is only the yardstick of the card table, never needed to build or test.
  if ! command -v photorec >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then
      apt-get install -y testdisk >/dev/null || echo "bench: testdisk not installed" >&2
    else
      echo "bench: for the PhotoRec figures, as root: apt-get install testdisk" >&2
    fi
  fi
  cmake --build "$build_dir" -j "$(nproc)" --target quorvane-card-table-bench
  exec "$build_dir/bench/quorvane-card-table-bench" "$@"
fi
if [ "${1-}" = copies ]; then
  shift
  cmake --build "$build_dir" -j "$(nproc)" --target quorvane-copies-bench
  exec "$build_dir/bench/quorvane-copies-bench" "$@"
fi
if [ "${1-}" = dropoff ]; then
  shift
  cmake --build "$build_dir" -j "$(nproc)" --target quorvane-dropoff-bench
  exec "$build_dir/bench/quorvane-dropoff-bench" "$@"
fi
if [ "${1-}" = card ]; then
  shift
  cmake --build "$build_dir" -j "$(nproc)" --target quorvane-card-bench
  exec "$build_dir/bench/quorvane-card-bench" "$@"
fi
if [ "${1-}" = seam ]; then
  shift
  cmake --build "$build_dir" -j "$(nproc)" --target quorvane-seam-bench
  exec "$build_dir/bench/quorvane-seam-bench" "$@"
fi
if [ "${1-}" = finder ]; then
  shift
  cmake --build "$build_dir" -j "$(nproc)" --target quorvane-finder-bench
  exec "$build_dir/bench/quorvane-finder-bench" "$@"
fi
cmake --build "$build_dir" -j "$(nproc)" --target quorvane-bench
exec "$build_dir/bench/quorvane-bench" "$@"
