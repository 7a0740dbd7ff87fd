#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "quil_dev_server.hpp"

namespace quil::emu::vdec {

// The decoder driver's status interface. A process registers (CREATE_PROC, one registration per
// open file), parks its report thread in PROC_WAIT and answers each request with PROC_PULL;
// PROC_END releases the wait (and every later wait, until the registration goes); DESTROY_PROC
// and the release of the file remove it. A read of "/proc/zv_proc/vdec" asks every registered
// process for its report and hands back the texts in registration order, skipping a process
// that does not answer within the bound (`proc_timeout_ms`, default 2000) or has died.
class status_service {
public:
    // True for the requests served here (the status requests and DWL_END).
    static bool serves(unsigned long code);
    long ioctl(uint64_t file, dev::caller& who, unsigned long code, uint64_t arg);
    // The file went away: its registration with it.
    void drop_file(uint64_t file);
    // The report text of every registered process.
    std::string collect();
    // Ends every wait (the driver stops).
    void stop();
    // "proc_timeout_ms" setting; "error: ..." for a bad value.
    std::string set_timeout(const std::string& value);
    // "procs= proc_reads= proc_skipped= dwl_ends=".
    std::string stats();

private:
    struct registration {
        uint64_t file = 0;
        pid_t caller = 0;     // the process that registered
        uint32_t pid = 0;     // the process id it gave
        uint64_t wanted = 0;  // requests made
        uint64_t taken = 0;   // requests its wait has returned for
        uint64_t answered = 0;
        bool ended = false;
        std::string report;
    };
    registration* find_locked(uint64_t file);

    std::mutex m_mtx;  // guards everything below
    std::condition_variable m_cv;
    std::list<registration> m_regs;
    bool m_stopping = false;
    std::chrono::milliseconds m_timeout{2000};
    uint64_t m_reads = 0, m_skipped = 0, m_dwl_ends = 0;
};

}  // namespace quil::emu::vdec
