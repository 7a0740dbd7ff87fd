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
// Fault switches, through control(key, value) (answer "ok" or "error: ..."):
//   delay_us=<us>          queue run time (default 100)
//   never_complete=<mask>  these EUs run until halted or reset
//   never_idle=<mask>      these EUs never show idle (not even after a reset)
//   error.<eu>=<code>      the EU's next run ends with an error interrupt carrying this vector
//   halt=0|1               halt requests ignored (0) or honoured (1, default)
//   power_fail=0|1         the PMU never reports powered again after a power-domain reset
//   apb_error=<value>      latches the global APB error word and raises the top interrupt
//   reset                  every switch off
// control("", "") answers "starts=N completions=N normal_irqs=N error_irqs=N halts=N resets=N".
namespace quil::hw::npu {

constexpr unsigned irq_base = 200;  // interrupt line i is irq_base + i

class model {
public:
    virtual ~model() = default;
    virtual std::string control(const std::string& key, const std::string& value) = 0;
};

// Installs the model into `k` (before the modules load); null and *error = -errno on failure.
// Destroy it once the driver no longer touches the NPU, before the kernel.
std::unique_ptr<model> install(kern::kernel& k, int* error = nullptr);

}  // namespace quil::hw::npu
