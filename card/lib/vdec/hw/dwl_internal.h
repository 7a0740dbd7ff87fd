// Process-wide state of the decoder hardware layer, shared by its files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "dwl.h"

namespace zv::vdec::dwl {

// Descriptors of the two nodes and of "/dev/mem", -1 while closed.
struct devices {
    std::atomic<int> video{-1};
    std::atomic<int> jpeg{-1};
    std::atomic<int> mem{-1};
    std::mutex open_mtx;  // guards the opens
};
devices& devs();

// The identification mutex: the identification caches and the cached readers' opens.
std::recursive_mutex& ident_mutex();

// The node of a client type, opened on first need; -1 when it cannot be opened (logged).
int open_node(uint32_t client_type);
// "/dev/mem", opened on first need; -1 (logged) on failure.
int open_mem();
// One driver request on fd, counted; the ioctl result (-1 with errno on failure).
int request(int fd, unsigned long code, void* arg);
inline bool is_jpeg(uint32_t client_type) { return client_type == DWL_CLIENT_TYPE_JPEG_DEC; }
inline bool client_ok(uint32_t client_type) { return client_type >= 1 && client_type <= DWL_CLIENT_TYPE_MAX; }

// A window mapped with DWLMapRegisters or, when that fails, through the system library.
struct mapping {
    void* ptr = nullptr;
    uint32_t size = 0;
    bool sys = false;
    bool ok() const { return ptr != nullptr; }
};
// status_pool: the command-buffer status pool, whose failed device mapping has its own line.
mapping map_window(int mem_fd, uint64_t base, uint32_t size, bool writable, bool status_pool = false);
// The unmap result (0 also for an empty window).
int unmap_window(mapping& m);

// The configuration status buffer's word of the decoder's register 0 in the status pool.
inline uint64_t config_reg0_word(const VcmdParamRecord& p, const CmdBufMemRecord& m) {
    return (p.submodule_main_addr >> 3) + ((static_cast<uint64_t>(p.config_status_cmdbuf_id) * m.status_cmdbuf_unit_size) >> 2);
}

// Listener bookkeeping for command buffers: the slot table an id was reserved through.
void listener_bind_slots(uint32_t id, CmdBufSlot* slots, const VcmdParamRecord* param);
// Counters {completed, submitted} of multi-core mode.
struct mc_counters {
    std::mutex completed_mtx;
    std::mutex submitted_mtx;
    uint32_t words[2] = {0, 0};  // {completed, submitted}, the record of DARUDE_VCMD_IOCH_MC_END
};
mc_counters& counters();
DwlListenerParams& listener();

// The start rule of a core start on a register image (registers 3, 5, 58, 317).
void apply_start_rule(uint32_t* regs);

}  // namespace zv::vdec::dwl
