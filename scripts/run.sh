#!/usr/bin/env bash
# Builds the system and runs the main job on the emulated card.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
# The link benchmark starts an emulated card of its own (quil_emu up), measures the host-card
# link against a bare SOCK_SEQPACKET ping-pong and memcpy, and stops the card again.
exec build/bench/quil_link_bench "$@"
