#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quorvane need.
# Idempotent: only what is missing is installed. As root it installs; otherwise it
# prints the apt-get line to run.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  qt6-base-dev
  libfuse3-dev fuse3
  libtsk-dev dosfstools mtools exfatprogs
  sox sndfile-programs ffmpeg espeak-ng
  clang libclang-rt-14-dev valgrind
  locales-all
  xvfb xauth
  python3-dbusmock dbus-daemon util-linux
  xdg-utils
  scdoc man-db bash-completion
  dpkg-dev lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
