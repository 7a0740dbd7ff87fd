// Low-latency input of the HEVC core: the writer side announces the stream to the running core
// in 256-byte steps and ends it with the stream-end mark; the process-wide stream state the
// dispatch layer hands in.
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "dwl.h"
#include "hevc_usrpic.h"
#include "vdec_log.h"
#include "vdec_time.h"

namespace {

constexpr ZV_U32 k_step = 256;
constexpr ZV_U32 k_fld_strm_end = 67, k_fld_strm_len = 158;

// Set at a picture's first update; while set, each update rewrites the stream length.
std::atomic<ZV_U32> s_update_pending{0};

std::mutex s_state_mtx;
HevcLowLatencyState s_state{};

DARUDEDWL* dwl_of(const HevcDecContainer* d) { return static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(d->dwl)); }

// Read-change-write of one field on the core, in the word the register map gives it.
ZV_VOID set_field(HevcDecContainer* d, ZV_U32 field, ZV_U32 value) {
    if (d->ll_core_done) return;  // the run has the core back: nothing reads the stream now
    const ZV_U32 w = hw_dec_reg_spec[field].word;
    if (w == 0 || w >= HEVC_REG_WORDS) return;
    ZV_U32 image[HEVC_REG_WORDS] = {};
    image[0] = d->regs[0];  // the hardware identity the field access checks
    image[w] = DWLReadRegFromHw(dwl_of(d), d->core_id, w * 4);
    SetDecRegister(image, field, value);
    DWLWriteRegToHw(dwl_of(d), d->core_id, w * 4, image[w]);
}

bool core_enabled(const HevcDecContainer* d) { return (DWLReadRegFromHw(dwl_of(d), d->core_id, 4) & 1u) != 0; }

}  // namespace

extern "C" ZV_VOID HevcDecUpdateStreamLength(HevcDecContainer* d, ZV_U32 last, ZV_U32 write_pos) {
    if (!d || !d->sync_created || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    if (!d->ll_active) {
        pthread_mutex_unlock(&d->ll_mutex);
        return;
    }
    if (d->ll_first) {
        // until the run has the core going, or has ended without it
        while (d->ll_active && d->ll_first && !d->ll_core_started) {
            pthread_mutex_unlock(&d->ll_mutex);
            sched_yield();
            pthread_mutex_lock(&d->ll_mutex);
        }
        if (!d->ll_active) {
            pthread_mutex_unlock(&d->ll_mutex);
            return;
        }
        if (d->ll_first) {  // else the run has announced the whole input meanwhile
            d->ll_sent = static_cast<ZV_U32>(d->ll_strm_bus);
            d->ll_total = 0;
            s_update_pending.store(1);
            d->ll_first = 0;
        }
    }
    // The length field counts from the 16-byte aligned stream start, as the run programs it.
    const ZV_U32 lead = static_cast<ZV_U32>(d->ll_strm_bus & 0xFu);
    bool end_mark = false;
    while (write_pos - d->ll_sent >= k_step && write_pos - d->ll_sent < 0x80000000u) {
        d->ll_sent += k_step;
        d->ll_total += k_step;
        if (last && d->ll_sent == write_pos) end_mark = true;
    }
    if (!last) {
        if (s_update_pending.load()) set_field(d, k_fld_strm_len, d->ll_total + lead);
    } else {
        if (write_pos != d->ll_sent && write_pos - d->ll_sent < k_step) {  // the tail
            d->ll_total += write_pos - d->ll_sent;
            d->ll_sent = write_pos;
            end_mark = true;
        }
        // the length before the end mark: the core reads up to the length once the mark is up
        if (s_update_pending.load() || end_mark) set_field(d, k_fld_strm_len, d->ll_total + lead);
        s_update_pending.store(0);
        d->ll_announced_len = d->ll_total;
        d->ll_last_seen = 1;
    }
    if (end_mark) set_field(d, k_fld_strm_end, 1);
    if (d->ll_active && (d->ll_core_done || !core_enabled(d))) {
        d->ll_active = 0;
        d->ll_announced_len = d->ll_total;
        if (d->low_latency) sem_post(&d->ll_sem);
    }
    pthread_mutex_unlock(&d->ll_mutex);
}

extern "C" ZV_VOID HevcLowLatencyStarted(HevcDecContainer* d) {
    if (!d || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    d->ll_core_started = 1;
    const HevcLowLatencyState st = HevcLowLatencyStreamState();
    if (d->ll_active && d->ll_first && st.enabled && st.last_arrived) {
        // the writer side has written the whole input before the core ran: announced here
        d->ll_total = d->ll_strm_len - static_cast<ZV_U32>(d->ll_strm_bus & 0xFu);
        d->ll_sent = static_cast<ZV_U32>(d->ll_strm_bus) + d->ll_total;
        d->ll_first = 0;
        set_field(d, k_fld_strm_len, d->ll_strm_len);
        set_field(d, k_fld_strm_end, 1);
        d->ll_announced_len = d->ll_total;
        d->ll_last_seen = 1;
    }
    pthread_mutex_unlock(&d->ll_mutex);
}

extern "C" ZV_VOID HevcLowLatencyWait(HevcDecContainer* d) {
    if (!d || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    d->ll_core_done = 1;
    pthread_mutex_unlock(&d->ll_mutex);
    for (;;) {
        pthread_mutex_lock(&d->ll_mutex);
        const bool whole = d->ll_last_seen || HevcLowLatencyStreamState().last_arrived;
        if (d->ll_active && (whole || d->abort)) {
            // the writer side has announced its last chunk (or gives none after an abort)
            d->ll_active = 0;
            if (!d->ll_last_seen) d->ll_announced_len = d->ll_total;
        }
        const bool done = !d->ll_active;
        pthread_mutex_unlock(&d->ll_mutex);
        if (done) break;
        // the writer's next update sees the core stopped and posts
        struct timespec until = ZV_VdecDeadline(CLOCK_REALTIME, 10);
        sem_timedwait(&d->ll_sem, &until);
    }
    while (sem_trywait(&d->ll_sem) == 0) {
    }
}

extern "C" ZV_VOID HevcDecSetStreamBufState(const ZV_VOID* state) {
    if (!state) return;
    const auto* b = static_cast<const ZV_U8*>(state);
    HevcLowLatencyState s{};
    std::memcpy(&s.enabled, b + 0, 4);
    std::memcpy(&s.stream_length, b + 4, 4);
    std::memcpy(&s.last_arrived, b + 40, 4);
    std::lock_guard<std::mutex> l(s_state_mtx);
    s_state = s;
}

extern "C" HevcLowLatencyState HevcLowLatencyStreamState(ZV_VOID) {
    std::lock_guard<std::mutex> l(s_state_mtx);
    return s_state;
}
