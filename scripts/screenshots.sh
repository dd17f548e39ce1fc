#!/usr/bin/env bash
# Makes the documentation's pictures (docs/*.png) again. Each is grabbed by a UI test from a real
# run of the dialog, offscreen. The recordings in them lie in /home/robin/Recordings, as on
# a user's machine: the tests run in a mount namespace of their own with an empty tmpfs
# over /home, so this machine's /home is neither shown nor touched.
set -euo pipefail
cd "$(dirname "$0")/.."

# The test and the picture it grabs, in pairs; an empty test: the one before grabs it too.
pictures=(
  tst_salvagedlg:pictureForTheReadme salvagedlg.png
  tst_aboutbox:screenshot aboutbox-hover.png
  tst_deeprescue_menu:pictureForTheReadme damagemap.png
  tst_deeprescue_menu:picturesOfADeepRun deeprun-progress.png
  "" deeprun-stopped.png
  tst_cardwindow:picturesOfTheWindowInItsStates card-window.png
  "" card-window-empty.png
  "" card-window-listed.png
  "" card-window-running.png
  "" card-window-stopped.png
)

if [[ "${1:-}" == --inside ]]; then
  mount -t tmpfs -o mode=0755 quorvane-pictures /home
  mkdir -p /home/robin
  export HOME=/home/robin QUORVANE_PICTURE_HOME=/home/robin
  export QT_QPA_PLATFORM=offscreen QUORVANE_TEST_OUTPUT="$2"
  cd "$2"
  for ((i = 0; i < ${#pictures[@]}; i += 2)); do
    [[ -n "${pictures[i]}" ]] || continue # grabbed by the test before it
    ./"${pictures[i]%%:*}" "${pictures[i]#*:}"
  done
  exit 0
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The programs are copied out first: the tmpfs would hide a checkout that lies under /home.
for ((i = 0; i < ${#pictures[@]}; i += 2)); do
  [[ -n "${pictures[i]}" ]] || continue
  test=${pictures[i]%%:*}
  cmake --build build -j "$(nproc)" --target "$test"
  cp "build/tests/ui/$test" "$out/"
done
cp "$0" "$out/screenshots.sh"
if [[ $(id -u) -eq 0 ]]; then
  namespace=(unshare --mount --propagation private)
else
  namespace=(unshare --user --map-root-user --mount --propagation private)
fi
"${namespace[@]}" bash "$out/screenshots.sh" --inside "$out"
for ((i = 1; i < ${#pictures[@]}; i += 2)); do
  cp "$out/${pictures[i]}" docs/
  echo "docs/${pictures[i]}"
done
