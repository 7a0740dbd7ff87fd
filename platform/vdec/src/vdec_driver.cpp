// The decoder kernel driver stand-in: identification, register mode and command buffers over
// the decoder hardware model. One mutex guards the driver's state; waits re-check it on every
// change and at least every 50 ms (the waiting process may have died).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "dwl_ioctl.h"
#include "quil_emu/log.hpp"
#include "quil_vdec_driver.hpp"
#include "quil_vdec_hw.hpp"
#include "vdec_debug_fifo.hpp"
#include "vdec_proc_ioctl.h"
#include "vdec_groups.hpp"
#include "vdec_link.hpp"
#include "vdec_status.hpp"

namespace quil::emu::vdec {

namespace hwm = quil::hw::vdec;

namespace {

// The log tag for this driver's messages. push() has a local of the same name that holds a run's
// tag and hides this one there.
constexpr const char* tag = "vdec";
// Buffer `id` has its commands at cmd_pool + id * cmd_unit: id 3 starts at 0x90006000. The status
// pool begins 0x200000 bytes further on, which leaves room for 256 command units.
constexpr uint64_t cmd_pool = 0x90000000ull, cmd_unit = 8192;
constexpr uint64_t status_pool = 0x90200000ull, status_unit = 4096;
constexpr uint64_t bus_base = 0x40000000ull;
// Byte offsets and an id that vcmd_param() reports to the caller. config_id names the status
// buffer that write_windows_locked() fills, so reserve_cmdbuf() must not hand that id out.
constexpr uint16_t main_addr = 0x800, fbc_addr = 0x400, config_id = 1;
static_assert(fbc_addr == hwm::fbc_block_addr, "the model takes the compression block there");
constexpr uint32_t vcmd_version = 0x43421001u;
// Sizes m_buf and bounds each id a caller passes in. A run's tag carries the id in its low 8 bits,
// so ids have to stay below 256.
constexpr unsigned n_ids = MAX_VCMD_ENTRIES;
// Paired by index with m_config: m_config[1] is the value of register 56. Both have five entries,
// and control() looks a "config.<register>" key up here.
constexpr uint32_t k_config_regs[] = {50, 56, 57, 99, 100};
constexpr auto k_recheck = std::chrono::milliseconds(50);

// Register 0 plus the registers of k_config_regs, which callers may read but not change. push()
// and write_reg() pass over them silently, so a whole register image can be written back, while
// patch_reg() refuses them.
bool read_only_reg(uint32_t r) { return r == 0 || r == 50 || r == 56 || r == 57 || r == 99 || r == 100; }

// The process still runs (not gone, not a zombie).
bool alive(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process. Any failure but ESRCH, such as
    // EPERM, means that the pid exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The command name stands in parentheses and may itself hold spaces or ')', so the search runs
    // from the end. In "12 (a) b) S 1" the last ')' is followed by a space and then the state, S.
    const size_t close = text.rfind(')');
    // An empty text means the stat file could not be read, and the process counts as gone. A text
    // of an unexpected form counts as alive, so a wait is not ended on a guess.
    if (close == std::string::npos || close + 2 >= text.size()) return !text.empty();
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

// One core in register mode. An owner of 0 means unheld, but `running` can outlast the owner: a
// core given up during a run can't be reserved until done() reports the end.
struct core_state {
    pid_t owner = 0;
    uint64_t file = 0;
    bool running = false;
    bool done = false;
    // The number of the current run, also held in the run's tag. Giving the core up changes it, so
    // the late end of an old run is not taken for one of the next owner's.
    uint64_t gen = 0;
};

// One command buffer: reserved, then linked (running), then done, and linked again or released. As
// with a core, `running` can outlast the reservation, and the id stays out of use until the run
// has ended.
struct buf_state {
    bool reserved = false;
    pid_t owner = 0;
    pid_t own_pid = 0;  // the owner's pid as it sees itself (its wait word)
    uint64_t file = 0;
    // 0 for video, 1 for JPEG; the first index of m_core and the argument of count().
    unsigned kind = 0;
    bool running = false;
    bool done = false;
    // The end has not yet been reported to a VCMD_WAIT_ANY wait or to poll(). It is kept apart
    // from `done` because a wait for the id leaves it set, and a wait for any buffer clears it
    // without clearing `done`.
    bool any_pending = false;
    // Ends a wait for this id with ECANCELED, once. The run itself goes on.
    bool aborted = false;
    // Counts reservations and releases, not runs. A waiter that finds it changed knows that the
    // buffer it waited for has left its holder, even if the id is reserved again by then.
    uint64_t gen = 0;
    uint16_t core = 0;
    // The tag of the last run. done() accepts an end only with this tag, and it survives the
    // release so that the "trace" key can still find the run.
    uint64_t last_tag = 0;
    uint32_t group = 0;  // the decoder group the reservation named
};

// Tells the two kinds of run tag apart in done(). A buffer's tag is this bit, the run number
// shifted by 8, and the id; a core's tag is the run number shifted by 8, the kind in bit 4, and
// the core in the low four bits.
constexpr uint64_t k_buffer_tag = 1ull << 63;

}  // namespace

class vdec_file;

// Requests come in through ioctl(), and the ends of runs through done(), which the model calls.
// They meet in m_core and m_buf under m_mtx, and m_cv announces the changes. Methods named _locked
// expect the caller to hold m_mtx.
class driver {
public:
    explicit driver(std::shared_ptr<memory_file> mem) : m_mem(std::move(mem)) {}

    // Returns 0 or a negative errno. The other calls use m_base, m_waits and m_model without
    // testing them, so no request may arrive before this has succeeded.
    int start() {
        m_base = m_mem->base();
        // Register windows and buffer pools are reached by plain offsets from m_base, so the
        // mapping must extend to the end of the card's memory.
        if (!m_base || m_mem->size() < hwm::ddr_end) return -EIO;
        int err = 0;
        m_waits = dev::wait_page::create(&err);
        if (!m_waits) return err ? err : -EIO;
        m_model = hwm::model::create(m_mem, [this](unsigned core, uint64_t t, uint32_t status) { done(core, t, status); },
                                     &err);
        if (!m_model) return err ? err : -EIO;
        m_model->set_timeout_ms(m_timeout_ms);
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            write_windows_locked();
        }
        m_link.publish_owners(true);
        return 0;
    }

    // Ends every wait; the model stops with the driver, once no call can reach it.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            // Set under the lock, so a waiter can't test it, miss the change and then sleep
            // through the notification. wait_locked() turns it into -ESHUTDOWN.
            m_stopping = true;
            m_waits->clear();  // the waits the callers serve come here and end
        }
        m_cv.notify_all();
        m_status.stop();
        m_link.publish_owners(false);
    }

    // ---- files ----
    uint64_t attach(vdec_file* f) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_files.insert(f);
        // File ids start at 1, so the 0 in an unheld core_state matches no open file.
        return ++m_next_file;
    }
    void detach(vdec_file* f, uint64_t file_id) {
        {
            // Gives back what was reserved through this file, going by the file id and not the
            // pid, since a process can have several files open.
            std::lock_guard<std::mutex> lock(m_mtx);
            m_files.erase(f);
            for (auto& kind : m_core)
                for (core_state& c : kind)
                    if (c.owner && c.file == file_id) {
                        // `running` is carried over because the model may still be writing for the
                        // old owner. The new gen makes the end of that run stale: done() then
                        // frees the core and reports nothing to a later owner.
                        c = core_state{0, 0, c.running, false, c.gen + 1};
                        QUIL_EMU_LOG(debug, tag, "core reclaimed from a released file");
                    }
            for (unsigned id = 0; id < n_ids; ++id)
                if (buf_state& b = m_buf[id]; b.reserved && b.file == file_id) {
                    // Must come before the gen changes: the wait word is written with the pid and
                    // gen that a wait under way was started with.
                    withdraw_locked(id);
                    b.reserved = false;
                    b.owner = 0;
                    b.any_pending = b.done = false;
                    b.gen += 1;
                }
        }
        // Both the callers waiting for a free core or buffer and those waiting on the withdrawn
        // ones have to look again.
        m_cv.notify_all();
        // These two parts have locks of their own and are called after m_mtx is dropped.
        m_status.drop_file(file_id);
        m_groups.drop_file(file_id);
    }

    long ioctl(vdec_file& f, dev::caller& who, unsigned long code, uint64_t arg);
    const std::shared_ptr<dev::wait_page>& waits() const { return m_waits; }
    uint32_t poll(const vdec_file& f, pid_t pid);
    std::string control(const std::string& key, const std::string& value);
    status_service& status() { return m_status; }

private:
    friend class vdec_file;
    using handler = long (driver::*)(vdec_file&, dev::caller&, uint64_t);
    // The name serves only the log lines; dispatch goes by the code.
    struct request_entry {
        unsigned long code;
        const char* name;
        handler fn;
    };
    static const request_entry k_requests[];

    // Cores in use for a kind, 0 being video and anything else JPEG. The count can be lowered
    // through control(), so bounds are checked against this and not against the array size.
    unsigned count(unsigned kind) const { return kind ? m_jpeg_cores : m_cores; }
    // The model numbers its cores in one row, with the JPEG cores from hwm::jpeg_core on, while
    // callers count from 0 within a kind.
    unsigned model_core(unsigned kind, unsigned core) const { return kind ? hwm::jpeg_core + core : core; }
    // Volatile because the model works on the same words of the card's memory while the driver
    // reads them.
    volatile uint32_t* window(unsigned mcore) {
        return reinterpret_cast<volatile uint32_t*>(m_base + hwm::window_of(mcore));
    }
    // Cores with an owner plus reserved buffers. control() changes the mode and the core counts
    // only at 0. Runs that have outlived their owner are not counted.
    unsigned holdings_locked() const {
        unsigned n = 0;
        for (const auto& kind : m_core)
            for (const core_state& c : kind) n += c.owner ? 1 : 0;
        for (const buf_state& b : m_buf) n += b.reserved ? 1 : 0;
        return n;
    }

    // Registers 0 and the configuration words of every window, and the driver's configuration
    // status buffer (a copy of core 0's registers, the build id 309 words on).
    void write_windows_locked() {
        // Covers all of the model's windows, also those of cores not in use, so raising a core
        // count later needs no new write.
        for (unsigned c = 0; c < hwm::max_cores; ++c) {
            volatile uint32_t* w = window(c);
            w[0] = hwm::asic_id;
            for (size_t i = 0; i < sizeof(k_config_regs) / sizeof(k_config_regs[0]); ++i) w[k_config_regs[i]] = m_config[i];
        }
        // All byte offsets from m_base: 0x90200000 + 1 * 4096 + 0x800 / 2 gives 0x90201400.
        auto* status = reinterpret_cast<volatile uint32_t*>(m_base + status_pool + config_id * status_unit + main_addr / 2);
        volatile uint32_t* w0 = window(0);
        for (uint32_t r = 0; r < 768; ++r) status[r] = w0[r];
        // Has to follow the copy, which covers words 0 to 767 and would overwrite it.
        status[309] = m_build_id;
    }

    // Waits (lock held) until `ready()`; 0, or -ESHUTDOWN at stop, -EOWNERDEAD when the caller died,
    // -EINTR when it hung up (its file closed while the call was under way).
    template <typename Ready>
    long wait_locked(std::unique_lock<std::mutex>& lock, const dev::caller& who, Ready ready) {
        // Counted for the statistics only. `ready` is tested first on each turn, so a result that
        // is already there is delivered even when the driver is stopping or the caller has hung
        // up.
        ++m_waiters;
        long rc = 0;
        while (!ready()) {
            if (m_stopping) {
                rc = -ESHUTDOWN;
                break;
            }
            if (!alive(who.pid())) {
                rc = -EOWNERDEAD;
                break;
            }
            if (who.gone()) {
                rc = -EINTR;
                break;
            }
            // The mutex is free during the sleep, so anything the caller looked up before may have
            // changed. The conditions are tested again after a notification, a timeout or a
            // spurious wake-up.
            m_cv.wait_for(lock, k_recheck);
        }
        --m_waiters;
        return rc;
    }

    // Wakes the files opened by process `pid` so that their poll state is read again.
    void wake_owner_locked(pid_t pid);
    // The wait word of buffer `id` (the callers' seams serve a wait for a buffer running or done).
    void publish_locked(unsigned id) {
        const buf_state& b = m_buf[id];
        const bool mine = b.reserved && !b.aborted;
        // `done` goes before `running`. An aborted buffer shows as none, so its wait comes to
        // wait_cmdbuf(), which gives the ECANCELED.
        const auto st = mine && b.done ? dev::wait_page::done : mine && b.running ? dev::wait_page::running : dev::wait_page::none;
        m_waits->set(id, b.own_pid, static_cast<uint32_t>(b.gen), st);
    }
    // Buffer `id` leaves its holder: a wait on it under way ends with EPIPE.
    void withdraw_locked(unsigned id) {
        // To be called before the holder's fields or the gen change, as the word must match what
        // the waiter knows.
        const buf_state& b = m_buf[id];
        m_waits->set(id, b.own_pid, static_cast<uint32_t>(b.gen), dev::wait_page::withdrawn);
    }
    // The waits go to the driver while its fault switch names them.
    void sync_remote_locked() { m_waits->set_remote(0, m_fail_code == DARUDE_VCMD_IOCH_WAIT_CMDBUF); }
    // The model's report that run `t` has ended. Stale ends are normal here, since holders can
    // leave while their run goes on; the tag decides whether anybody is told.
    void done(unsigned mcore, uint64_t t, uint32_t status) {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            // Counted for stale runs too, as it comes before the tag is looked at.
            if (status & ZV_VDEC_STS_TIMEOUT) ++m_timeouts;
            if (t & k_buffer_tag) {
                buf_state& b = m_buf[t & 0xFF];
                if (b.last_tag == t) {
                    // Cleared even when the buffer has been released meanwhile: this is what lets
                    // reserve_cmdbuf() hand the id out again.
                    b.running = false;
                    if (b.reserved) {
                        b.done = true;
                        // Both waiting forms are served: `done` for a wait on the id,
                        // `any_pending` for a wait on any buffer.
                        b.any_pending = true;
                        publish_locked(static_cast<unsigned>(t & 0xFF));
                        wake_owner_locked(b.owner);
                    }
                }
            } else {
                // Takes the tag apart as push() built it: 0x511 is kind 1, core 1, run number 5.
                const unsigned kind = (t >> 4) & 1, core = t & 0xF;
                core_state& c = m_core[kind][core];
                if (((t >> 8) == c.gen) && c.running) {
                    c.running = false;
                    c.done = true;
                    wake_owner_locked(c.owner);
                } else {
                    // The run was given up by a release, a closed file or a stopping push. The
                    // core becomes free to reserve, but `done` stays as it is and no owner is
                    // woken.
                    c.running = false;
                }
            }
            (void)mcore;
        }
        // Wakes every waiter, because waits for free cores and for ended runs share one condition
        // variable.
        m_cv.notify_all();
    }

    // Handlers return any non-zero result as their own, so 0 is the only success. A zero address
    // is refused before the caller's memory is touched.
    long rd(dev::caller& who, uint64_t arg, void* dst, size_t len) {
        if (!arg) return -EFAULT;
        return who.read(arg, dst, len);
    }
    long wr(dev::caller& who, uint64_t arg, const void* src, size_t len) {
        if (!arg) return -EFAULT;
        return who.write(arg, src, len);
    }
    // To be called with the lock held, since control() can switch the mode between requests.
    long need_mode(bool vcmd, const char* what) {
        if (m_vcmd == vcmd) return 0;
        QUIL_EMU_LOG(warn, tag, "{}: not in {} mode", what, vcmd ? "command-buffer" : "register");
        return -EINVAL;
    }

    long subsys(vdec_file& f, dev::caller& who, uint64_t arg);
    long asic_id(vdec_file& f, dev::caller& who, uint64_t arg);
    long build_id(vdec_file& f, dev::caller& who, uint64_t arg);
    long hw_offset(vdec_file& f, dev::caller& who, uint64_t arg);
    long io_size(vdec_file& f, dev::caller& who, uint64_t arg);
    long mc_offsets(vdec_file& f, dev::caller& who, uint64_t arg);
    long mc_cores(vdec_file& f, dev::caller& who, uint64_t arg);
    long core_id(vdec_file& f, dev::caller& who, uint64_t arg);
    long reserve(vdec_file& f, dev::caller& who, uint64_t arg);
    long release(vdec_file& f, dev::caller& who, uint64_t arg);
    long push(vdec_file& f, dev::caller& who, uint64_t arg);
    long pull(vdec_file& f, dev::caller& who, uint64_t arg);
    long write_reg(vdec_file& f, dev::caller& who, uint64_t arg);
    long core_wait(vdec_file& f, dev::caller& who, uint64_t arg);
    long vcmd_param(vdec_file& f, dev::caller& who, uint64_t arg);
    long cmdbuf_param(vdec_file& f, dev::caller& who, uint64_t arg);
    long reserve_cmdbuf(vdec_file& f, dev::caller& who, uint64_t arg);
    long link_run(vdec_file& f, dev::caller& who, uint64_t arg);
    long wait_cmdbuf(vdec_file& f, dev::caller& who, uint64_t arg);
    long release_cmdbuf(vdec_file& f, dev::caller& who, uint64_t arg);
    long wait_abort(vdec_file& f, dev::caller& who, uint64_t arg);
    long patch_reg(vdec_file& f, dev::caller& who, uint64_t arg);
    long mc_enable(vdec_file& f, dev::caller& who, uint64_t arg);
    long mc_end(vdec_file& f, dev::caller& who, uint64_t arg);
    long glb_fbc_cfg(vdec_file& f, dev::caller& who, uint64_t arg);
    // The debug frame FIFOs (vdec_debug_fifo.cpp).
    template <long (debug_fifos::*op)(DbgFifoCtrlRecord&)>
    long dbg_ctrl(vdec_file& f, dev::caller& who, uint64_t arg);
    template <typename Rec, long (debug_fifos::*op)(const Rec&)>
    long dbg_push(vdec_file& f, dev::caller& who, uint64_t arg);
    debug_fifos m_dbg;

    // A core register request's checked record: core held by the caller, range in the image.
    long core_regs(vdec_file& f, dev::caller& who, uint64_t arg, CoreRegRecord& rec, unsigned& mcore);

    std::shared_ptr<memory_file> m_mem;
    uint8_t* m_base = nullptr;
    std::unique_ptr<hwm::model> m_model;
    std::shared_ptr<dev::wait_page> m_waits;  // the buffers' wait words (publish_locked)

    std::mutex m_mtx;  // guards everything below
    std::condition_variable m_cv;
    bool m_stopping = false;
    bool m_vcmd = true;
    // At most 2, the size of m_core's second dimension; control() keeps to that.
    unsigned m_cores = 2;
    unsigned m_jpeg_cores = hwm::jpeg_cores;
    uint32_t m_build_id = 0x1FBE;
    uint32_t m_timeout_ms = 1000;
    uint32_t m_config[5] = {0xF0F01000u, 0x00001000u, 0xFFFF0CC0u, 0u, 0u};
    // The request code that ioctl() is to fail; 0 means the switch is off.
    unsigned long m_fail_code = 0;
    unsigned m_fail_left = 0;  // requests of that code still to fail
    GlbFbcCfgRecord m_fbc[2][3] = {};  // the compression settings kept per video core and unit
    uint64_t m_fbc_cfgs = 0;
    // Indexed by kind, then by core within the kind.
    core_state m_core[2][2];
    buf_state m_buf[n_ids];
    std::set<vdec_file*> m_files;
    uint64_t m_next_file = 0;
    // Counts on without wrapping by itself; link_run() takes it modulo the number of cores.
    unsigned m_next_core[2] = {};
    // One run counter shared by cores and buffers, raised at each start, so that two runs do not
    // get the same number from it.
    uint64_t m_gen = 0;
    uint64_t m_aborts = 0, m_timeouts = 0, m_writebacks = 0, m_unsupported = 0, m_waiters = 0;
    status_service m_status;  // its own lock
    group_ids m_groups;       // its own lock
    // Holds a reference to m_groups and so has to be declared after it.
    link_dispatch m_link{m_groups};  // lock-free
};

// One open of a decoder node. The driver's lists hold a plain pointer to it, so the destructor
// takes it out again; the shared pointer keeps the driver alive until then.
class vdec_file final : public dev::file {
public:
    vdec_file(std::shared_ptr<driver> d, unsigned kind) : m_drv(std::move(d)), m_kind(kind) { m_id = m_drv->attach(this); }
    ~vdec_file() override { m_drv->detach(this, m_id); }

    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        return m_drv->ioctl(*this, who, request, arg);
    }
    uint32_t poll(dev::caller& who) override {
        // Writing never blocks here, so the writable bits are always set and only the readable
        // ones depend on the driver.
        return m_drv->poll(*this, who.pid()) | POLLOUT | POLLWRNORM;
    }

    unsigned kind() const { return m_kind; }
    uint64_t id() const { return m_id; }
    pid_t pid = 0;  // the process that opened it

private:
    std::shared_ptr<driver> m_drv;
    unsigned m_kind;
    uint64_t m_id = 0;
};

// A reader of the status report: the text is made once per open, at the first read.
class status_file final : public dev::file {
public:
    explicit status_file(std::shared_ptr<driver> d) : m_drv(std::move(d)) {}
    long read(dev::caller& who, uint64_t buf, uint64_t len, uint64_t& pos) override {
        // Held while the report is collected too, so two reads of one open file can't replace the
        // text under each other.
        std::lock_guard<std::mutex> lock(m_mtx);
        // A read at position 0 collects a new report, so a reader that seeks back gets fresh text.
        // Reads further on continue in the kept text and see one consistent report.
        if (!m_made || pos == 0) {
            m_text = m_drv->status().collect();
            m_made = true;
        }
        // 0 tells the reader that the text has ended. With 100 bytes of text, a read of 64 at
        // position 80 gives 20, and the next one gives 0.
        if (pos >= m_text.size()) return 0;
        const uint64_t n = std::min<uint64_t>(len, m_text.size() - pos);
        if (who.write(buf, m_text.data() + pos, n) < 0) return -EFAULT;
        // Moved only after the copy succeeded, so a failed read can be repeated from the same
        // place.
        pos += n;
        return static_cast<long>(n);
    }

private:
    std::shared_ptr<driver> m_drv;
    std::mutex m_mtx;  // guards the text
    std::string m_text;
    bool m_made = false;
};

void driver::wake_owner_locked(pid_t pid) {
    // Matches the process that opened the file. A process with several files has them all woken,
    // and poll() then sorts out which one has something to report.
    for (vdec_file* f : m_files)
        if (f->pid == pid) f->wake();
}

// Requests that go to a handler of the driver itself. DARUDEDEC_IOCS_DEC_READ_REG shares pull()
// with the pull request. The link, group and status requests are not listed; ioctl() hands them to
// their own parts.
const driver::request_entry driver::k_requests[] = {
    {DARUDEDEC_IOX_SUBSYS, "DARUDEDEC_IOX_SUBSYS", &driver::subsys},
    {DARUDEDEC_IOX_ASIC_ID, "DARUDEDEC_IOX_ASIC_ID", &driver::asic_id},
    {DARUDEDEC_IOX_ASIC_BUILD_ID, "DARUDEDEC_IOX_ASIC_BUILD_ID", &driver::build_id},
    {DARUDEDEC_IOCGHWOFFSET, "DARUDEDEC_IOCGHWOFFSET", &driver::hw_offset},
    {DARUDEDEC_IOCGHWIOSIZE, "DARUDEDEC_IOCGHWIOSIZE", &driver::io_size},
    {DARUDEDEC_IOC_MC_OFFSETS, "DARUDEDEC_IOC_MC_OFFSETS", &driver::mc_offsets},
    {DARUDEDEC_IOC_MC_CORES, "DARUDEDEC_IOC_MC_CORES", &driver::mc_cores},
    {DARUDEDEC_IOCG_CORE_ID, "DARUDEDEC_IOCG_CORE_ID", &driver::core_id},
    {DARUDEDEC_IOCH_DEC_RESERVE, "DARUDEDEC_IOCH_DEC_RESERVE", &driver::reserve},
    {DARUDEDEC_IOCT_DEC_RELEASE, "DARUDEDEC_IOCT_DEC_RELEASE", &driver::release},
    {DARUDEDEC_IOCS_DEC_PUSH_REG, "DARUDEDEC_IOCS_DEC_PUSH_REG", &driver::push},
    {DARUDEDEC_IOCS_DEC_PULL_REG, "DARUDEDEC_IOCS_DEC_PULL_REG", &driver::pull},
    {DARUDEDEC_IOCS_DEC_READ_REG, "DARUDEDEC_IOCS_DEC_READ_REG", &driver::pull},
    {DARUDEDEC_IOCS_DEC_WRITE_REG, "DARUDEDEC_IOCS_DEC_WRITE_REG", &driver::write_reg},
    {DARUDEDEC_IOCG_CORE_WAIT, "DARUDEDEC_IOCG_CORE_WAIT", &driver::core_wait},
    {DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER, "DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER", &driver::vcmd_param},
    {DARUDE_VCMD_IOCH_GET_CMDBUF_PARAMETER, "DARUDE_VCMD_IOCH_GET_CMDBUF_PARAMETER", &driver::cmdbuf_param},
    {VCMD_IOCH_RESERVE_CMDBUF, "VCMD_IOCH_RESERVE_CMDBUF", &driver::reserve_cmdbuf},
    {VCMD_IOCH_LINK_RUN_CMDBUF, "VCMD_IOCH_LINK_RUN_CMDBUF", &driver::link_run},
    {DARUDE_VCMD_IOCH_WAIT_CMDBUF, "DARUDE_VCMD_IOCH_WAIT_CMDBUF", &driver::wait_cmdbuf},
    {IOCH_RELEASE_CMDBUF, "IOCH_RELEASE_CMDBUF", &driver::release_cmdbuf},
    {ZV_VDEC_IOCH_WAIT_CMDBUF_ABORT, "ZV_VDEC_IOCH_WAIT_CMDBUF_ABORT", &driver::wait_abort},
    {ZV_VDEC_IOCX_CMDBUF_PATCH_REG, "ZV_VDEC_IOCX_CMDBUF_PATCH_REG", &driver::patch_reg},
    {DARUDE_VCMD_IOCH_MC_ENABLE, "DARUDE_VCMD_IOCH_MC_ENABLE", &driver::mc_enable},
    {DARUDE_VCMD_IOCH_MC_END, "DARUDE_VCMD_IOCH_MC_END", &driver::mc_end},
    {ZV_VDEC_IOCS_GLB_FBC_CFG, "ZV_VDEC_IOCS_GLB_FBC_CFG", &driver::glb_fbc_cfg},
    // debug frame FIFO
    {ZV_VDEC_IOC_DBGFIFO_CREATE, "DEBUG_FIFO_CREATE", &driver::dbg_ctrl<&debug_fifos::create_rec>},
    {ZV_VDEC_IOC_DBGFIFO_FREE, "DEBUG_FIFO_FREE", &driver::dbg_ctrl<&debug_fifos::free_rec>},
    {ZV_VDEC_IOC_DBGFIFO_DEPTH, "DEBUG_FIFO_DEPTH", &driver::dbg_ctrl<&debug_fifos::depth_rec>},
    {ZV_VDEC_IOC_DBGFIFO_GET, "DEBUG_FIFO_GET", &driver::dbg_ctrl<&debug_fifos::get>},
    {_VDEC_IOCG_DEBUG_FIFO_PUSH, "_VDEC_IOCG_DEBUG_FIFO_PUSH", &driver::dbg_push<DbgFifoVideoPush, &debug_fifos::push_video>},
    {ZV_JDEC_IOC_DBGFIFO_PUSH, "JDEC_DEBUG_FIFO_PUSH", &driver::dbg_push<DbgFifoJpegPush, &debug_fifos::push_jpeg>},
};

long driver::ioctl(vdec_file& f, dev::caller& who, unsigned long code, uint64_t arg) {
    // Comes before the lock and the fault switch, so these requests neither wait for m_mtx nor can
    // be made to fail through control().
    if (link_dispatch::serves(code)) return m_link.ioctl(who, arg);
    const request_entry* e = nullptr;
    for (const request_entry& r : k_requests)
        if (r.code == code) e = &r;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // The fault switch for the requests missing from the table, which have no name to log. A
        // code that nobody serves falls through to -ENOTTY below instead.
        if (m_fail_code == code && (status_service::serves(code) || group_ids::serves(code))) {
            if (--m_fail_left == 0) m_fail_code = 0;
            sync_remote_locked();
            QUIL_EMU_LOG(info, tag, "status request {:#x} fails (fault switch)", code);
            return -EIO;
        }
        if (!e && (status_service::serves(code) || group_ids::serves(code))) {
            // served outside the driver lock: the report wait blocks
        } else if (!e) {
            ++m_unsupported;
            QUIL_EMU_LOG(warn, tag, "request {:#x} not supported by the emulated decoder driver", code);
            return -ENOTTY;
        }
        if (m_fail_code == code) {
            // Counts down to switching itself off: after "fail_times" 3 the next three such
            // requests fail and the fourth is served.
            if (--m_fail_left == 0) m_fail_code = 0;
            sync_remote_locked();
            QUIL_EMU_LOG(info, tag, "{} fails (fault switch)", e->name);
            return -EIO;
        }
    }
    if (!e && group_ids::serves(code)) return m_groups.ioctl(f.id(), who, code, arg);
    if (!e) return m_status.ioctl(f.id(), who, code, arg);
    // Called without the lock. Each handler that uses the driver's state takes m_mtx itself, which
    // would deadlock if it were still held here.
    return (this->*(e->fn))(f, who, arg);
}

// In command-buffer mode an ended buffer of the process makes any of its files readable, whichever
// file reserved it. In register mode only the cores reserved through this very file count.
uint32_t driver::poll(const vdec_file& f, pid_t pid) {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_vcmd) {
        for (const buf_state& b : m_buf)
            if (b.reserved && b.owner == pid && b.any_pending) return POLLIN | POLLRDNORM;
        return 0;
    }
    for (const core_state& c : m_core[f.kind()])
        if (c.owner == pid && c.file == f.id() && c.done) return POLLIN | POLLRDNORM;
    return 0;
}

// ---- identification ----

long driver::subsys(vdec_file& f, dev::caller& who, uint64_t arg) {
    SubsysRecord rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    std::lock_guard<std::mutex> lock(m_mtx);
    // Reported as 0 in register mode, where no core takes command buffers.
    rec.vcmd_cores = m_vcmd ? count(f.kind()) : 0;
    return wr(who, arg, &rec, sizeof(rec));
}

long driver::asic_id(vdec_file& f, dev::caller& who, uint64_t arg) {
    AsicIdRecord rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    std::lock_guard<std::mutex> lock(m_mtx);
    if (rec.core >= count(f.kind())) return -EINVAL;
    // Taken from register 0 of the core's window, so the caller sees the word that a register read
    // would give.
    rec.asic_id = window(model_core(f.kind(), rec.core))[0];
    return wr(who, arg, &rec, sizeof(rec));
}

long driver::build_id(vdec_file& f, dev::caller& who, uint64_t arg) {
    // One word serves both ways: the core number comes in and the build id goes out.
    uint32_t word = 0;
    if (long rc = rd(who, arg, &word, sizeof(word))) return rc;
    std::lock_guard<std::mutex> lock(m_mtx);
    if (word >= count(f.kind())) return -EINVAL;
    word = m_build_id;
    return wr(who, arg, &word, sizeof(word));
}

long driver::hw_offset(vdec_file& f, dev::caller& who, uint64_t arg) {
    uint64_t v = 0;
    if (long rc = rd(who, arg, &v, sizeof(v))) return rc;
    std::lock_guard<std::mutex> lock(m_mtx);
    // Compared at the full 64 bits before it is narrowed below, so 0x100000000 is refused and not
    // cut down to core 0.
    if (v >= count(f.kind())) return -EINVAL;
    v = hwm::window_of(model_core(f.kind(), static_cast<unsigned>(v)));
    return wr(who, arg, &v, sizeof(v));
}

long driver::io_size(vdec_file& f, dev::caller& who, uint64_t arg) {
    IoSizeRecord rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    std::lock_guard<std::mutex> lock(m_mtx);
    // The node's own kind or unit 5 is accepted. Another unit or a core out of range is no error;
    // it gets a size of 0.
    const bool unit_ok = rec.unit == f.kind() || rec.unit == 5;
    rec.size = (unit_ok && rec.core < count(f.kind())) ? hwm::window_bytes : 0;
    return wr(who, arg, &rec, sizeof(rec));
}

long driver::mc_offsets(vdec_file& f, dev::caller& who, uint64_t arg) {
    std::lock_guard<std::mutex> lock(m_mtx);
    uint64_t v[2] = {};
    const unsigned n = count(f.kind());
    for (unsigned i = 0; i < n; ++i) v[i] = hwm::window_of(model_core(f.kind(), i));
    // Writes as many 8-byte offsets as there are cores of this kind: with one core in use the
    // caller's second entry is left untouched.
    return wr(who, arg, v, n * sizeof(uint64_t));
}

long driver::mc_cores(vdec_file& f, dev::caller& who, uint64_t arg) {
    std::lock_guard<std::mutex> lock(m_mtx);
    uint32_t n = count(f.kind());
    return wr(who, arg, &n, sizeof(n));
}

long driver::core_id(vdec_file&, dev::caller& who, uint64_t arg) {
    uint32_t ct = 0;
    if (long rc = rd(who, arg, &ct, sizeof(ct))) return rc;
    return 0;
}

// ---- register mode ----

long driver::reserve(vdec_file& f, dev::caller& who, uint64_t) {
    std::unique_lock<std::mutex> lock(m_mtx);
    if (long rc = need_mode(false, "DARUDEDEC_IOCH_DEC_RESERVE")) return rc;
    const unsigned kind = f.kind();
    int got = -1;
    long rc = wait_locked(lock, who, [&] {
        for (unsigned c = 0; c < count(kind); ++c)
            if (!m_core[kind][c].owner && !m_core[kind][c].running) {
                got = static_cast<int>(c);
                return true;
            }
        return false;
    });
    if (rc < 0) return rc;
    // The lock has been held since the predicate chose the core, so no other caller can have taken
    // it in between.
    core_state& c = m_core[kind][got];
    c.owner = who.pid();
    c.file = f.id();
    c.done = false;
    return got;
}

long driver::release(vdec_file& f, dev::caller& who, uint64_t arg) {
    uint32_t core = 0;
    if (long rc = rd(who, arg, &core, sizeof(core))) return rc;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // The range is checked first because the number indexes m_core. Ownership goes by process,
        // so another file of the same process may release the core.
        if (core >= count(f.kind()) || m_core[f.kind()][core].owner != who.pid()) return -EPERM;
        core_state& c = m_core[f.kind()][core];
        // As in detach(): a run under way keeps the core occupied, and its end goes to nobody.
        c = core_state{0, 0, c.running, false, c.gen + 1};
    }
    m_cv.notify_all();
    return 0;
}

// Called with the lock held. On 0, `rec` describes words inside the 768-word image and `mcore` is
// the model's number for the core, so callers need no bounds checks of their own.
long driver::core_regs(vdec_file& f, dev::caller& who, uint64_t arg, CoreRegRecord& rec, unsigned& mcore) {
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    if (long rc = need_mode(false, "core register request")) return rc;
    const unsigned kind = f.kind();
    if (rec.jpeg != kind || rec.core >= count(kind)) return -EINVAL;
    if (m_core[kind][rec.core].owner != who.pid()) return -EPERM;
    // The subtraction can't wrap since `first` is below 768 by then, whereas adding could. With
    // first 760 and 40 bytes, 10 words exceed the 8 left and the request is refused.
    if (rec.bytes % 4 || rec.first >= 768 || rec.bytes / 4 > 768 - rec.first || !rec.addr) return -EINVAL;
    mcore = model_core(kind, rec.core);
    return 0;
}

long driver::push(vdec_file& f, dev::caller& who, uint64_t arg) {
    std::unique_lock<std::mutex> lock(m_mtx);
    CoreRegRecord rec{};
    unsigned mcore = 0;
    if (long rc = core_regs(f, who, arg, rec, mcore)) return rc;
    core_state& c = m_core[f.kind()][rec.core];
    uint32_t image[768] = {};
    if (c.running) {
        // An image that clears the enable bit stops the run (its owner gave it up): the run's end
        // is no longer the owner's, and the push returns once the core writes no more memory.
        const bool stops = rec.first <= 1 && rec.first + rec.bytes / 4 > 1 &&
                           who.read(rec.addr, image, rec.bytes) >= 0 && (image[1 - rec.first] & 1u) == 0;
        if (!stops) return -EBUSY;
        // Built from the old gen, the one the run was started with, and so before the next line
        // replaces it.
        const uint64_t tag = (c.gen << 8) | (f.kind() << 4) | rec.core;
        // Makes the end of the stopped run stale for done(), which will then only clear `running`.
        // Until that happens the core refuses a new start.
        c.gen = ++m_gen;
        c.done = false;
        // done() needs this mutex, so holding it while the model brings the run to an end could
        // block both sides.
        lock.unlock();
        m_model->stop(mcore, tag);
        return 0;
    }
    // The whole image is fetched before the first register is written, so a bad address leaves the
    // window unchanged.
    if (who.read(rec.addr, image, rec.bytes) < 0) return -EFAULT;
    volatile uint32_t* w = window(mcore);
    for (uint32_t i = 0; i < rec.bytes / 4; ++i)
        if (!read_only_reg(rec.first + i)) w[rec.first + i] = image[i];
    // The start comes after all words are in the window, since the model may read them from then
    // on.
    if (rec.first <= 1 && rec.first + rec.bytes / 4 > 1 && (image[1 - rec.first] & 1u)) {
        c.running = true;
        c.done = false;
        // Set before the model is told, so that done() finds the state that belongs to the tag.
        c.gen = ++m_gen;
        // register mode names no group: the pictures of one open file are one stream
        m_model->start(mcore, (c.gen << 8) | (f.kind() << 4) | rec.core, f.id() << 32);
    }
    return 0;
}

long driver::pull(vdec_file& f, dev::caller& who, uint64_t arg) {
    std::lock_guard<std::mutex> lock(m_mtx);
    CoreRegRecord rec{};
    unsigned mcore = 0;
    if (long rc = core_regs(f, who, arg, rec, mcore)) return rc;
    uint32_t image[768];
    volatile uint32_t* w = window(mcore);
    // Also allowed during a run, when it shows the registers as they stand. The words go through a
    // plain array because the window is volatile memory; core_regs() has bounded the count to its
    // 768 entries.
    for (uint32_t i = 0; i < rec.bytes / 4; ++i) image[i] = w[rec.first + i];
    return who.write(rec.addr, image, rec.bytes) < 0 ? -EFAULT : 0;
}

// Writes registers without starting a run: setting the enable bit here does not call the model,
// which only push() does.
long driver::write_reg(vdec_file& f, dev::caller& who, uint64_t arg) {
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        CoreRegRecord rec{};
        unsigned mcore = 0;
        if (long rc = core_regs(f, who, arg, rec, mcore)) return rc;
        uint32_t image[768] = {};
        if (who.read(rec.addr, image, rec.bytes) < 0) return -EFAULT;
        volatile uint32_t* w = window(mcore);
        for (uint32_t i = 0; i < rec.bytes / 4; ++i) {
            const uint32_t r = rec.first + i;
            if (read_only_reg(r)) continue;
            // Bit 5 written to register 1 of a core that is not running is the special case. While
            // the core runs, the value is stored like any other.
            if (r == 1 && (image[i] & (1u << 5)) && !m_core[f.kind()][rec.core].running) {
                // The interrupt is acknowledged: the core goes on and ends the picture.
                w[1] = image[i] & ~((1u << 5) | (0x400u << 11));
                ++m_writebacks;
                core_state& c = m_core[f.kind()][rec.core];
                // Gives the owner a second end to collect, so its next core wait returns at once.
                c.done = true;
                again = true;
                wake_owner_locked(c.owner);
                continue;
            }
            w[r] = image[i];
        }
    }
    // Only the acknowledged interrupt changes something that others wait for.
    if (again) m_cv.notify_all();
    return 0;
}

long driver::core_wait(vdec_file& f, dev::caller& who, uint64_t arg) {
    std::unique_lock<std::mutex> lock(m_mtx);
    if (long rc = need_mode(false, "DARUDEDEC_IOCG_CORE_WAIT")) return rc;
    const unsigned kind = f.kind();
    const pid_t pid = who.pid();
    uint32_t got = 0;
    // only the cores reserved through this file: a wait left on a file being closed takes no
    // run of a core the process reserved through another
    long rc = wait_locked(lock, who, [&] {
        for (unsigned c = 0; c < count(kind); ++c)
            if (m_core[kind][c].owner == pid && m_core[kind][c].file == f.id() && m_core[kind][c].done) {
                got = c;
                return true;
            }
        return false;
    });
    if (rc < 0) return rc;
    // Takes the end, so one run satisfies one wait. If several cores are done, the lowest number
    // comes first and the others stay for later waits.
    m_core[kind][got].done = false;
    return wr(who, arg, &got, sizeof(got));
}

// ---- command buffers ----

long driver::vcmd_param(vdec_file&, dev::caller& who, uint64_t arg) {
    VcmdParamRecord rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    std::lock_guard<std::mutex> lock(m_mtx);
    if (long rc = need_mode(true, "DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER")) return rc;
    if (rec.module_type != VCMD_MODULE_DEC && rec.module_type != VCMD_MODULE_JPEG) return -EINVAL;
    rec.core_count = static_cast<uint16_t>(count(rec.module_type == VCMD_MODULE_JPEG ? 1 : 0));
    rec.submodule_main_addr = main_addr;
    std::memset(rec.submodule_addr, 0, sizeof(rec.submodule_addr));
    rec.fbc_addr = fbc_addr;
    rec.config_status_cmdbuf_id = config_id;
    rec.hw_version = vcmd_version;
    return wr(who, arg, &rec, sizeof(rec));
}

// Tells the caller where the pools lie. The caller finds buffer `id` by multiplying it with the
// unit sizes, which is the same sum link_run() makes, so both must use these constants.
long driver::cmdbuf_param(vdec_file&, dev::caller& who, uint64_t arg) {
    CmdBufMemRecord rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    std::lock_guard<std::mutex> lock(m_mtx);
    if (long rc = need_mode(true, "DARUDE_VCMD_IOCH_GET_CMDBUF_PARAMETER")) return rc;
    rec.phy_cmdbuf_addr = cmd_pool;
    rec.cmdbuf_total_size = static_cast<uint32_t>(n_ids * cmd_unit);
    rec.cmdbuf_unit_size = static_cast<uint16_t>(cmd_unit);
    rec.phy_status_cmdbuf_addr = status_pool;
    rec.status_offset = 0;
    rec.status_cmdbuf_total_size = static_cast<uint32_t>(n_ids * status_unit);
    rec.status_cmdbuf_unit_size = static_cast<uint16_t>(status_unit);
    rec.base_ddr_addr = bus_base;
    return wr(who, arg, &rec, sizeof(rec));
}

long driver::reserve_cmdbuf(vdec_file& f, dev::caller& who, uint64_t arg) {
    CmdBufReserveRecord rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    std::unique_lock<std::mutex> lock(m_mtx);
    if (long rc = need_mode(true, "VCMD_IOCH_RESERVE_CMDBUF")) return rc;
    if ((rec.module_type != VCMD_MODULE_DEC && rec.module_type != VCMD_MODULE_JPEG) || rec.cmdbuf_size > cmd_unit)
        return -EINVAL;
    unsigned got = 0;
    long rc = wait_locked(lock, who, [&] {
        // Ids 0 and 1 are never handed out. A released buffer whose run has not ended is passed
        // over, as the model may still be reading its commands.
        for (unsigned id = 2; id < n_ids; ++id)
            if (id != config_id && !m_buf[id].reserved && !m_buf[id].running) {
                got = id;
                return true;
            }
        return false;
    });
    if (rc < 0) return rc;
    buf_state& b = m_buf[got];
    b.reserved = true;
    b.owner = who.pid();
    b.own_pid = who.own_pid();
    b.file = f.id();
    b.kind = rec.module_type == VCMD_MODULE_JPEG ? 1 : 0;
    b.group = rec.group;
    b.done = b.any_pending = b.aborted = false;
    // Lets a wait left over from an earlier reservation of this id notice that the buffer is no
    // longer the one it meant.
    b.gen += 1;
    // Clears the word left by the last holder; it reads none until the buffer is linked.
    publish_locked(got);
    unsigned free_ids = 0;
    // Counts the unreserved ids after this reservation, including those still finishing a run,
    // which can't be reserved until it ends.
    for (unsigned id = 2; id < n_ids; ++id) free_ids += (id != config_id && !m_buf[id].reserved) ? 1 : 0;
    rec.cmdbuf_id = static_cast<uint16_t>(got);
    rec.free_count = static_cast<uint16_t>(free_ids);
    return wr(who, arg, &rec, sizeof(rec));
}

long driver::link_run(vdec_file&, dev::caller& who, uint64_t arg) {
    CmdBufRunRecord rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    std::lock_guard<std::mutex> lock(m_mtx);
    if (long rc = need_mode(true, "VCMD_IOCH_LINK_RUN_CMDBUF")) return rc;
    const unsigned id = rec.cmdbuf_id;
    if (id >= n_ids || !m_buf[id].reserved || m_buf[id].owner != who.pid()) return -EPERM;
    buf_state& b = m_buf[id];
    // Two runs of one buffer would share its memory and its last_tag, so a second link has to wait
    // for the first to end.
    if (b.running) return -EBUSY;
    // The size is in bytes and must be whole 32-bit words that fit in the buffer's unit.
    if (rec.cmdbuf_size == 0 || rec.cmdbuf_size % 4 || rec.cmdbuf_size > cmd_unit) return -EINVAL;
    // the kind's cores in turn: buffers linked one after the other run side by side
    const unsigned core = m_next_core[b.kind] % count(b.kind);
    m_next_core[b.kind] += 1;
    b.core = static_cast<uint16_t>(core);
    b.running = true;
    b.done = b.any_pending = b.aborted = false;
    if (b.last_tag) m_model->forget(b.last_tag);  // one trace kept per buffer, its last run's
    // For buffer 5 and run number 7 this gives 0x8000000000000705; done() gets the id back from
    // the low 8 bits.
    b.last_tag = k_buffer_tag | (++m_gen << 8) | id;
    // a stream: the pictures of one group the buffers of one open file were reserved for (the
    // groups of a process share its file)
    const uint64_t stream = (b.file << 32) | b.group;
    publish_locked(id);  // before the model can end the run
    m_model->run_buffer(model_core(b.kind, core), b.last_tag, cmd_pool + id * cmd_unit, rec.cmdbuf_size, main_addr,
                        bus_base, stream);
    // The number within the kind, not the model's own numbering.
    rec.core_id = b.core;
    return wr(who, arg, &rec, sizeof(rec));
}

long driver::wait_cmdbuf(vdec_file&, dev::caller& who, uint64_t arg) {
    uint16_t id = 0;
    if (long rc = rd(who, arg, &id, sizeof(id))) return rc;
    std::unique_lock<std::mutex> lock(m_mtx);
    if (long rc = need_mode(true, "DARUDE_VCMD_IOCH_WAIT_CMDBUF")) return rc;
    const pid_t pid = who.pid();
    // The special id comes before the range check, which is meant for real buffers.
    if (id == VCMD_WAIT_ANY) {
        // ends with -EAGAIN once none of the caller's buffers runs: nothing could end the wait
        // (a buffer polled as ended may have been waited for and released by its own waiter)
        unsigned got = n_ids;
        long rc = wait_locked(lock, who, [&] {
            bool running = false;
            for (unsigned i = 0; i < n_ids; ++i) {
                const buf_state& b = m_buf[i];
                if (!b.reserved || b.owner != pid) continue;
                if (b.any_pending) {
                    got = i;
                    return true;
                }
                running = running || b.running;
            }
            return !running;
        });
        if (rc < 0) return rc;
        if (got == n_ids) return -EAGAIN;
        // Each end is given out once in this form. The buffer's `done` stays, so a wait for its id
        // still succeeds afterwards.
        m_buf[got].any_pending = false;
        uint16_t out = static_cast<uint16_t>(got);
        return wr(who, arg, &out, sizeof(out));
    }
    if (id >= n_ids || !m_buf[id].reserved || m_buf[id].owner != pid) return -EPERM;
    buf_state& b = m_buf[id];
    if (!b.running && !b.done && !b.aborted) return -EINVAL;  // never linked
    // Kept from before the sleep: the id may be released and reserved again while the lock is
    // free, and `reserved` alone would not show that.
    const uint64_t gen = b.gen;
    long rc = wait_locked(lock, who, [&] { return b.done || b.aborted || !b.reserved || b.gen != gen; });
    if (rc < 0) return rc;
    // Tested first, because `done` and `aborted` may by now belong to another holder.
    if (!b.reserved || b.gen != gen) return -EPIPE;
    // A run that ended as well as being aborted counts as ended, and the caller gets its result.
    if (b.aborted && !b.done) {
        // The abort is used up by this wait. Publishing again lets the word show `running` once
        // more, so a new wait can follow the run to its end.
        b.aborted = false;
        publish_locked(id);
        return -ECANCELED;
    }
    b.aborted = false;
    // `done` is not cleared, so further waits for this id succeed at once until it is linked again
    // or released.
    publish_locked(id);
    return wr(who, arg, &id, sizeof(id));
}

long driver::release_cmdbuf(vdec_file&, dev::caller& who, uint64_t arg) {
    uint32_t id = 0;
    if (long rc = rd(who, arg, &id, sizeof(id))) return rc;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (long rc = need_mode(true, "IOCH_RELEASE_CMDBUF")) return rc;
        if (id >= n_ids || !m_buf[id].reserved || m_buf[id].owner != who.pid()) return -EPERM;
        buf_state& b = m_buf[id];
        // Before the gen is raised, as in detach(), so that a wait under way on this buffer is
        // ended and not left hanging.
        withdraw_locked(id);
        b.reserved = false;
        b.owner = 0;
        // `running` is left alone: a buffer released in mid-run stays unavailable until done() has
        // seen its end.
        b.done = b.any_pending = b.aborted = false;
        b.gen += 1;
    }
    m_cv.notify_all();
    return 0;
}

// Ends the wait for a buffer, not its run: the model is not told, and the buffer can still become
// done later.
long driver::wait_abort(vdec_file&, dev::caller& who, uint64_t arg) {
    uint16_t id = 0;
    if (long rc = rd(who, arg, &id, sizeof(id))) return rc;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (long rc = need_mode(true, "ZV_VDEC_IOCH_WAIT_CMDBUF_ABORT")) return rc;
        if (id >= n_ids || !m_buf[id].reserved || m_buf[id].owner != who.pid()) return -EPERM;
        m_buf[id].aborted = true;
        publish_locked(id);
        ++m_aborts;
    }
    m_cv.notify_all();
    return 0;
}

// A linked buffer's register word changed on the way: the model applies it to the buffer's
// image before the core takes it, or to the core while it runs (a stream length the writer
// side raises for a low-latency picture).
long driver::patch_reg(vdec_file&, dev::caller& who, uint64_t arg) {
    CmdBufPatchRecord rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (long rc = need_mode(true, "ZV_VDEC_IOCX_CMDBUF_PATCH_REG")) return rc;
        const unsigned id = rec.cmdbuf_id;
        if (id >= n_ids || !m_buf[id].reserved || m_buf[id].owner != who.pid()) return -EPERM;
        // The word indexes the 768-register image, and the registers callers may not change are
        // refused outright, not skipped as in push().
        if (rec.word == 0 || rec.word >= 768 || read_only_reg(rec.word)) return -EINVAL;
        const buf_state& b = m_buf[id];
        // Tells the caller whether there was a run to patch. A mask of 0 only asks for this and
        // changes nothing.
        rec.running = b.running ? 1 : 0;
        if (b.running && rec.mask)
            m_model->patch_buffer(model_core(b.kind, b.core), b.last_tag, rec.word, rec.mask, rec.value);
    }
    return wr(who, arg, &rec, sizeof(rec));
}

// Succeeds if the argument can be read, and changes no state of the driver; mc_end() does the same
// with two words.
long driver::mc_enable(vdec_file&, dev::caller& who, uint64_t arg) {
    uint8_t flag = 0;
    return rd(who, arg, &flag, sizeof(flag));
}

long driver::mc_end(vdec_file&, dev::caller& who, uint64_t arg) {
    uint32_t words[2] = {};
    return rd(who, arg, words, sizeof(words));
}

// ---- frame-buffer compression of the post-processor units ----

long driver::glb_fbc_cfg(vdec_file& f, dev::caller& who, uint64_t arg) {
    GlbFbcCfgRecord rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    // 7 for 8-bit pixels and 9 for 10-bit ones. Any other width gives 0, which no level of 1 or
    // more can meet, so it is refused by the level check.
    const uint32_t max_level = rec.pixel_width == 8 ? 7 : rec.pixel_width == 10 ? 9 : 0;
    const auto in_ddr = [](uint64_t a) { return a >= hwm::ddr_base && a < hwm::ddr_end; };
    std::lock_guard<std::mutex> lock(m_mtx);
    // These checks also bound the indices of m_fbc below: the core is under 2 and the unit at most
    // 2. As `enable` must be 1, a kept record with 0 there was never set.
    if (f.kind() != 0 || rec.core >= count(0) || rec.unit > 2 || rec.level < 1 || rec.level > max_level ||
        rec.enable != 1 || !in_ddr(rec.luma_bus) || !in_ddr(rec.chroma_bus)) {
        QUIL_EMU_LOG(warn, tag, "ZV_VDEC_IOCS_GLB_FBC_CFG refused: core {} unit {} pixel width {} level {}", rec.core,
                     rec.unit, rec.pixel_width, rec.level);
        return -EINVAL;
    }
    m_fbc[rec.core][rec.unit] = rec;
    ++m_fbc_cfgs;
    m_model->set_compression(model_core(0, rec.core), rec.unit, hwm::compression{rec.luma_bus, rec.chroma_bus, rec.level});
    return 0;
}

// ---- debug frame FIFO ----

template <long (debug_fifos::*op)(DbgFifoCtrlRecord&)>
long driver::dbg_ctrl(vdec_file&, dev::caller& who, uint64_t arg) {
    DbgFifoCtrlRecord rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    if (long rc = (m_dbg.*op)(rec)) return rc;
    return wr(who, arg, &rec, sizeof(rec));
}

// The record's type is a template argument, so the video and the JPEG push share this code with
// their different layouts. Nothing is copied back.
template <typename Rec, long (debug_fifos::*op)(const Rec&)>
long driver::dbg_push(vdec_file&, dev::caller& who, uint64_t arg) {
    Rec rec{};
    if (long rc = rd(who, arg, &rec, sizeof(rec))) return rc;
    return (m_dbg.*op)(rec);
}

// ---- switches and statistics ----

std::string driver::control(const std::string& key, const std::string& value) {
    std::unique_lock<std::mutex> lock(m_mtx);
    if (key.empty()) {
        std::ostringstream out;
        out << "mode=" << (m_vcmd ? "cmdbuf" : "register") << " cores=" << m_cores << " jpeg_cores=" << m_jpeg_cores
            << " runs=" << 0
            << " timeouts=" << m_timeouts << " aborts=" << m_aborts << " holdings=" << holdings_locked()
            << " waiters=" << m_waiters << " files=" << m_files.size() << " writebacks=" << m_writebacks
            << " unsupported=" << m_unsupported << " fbc_cfgs=" << m_fbc_cfgs << " " << m_dbg.stats();
        // The other parts are asked without the driver's lock; their figures can therefore be
        // slightly newer than those above.
        lock.unlock();
        std::string model = m_model ? m_model->control("", "") : std::string();
        model = m_status.stats() + m_groups.stats() + m_link.stats() + model;
        // The model's run count is the driver's.
        std::string text = out.str();
        const size_t at = text.find("runs=0 ");
        // 7 is the length of "runs=0 " with its space.
        if (at != std::string::npos) text.erase(at, 7);
        return text + model;
    }
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and a leading 0 for octal. `number` requires the whole text
    // to be used, so "12ms" does not count as one.
    const unsigned long long v = std::strtoull(value.c_str(), &end, 0);
    const bool number = !value.empty() && end && *end == '\0';
    if (key == "trace") {
        if (!number || v >= n_ids) return "error: bad id";
        // Copied under the lock, since the buffer may be linked again once it is released.
        const uint64_t t = m_buf[v].last_tag;
        lock.unlock();
        return m_model->trace(t);
    }
    if (key.rfind("fbc.", 0) == 0) {  // fbc.<core>.<unit>: the unit's kept compression settings
        unsigned core = 0, unit = 0;
        if (std::sscanf(key.c_str(), "fbc.%u.%u", &core, &unit) != 2 || core > 1 || unit > 2) return "error: bad key";
        const GlbFbcCfgRecord& r = m_fbc[core][unit];
        if (!r.enable) return "none";
        std::ostringstream out;
        out << std::hex << "luma=0x" << r.luma_bus << " chroma=0x" << r.chroma_bus << std::dec
            << " pixel_width=" << r.pixel_width << " level=" << r.level;
        return out.str();
    }
    if (key == "link") return m_link.set_mode(value);
    // Clears the fault switch, the compression settings and the debug FIFOs and restores the
    // configuration words. The mode, core counts, build id and timeout stay as they were set.
    if (key == "reset") {
        m_fail_code = 0;
        m_fail_left = 0;
        sync_remote_locked();
        m_link.reset();
        std::memset(m_fbc, 0, sizeof(m_fbc));
        m_dbg.clear();
        // The same values as m_config's initializers; the two places have to be changed together.
        m_config[0] = 0xF0F01000u;
        m_config[1] = 0x00001000u;
        m_config[2] = 0xFFFF0CC0u;
        m_config[3] = m_config[4] = 0;
        write_windows_locked();
        lock.unlock();
        return m_model->control("reset", "");
    }
    if (key == "mode" || key == "cores" || key == "jpeg_cores" || key == "build_id" || key == "timeout_ms") {
        // Held cores and buffers were checked against the current mode and counts, so lowering a
        // count could leave a holder unable to release its core.
        if (holdings_locked() != 0) return "error: busy";
        if (key == "mode") {
            if (value != "cmdbuf" && value != "register") return "error: bad value";
            m_vcmd = value == "cmdbuf";
        } else if (!number) {
            return "error: bad value";
        } else if (key == "cores") {
            if (v < 1 || v > 2) return "error: bad value";
            m_cores = static_cast<unsigned>(v);
        } else if (key == "jpeg_cores") {
            if (v < 1 || v > hwm::jpeg_cores) return "error: bad value";
            m_jpeg_cores = static_cast<unsigned>(v);
        } else if (key == "build_id") {
            m_build_id = static_cast<uint32_t>(v);
            write_windows_locked();
        } else {
            if (v == 0 || v > 600000) return "error: bad value";
            m_timeout_ms = static_cast<uint32_t>(v);
            m_model->set_timeout_ms(m_timeout_ms);
        }
        return "ok";
    }
    if (key.rfind("config.", 0) == 0) {
        const unsigned long reg = std::strtoul(key.c_str() + 7, nullptr, 10);
        for (size_t i = 0; i < 5; ++i)
            if (k_config_regs[i] == reg && number) {
                // Takes effect at once in the windows and the configuration status buffer, also
                // while cores are held, unlike the keys above.
                m_config[i] = static_cast<uint32_t>(v);
                write_windows_locked();
                return "ok";
            }
        return "error: bad register";
    }
    if (key == "proc_timeout_ms") {
        lock.unlock();
        return m_status.set_timeout(value);
    }
    if (key == "fail") {
        if (!number) return "error: bad value";
        m_fail_code = static_cast<unsigned long>(v);
        // One failure unless "fail_times" raises it afterwards, so "fail" must come first. A value
        // of 0 turns the switch off.
        m_fail_left = 1;
        sync_remote_locked();
        return "ok";
    }
    if (key == "fail_times") {  // the request named by the last "fail" fails this many times
        if (!number || v < 1 || v > 1000 || m_fail_code == 0) return "error: bad value";
        m_fail_left = static_cast<unsigned>(v);
        return "ok";
    }
    lock.unlock();
    return m_model->control(key, value);
}

// Starts the driver and adds its three nodes to the server. On failure it returns null with the
// negative errno in *error, if given; a driver that had already started is stopped, which ends its
// waits.
std::shared_ptr<driver> install(dev::server& srv, std::shared_ptr<memory_file> card_mem, int* error) {
    auto d = std::make_shared<driver>(std::move(card_mem));
    int rc = d->start();
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    for (unsigned kind = 0; kind < 2; ++kind) {
        dev::node n;
        n.path = kind ? ZV_JDEC_DEV_NODE : ZV_VDEC_DEV_NODE;
        // The lambdas hold the driver by shared pointer, so it lives as long as a node or an open
        // file needs it.
        n.open = [d, kind](dev::caller& who, int, std::unique_ptr<dev::file>& out) {
            auto f = std::make_unique<vdec_file>(d, kind);
            // done() finds the files to wake by this pid.
            f->pid = who.pid();
            out = std::move(f);
            return 0;
        };
        // A command buffer's wait is served in the caller while the buffer runs or is done.
        n.waits = {{DARUDE_VCMD_IOCH_WAIT_CMDBUF, 0, EPIPE}};
        n.waits_page = d->waits();
        // the library's calls come a few a picture, between its own work and the cores' runs
        n.watch_next_call = false;
        // The switches are reached through the video node alone; the JPEG node offers only the
        // statistics of the same driver.
        if (kind == 0)
            n.control = [d](const std::string& key, const std::string& value) { return d->control(key, value); };
        else
            n.control = dev::statistics_control([d] { return d->control("", ""); });
        rc = srv.add(std::move(n));
        if (rc < 0) {
            d->stop();
            if (error) *error = rc;
            return nullptr;
        }
    }
    // The decoder's status report: a read asks every registered process for its text.
    dev::node proc;
    proc.path = ZV_VDEC_PROC_NODE;
    proc.open = [d](dev::caller&, int flags, std::unique_ptr<dev::file>& out) {
        // The report can only be read, so an open that asks for writing is refused.
        if ((flags & O_ACCMODE) != O_RDONLY) return -EACCES;
        out = std::make_unique<status_file>(d);
        return 0;
    };
    proc.control = dev::statistics_control([d] { return d->status().stats(); });
    rc = srv.add(std::move(proc));
    if (rc < 0) {
        d->stop();
        if (error) *error = rc;
        return nullptr;
    }
    return d;
}

void stop(driver& d) { d.stop(); }

}  // namespace quil::emu::vdec
