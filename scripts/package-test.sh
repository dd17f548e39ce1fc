#!/usr/bin/env bash
# Builds the Debian package and checks it as a user meets it: its name, control fields and
# contents, both programs run from the unpacked package, and Debian's validators.
#   scripts/package-test.sh [BUILD_DIR]     (default build/, the tests' build; a folder not
#   yet configured is set up for the programs alone)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bash scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  # A folder of its own builds the programs alone: the package holds no tests or benchmarks.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_TESTS=OFF \
    -DQUORVANE_BUILD_BENCH=OFF >/dev/null
fi
rm -f "$build"/quorvane_*.deb
cmake --build "$build" -j "$(nproc)" --target package >/dev/null

fail() {
  echo "package-test: $*" >&2
  exit 1
}

be32() {
  echo $((($1 << 24) + ($2 << 16) + ($3 << 8) + $4))
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/quorvane_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb"
echo "package-test: $deb"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-package.XXXXXX")
dialog_pid=
cleanup() {
  if [ -n "$dialog_pid" ]; then kill "$dialog_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Control fields: the section, and dependencies found from the libraries the programs link.
dpkg-deb -f "$deb" Section | grep -qx sound || fail "section is not sound"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libqt6widgets6; do
  [[ $depends == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done

dpkg-deb -c "$deb" | tee "$work/contents.txt" | awk '{print $6}'
for path in usr/bin/quorvane usr/bin/quorvane-cli usr/libexec/quorvane/quorvane-card-scan \
  usr/share/applications/quorvane.desktop \
  usr/share/icons/hicolor/32x32/apps/quorvane.png \
  usr/share/icons/hicolor/scalable/apps/quorvane.svg \
  usr/share/man/man1/quorvane.1.gz usr/share/man/man1/quorvane-cli.1.gz \
  usr/share/bash-completion/completions/quorvane-cli \
  usr/share/metainfo/org.example.quorvane.metainfo.xml \
  usr/share/doc/quorvane/copyright usr/share/doc/quorvane/changelog.gz; do
  grep -q " \./$path\$" "$work/contents.txt" || fail "the package lacks /$path"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
cli="$root/usr/bin/quorvane-cli"

"$cli" --version | grep -qx "$version" || fail "quorvane-cli --version does not say $version"
# The changelog and the metainfo name the release that the package is.
zcat "$root/usr/share/doc/quorvane/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -SVersion)" = "$version" ] ||
  fail "the changelog's latest entry is not $version"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.example.quorvane.metainfo.xml" ||
  fail "the metainfo names no release $version"

# A truncated take: 1 s of 16-bit stereo whose last 1001 bytes are lost, the last frame
# cut in the middle. The whole frames before the cut are rescued.
sox -q -n -r 44100 -c 2 -b 16 "$work/take.wav" synth 1 sine 440
truncate -s -1001 "$work/take.wav"
status=0
"$cli" --quiet "$work/take.wav" "$work/rescued.wav" >"$work/rescue.txt" || status=$?
[ "$status" -eq 0 ] || fail "the rescue exited with $status"
tail -n 1 "$work/rescue.txt" | grep -qx 'New file created succesfully.' || fail "no new file"
frames=$(soxi -s "$work/rescued.wav")
[ "$frames" -eq $(((44100 * 4 - 1001) / 4)) ] || fail "the rescue holds $frames frames"
echo "package-test: quorvane-cli rescued $frames frames"

# A card: the unpacked quorvane-cli runs the card's scan from the package's own folder. Its
# take is whole (a take cut short is rescued "partly", exit 3).
sox -q -n -r 44100 -c 2 -b 16 "$work/whole.wav" synth 1 sine 440
truncate -s 16M "$work/card.img"
mkfs.vfat "$work/card.img" >/dev/null
mcopy -i "$work/card.img" "$work/whole.wav" ::TAKE.WAV
mkdir "$work/card"
status=0
"$cli" --quiet --card "$work/card.img" --out-dir "$work/card" >"$work/card.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/card.txt" >&2; fail "the card's rescue exited with $status"; }
[ "$(soxi -s "$work/card/TAKE.WAV")" -eq 44100 ] || fail "the card's take is not whole"
echo "package-test: quorvane-cli --card rescued the card's take"

# The dialog under the offscreen platform: it is up once the toolkit has painted it, and a
# SIGTERM, as a session's end sends it, then ends it by that signal.
mkdir -m 700 "$work/runtime"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
  QT_LOGGING_RULES='qt.widgets.painting=true' \
  "$root/usr/bin/quorvane" 2>"$work/dialog.txt" &
dialog_pid=$!
for _ in $(seq 300); do
  grep -q '^qt.widgets.painting: Syncing .* of CSalvageDlg' "$work/dialog.txt" && break
  kill -0 "$dialog_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^qt.widgets.painting: Syncing .* of CSalvageDlg' "$work/dialog.txt" ||
  { cat "$work/dialog.txt" >&2; fail "the dialog was not painted"; }
kill -TERM "$dialog_pid" || fail "the dialog ended by itself"
status=0
wait "$dialog_pid" || status=$?
dialog_pid=
[ "$status" -eq $((128 + 15)) ] || fail "the dialog ended with $status, not by SIGTERM"
grep -v '^qt.widgets.painting: ' "$work/dialog.txt" >&2 || true
echo "package-test: quorvane opened and closed"

desktop-file-validate "$root/usr/share/applications/quorvane.desktop"
appstreamcli validate --no-net --pedantic \
  "$root/usr/share/metainfo/org.example.quorvane.metainfo.xml"
# Each screenshot the metainfo names is a picture in the source tree, at the size it gives.
sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">https://quorvane.example.org/\(.*\)</image>.*|\1 \2 \3|p' \
  "$root/usr/share/metainfo/org.example.quorvane.metainfo.xml" >"$work/screenshots.txt"
[ -s "$work/screenshots.txt" ] || fail "the metainfo names no screenshot"
while read -r width height path; do
  [ -f "$path" ] || fail "the metainfo names $path, which is not in the source tree"
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  read -r -a b < <(od -An -tu1 -j16 -N8 "$path")
  size="$(be32 "${b[@]:0:4}") $(be32 "${b[@]:4:4}")"
  [ "$size" = "$width $height" ] || fail "$path is $size, the metainfo says $width $height"
done <"$work/screenshots.txt"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
bash -n "$root/usr/share/bash-completion/completions/quorvane-cli"
# Lintian says so when it runs as root; that line is no finding.
lintian --fail-on error,warning --pedantic --display-info "$deb" 2> >(grep -v 'root privileges' >&2)
echo "package-test: desktop entry, metainfo, manual pages and lintian passed"
