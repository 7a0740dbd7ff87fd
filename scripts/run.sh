#!/usr/bin/env bash
# Builds the system and runs the main job on the emulated card.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
# An emulated card in a private run dir (its daemon starts a worker per host process), a short
# host demonstration through libquil_rt (activation, a card memory round trip, a shell command on
# the card, a latency loopback), then the runtime benchmark's summary on a card of its own.
run_dir="$(mktemp -d /tmp/quil-run.XXXXXX)"
trap 'build/bin/quil_emu down --dir "$run_dir" >/dev/null 2>&1 || true; rm -rf "$run_dir"' EXIT
build/bin/quil_emu up --dir "$run_dir"
QUIL_EMU_DIR="$run_dir" build/bin/quil_rt_demo
# the media proxies: DMA fill, copy and checksum of card memory, a DSP program load, vision and
# image-processing calls, generated frames encoded as H.264 into build/quil_media_demo.h264 and an
# MJPEG clip encoded into build/quil_media_demo.mjpeg and decoded on the card
QUIL_EMU_DIR="$run_dir" build/bin/quil_media_demo build/quil_media_demo.h264 build/quil_media_demo.mjpeg
# the management tool's status table, and the reference model run through the runtime API
QUIL_EMU_DIR="$run_dir" build/bin/quil_smi
QUIL_EMU_DIR="$run_dir" build/sample/engine/quil_benchmark -m build/checks/npu/reference/reference.zvmodel -r 10
build/bin/quil_emu down --dir "$run_dir"
build/bench/quil_rt_bench --summary "$@"
