// The decoder driver's status interface (register, wait for a request, hand over a report, end
// the wait, unregister) and the end-of-use request of a DWL instance.
#include "vdec_status.hpp"

#include <signal.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "dwl_ioctl.h"
#include "quil_emu/log.hpp"
#include "vdec_proc_ioctl.h"

namespace quil::emu::vdec {

namespace {

// Gathers text reports from registered processes through a numbered handshake. collect raises
// wanted on each registration and sleeps; the process's wait request returns once wanted exceeds
// taken, and its pull then stores the text and sets answered to taken, which lets collect go on.
// One mutex guards the registrations and counters, and one condition variable wakes both sides. A
// file has to register before it can wait, pull, end or unregister.
constexpr const char* tag = "vdec";
constexpr size_t k_max_regs = 64;
// A process that dies notifies nobody, so sleepers wake at least this often to check that it is
// still alive.
constexpr auto k_recheck = std::chrono::milliseconds(50);

// Signal 0 only probes for existence, and a zombie still passes it, hence the look at the state
// letter in stat. The command name there may itself contain a parenthesis, so the last one is
// sought: in "12 (a) b) Z 1" the state stands two characters after it. An unreadable stat counts
// as dead.
bool process_alive(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return !text.empty();
    return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}  // namespace

bool status_service::serves(unsigned long code) {
    return code == ZV_VDEC_IOCT_CREATE_PROC || code == ZV_VDEC_IOCG_PROC_WAIT || code == ZV_VDEC_IOCG_PROC_PULL ||
           code == ZV_VDEC_IOCT_PROC_END || code == ZV_VDEC_IOCT_DESTROY_PROC || code == ZV_VDEC_IOCH_DWL_END;
}

// The caller must hold m_mtx. The pointer is good only until the lock is given up, since a wait
// lets another thread remove the registration.
status_service::registration* status_service::find_locked(uint64_t file) {
    for (registration& r : m_regs)
        if (r.file == file) return &r;
    return nullptr;
}

long status_service::ioctl(uint64_t file, dev::caller& who, unsigned long code, uint64_t arg) {
    std::unique_lock<std::mutex> lock(m_mtx);
    // Handled ahead of the lookup below, so this request needs no registration.
    if (code == ZV_VDEC_IOCH_DWL_END) {
        ++m_dwl_ends;
        return 0;
    }
    if (code == ZV_VDEC_IOCT_CREATE_PROC) {
        uint32_t pid = 0;
        if (!arg || who.read(arg, &pid, sizeof(pid)) < 0) return -EFAULT;
        if (registration* r = find_locked(file)) {  // registering again starts afresh
            r->pid = pid;
            r->ended = false;
            // Requests raised before this point count as taken, so the next wait sleeps until a
            // newer one arrives.
            r->taken = r->wanted;
            return 0;
        }
        if (m_regs.size() >= k_max_regs) {
            QUIL_EMU_LOG(warn, tag, "status interface: {} processes registered already", k_max_regs);
            return -ENOSPC;
        }
        registration r;
        r.file = file;
        // The caller's own pid serves the liveness check in collect; the pid it passed in is
        // stored separately.
        r.caller = who.pid();
        r.pid = pid;
        m_regs.push_back(std::move(r));
        return 0;
    }
    registration* r = find_locked(file);
    if (!r) {
        QUIL_EMU_LOG(warn, tag, "status request {:#x} from an unregistered file", code);
        return -EINVAL;
    }
    if (code == ZV_VDEC_IOCT_DESTROY_PROC) {
        m_regs.remove_if([file](const registration& x) { return x.file == file; });
        m_cv.notify_all();
        return 0;
    }
    if (code == ZV_VDEC_IOCT_PROC_END) {
        r->ended = true;
        m_cv.notify_all();
        return 0;
    }
    if (code == ZV_VDEC_IOCG_PROC_WAIT) {
        const pid_t pid = who.pid();
        for (;;) {
            // Looked up anew on each pass because wait_for releases the mutex while sleeping.
            r = find_locked(file);
            if (!r) return -EINVAL;  // unregistered meanwhile
            if (r->ended) return 0;
            if (r->wanted > r->taken) {
                // Jumps to the newest number, so one report can answer several readers: with taken
                // 3 and wanted 5, a single pull satisfies requests 4 and 5.
                r->taken = r->wanted;
                return 0;
            }
            if (m_stopping) return -ESHUTDOWN;
            if (!process_alive(pid)) return -EOWNERDEAD;
            m_cv.wait_for(lock, k_recheck);
        }
    }
    // PROC_PULL: the record's length and text answer the request the wait returned for.
    if (!arg) return -EFAULT;
    uint32_t len = 0;
    const uint64_t len_at = arg + offsetof(ZV_VDEC_PROC_MSG_T, proc_msg_len);
    if (who.read(len_at, &len, sizeof(len)) < 0) return -EFAULT;
    // Checked before the length sizes the string, so a bad value from the caller cannot cause a
    // huge allocation.
    if (len > ZV_VDEC_PROC_MSG_MAX_LEN) {
        QUIL_EMU_LOG(warn, tag, "status report of {} bytes refused", len);
        return -EINVAL;
    }
    std::string text(len, '\0');
    // The text sits at the start of the record, so it is read from arg itself.
    if (len && who.read(arg, text.data(), len) < 0) return -EFAULT;
    r->report = std::move(text);
    r->answered = r->taken;
    m_cv.notify_all();
    return 0;
}

void status_service::drop_file(uint64_t file) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_regs.remove_if([file](const registration& x) { return x.file == file; });
    m_cv.notify_all();
}

// Returns the reports joined in registration order, leaving out processes that are gone or give no
// answer.
std::string status_service::collect() {
    std::unique_lock<std::mutex> lock(m_mtx);
    ++m_reads;
    std::vector<std::pair<uint64_t, uint64_t>> asked;  // file, request number
    // All processes are asked before the first is waited for, so they can prepare their reports in
    // parallel.
    for (registration& r : m_regs) asked.emplace_back(r.file, ++r.wanted);
    m_cv.notify_all();
    std::string out;
    for (const auto& [file, number] : asked) {
        // Each process gets a fresh deadline, so three silent ones can hold the reader for up to
        // three timeouts.
        const auto deadline = std::chrono::steady_clock::now() + m_timeout;
        bool skipped = false;
        for (;;) {
            registration* r = find_locked(file);
            if (!r) break;  // gone meanwhile
            // A later number also counts, as a concurrent reader may have raised wanted further
            // before the process answered.
            if (r->answered >= number) {
                out += r->report;
                break;
            }
            if (m_stopping || r->ended || !process_alive(r->caller) || std::chrono::steady_clock::now() >= deadline) {
                skipped = true;
                break;
            }
            m_cv.wait_for(lock, k_recheck);
        }
        if (skipped) {
            ++m_skipped;
            QUIL_EMU_LOG(info, tag, "status report of a process skipped (no answer)");
        }
    }
    return out;
}

void status_service::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // Set under the mutex so that a waiter cannot test the flag, miss the notification and
        // then sleep.
        m_stopping = true;
    }
    m_cv.notify_all();
}

std::string status_service::set_timeout(const std::string& value) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    // Takes 1 to 600000 milliseconds; text left after the digits, as in "50x", is refused.
    if (value.empty() || !end || *end || v == 0 || v > 600000) return "error: bad value";
    std::lock_guard<std::mutex> lock(m_mtx);
    m_timeout = std::chrono::milliseconds(v);
    return "ok";
}

std::string status_service::stats() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return "procs=" + std::to_string(m_regs.size()) + " proc_reads=" + std::to_string(m_reads) +
           " proc_skipped=" + std::to_string(m_skipped) + " dwl_ends=" + std::to_string(m_dwl_ends) + " ";
}

}  // namespace quil::emu::vdec
