#!/usr/bin/env bash
# Builds the system and runs the main job on the emulated card.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
echo "The emulated card comes with the link issue; nothing to run yet."
