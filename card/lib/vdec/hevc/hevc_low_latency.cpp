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

// One field of the picture's registers: read-change-write on its core, or a change of the word
// of its command buffer (queued or running) through the driver.
ZV_VOID set_field(HevcDecContainer* d, const HevcLlWindow* w, ZV_U32 field, ZV_U32 value) {
    if (w->core_done || w->unit < 0) return;  // the run has the core back: nothing reads the stream now
    const ZV_U32 word = hw_dec_reg_spec[field].word;
    if (word == 0 || word >= HEVC_REG_WORDS) return;
    ZV_U32 image[HEVC_REG_WORDS] = {};
    image[0] = d->regs[0];  // the hardware identity the field access checks
    if (w->vcmd) {
        SetDecRegister(image, field, 0xFFFFFFFFu);
        const ZV_U32 mask = image[word];
        image[word] = 0;
        SetDecRegister(image, field, value);
        if (ZV_DWLCmdBufPatchReg(dwl_of(d), static_cast<ZV_U32>(w->unit), word, mask, image[word]) < 0)
            VLOG_ERR("VdGrp=%d, cmdbuf_id:%d, field %d not changed", static_cast<int>(d->zv_ep.inst_id),
                     static_cast<int>(w->unit), static_cast<int>(field));
        return;
    }
    image[word] = DWLReadRegFromHw(dwl_of(d), w->unit, word * 4);
    SetDecRegister(image, field, value);
    DWLWriteRegToHw(dwl_of(d), w->unit, word * 4, image[word]);
}

// The picture's core is enabled, or its command buffer has not finished.
bool running(HevcDecContainer* d, const HevcLlWindow* w) {
    if (w->core_done || w->unit < 0) return false;
    if (w->vcmd) return ZV_DWLCmdBufPatchReg(dwl_of(d), static_cast<ZV_U32>(w->unit), 1, 0, 0) == 1;
    return (DWLReadRegFromHw(dwl_of(d), w->unit, 4) & 1u) != 0;
}

// The window the writer side's data goes to (ll_mutex held): with one core the instance's; with
// several the oldest running picture that has not had its last chunk, else the one being
// programmed.
HevcLlWindow* pick(HevcDecContainer* d) {
    if (!d->b_mc) return d->ll.active ? &d->ll : nullptr;
    HevcLlWindow* best = nullptr;
    for (HevcMcContext& c : d->mc_ctx) {
        HevcLlWindow* w = &c.ll;
        if (w->active && !w->last_seen && (!best || static_cast<ZV_S32>(w->seq - best->seq) < 0)) best = w;
    }
    if (best) return best;
    return d->ll.active && !d->ll.last_seen ? &d->ll : nullptr;
}

HevcLlWindow* window_of(HevcDecContainer* d, HevcMcContext* mc) { return mc ? &mc->ll : &d->ll; }

}  // namespace

extern "C" ZV_VOID HevcDecUpdateStreamLength(HevcDecContainer* d, ZV_U32 last, ZV_U32 write_pos) {
    if (!d || !d->sync_created || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    HevcLlWindow* w = nullptr;
    for (;;) {
        w = pick(d);
        // until the run has the core going (or the buffer linked), or has ended without it
        if (!w || !w->first || w->core_started) break;
        pthread_mutex_unlock(&d->ll_mutex);
        sched_yield();
        pthread_mutex_lock(&d->ll_mutex);
    }
    if (!w) {
        pthread_mutex_unlock(&d->ll_mutex);
        return;
    }
    if (w->first) {  // else the run has announced the whole input meanwhile
        w->sent = static_cast<ZV_U32>(w->strm_bus);
        w->total = 0;
        s_update_pending.store(1);
        w->first = 0;
    }
    // The length field counts from the 16-byte aligned stream start, as the run programs it.
    const ZV_U32 lead = static_cast<ZV_U32>(w->strm_bus & 0xFu);
    bool end_mark = false;
    while (write_pos - w->sent >= k_step && write_pos - w->sent < 0x80000000u) {
        w->sent += k_step;
        w->total += k_step;
        if (last && w->sent == write_pos) end_mark = true;
    }
    if (!last) {
        if (s_update_pending.load()) set_field(d, w, k_fld_strm_len, w->total + lead);
    } else {
        if (write_pos != w->sent && write_pos - w->sent < k_step) {  // the tail
            w->total += write_pos - w->sent;
            w->sent = write_pos;
            end_mark = true;
        }
        // the length before the end mark: the core reads up to the length once the mark is up
        if (s_update_pending.load() || end_mark) set_field(d, w, k_fld_strm_len, w->total + lead);
        s_update_pending.store(0);
        w->announced_len = w->total;
        w->last_seen = 1;
    }
    if (end_mark) set_field(d, w, k_fld_strm_end, 1);
    if (w->active && !running(d, w)) {
        w->active = 0;
        w->announced_len = w->total;
        if (!d->b_mc) sem_post(&d->ll_sem);
    }
    pthread_mutex_unlock(&d->ll_mutex);
}

extern "C" ZV_VOID HevcLowLatencyBind(HevcDecContainer* d, HevcMcContext* mc, ZV_U32 vcmd, ZV_S32 unit) {
    if (!d || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    d->ll.vcmd = vcmd ? 1 : 0;
    d->ll.unit = unit;
    d->ll.seq = ++d->ll_seq;
    if (mc) {
        mc->ll = d->ll;
        d->ll.active = 0;
    }
    pthread_mutex_unlock(&d->ll_mutex);
}

extern "C" ZV_VOID HevcLowLatencyStarted(HevcDecContainer* d, HevcMcContext* mc) {
    if (!d || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    HevcLlWindow* w = window_of(d, mc);
    w->core_started = 1;
    const HevcLowLatencyState st = HevcLowLatencyStreamState();
    if (w->active && w->last_seen && w->first) {
        // aborted before the start: the core ends the picture at once
        set_field(d, w, k_fld_strm_len, static_cast<ZV_U32>(w->strm_bus & 0xFu));
        set_field(d, w, k_fld_strm_end, 1);
    } else if (w->active && w->first && st.enabled && st.last_arrived) {
        // the writer side has written the whole input before the core ran: announced here
        w->total = w->strm_len - static_cast<ZV_U32>(w->strm_bus & 0xFu);
        w->sent = static_cast<ZV_U32>(w->strm_bus) + w->total;
        w->first = 0;
        set_field(d, w, k_fld_strm_len, w->strm_len);
        set_field(d, w, k_fld_strm_end, 1);
        w->announced_len = w->total;
        w->last_seen = 1;
    }
    pthread_mutex_unlock(&d->ll_mutex);
}

extern "C" ZV_VOID HevcLowLatencyWait(HevcDecContainer* d) {
    if (!d || !d->low_latency) return;
    HevcLlWindow* w = &d->ll;
    pthread_mutex_lock(&d->ll_mutex);
    w->core_done = 1;
    pthread_mutex_unlock(&d->ll_mutex);
    for (;;) {
        pthread_mutex_lock(&d->ll_mutex);
        const bool whole = w->last_seen || HevcLowLatencyStreamState().last_arrived;
        if (w->active && (whole || d->abort)) {
            // the writer side has announced its last chunk (or gives none after an abort)
            w->active = 0;
            if (!w->last_seen) w->announced_len = w->total;
        }
        const bool done = !w->active;
        pthread_mutex_unlock(&d->ll_mutex);
        if (done) break;
        // the writer's next update sees the core stopped and posts
        struct timespec until = ZV_VdecDeadline(CLOCK_REALTIME, 10);
        sem_timedwait(&d->ll_sem, &until);
    }
    while (sem_trywait(&d->ll_sem) == 0) {
    }
}

extern "C" ZV_VOID HevcLowLatencyEnd(HevcDecContainer* d, HevcMcContext* mc) {
    if (!d || !mc || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    HevcLlWindow* w = &mc->ll;
    w->core_done = 1;
    if (w->active) {
        w->active = 0;
        if (!w->last_seen) w->announced_len = w->total;
    }
    pthread_mutex_unlock(&d->ll_mutex);
}

extern "C" ZV_VOID HevcLowLatencyStop(HevcDecContainer* d) {
    if (!d || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    d->ll.active = 0;
    d->ll.core_done = 1;
    pthread_mutex_unlock(&d->ll_mutex);
}

extern "C" ZV_VOID HevcLowLatencyAbort(HevcDecContainer* d) {
    if (!d || !d->sync_created || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    auto end = [&](HevcLlWindow* w) {
        if (!w->active || w->last_seen) return;
        w->last_seen = 1;
        w->announced_len = w->total;
        if (!w->core_started || w->core_done) return;
        // the core reads what it was told and stops there
        const ZV_U32 lead = static_cast<ZV_U32>(w->strm_bus & 0xFu);
        set_field(d, w, k_fld_strm_len, w->total + lead);
        set_field(d, w, k_fld_strm_end, 1);
    };
    end(&d->ll);
    if (d->b_mc)
        for (HevcMcContext& c : d->mc_ctx) end(&c.ll);
    pthread_mutex_unlock(&d->ll_mutex);
    if (!d->b_mc) sem_post(&d->ll_sem);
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
