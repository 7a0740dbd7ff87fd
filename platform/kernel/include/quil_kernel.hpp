#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quil_emu/memory_file.hpp"

namespace quil::emu::dev {
class server;
}

// The module host of a card-kernel process: the card's kernel modules, built for user space and
// linked into the process, run here against the OS abstraction layer (platform/osal), which
// this host serves. One kernel per process.
//
//   auto k = kern::kernel::create(opts, &srv);   // memory, server, parameters
//   hw::install(*k);                             // models and board devices, before loading
//   k->load();                                   // every linked module, in dependency order
//   ...                                          // nodes and proc entries are served by `srv`
//   k.reset();                                   // unloads in reverse order
namespace quil::kern {

struct options {
    int32_t card = 1;
    std::shared_ptr<emu::memory_file> card_mem;  // card physical memory
    // Module parameters, each "module.param=value"; they override the parameter file.
    std::vector<std::string> params;
    // Parameter files of lines "options <module> <param>=<value> ..." ('#' starts a comment),
    // read in order; a missing file is no error.
    std::vector<std::string> param_files;
    // The card's file tree: card paths of the OS layer's file calls land below it (absolute
    // paths under it, relative ones under its "tmp"); empty: the paths as they are.
    std::string card_root;
    // Kernel log: lines of this level and below also go to standard error (3: errors).
    int console_level = 3;
    // Kernel log file (all levels); empty: none.
    std::string log_file;
    // The callers are a card's processes in a PID namespace of their own: the modules see their
    // pids there, and ids of the kernel's own threads above the range of such pids.
    bool card_pids = false;
};

// A device of the board (the device tree): matched to platform drivers by `compatible`.
struct platform_device {
    std::string name;
    std::string compatible;
    struct memory {
        std::string name;
        uint64_t start = 0;
        uint64_t size = 0;
    };
    std::vector<memory> memories;
    std::vector<unsigned> irqs;
    // Operating points of the device tree: frequency (Hz) and voltage (microvolts).
    std::vector<std::pair<unsigned long, unsigned long>> opps;
};

// Hooks of a register window, run on the thread of the access (offsets in the window).
struct register_hooks {
    // Before a read: may update the register that is about to be read.
    std::function<void(uint64_t offset, unsigned size)> before_read;
    // After a write: the value now stored at the offset.
    std::function<void(uint64_t offset, uint64_t value, unsigned size)> after_write;
};

// A bandwidth limiter entry as the board sees it.
struct bw_limiter_state {
    bool registered = false;
    uint64_t value = 0;
    unsigned registrations = 0;
    unsigned refreshes = 0;
};

class kernel {
public:
    // Null and *error = -errno on failure (no card memory, or a kernel already exists).
    // `srv` (may be null: nothing is served) must outlive the kernel.
    static std::unique_ptr<kernel> create(const options& opts, emu::dev::server* srv, int* error = nullptr);
    ~kernel();  // unloads the loaded modules
    kernel(const kernel&) = delete;
    kernel& operator=(const kernel&) = delete;

    // Loads every linked module not yet loaded, in dependency order; 0 when all loaded, else the
    // first failure (the others still load).
    int load();
    // Unloads the loaded modules in reverse order.
    void unload();
    std::vector<std::string> linked_modules() const;
    std::vector<std::string> loaded_modules() const;

    // Board description and hardware models (before load).
    void add_platform_device(const platform_device& dev);
    // Watches [phys, phys + size) of card memory; 0 or -errno (-EEXIST on overlap).
    int watch(uint64_t phys, uint64_t size, register_hooks hooks);
    // Tells `on_map` when a process maps (part of) [phys, phys + size) through "/dev/mem" (+1) and
    // when the file it mapped it through is released (-1); runs on the seam's call thread.
    void watch_user_maps(uint64_t phys, uint64_t size, std::function<void(int delta)> on_map);
    // The number of driver calls (ioctls) card processes made so far.
    uint64_t calls() const;
    // Waits up to `timeout_ms` for a driver call after the count `seen`; true when one came.
    bool wait_call(uint64_t seen, int timeout_ms);
    // Raises an interrupt: its handler runs on the interrupt's thread, or on the calling thread for
    // a handler requested with IRQF_NO_THREAD (0x10000) and no thread function. 0 or -ENOENT.
    int raise_irq(unsigned irq);
    // Board clocks (fixed rates, Hz) and reset lines, looked up by name.
    void add_clock(const std::string& name, uint64_t rate);
    void add_reset(const std::string& name);
    // A clock's enable count and a reset line's level changes so far (-1 for a name not added).
    int clock_enables(const std::string& name) const;
    int reset_toggles(const std::string& name) const;
    // A reset line whose model is told each change of the line (called on the driver's thread).
    void add_reset(const std::string& name, std::function<void(bool asserted)> on_change);
    // The bandwidth limiter's entry of an id; with `fail` every limiter call fails (-EIO).
    bw_limiter_state bw_limiter(int id) const;
    void bw_limiter_fail(bool fail);
    // The frequency-scaling governor asks the named device for `freq`: the target's result, or
    // -ENOENT when the device has no frequency scaling.
    int devfreq_request(const std::string& device, unsigned long freq);

    // Card physical memory as this process sees it; null outside the memory file.
    uint8_t* phys(uint64_t addr, uint64_t len) const;
    const std::shared_ptr<emu::memory_file>& card_memory() const;
    int32_t card() const;

    // The kernel log kept in memory (the last lines, oldest first).
    std::vector<std::string> log_lines() const;
    // Devices and proc entries registered now ("/dev/...", "/proc/zv_proc/...").
    std::vector<std::string> nodes() const;

    struct impl;

private:
    explicit kernel(std::unique_ptr<impl> p);
    std::unique_ptr<impl> m_impl;
};

}  // namespace quil::kern
