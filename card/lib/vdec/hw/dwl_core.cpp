// The DWL instance (one shared video instance, one per JPEG initialisation), the listener
// "ZvVdMCL" and the register-mode operations on a core.
//
// Locks: the init mutex guards instance creation and release and the listener's start and
// stop; the callback mutex the listener start of command-buffer mode; core_mutex[core] a push or
// single-register request. In register mode the listener serves both nodes (poll, then wait on
// the node that has a finished core), so instances of either kind are told of their cores.
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "dwl_internal.h"
#include "ppu.h"
#include "quil_dev.h"
#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_time.h"

namespace zv::vdec::dwl {

namespace {

constexpr int k_poll_ms = 50;         // the listener re-checks its stop flag this often
constexpr int k_failure_pause_ms = 20;  // after a failed request: no spinning on a failing driver
constexpr uint32_t k_jpeg_index = 128;  // listener index of JPEG core n: 128 + n (register mode)

std::mutex s_init_mtx;      // guards the instances, counts and the listener thread
std::mutex s_callback_mtx;  // guards the command-buffer listener's start and stop
// Indexed by kind: entry 0 is the shared video instance, entry 1 the current JPEG instance.
DARUDEDWL* s_current[2] = {nullptr, nullptr};
// The two counts decide which nodes the listener polls in register mode and when a node's
// descriptor and "/dev/mem" are closed.
uint32_t s_video_users = 0;
uint32_t s_jpeg_live = 0;
// Never destroyed: a process may end while its listener still runs.
std::thread& s_thread = *new std::thread();
// The thread clears this itself on its way out, so between a stop request and the end of the loop
// it is still true; readers therefore test b_stopped too.
std::atomic<bool> s_running{false};
bool s_listener_started = false;  // command-buffer listener started (callback mutex)
// Shadow images per node kind and core: a JPEG core never shares the video cores' images.
uint32_t s_shadow[2][2][ZV_VDEC_REG_WORDS];
// Command-buffer mode: the slot table each id was reserved through.
std::atomic<CmdBufSlot*> s_id_slots[MAX_VCMD_ENTRIES];
// Stored beside the slot table and pointing into the same instance, so both must be cleared before
// that instance is freed.
std::atomic<const VcmdParamRecord*> s_id_param[MAX_VCMD_ENTRIES];

DwlListenerParams s_listener;
bool s_sems_ready = false;

// The semaphores are set up once and then live as long as the process, since initialising one
// again while a thread waits on it is undefined. Called with the init mutex held.
void init_sems_locked() {
    if (s_sems_ready) return;
    for (auto& s : s_listener.done_sem) sem_init(&s, 0, 0);
    s_sems_ready = true;
}

void pause_after_failure() { std::this_thread::sleep_for(std::chrono::milliseconds(k_failure_pause_ms)); }

// One finished core of a node in register mode: status check, write-back, pull, callback.
void serve_core(uint32_t kind, int fd) {
    uint32_t core = 0;
    if (request(fd, DARUDEDEC_IOCG_CORE_WAIT, &core) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOCG_CORE_WAIT failed");
        pause_after_failure();
        return;
    }
    // The core number comes from the driver and indexes the shadow images, which exist for two
    // cores per kind.
    if (core >= 2) {
        VLOG_ASSERT();
        return;
    }
    uint32_t* shadow = s_shadow[kind][core];
    // First only register 1 is fetched: 4 bytes, starting at register index 1. Sizes in this
    // record are in bytes, the start is in words.
    CoreRegRecord rec{core, kind, reinterpret_cast<uint64_t>(&shadow[1]), 4, 1};
    if (request(fd, DARUDEDEC_IOCS_DEC_READ_REG, &rec) < 0) VLOG_CR("ioctl DARUDEDEC_IOCS_DEC_READ_REG failed");
    const uint32_t r1 = shadow[1];
    // True when bit 21 is set, or when bit 0 is still set while bits 11 to 18 are all clear.
    // 0x00000001 qualifies, 0x00001001 does not. Register 1 is then written back with bit 5 set,
    // and a further completion is awaited before the registers are pulled.
    if ((r1 & (1u << 21)) || ((r1 & 1u) && (r1 & 0x7F800u) == 0)) {
        shadow[1] = r1 | (1u << 5);
        CoreRegRecord wr{core, kind, reinterpret_cast<uint64_t>(&shadow[1]), 4, 1};
        if (request(fd, DARUDEDEC_IOCS_DEC_WRITE_REG, &wr) < 0) VLOG_CR("ioctl DARUDEDEC_IOCS_*_WRITE_REG failed");
        uint32_t again = core;
        if (request(fd, DARUDEDEC_IOCG_CORE_WAIT, &again) < 0 || again >= 2) {
            VLOG_CR("ioctl DARUDEDEC_IOCG_CORE_WAIT failed");
            return;
        }
        // The second wait may report the other core, so the shadow image is chosen anew.
        core = again;
        shadow = s_shadow[kind][core];
    }
    // Pulls 1024 bytes, registers 1 to 256, into the shadow image. Word 0 is skipped, so the ASIC
    // id stored by init_register_mode stays, and words above 256 keep what was last written to
    // them.
    CoreRegRecord pull{core, kind, reinterpret_cast<uint64_t>(&shadow[1]), 1024, 1};
    if (request(fd, DARUDEDEC_IOCS_DEC_PULL_REG, &pull) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOCS_DEC_PULL_REG failed");
        VLOG_ASSERT();
    }
    const uint32_t index = kind ? k_jpeg_index + core : core;
    // The run's callback is the one set before it started; its count is posted before the
    // callback runs, which may release the core: the next holder's reservation then drops this
    // run's count rather than take it for its own run, and a waiter woken by the count may set
    // the callback of its next run on the core without this run calling it.
    const DwlIrqCallback cb = s_listener.callback[index];
    ZV_VOID* const cb_arg = s_listener.callback_arg[index];
    sem_post(&s_listener.done_sem[index]);
    if (cb) cb(cb_arg, static_cast<ZV_S32>(index));
}

// One finished command buffer: status copy into its destination, callback.
void serve_cmdbuf(int fd) {
    // Goes in as "any buffer" and comes back as the id of the one that finished.
    uint16_t id = VCMD_WAIT_ANY;
    VLOG_DBG("before DARUDE_VCMD_IOCH_WAIT_CMDBUF, cmd_buf_id:%d", id);
    if (request(fd, DARUDE_VCMD_IOCH_WAIT_CMDBUF, &id) < 0) {
        if (errno == EAGAIN) return;  // nothing of ours runs: the buffer polled was already taken
        VLOG_CR("ioctl DARUDE_VCMD_IOCH_WAIT_CMDBUF failed");
        pause_after_failure();
        return;
    }
    if (s_listener.mc_enable) {
        VLOG_DBG("ThreadMCListener after DARUDE_VCMD_IOCH_WAIT_CMDBUF, cmd_buf_id:%d success", id);
        std::lock_guard<std::mutex> lock(counters().completed_mtx);
        // Capped at the submitted count, because DWLEnableCmdBuf may already have levelled the two
        // while the listener was stopped.
        if (counters().words[0] < counters().words[1]) counters().words[0] += 1;
    }
    if (id == 0 || id >= MAX_VCMD_ENTRIES) return;
    // Instances have slot tables of their own, so the id is looked up in the table it was last
    // reserved through; an id that is not bound has no status to copy.
    CmdBufSlot* slots = s_id_slots[id].load();
    const VcmdParamRecord* param = s_id_param[id].load();
    if (slots && param) {
        CmdBufSlot& s = slots[id];
        if (s.status && s.status_dst) {
            const uint32_t* src = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(s.status) +
                                                                    param->submodule_main_addr / 2);
            // Copies the first six status words in every mode, so status_dst must have room for
            // six. The two extra words of modes 9 and 10 are fetched only by DWLWaitCmdBufReady.
            std::memcpy(s.status_dst, src, 6 * sizeof(uint32_t));
        }
    }
    // Runs after the copy, so the callback can already call DWLCmdBufGetStatus for this id.
    if (DwlIrqCallback cb = s_listener.callback[id]) cb(s_listener.callback_arg[id], id);
}

// Polls the nodes in short rounds and serves what has finished until b_stopped is set. Callbacks
// run on this thread, so a slow one delays the completions of the others.
void thread_mc_listener() {
    ::prctl(PR_SET_NAME, "ZvVdMCL", 0, 0, 0);
    while (!s_listener.b_stopped) {
        // Looked up anew in each round: a non-null vcmd_param selects command-buffer mode, null
        // selects register mode.
        const bool vcmd = s_listener.vcmd_param != nullptr;
        pollfd fds[2];
        uint32_t kinds[2];
        nfds_t n = 0;
        int video = devs().video.load(), jpeg = devs().jpeg.load();
        if (vcmd) {
            // One node is enough here, the video node if it is open, because the wait that follows
            // asks for any finished buffer.
            int fd = video >= 0 ? video : jpeg;
            if (fd >= 0) {
                fds[n] = {fd, POLLIN, 0};
                kinds[n++] = 0;
            }
        } else {
            // A node without live users is left out, so DWLInit has to raise its count before
            // completions on that node are served.
            if (video >= 0 && s_video_users > 0) {
                fds[n] = {video, POLLIN, 0};
                kinds[n++] = 0;
            }
            if (jpeg >= 0 && s_jpeg_live > 0) {
                fds[n] = {jpeg, POLLIN, 0};
                kinds[n++] = 1;
            }
        }
        // Without an open node there is nothing to block on; the sleep keeps the loop from
        // spinning.
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(k_poll_ms));
            continue;
        }
        int rc = quil_dev_poll(fds, n, k_poll_ms);
        if (rc < 0) {
            // An interrupted poll is no failure and is repeated at once.
            if (errno != EINTR) pause_after_failure();
            continue;
        }
        // The stop flag is tested between nodes too, so a stop requested by a callback prevents
        // serving the next one.
        for (nfds_t i = 0; i < n && !s_listener.b_stopped; ++i) {
            if (fds[i].revents & (POLLERR | POLLNVAL | POLLHUP)) {
                pause_after_failure();
                continue;
            }
            if (!(fds[i].revents & POLLIN)) continue;
            if (vcmd)
                serve_cmdbuf(fds[i].fd);
            else
                serve_core(kinds[i], fds[i].fd);
        }
    }
    VLOG_INFO("while(!params->b_stopped:%d) break", s_listener.b_stopped);
    s_running = false;
}

// Starts the listener thread (init mutex or callback mutex held); false when it cannot start.
bool start_listener_locked() {
    // A running thread is reused, unless it has been told to stop; then a new one is needed.
    if (s_running.load() && !s_listener.b_stopped) return true;
    // The old thread must be joined before the assignment below, as assigning to a joinable
    // std::thread ends the process. It also has to be gone before b_stopped is cleared, or it
    // could miss the stop and two listeners would run. A thread cannot join itself, hence the id
    // test.
    if (s_thread.joinable() && s_thread.get_id() != std::this_thread::get_id()) s_thread.join();
    s_listener.b_stopped = 0;
    // The std::thread constructor throws when no thread can be created; this turns that into a
    // return value.
    try {
        s_thread = std::thread(thread_mc_listener);
    } catch (...) {
        return false;
    }
    s_running = true;
    return true;
}

// Returns once the thread has ended, except when called on the listener thread itself, where it
// only sets the flag. The join also waits for a callback in progress, so the caller must not hold
// a lock such a callback needs.
void stop_listener_locked() {
    s_listener.b_stopped = 1;
    if (s_thread.joinable() && s_thread.get_id() != std::this_thread::get_id()) s_thread.join();
    s_running = false;
}

int kind_of(uint32_t client_type) { return is_jpeg(client_type) ? 1 : 0; }

// num_cores is the driver's figure and may exceed two in command-buffer mode, so the bound of the
// shadow images and core mutexes is tested as well.
bool core_ok(const DARUDEDWL* inst, ZV_S32 core) {
    return inst && core >= 0 && static_cast<uint32_t>(core) < inst->num_cores && core < 2;
}

// Closes what a half-built or released instance holds and frees it (init mutex held).
void teardown_locked(DARUDEDWL* inst) {
    // core_sync and vcmd_sync tell which objects were created, so an instance that failed halfway
    // can be handed in. The counts of live users must already be lowered, since they decide below
    // what is closed.
    if (inst->core_sync) {
        pthread_mutex_destroy(&inst->core_mutex[0]);
        pthread_mutex_destroy(&inst->core_mutex[1]);
    }
    if (inst->vcmd_sync) {
        pthread_mutex_destroy(&inst->cmdbuf_mutex);
        pthread_mutex_destroy(&inst->vcore_mutex);
        pthread_cond_destroy(&inst->cond_virtual_core);
    }
    if (inst->vcmd_used) {
        mapping cmd{reinterpret_cast<void*>(inst->cmdbuf_mem.virt_cmdbuf_addr), inst->cmdbuf_mem.cmdbuf_total_size,
                    inst->cmdbuf_mem.cmd_sys_mapped != 0};
        mapping st{reinterpret_cast<void*>(inst->cmdbuf_mem.virt_status_cmdbuf_addr),
                   inst->cmdbuf_mem.status_cmdbuf_total_size, inst->cmdbuf_mem.status_sys_mapped != 0};
        // Noted before the calls, so that the log test does not depend on what unmap_window leaves
        // in the record.
        const bool cmd_sys = cmd.sys, st_sys = st.sys;
        if (const int rc = unmap_window(cmd); rc != 0 && cmd_sys) VLOG_CR("ZV_SYS_Munmap failed! ret:%d", rc);
        if (const int rc = unmap_window(st); rc != 0 && st_sys) VLOG_CR("ZV_SYS_Munmap failed! ret:%d", rc);
        // The listener reaches slots through these tables, so entries that point into this
        // instance are cleared before its memory goes. Ids bound to another instance are left
        // alone.
        for (uint32_t id = 0; id < MAX_VCMD_ENTRIES; ++id)
            if (s_id_slots[id].load() == inst->slots) {
                s_id_slots[id] = nullptr;
                s_id_param[id] = nullptr;
            }
    }
    // The node's descriptor is shared by the live instances of its kind, "/dev/mem" by all: they
    // close with the last one that uses them.
    devices& d = devs();
    {
        std::lock_guard<std::mutex> lock(d.open_mtx);
        const bool kind_left = inst->kind ? s_jpeg_live > 0 : s_video_users > 0;
        if (!kind_left) {
            std::atomic<int>& node = inst->kind ? d.jpeg : d.video;
            // The shared value becomes -1 before the descriptor is closed, so a listener round
            // that starts now no longer picks it up.
            int fd = node.exchange(-1);
            if (fd >= 0) {
                VLOG_DBG("dec_dwl->fd:%d", fd);
                quil_dev_close(fd);
            }
        }
        if (s_jpeg_live == 0 && s_video_users == 0) {
            int mem = d.mem.exchange(-1);
            if (mem >= 0) quil_dev_close(mem);
        }
    }
    // Cleared only when it names this instance.
    if (s_current[inst->kind] == inst) s_current[inst->kind] = nullptr;
    DWLfree(inst);
}

// Command-buffer set-up of DWLInit; false (logged) on failure.
bool init_vcmd(DARUDEDWL* inst) {
    // Only the success of this request matters in this mode; the register size is set to
    // ZV_VDEC_REG_BYTES below.
    IoSizeRecord io{0, 0, 5, 0};
    if (request(inst->fd, DARUDEDEC_IOCGHWIOSIZE, &io) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOCGHWIOSIZE failed");
        return false;
    }
    pthread_mutex_init(&inst->cmdbuf_mutex, nullptr);
    pthread_mutex_init(&inst->vcore_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // DWLReserveCmdBuf builds its deadlines on the monotonic clock. Under the default realtime
    // clock they would normally lie far in the past, and each timed wait would return at once.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&inst->cond_virtual_core, &attr);
    pthread_condattr_destroy(&attr);
    // Set as soon as all three objects exist, so that a failure further down destroys them.
    inst->vcmd_sync = 1;
    // Filled in before the request because it selects the module whose parameters are wanted.
    inst->vcmd_param.module_type = static_cast<uint16_t>(inst->jpeg ? VCMD_MODULE_JPEG : VCMD_MODULE_DEC);
    if (request(inst->fd, DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER, &inst->vcmd_param) < 0) {
        VLOG_CR("ioctl DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER failed");
        return false;
    }
    inst->num_cores = inst->vcmd_param.core_count;
    inst->io_size_record.size = ZV_VDEC_REG_BYTES;
    if (request(inst->fd, DARUDE_VCMD_IOCH_GET_CMDBUF_PARAMETER, &inst->cmdbuf_mem) < 0) {
        VLOG_CR("ioctl DARUDE_VCMD_IOCH_GET_CMDBUF_PARAMETER failed");
        return false;
    }
    // The record was just filled by the driver, but these four fields belong to this process. Zero
    // marks that nothing is mapped yet, should a later step fail.
    inst->cmdbuf_mem.cmd_sys_mapped = inst->cmdbuf_mem.status_sys_mapped = 0;
    inst->cmdbuf_mem.virt_cmdbuf_addr = inst->cmdbuf_mem.virt_status_cmdbuf_addr = 0;
    if (inst->mc_enable) {
        uint8_t flag = inst->mc_enable;
        if (request(inst->fd, DARUDE_VCMD_IOCH_MC_ENABLE, &flag) == -1) {
            VLOG_CR("ioctl DARUDE_VCMD_IOCH_MC_ENABLE failed");
            return false;
        }
    }
    for (uint32_t i = 0; i < MAX_VCMD_ENTRIES; ++i) {
        // Every slot starts free and without a virtual core. Zero from the allocation would mean
        // "reserved" for valid and "core 0" for the virtual core.
        inst->slots[i].valid = 1;
        inst->cmdbuf_virtual_core_id[i] = -1;
    }
    // This buffer is never handed back, so DWLWaitAllCmdBufsIdle has to leave it out.
    if (inst->vcmd_param.config_status_cmdbuf_id < MAX_VCMD_ENTRIES) inst->slots[inst->vcmd_param.config_status_cmdbuf_id].valid = 0;
    inst->free_count = MAX_VCMD_ENTRIES;
    mapping cmd = map_window(inst->mem_fd, inst->cmdbuf_mem.phy_cmdbuf_addr, inst->cmdbuf_mem.cmdbuf_total_size, true);
    if (!cmd.ok()) {
        VLOG_CR("ZV_SYS_Mmap failed");
        return false;
    }
    // Stored right after the mapping, so that teardown can undo it if mapping the status area
    // fails.
    inst->cmdbuf_mem.virt_cmdbuf_addr = reinterpret_cast<uint64_t>(cmd.ptr);
    inst->cmdbuf_mem.cmd_sys_mapped = cmd.sys ? 1 : 0;
    mapping st = map_window(inst->mem_fd, inst->cmdbuf_mem.phy_status_cmdbuf_addr,
                            inst->cmdbuf_mem.status_cmdbuf_total_size, true);
    if (!st.ok()) {
        VLOG_CR("ZV_SYS_Mmap failed");
        return false;
    }
    inst->cmdbuf_mem.virt_status_cmdbuf_addr = reinterpret_cast<uint64_t>(st.ptr);
    inst->cmdbuf_mem.status_sys_mapped = st.sys ? 1 : 0;
    return true;
}

// Prepares an instance that reaches its registers through driver requests alone: the core count,
// the ids for the shadow images and the register size.
bool init_register_mode(DARUDEDWL* inst) {
    if (request(inst->fd, DARUDEDEC_IOC_MC_CORES, &inst->num_cores) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOC_MC_CORES failed");
        return false;
    }
    // Shadow images and core mutexes exist for two cores, so a larger count is cut to 2.
    if (inst->num_cores > 2) {
        VLOG_ASSERT();
        inst->num_cores = 2;
    }
    // The request must succeed, but the offsets are not kept, as registers are addressed by core
    // and index.
    uint64_t offsets[16] = {};
    if (request(inst->fd, DARUDEDEC_IOC_MC_OFFSETS, offsets) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOC_MC_OFFSETS failed");
        return false;
    }
    // The shadow images mirror the cores, whose register 0 is the ASIC id (a refresh copies it).
    for (uint32_t c = 0; c < inst->num_cores; ++c) {
        AsicIdRecord id{0, c, inst->jpeg, 0, 0};
        if (request(inst->fd, DARUDEDEC_IOX_ASIC_ID, &id) < 0) {
            VLOG_CR("ioctl DARUDEDEC_IOX_ASIC_ID failed");
            return false;
        }
        s_shadow[inst->kind][c][0] = id.asic_id;
    }
    // The size returned here sets how many bytes push_locked sends.
    inst->io_size_record = IoSizeRecord{0, 0, inst->jpeg, 0};
    if (request(inst->fd, DARUDEDEC_IOCGHWIOSIZE, &inst->io_size_record) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOCGHWIOSIZE failed");
        return false;
    }
    return true;
}

}  // namespace

DwlListenerParams& listener() { return s_listener; }

mc_counters& counters() {
    // A function-local static is built on first use, and the language makes that safe when several
    // threads arrive at once.
    static mc_counters c;
    return c;
}

// Called for each successful reservation. The two pointers are stored separately, so the listener
// tests both before it uses either.
void listener_bind_slots(uint32_t id, CmdBufSlot* slots, const VcmdParamRecord* param) {
    if (id >= MAX_VCMD_ENTRIES) return;
    s_id_slots[id] = slots;
    s_id_param[id] = param;
}

// Overwrites word 317 and sets or clears bit 3 of word 3, according to the mode in the top five
// bits of word 3. Both start paths use it: DWLEnableHw on the shadow image, DWLEnableCmdBuf on the
// bound one.
void apply_start_rule(uint32_t* regs) {
    const uint32_t mode = regs[3] >> 27;
    // For example, word 3 = 0x88000000 is mode 17. With bit 4 of word 5 set, word 317 becomes
    // 0x588 and bit 3 is cleared; without that bit, mode 17 takes the last branch like any other
    // mode.
    if (mode == 17 && (regs[5] & (1u << 4))) {
        regs[317] = 0x588;
        regs[3] &= ~(1u << 3);
    } else if (mode == 3) {
        regs[317] = 0;
        regs[3] |= 1u << 3;
    } else {
        // Bit 30 of word 58 chooses between the two values.
        regs[317] = (regs[58] & (1u << 30)) ? 0x58A : 0x1D9A;
        regs[3] |= 1u << 3;
    }
}

}  // namespace zv::vdec::dwl

using namespace zv::vdec::dwl;

extern "C" {

// Opens the node, then either joins the shared video instance or builds a new one in
// command-buffer or register mode. Returns null on failure. param->dev_fd is written once the node
// has been tried, and is negative when opening failed.
DARUDEDWL* DWLInit(DwlInitRecord* param) {
    if (!param) {
        VLOG_CR("input param == NULL");
        return nullptr;
    }
    const uint32_t ct = param->client_type;
    // Tested before the node is opened, so an unsupported type leaves nothing behind.
    if (ct != 1 && ct != 12 && ct != 15 && ct != 3) {
        VLOG_CR("Unsupport dwl type:%d", ct);
        return nullptr;
    }
    int fd = open_node(ct);
    param->dev_fd = fd;
    if (fd < 0) {
        VLOG_CR("failed to open client_type:'%d'", ct);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(s_init_mtx);
    const uint32_t kind = static_cast<uint32_t>(kind_of(ct));
    // A further video user only raises the count. The instance keeps the group, module and
    // mc_enable of the first caller; those passed now have no effect.
    if (kind == 0 && s_video_users != 0 && s_current[0]) {
        s_video_users += 1;
        VLOG_DBG("param->client_type:%d, n_dwl_instance_count[%d]:%d", ct, kind, s_video_users);
        return s_current[0];
    }
    // Zeroed memory matters: teardown reads the sync flags and mapping fields, even if set-up
    // stops early.
    auto* inst = static_cast<DARUDEDWL*>(DWLcalloc(1, sizeof(DARUDEDWL)));
    if (!inst) {
        VLOG_CR("failed to alloc struct DARUDEDWL struct");
        return nullptr;
    }
    DARUDEDWL* previous = s_current[kind];
    s_current[kind] = inst;
    inst->group = param->group;
    inst->module = param->module;
    inst->client_type = ct;
    inst->mc_enable = param->mc_enable;
    inst->kind = kind;
    inst->jpeg = kind;
    VLOG_DBG("client_type:%d, ZV_DWL_HW_MOD_E id:%d, dec_dwl:%p, enModId:%d", ct, kind, static_cast<void*>(inst),
             inst->module);
    pthread_mutex_init(&inst->core_mutex[0], nullptr);
    pthread_mutex_init(&inst->core_mutex[1], nullptr);
    inst->core_sync = 1;
    // Zero would be a valid descriptor, so "not open" has to be -1.
    inst->mem_fd = -1;
    inst->vcmd_used = 1;
    inst->fd = fd;
    VLOG_NOTICE("dec_dwl->client_type:%d, param->dev_fd:%d", ct, fd);
    // Undoes a partial set-up and puts the former current instance back. It must run while this
    // instance is not counted as a user; otherwise teardown would keep the node open.
    auto fail = [&]() -> DARUDEDWL* {
        VLOG_CR("FAILED");
        teardown_locked(inst);
        s_current[kind] = previous;
        return nullptr;
    };
    SubsysRecord sub{};
    if (request(fd, DARUDEDEC_IOX_SUBSYS, &sub) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOX_SUBSYS failed, dec_dwl->fd:%d", fd);
        // Nothing is mapped yet, so teardown must not try to unmap the command buffers.
        inst->vcmd_used = 0;
        return fail();
    }
    // Without command-buffer cores the instance works in register mode.
    if (sub.vcmd_cores == 0) inst->vcmd_used = 0;
    inst->mem_fd = open_mem();
    VLOG_INFO("mem_fd:%d", inst->mem_fd);
    if (inst->mem_fd < 0) {
        VLOG_CR("failed to open: %s", "/dev/mem");
        const uint32_t keep = inst->vcmd_used;
        inst->vcmd_used = 0;
        // Command-buffer mode has to map its buffers through "/dev/mem" and cannot go on without
        // it. Register mode uses requests only and continues.
        if (keep) return fail();
    }
    if (ct > DWL_CLIENT_TYPE_MAX) {
        VLOG_CR("Unknown client type no. %d", ct);
        return fail();
    }
    if (ct == 2 || ct == 5 || ct == 6 || ct == 7 || ct == 8 || ct == 9 || ct == 10 || ct == 11 || ct == 14 ||
        ct == 16 || ct == 17) {
        VLOG_CR("VK460 unsupport client type no. %d", ct);
        return fail();
    }
    if (ct != 1 && ct != 3 && ct != 12) {
        VLOG_CR("Unknown client type no. %d", ct);
        inst->vcmd_used = 0;  // nothing mapped yet
        return fail();
    }
    if (inst->vcmd_used) {
        if (!init_vcmd(inst)) return fail();
    } else if (!init_register_mode(inst)) {
        return fail();
    }
    init_sems_locked();
    if (kind == 0) {
        // The first video user starts with an empty callback table.
        if (s_video_users == 0) {
            s_listener.client_type = ct;
            s_listener.fd = fd;
            s_listener.num_cores = inst->num_cores;
            for (uint32_t i = 0; i < 256; ++i) {
                s_listener.callback[i] = nullptr;
                s_listener.callback_arg[i] = nullptr;
            }
        }
        // Counted before the listener starts, since in register mode the thread polls only nodes
        // that have users.
        s_video_users += 1;
    } else {
        s_jpeg_live += 1;
    }
    if (inst->vcmd_used) {
        // The listener is not started here in this mode; the first callback given to
        // DWLSetIRQCallback does that. Without one, DWLWaitCmdBufReady waits by itself.
        s_listener.slots = inst->slots;
        s_listener.vcmd_param = &inst->vcmd_param;
        if (s_listener.fd < 0 || kind == 0) s_listener.fd = fd;
    } else {
        // Null is what makes the loop take its register branch, so it is set before the thread
        // starts.
        s_listener.vcmd_param = nullptr;
        if (!start_listener_locked()) {
            VLOG_CR("pthread_create ThreadMCListener failed!");
            // The count is taken back before fail, which lets teardown close the node if nobody
            // else uses it.
            if (kind == 0)
                s_video_users -= 1;
            else
                s_jpeg_live -= 1;
            return fail();
        }
    }
    inst->listener = &s_listener;
    VLOG_DBG("VdGrp=%d, dec_dwl:%p, DWLInit SUCCESS", inst->group, static_cast<void*>(inst));
    return inst;
}

// For video this drops one user and frees the instance with the last one; for JPEG it frees the
// instance at once. A pointer that is not a current instance gets -1 and changes nothing.
ZV_S32 DWLRelease(DARUDEDWL* instance) {
    if (!instance) {
        VLOG_CR("dec_dwl == NULL");
        return -1;
    }
    VLOG_DBG("dec_dwl:%p, RELEASE", static_cast<void*>(instance));
    std::lock_guard<std::mutex> lock(s_init_mtx);
    if (instance == s_current[0]) {
        if (s_video_users > 0) s_video_users -= 1;
        if (s_video_users > 0) return 0;
    } else if (instance == s_current[1]) {
        if (s_jpeg_live > 0) s_jpeg_live -= 1;
    } else {
        VLOG_CR("please call DWLInit() first");
        return -1;
    }
    // Computed after the count has dropped, so it means that no instance of either kind is left in
    // use.
    const bool last = s_video_users == 0 && s_jpeg_live == 0;
    if (instance->vcmd_used) {
        if (last || instance->kind == 0) {
            // The order is init mutex, then callback mutex. The listener is joined before teardown
            // because it reads the slots and descriptors that are about to go.
            std::lock_guard<std::mutex> cb(s_callback_mtx);
            stop_listener_locked();
            // Lets the next DWLSetIRQCallback start the thread again.
            s_listener_started = false;
        }
    } else if (last) {
        stop_listener_locked();
    }
    // Needs the open descriptor, so it comes before teardown; it hands the driver the completed
    // and submitted counts.
    if (instance->mc_enable) {
        if (request(instance->fd, DARUDE_VCMD_IOCH_MC_END, counters().words) == -1)
            VLOG_CR("ioctl DARUDE_VCMD_IOCH_MC_END failed");
    }
    // Dropped only if they belong to this instance, so that the listener keeps no pointer into
    // freed memory.
    if (instance->vcmd_used && s_listener.slots == instance->slots) {
        s_listener.slots = nullptr;
        s_listener.vcmd_param = nullptr;
    }
    teardown_locked(instance);
    return 0;
}

// The index is a core in register mode and a command-buffer id in command-buffer mode. A null
// callback in command-buffer mode also asks the listener to stop.
ZV_S32 DWLSetIRQCallback(DARUDEDWL* instance, ZV_S32 index, DwlIrqCallback callback, ZV_VOID* arg) {
    if (!instance || index < 0 || index >= 256) {
        VLOG_ASSERT();
        return -1;
    }
    uint32_t slot = static_cast<uint32_t>(index);
    // JPEG cores have a range of their own in the shared table: core 1 is stored at 129 and cannot
    // replace the callback of video core 1.
    if (!instance->vcmd_used && instance->kind == 1) slot = (k_jpeg_index + slot) % 256;
    s_listener.callback[slot] = callback;
    s_listener.callback_arg[slot] = arg;
    // In register mode DWLInit has already started the listener.
    if (!instance->vcmd_used) return 0;
    std::lock_guard<std::mutex> lock(s_callback_mtx);
    if (!callback) {
        // Only sets the flag and does not wait, so it also works from a callback. The thread
        // leaves its loop soon after, and the next start joins it.
        s_listener.b_stopped = 1;
        s_listener_started = false;
        return 0;
    }
    if (!s_listener_started) {
        // Copied before the thread starts, because serve_cmdbuf reads it to decide whether to
        // count completions.
        s_listener.mc_enable = instance->mc_enable;
        // If this were null when the thread starts, the loop would run in register mode.
        if (!s_listener.vcmd_param) s_listener.vcmd_param = &instance->vcmd_param;
        if (!start_listener_locked()) {
            VLOG_CR("vcmd mc mode, the listener thread create error, please check");
            VLOG_ASSERT();
            return -1;
        }
        s_listener_started = true;
    }
    return 0;
}

// Asks the driver for a core and clears what its last holder left. The callback for a run must
// therefore be set after this call and before DWLEnableHw.
ZV_S32 DWLReserveHw(DARUDEDWL* instance, ZV_S32* core, ZV_U32 client_type) {
    if (!instance || !core) {
        VLOG_ASSERT();
        return -1;
    }
    uint32_t arg = client_type;
    // The request's return value is the core number itself; only a negative one is a failure.
    int rc = request(instance->fd, DARUDEDEC_IOCH_DEC_RESERVE, &arg);
    if (rc < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOCS_%s_RESERVE failed, %d\n", "DEC", errno);
        return -1;
    }
    *core = rc;
    const uint32_t slot = instance->kind ? (k_jpeg_index + static_cast<uint32_t>(rc)) % 256 : static_cast<uint32_t>(rc) % 256;
    s_listener.callback[slot] = nullptr;
    s_listener.callback_arg[slot] = nullptr;
    // a run of the core's last holder that ended in a callback left its count: not this run's
    while (sem_trywait(&s_listener.done_sem[slot]) == 0) {
    }
    return 0;
}

ZV_S32 DWLReserveHwPipe(DARUDEDWL* instance, ZV_S32* core) {
    if (!instance) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(instance));
        return -1;
    }
    return DWLReserveHw(instance, core, instance->client_type);
}

// Only a null instance gives -1. A core out of range is skipped with 0, and the result of the
// request is not passed on.
ZV_S32 DWLReleaseHw(DARUDEDWL* instance, ZV_S32 core) {
    if (!instance) return -1;
    if (core < 0 || static_cast<uint32_t>(core) >= instance->num_cores) {
        VLOG_ASSERT();
        return 0;
    }
    uint32_t arg = static_cast<uint32_t>(core);
    request(instance->fd, DARUDEDEC_IOCT_DEC_RELEASE, &arg);
    return 0;
}

// Changes the shadow image only; the core sees the value with the next push. Offsets are in bytes:
// 0x10 is word 4.
ZV_VOID DWLWriteReg(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset, ZV_U32 value) {
    if (!core_ok(instance, core) || offset >= ZV_VDEC_REG_BYTES) {
        VLOG_ASSERT();
        return;
    }
    s_shadow[instance->kind][core][offset / 4] = value;
}

// Reads the shadow image, that is, the last value written or pulled, not the core's present state.
ZV_U32 DWLReadReg(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset) {
    if (!core_ok(instance, core) || offset >= ZV_VDEC_REG_BYTES) {
        VLOG_ASSERT();
        return 0;
    }
    return s_shadow[instance->kind][core][offset / 4];
}

// The pointer leads to the live image, which the listener changes when it pulls registers; it is
// no snapshot.
const ZV_U32* DWLShadowImage(const DARUDEDWL* instance, ZV_S32 core) {
    if (!instance || core < 0 || core >= 2) return nullptr;
    return s_shadow[instance->kind][core];
}

ZV_S32 DWLListenerRunning(ZV_VOID) { return s_running.load() && !s_listener.b_stopped ? 1 : 0; }

namespace {
// Sends the shadow image from register 0 on.
int push_locked(DARUDEDWL* inst, ZV_S32 core) {
    uint32_t* shadow = s_shadow[inst->kind][core];
    // A size of 0 means the driver named none, and the whole image is sent. A larger size than the
    // image is cut, so the driver is never told to read past the array.
    uint32_t bytes = inst->io_size_record.size ? inst->io_size_record.size : ZV_VDEC_REG_BYTES;
    if (bytes > ZV_VDEC_REG_BYTES) bytes = ZV_VDEC_REG_BYTES;
    CoreRegRecord rec{static_cast<uint32_t>(core), inst->jpeg, reinterpret_cast<uint64_t>(shadow), bytes, 0};
    int rc = request(inst->fd, DARUDEDEC_IOCS_DEC_PUSH_REG, &rec);
    if (rc < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOCS_*_PUSH_REG failed");
        VLOG_ASSERT();
    }
    return rc;
}
}  // namespace

ZV_VOID DWLEnableHw(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset, ZV_U32 value) {
    if (!core_ok(instance, core) || offset >= ZV_VDEC_REG_BYTES) {
        VLOG_ASSERT();
        return;
    }
    // Applied before the caller's register is written: if offset names word 3 or 317, the caller's
    // value stands.
    apply_start_rule(s_shadow[instance->kind][core]);
    pthread_mutex_lock(&instance->core_mutex[core]);
    DWLWriteReg(instance, core, offset, value);
    push_locked(instance, core);
    pthread_mutex_unlock(&instance->core_mutex[core]);
}

// Same path as DWLEnableHw but without the start rule, so words 3 and 317 go out as they are in
// the shadow image.
ZV_S32 DWLDisableHw(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset, ZV_U32 value) {
    if (!core_ok(instance, core) || offset >= ZV_VDEC_REG_BYTES) {
        VLOG_ASSERT();
        return -1;
    }
    DWLWriteReg(instance, core, offset, value);
    return push_locked(instance, core) < 0 ? -1 : 0;
}

namespace {
// Moves one register by way of a local image and leaves the shadow image alone. value goes in for
// a write and is overwritten with what the request left in the word. Offset 8 is sent as index 2
// with a length of 4 bytes.
int single_reg(DARUDEDWL* inst, ZV_S32 core, ZV_U32 offset, unsigned long code, uint32_t* value) {
    uint32_t image[ZV_VDEC_REG_WORDS] = {};
    image[offset / 4] = *value;
    CoreRegRecord rec{static_cast<uint32_t>(core), inst->jpeg, reinterpret_cast<uint64_t>(&image[offset / 4]), 4,
                      offset / 4};
    pthread_mutex_lock(&inst->core_mutex[core]);
    int rc = request(inst->fd, code, &rec);
    pthread_mutex_unlock(&inst->core_mutex[core]);
    if (rc < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOCS_*_PUSH_REG failed");
        VLOG_ASSERT();
    }
    *value = image[offset / 4];
    return rc;
}
}  // namespace

// The shadow image does not learn of this value, so a later push sends the old one again unless
// DWLWriteReg is called too.
ZV_VOID DWLWriteRegToHw(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset, ZV_U32 value) {
    if (!core_ok(instance, core) || offset >= ZV_VDEC_REG_BYTES) {
        VLOG_ASSERT();
        return;
    }
    single_reg(instance, core, offset, DARUDEDEC_IOCS_DEC_WRITE_REG, &value);
}

// Returns 0 for bad arguments, which looks the same as a register that holds 0.
ZV_U32 DWLReadRegFromHw(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset) {
    if (!core_ok(instance, core) || offset >= ZV_VDEC_REG_BYTES) {
        VLOG_ASSERT();
        return 0;
    }
    uint32_t value = 0;
    single_reg(instance, core, offset, DARUDEDEC_IOCS_DEC_READ_REG, &value);
    return value;
}

// Works from the caller's array, where regs[0] belongs to register first, not to register 0. The
// count is in words: 3 registers are sent as 12 bytes. The shadow image stays unchanged.
ZV_S32 DWLWriteCoreRegs(DARUDEDWL* instance, ZV_S32 core, const ZV_U32* regs, ZV_U32 first, ZV_U32 count) {
    if (!instance || !regs) {
        VLOG_CR("invalid pointer %p!", static_cast<const void*>(regs));
        return -1;
    }
    CoreRegRecord rec{static_cast<uint32_t>(core), instance->jpeg, reinterpret_cast<uint64_t>(regs), count * 4, first};
    return request(instance->fd, DARUDEDEC_IOCS_DEC_WRITE_REG, &rec) < 0 ? -1 : 0;
}

// The counterpart of DWLWriteCoreRegs with the same layout: regs[0] receives register first.
ZV_S32 DWLReadCoreRegs(DARUDEDWL* instance, ZV_S32 core, ZV_U32* regs, ZV_U32 first, ZV_U32 count) {
    if (!instance || !regs) {
        VLOG_CR("invalid pointer %p!", static_cast<const void*>(regs));
        return -1;
    }
    CoreRegRecord rec{static_cast<uint32_t>(core), instance->jpeg, reinterpret_cast<uint64_t>(regs), count * 4, first};
    return request(instance->fd, DARUDEDEC_IOCS_DEC_READ_REG, &rec) < 0 ? -1 : 0;
}

// Waits for the count that serve_core posts when a run ends, so it depends on the listener
// running. One post ends one wait.
ZV_S32 DWLWaitHwReady(DARUDEDWL* instance, ZV_S32 core) {
    if (!core_ok(instance, core)) {
        VLOG_ASSERT();
        return -1;
    }
    const uint32_t index = instance->kind ? k_jpeg_index + static_cast<uint32_t>(core) : static_cast<uint32_t>(core);
    // The hardware time-out ends a stuck run; a group abort or destroy ends the wait too.
    for (;;) {
        // The wait is cut into 100 ms slices because setting a group flag does not post the
        // semaphore. The monotonic clock keeps a change of the system time from stretching or
        // shortening a slice.
        struct timespec until = ZV_VdecDeadline(CLOCK_MONOTONIC, 100);
        if (sem_clockwait(&s_listener.done_sem[index], CLOCK_MONOTONIC, &until) == 0) return 0;
        // A time-out or an interrupting signal leads to the flag check and another round; other
        // errors end the wait.
        if (errno != ETIMEDOUT && errno != EINTR) return -1;
        if (ZV_VdecGflag_Check(instance->group, ZV_VDEC_GFLAG_ABORT) ||
            ZV_VdecGflag_Check(instance->group, ZV_VDEC_GFLAG_DESTROY)) {
            VLOG_WARN("VdGrp=%d, core:%d wait ended by abort", instance->group, core);
            // The run may still finish later and post its count; the core's next reservation
            // drains it.
            return ZV_DEC_ABORT;
        }
    }
}

// Does nothing, and neither does the hook below; both can be called at any time.
ZV_VOID DWLCoreIdleHook(DARUDEDWL*, ZV_S32) {}
ZV_VOID DWLStreamEndHook(DARUDEDWL*, ZV_U32, ZV_U32) {}

constexpr size_t k_pp_config_bytes = 3 * sizeof(PpUnitIntConfig);
// The copy in DWLReadPpConfigure has a fixed length, so a grown unit record must fail the build
// rather than run past the slot.
static_assert(k_pp_config_bytes <= sizeof(DwlPpConfig::config), "the unit records fit a slot");

// Stores a picture's unit records in the slot of the core that will run it. In command-buffer mode
// index is an id, so this must come between DWLReserveCmdBuf and DWLEnableCmdBuf, while the id
// holds a virtual core.
ZV_S32 DWLReadPpConfigure(DARUDEDWL* instance, ZV_S32 index, const ZV_VOID* config, ZV_U64 bus, ZV_U32 value) {
    if (!instance || !config) {
        VLOG_ASSERT();
        return -1;
    }
    int slot = index;
    if (instance->vcmd_used) {
        if (index < 0 || index >= MAX_VCMD_ENTRIES) {
            VLOG_CR("core_id:%d >= MAX_VCMD_ENTRIES:%d", index, MAX_VCMD_ENTRIES);
            return -1;
        }
        pthread_mutex_lock(&instance->vcore_mutex);
        slot = instance->cmdbuf_virtual_core_id[index];
        pthread_mutex_unlock(&instance->vcore_mutex);
        // -1 means that the id has no virtual core, because it was never reserved or has already
        // been run or released.
        if (slot != 0 && slot != 1) {
            VLOG_CR("dec_dwl->cmdbuf_virtual_core_id[%d]:%d", index, slot);
            return -1;
        }
    } else if (index < 0 || index >= 2) {
        VLOG_ASSERT();
        return -1;
    }
    // the caller hands the three unit records of its instance; the slot's room is larger
    std::memcpy(instance->pp_config[slot].config, config, k_pp_config_bytes);
    instance->pp_config[slot].bus_address = bus;
    // For video the argument is ignored and the old value stays.
    if (instance->jpeg) instance->pp_config[slot].value = value;
    return 0;
}

ZV_VOID* DWLmalloc(ZV_U32 n) { return ZV_VdecSP_Malloc(n); }
ZV_VOID* DWLcalloc(ZV_U32 n, ZV_U32 s) { return ZV_VdecSP_Calloc(n, s); }
ZV_VOID DWLfree(ZV_VOID* p) {
    // Null is accepted, as with the standard free.
    if (!p) return;
    ZV_S32 rc = ZV_VdecSP_Free(p);
    if (rc != 0) VLOG_CR("Free %p FAILED! ret:0x%x", p, static_cast<unsigned>(rc));
}
ZV_VOID* DWLmemcpy(ZV_VOID* d, const ZV_VOID* s, ZV_U32 n) { return std::memcpy(d, s, n); }
ZV_VOID* DWLmemset(ZV_VOID* d, ZV_S32 c, ZV_U32 n) { return std::memset(d, c, n); }

ZV_S32 DWLMallocLinear(DARUDEDWL* instance, ZV_U32 size, DwlLinearBuf* info) {
    return ZV_Vdec_DwlMallocLinear(instance, size, info);
}
ZV_VOID DWLFreeLinear(DARUDEDWL* instance, DwlLinearBuf* info) { ZV_Vdec_DwlFreeLinear(instance, info); }
// Same allocation as DWLMallocLinear; the only addition is the log line on failure.
ZV_S32 DWLMallocRefFrm(DARUDEDWL* instance, ZV_U32 size, DwlLinearBuf* info) {
    ZV_S32 rc = ZV_Vdec_DwlMallocLinear(instance, size, info);
    if (rc != 0) VLOG_CR(" DWLMallocLinear size:0x%x, ret:0x%x", size, static_cast<unsigned>(rc));
    return rc;
}
ZV_VOID DWLFreeRefFrm(DARUDEDWL* instance, DwlLinearBuf* info) { ZV_Vdec_DwlFreeLinear(instance, info); }

}  // extern "C"
