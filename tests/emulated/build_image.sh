#!/usr/bin/env bash
# tests/emulated/build_image.sh OUT_DIR: the firmware's image for the emulated
# board (scripts/emulate --build-only), for the checks that run it.
# Exit status 77 (skipped) without the cross compiler or QEMU.
exec "$(dirname "$0")/../../scripts/emulate" --build-only --out "$1"
