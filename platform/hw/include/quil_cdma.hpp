#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "quil_kernel.hpp"

// The command-DMA engines' link to the engine models they feed.
//
// A request runs the pushed command of its index: the command's table of 16-byte descriptors
// (word 0: bit 0 valid, bit 30 last, bits 31..63 the command list's address >> 4) is walked from
// descriptor 0 to the one with the last flag; each list (a 128-byte header whose word 0 is the
// entry count, then (u32 value, u32 bus address) entries) is written to the bus as register
// writes, so they reach the watched windows. After a list the engine's pass gate (the one whose
// window took the list's last write) is waited on: the pass ends before the next list runs, and
// the gate's answer names the command that follows the chain (its request index on the same
// engine; consumer 4 after 0 for TDP, 22 after 16 for VGP). A descriptor or list outside card
// memory, a write outside it or a gate that gives up ends the chain. A clear stops a list under
// way at its next entry (the rest, its start among them, is not written), and so does a reset of
// the engine the chain feeds (note_reset): a chain requested before that reset writes nothing
// more to the engine.
namespace quil::hw::cdma {

// Answers of a pass gate.
constexpr int pass_ended = -1;    // the pass ended, nothing follows
constexpr int pass_aborted = -2;  // the wait ended without a pass end (reset, stop, time-out)

// Waits up to `timeout_ms` for the pass a list started to end; answers the request index of the
// command that follows (>= 0), pass_ended or pass_aborted.
using pass_gate = std::function<int(int timeout_ms)>;

// Registers (or, with an empty gate, removes) the gate of an engine window of `k`.
void set_gate(kern::kernel& k, uint64_t phys, uint64_t size, pass_gate gate);
// The gate of the window holding `addr`; empty when none.
pass_gate gate_of(const kern::kernel& k, uint64_t addr);

// The engine of the gated window at `phys` was reset: the chains feeding it end.
void note_reset(kern::kernel& k, uint64_t phys);
// The reset sequence: grows with every note_reset.
uint64_t reset_sequence();
// The reset sequence at the last reset of the gated window holding `addr`; null when none.
std::shared_ptr<const std::atomic<uint64_t>> resets_of(const kern::kernel& k, uint64_t addr);

}  // namespace quil::hw::cdma
