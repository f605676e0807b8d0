#!/usr/bin/env bash
# Installs, from Debian's own archive, everything needed to build, test and
# render with Zintra. Safe to run again: apt skips what is already there.
set -euo pipefail
. "$(dirname "$0")/no-options.sh"
zintra_no_options "$0" "$@"

packages=(
  cmake g++ pkg-config ccache
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
  libxrandr-dev libxrender-dev libgl-dev
  libfftw3-dev
  lv2-dev lilv-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  # The editor draws with the framework's default sans-serif, which JUCE finds
  # through the folders fontconfig's fonts.conf lists; DejaVu Sans (regular and
  # bold) is the one it picks on a bare Debian.
  xvfb xauth fontconfig-config fonts-dejavu-core
  sox
  # The benchmark sets Zintra beside Debian's LSP stereo gate (an LV2 plug-in).
  lsp-plugins-lv2
  hydrogen-drumkits
  # The command-line test runs every Python tool, which imports these.
  python3 python3-numpy python3-scipy python3-soundfile
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
