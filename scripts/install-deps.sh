#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need, only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-svg-dev libxcb1-dev fonts-dejavu-core
  xvfb xauth xdotool imagemagick dbus-daemon at-spi2-core python3 python3-pyatspi
  dpkg-dev file desktop-file-utils appstream lintian help2man man-db bash-completion
  clang-14 libclang-rt-14-dev clang-format-14
  libhdf5-dev zlib1g-dev hdf5-tools python3-h5py python3-netcdf4 python3-xarray sigrok-cli
  qt6-charts-dev libqt6opengl6-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null; then
  echo "install-deps: these packages are missing and there is no apt-get to install them: ${missing[*]}" >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-deps: run as root or install sudo; missing packages: ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
