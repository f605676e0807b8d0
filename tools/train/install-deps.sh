#!/bin/sh
# Installs what the training pipeline needs: Debian's PyTorch and numerics,
# plus the only sample packages the models may learn from.
# libopenblas0-pthread takes over the BLAS alternative from the reference BLAS,
# which makes the recurrent layers train several times faster.
# Run as root. Another apt run may hold the lock; we wait for it rather than fight it.
set -e
. "$(dirname "$0")/../no-options.sh"
zintra_no_options "$0" "$@"
apt-get -o DPkg::Lock::Timeout=900 update
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
    python3 python3-torch python3-numpy python3-scipy python3-soundfile libopenblas0-pthread \
    hydrogen-drumkits fluid-soundfont-gm sonic-pi-samples exadrums
