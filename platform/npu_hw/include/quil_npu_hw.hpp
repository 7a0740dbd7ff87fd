#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quil_kernel.hpp"

// The NPU hardware model of the emulated card, on the driver's four register windows: the NPU
// registers (0x16000000, 0x560000: sixteen execution units, the sync manager, fabric, frame-
// buffer compression, global and clock-and-reset blocks), the on-chip memory (0x14000000,
// 0xb00000, plain memory), the PMU (0x04c00000) and the PLL (0x04e10000). It adds the board's
// "zenvra,npu" device (interrupt lines 0..3 normal per vNPU, 4 error, 5 top, 6 spare) and the
// ten fixed-rate NPU clock sources.
//
// An execution unit starts its queue on the queue-control "go" write (bit 9): it is busy (idle
// word 0x50 reads 0) until, a settable delay later, it is idle again with its bit set in the sync
// manager's interrupt word; the normal interrupt of the vNPU that owns it (the sync manager's
// EU-to-vNPU map) is raised once every EU started for that vNPU is done. Halt requests (queue
// control bit 13) stop a busy EU and set its halted word; reset lines and the PMU's power-domain
// writes reset EUs; interrupt and error words are write-1-to-clear; clock multiplexer words read
// back; the global quiet word reads 0xffff while no EU is busy; the PMU reports powered after
// its power-on write.
//
// Echo compute: at the end of a run, the EU executes the echo instructions among the first
// 4 x Q_LEN words of its queue (its length in 32-byte lines), in order. An echo instruction
// (`echo_instruction`) names two runtime-vector slots and a byte count: the runtime vector is
// the table of u32 words at the OCM base the queue was started with, each an address >> 5; the
// EU writes `bytes` bytes at the destination slot's address, each the source's byte plus the low
// byte of the queue's parameter when the queue was started with one (a plain copy without).
// Other words are not executed. A slot whose address leaves card memory, or a count above
// 64 MiB, skips the instruction (counted as `echo_faults`).
//
// Fault switches, through control(key, value) (answer "ok" or "error: ..."):
//   delay_us=<us>          queue run time (default 100; 0: the run ends and its interrupt is raised
//                          during the go write, on the writing thread)
//   never_complete=<mask>  these EUs run until halted, reset or released
//   release=<mask>         these EUs are no longer held; those held busy end their runs now
//   never_idle=<mask>      these EUs never show idle (not even after a reset)
//   error.<eu>=<code>      the EU's next run ends with an error interrupt carrying this vector
//   halt=0|1               halt requests ignored (0) or honoured (1, default)
//   power_fail=0|1         the PMU never reports powered again after a power-domain reset
//   apb_error=<value>      latches the global APB error word and raises the top interrupt
//   reset                  every switch off
// control("", "") answers "starts=N completions=N normal_irqs=N error_irqs=N halts=N resets=N
// echoes=N echo_faults=N busy=<mask of the EUs running>".
namespace quil::hw::npu {

constexpr unsigned irq_base = 200;  // interrupt line i is irq_base + i

constexpr uint64_t echo_op = 0xEC;
// An echo instruction: bits 0..7 0xEC, 8..19 source slot, 20..31 destination slot, 32..63 bytes.
constexpr uint64_t echo_instruction(unsigned src_slot, unsigned dst_slot, uint32_t bytes) {
    return echo_op | (static_cast<uint64_t>(src_slot & 0xfff) << 8) | (static_cast<uint64_t>(dst_slot & 0xfff) << 20) |
           (static_cast<uint64_t>(bytes) << 32);
}

class model {
public:
    virtual ~model() = default;
    virtual std::string control(const std::string& key, const std::string& value) = 0;
};

// Installs the model into `k` (before the modules load); null and *error = -errno on failure.
// Destroy it once the driver no longer touches the NPU, before the kernel.
std::unique_ptr<model> install(kern::kernel& k, int* error = nullptr);

}  // namespace quil::hw::npu
