#!/bin/sh
# Installs what tools/eval needs from Debian: numerics, WAV files, the
# pictures' plotting library and the drum kits the validation clips use.
# Run as root. Another apt run may hold the lock; we wait for it.
set -e
. "$(dirname "$0")/../no-options.sh"
zintra_no_options "$0" "$@"
missing=""
for p in python3 python3-numpy python3-scipy python3-soundfile python3-matplotlib python3-pil hydrogen-drumkits; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
apt-get -o DPkg::Lock::Timeout=900 update
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends $missing
