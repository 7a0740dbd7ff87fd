// Command buffers and virtual cores. Lock order: the command-buffer mutex, then the virtual-core
// mutex. At most two ids are between reservation and link-and-run (one per virtual core).
#include <sched.h>

#include <cerrno>
#include <cstring>

#include "dwl_internal.h"
#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_time.h"

namespace {

constexpr ZV_U32 k_wait_slice_ms = 100;  // a blocked reservation re-checks its group's flags this often

bool id_ok(ZV_U32 id) { return id < MAX_VCMD_ENTRIES; }

// Abort and destroy end a wait alike. The reservation and the wait for idle buffers poll this,
// since neither is sure of a wake-up when a flag is set.
bool group_stopping(ZV_U32 group) {
    return ZV_VdecGflag_Check(group, ZV_VDEC_GFLAG_ABORT) || ZV_VdecGflag_Check(group, ZV_VDEC_GFLAG_DESTROY);
}

// Takes a free virtual core for id (virtual-core mutex held); false when both are busy.
// after_wait: a take after waiting on cond_virtual_core, logged with its own line.
bool take_vcore_locked(DARUDEDWL* inst, ZV_U32 id, ZV_U32 group, bool after_wait = false) {
    // A take records both directions: the used flag of the core and the core number under the id,
    // so that a later release needs the id alone. When both cores are busy the id's entry stays
    // -1, which is what the reservation loop tests.
    for (int v = 0; v < 2; ++v) {
        if (!inst->virtual_core_used[v]) {
            inst->virtual_core_used[v] = 1;
            inst->cmdbuf_virtual_core_id[id] = v;
            if (after_wait)
                VLOG_INFO("VdGrp=%d, ->cmdbuf_virtual_core_id[%d] = %d, virtual_core_used = 1", group, id, v);
            else
                VLOG_INFO("VdGrp=%d, ->cmdbuf_virtual_core_id[%d]:%d, virtual_core_used[%d] = 1", group, id, v, v);
            return true;
        }
    }
    return false;
}

// Frees id's virtual core (virtual-core mutex held) and wakes a blocked reservation.
void free_vcore_locked(DARUDEDWL* inst, ZV_U32 id, ZV_U32 group) {
    // An id that holds no core has -1 here. Nothing is freed then, but the waiters are still
    // woken, so calling this twice for one id does no harm.
    const ZV_S32 v = inst->cmdbuf_virtual_core_id[id];
    if (v == 0 || v == 1) {
        inst->virtual_core_used[v] = 0;
        VLOG_INFO("VdGrp=%d, ->cmdbuf_virtual_core_id[%d]:%d, virtual_core_used[%d] = 0", group, id, v, v);
    }
    inst->cmdbuf_virtual_core_id[id] = -1;
    // Broadcast, not signal: waiters of several groups can share this condition, and each must
    // look again at the cores and at its own group's flags.
    pthread_cond_broadcast(&inst->cond_virtual_core);
}

// Appends command words to the buffer of one slot. The overflow flag stays set once raised and
// further words are dropped, so a caller can emit the whole sequence and test the flag once at the
// end.
struct writer {
    CmdBufSlot& slot;
    ZV_U32 limit_words;
    bool overflow = false;
    void put(ZV_U32 w) {
        // slot.pos counts bytes while cmd is indexed in words. With a unit of 0x2000 bytes the
        // limit is 2048 words, so the last word goes in at pos 8188 and the next one sets
        // overflow.
        if (slot.pos / 4 >= limit_words) {
            overflow = true;
            return;
        }
        slot.cmd[slot.pos / 4] = w;
        slot.pos += 4;
    }
    // The header carries the count from bit 16 and the register index as a byte offset in the low
    // bits: register 2 becomes 8.
    void wreg(ZV_U32 reg, const ZV_U32* values, ZV_U32 n) {
        put(VCMD_OP_WREG | (n << 16) | ((reg & 0xFFFF) << 2));
        for (ZV_U32 i = 0; i < n; ++i) put(values[i]);
        // Header plus values must come to an even number of words. Fifteen values make 16 words
        // and need no filler; two values make 3 and get one zero.
        if (n % 2 == 0) put(0);
    }
    void stall(ZV_U32 arg) {
        put(VCMD_OP_STALL | arg);
        put(0);
    }
    // Takes four words: the header, the low and high halves of the target address, and a zero
    // filler.
    void rreg(ZV_U32 reg, ZV_U32 n, ZV_U64 addr) {
        put(VCMD_OP_RREG | (n << 16) | ((reg & 0xFFFF) << 2));
        put(static_cast<ZV_U32>(addr));
        put(static_cast<ZV_U32>(addr >> 32));
        put(0);
    }
    void clrint(ZV_U32 type, ZV_U32 reg, ZV_U32 mask) {
        put(VCMD_OP_CLRINT | (type << 25) | ((reg & 0xFFFF) << 2));
        put(mask);
    }
    // Ends the command sequence; the id sits in the low 16 bits of the fourth word.
    void jmp(ZV_U32 id) {
        put(VCMD_OP_JMP);
        put(0);
        put(0);
        put(id & 0xFFFF);
    }
    void check_aligned() {
        if (slot.pos % 4) VLOG_ASSERT();
    }
};

}  // namespace

using namespace zv::vdec::dwl;

extern "C" {

// Reserves in two stages: an id from the driver, then one of the two virtual cores, for which it
// may block. Returns 0, -1, or ZV_DEC_ABORT after the id has been given back; the value in out may
// be used only after a 0.
ZV_S32 DWLReserveCmdBuf(DARUDEDWL* instance, ZV_U32 client_type, ZV_U32 width, ZV_U32 height, ZV_U32* out,
                        ZV_U32 group) {
    if (!instance || !out || !instance->vcmd_used) {
        VLOG_ASSERT();
        return -1;
    }
    CmdBufReserveRecord rec{};
    // The workload is the picture area, for example 1920 x 1080 = 2073600.
    rec.workload = width * height;
    rec.module_type = static_cast<ZV_U16>(is_jpeg(client_type) ? VCMD_MODULE_JPEG : VCMD_MODULE_DEC);
    rec.cmdbuf_size = 0x2000;
    rec.group = group;
    VLOG_INFO("VdGrp=%d, params.cmdbuf_id:%d", group, rec.cmdbuf_id);
    int rc = request(instance->fd, VCMD_IOCH_RESERVE_CMDBUF, &rec);
    if (rc < 0) {
        VLOG_CR("VdGrp=%d, VCMD_IOCH_RESERVE_CMDBUF failed, ret:0x%x", group, static_cast<unsigned>(rc));
        return -1;
    }
    const ZV_U32 id = rec.cmdbuf_id;
    // The id comes from the driver and indexes arrays of MAX_VCMD_ENTRIES entries, so it is
    // checked before any use.
    if (!id_ok(id)) {
        VLOG_CR("cmdbuf_id:%d >= MAX_VCMD_ENTRIES:%d", id, MAX_VCMD_ENTRIES);
        return -1;
    }
    // The slot is marked reserved before the wait below, because DWLReleaseCmdBuf, which the abort
    // path calls, refuses a slot whose valid is 1.
    pthread_mutex_lock(&instance->cmdbuf_mutex);
    instance->free_count = rec.free_count;
    instance->slots[id].in_use = 1;
    instance->slots[id].reserve_count += 1;
    instance->slots[id].valid = 0;
    pthread_mutex_unlock(&instance->cmdbuf_mutex);
    *out = id;
    // The command-buffer mutex is no longer held here. DWLEnableCmdBuf needs it to reach the point
    // where it frees a virtual core, so waiting with it held would block the very thread that can
    // end the wait.
    pthread_mutex_lock(&instance->vcore_mutex);
    take_vcore_locked(instance, id, group);
    while (instance->cmdbuf_virtual_core_id[id] == -1) {
        if (group_stopping(group)) {
            // Unlock first: DWLReleaseCmdBuf takes the command-buffer mutex and then this one, so
            // calling it with this one held would break the lock order and lock this mutex twice.
            pthread_mutex_unlock(&instance->vcore_mutex);
            if (DWLReleaseCmdBuf(instance, id) != 0) {
                VLOG_CR("DWLReleaseCmdBuf failed! ret:%d", -1);
                return -1;
            }
            VLOG_WARN("VdGrp=%d, GFLAG_ABORT, ->cmdbuf_virtual_core_id[%d]", group, id);
            return ZV_DEC_ABORT;
        }
        VLOG_INFO("VdGrp=%d, Wait cond_virtual_core, ->cmdbuf_virtual_core_id[%d]:%d;", group, id,
                  instance->cmdbuf_virtual_core_id[id]);
        // The deadline uses the monotonic clock because init_vcmd sets the condition variable to
        // that clock; the two must stay the same.
        struct timespec until = ZV_VdecDeadline(CLOCK_MONOTONIC, k_wait_slice_ms);
        pthread_cond_timedwait(&instance->cond_virtual_core, &instance->vcore_mutex, &until);
        VLOG_INFO("VdGrp=%d, -- cond_virtual_core , ->cmdbuf_virtual_core_id[%d]:%d;", group, id,
                  instance->cmdbuf_virtual_core_id[id]);
        // The result of the wait is not looked at. After a wake-up, a time-out or a spurious
        // return the core is simply tried again, and the loop condition decides.
        take_vcore_locked(instance, id, group, true);
    }
    pthread_mutex_unlock(&instance->vcore_mutex);
    pthread_mutex_lock(&instance->cmdbuf_mutex);
    CmdBufSlot& s = instance->slots[id];
    const CmdBufMemRecord& m = instance->cmdbuf_mem;
    s.valid = 0;
    // Each id owns one fixed unit of the command and status areas. With a unit size of 0x2000, id
    // 3 starts 0x6000 bytes after the base.
    s.cmd = reinterpret_cast<ZV_U32*>(m.virt_cmdbuf_addr + static_cast<ZV_U64>(id) * m.cmdbuf_unit_size);
    s.pos = 0;
    s.status = reinterpret_cast<ZV_U32*>(m.virt_status_cmdbuf_addr + static_cast<ZV_U64>(id) * m.status_cmdbuf_unit_size);
    // This is the address put into the commands, so it is taken relative to base_ddr_addr, whereas
    // s.status is the process's own mapping of the same unit.
    s.status_bus = m.phy_status_cmdbuf_addr + static_cast<ZV_U64>(id) * m.status_cmdbuf_unit_size - m.base_ddr_addr;
    pthread_mutex_unlock(&instance->cmdbuf_mutex);
    // Ids are reused, so the callback of the id's previous use is dropped here. A caller that
    // wants one must set it after this reservation and before the run.
    listener().callback[id] = nullptr;
    listener().callback_arg[id] = nullptr;
    // Done last, when the slot's addresses are complete, since from here the listener can find the
    // slot by its id.
    listener_bind_slots(id, instance->slots, &instance->vcmd_param);
    return 0;
}

// Keeps pointers and copies nothing: regs must stay alive until the run has been waited for, as
// DWLEnableCmdBuf changes it and DWLWaitCmdBufReady writes the status into it. A null status_dst
// is accepted and means that the listener copies no status.
ZV_S32 DWLCmdBufSetRegs(DARUDEDWL* instance, ZV_U32 id, ZV_U32* regs, ZV_U32* status_dst, ZV_U32 core_index) {
    if (!instance || !regs || !id_ok(id)) {
        VLOG_ASSERT();
        return -1;
    }
    pthread_mutex_lock(&instance->cmdbuf_mutex);
    CmdBufSlot& s = instance->slots[id];
    ZV_S32 rc = 0;
    if (s.valid != 0 || !s.in_use) {
        VLOG_CR("cmd_buf_id:%d is not reserved", id);
        rc = -1;
    } else {
        s.regs = regs;
        s.status_dst = status_dst;
        s.core_index = core_index;
    }
    pthread_mutex_unlock(&instance->cmdbuf_mutex);
    return rc;
}

// Spreads the six words which the listener copied to status_dst over their places in a register
// image. Fails when the id was bound without such a destination.
ZV_S32 DWLCmdBufGetStatus(DARUDEDWL* instance, ZV_U32* regs, ZV_U32 id) {
    if (!instance || !regs || !id_ok(id)) {
        VLOG_ASSERT();
        return -1;
    }
    const ZV_U32* st = instance->slots[id].status_dst;
    if (!st) return -1;
    // The order is that of the status reads DWLEnableCmdBuf emits: words 0, 1, 168, 169, 62, 63.
    // Change one side and the other must follow.
    regs[0] = st[0];
    regs[1] = st[1];
    regs[168] = st[2];
    regs[169] = st[3];
    regs[62] = st[4];
    regs[63] = st[5];
    return 0;
}

ZV_S32 DWLCmdBufReadRegs(DARUDEDWL*, ZV_U32, ZV_U32*) { return 0; }

// Turns the bound register image into commands, hands them to the driver and frees the id's
// virtual core, whether or not that worked. The command-buffer mutex is held throughout, so the
// slot cannot be released midway. debug[0], if given, supplies the group for the logs.
ZV_S32 DWLEnableCmdBuf(DARUDEDWL* instance, ZV_U32 id, const ZV_U32* fbc_words, const ZV_U32* debug) {
    ZV_S32 group = -1;
    if (debug)
        group = static_cast<ZV_S32>(debug[0]);
    else
        VLOG_INFO("debug_info == NULL");
    if (!instance || !id_ok(id)) {
        VLOG_ERR("VdGrp=%d, cmd_buf_id:%d over range[0,%d)", group, id, MAX_VCMD_ENTRIES);
        return -1;
    }
    pthread_mutex_lock(&instance->cmdbuf_mutex);
    CmdBufSlot& s = instance->slots[id];
    ZV_U32* regs = s.regs;
    ZV_S32 result = 0;
    if (s.valid != 0 || !regs || !s.cmd) {
        VLOG_CR("VdGrp=%d, cmd_buf_id:%d not bound", group, id);
        result = -1;
    }
    ZV_U16 placed = 0;
    if (result == 0) {
        // These changes are made in the caller's own image, not in a copy, so it afterwards shows
        // what was submitted.
        regs[3] |= 1u << 6;
        apply_start_rule(regs);
        const VcmdParamRecord& p = instance->vcmd_param;
        // The byte address becomes a register index, and half of it is the status offset: 0x1000
        // gives register 0x400 and status at byte 0x800 of the unit. DWLWaitCmdBufReady and the
        // listener compute the same offset to read it back.
        const ZV_U32 main = p.submodule_main_addr / 4u;
        const ZV_U64 st = s.status_bus + p.submodule_main_addr / 2u;
        const bool newer = p.hw_version > 0x43421001u;
        writer w{s, static_cast<ZV_U32>(instance->cmdbuf_mem.cmdbuf_unit_size / 4u)};
        if (newer) w.rreg(26, 1, 0);
        // fbc_words, when given, must hold fifteen words. Without it zeros are written, so the
        // block is set on every run.
        static const ZV_U32 k_zero_fbc[15] = {};
        w.wreg(p.fbc_addr / 4u, fbc_words ? fbc_words : k_zero_fbc, 15);
        // Words 0 and 1 are written last, so the rest of the configuration is in the core before
        // word 1, which also carries the status of the run.
        w.wreg(main + 2, regs + 2, ZV_VDEC_REG_WORDS - 2);
        w.wreg(main, regs, 2);
        // Keeps the status reads behind the end of the run; without it they would sample a core
        // that is still working.
        w.stall(0x100);
        w.rreg(main + 0, 1, st);
        w.rreg(main + 1, 1, st + 4);
        w.rreg(main + 168, 2, st + 8);
        w.check_aligned();
        w.rreg(main + 62, 2, st + 16);
        const ZV_U32 mode = regs[3] >> 27;
        ZV_U32 status_words = 6;
        // The mode is the top five bits of word 3: 0x48000000 gives 9. These two modes return
        // words 7 and 8 as well, at byte 24. DWLWaitCmdBufReady tests the same modes before it
        // reads them.
        if (mode == 9 || mode == 10) {
            w.rreg(main + 7, 2, st + 24);
            status_words = 8;
        }
        w.check_aligned();
        // Comes after the read of word 1, so the stored status still shows the bits that this
        // command clears.
        w.clrint(1, main + 1, 0x3FFFF00);
        w.check_aligned();
        if (newer) w.rreg(0, 27, 4ull * status_words);
        w.jmp(id);
        // A cut-off sequence is never submitted; the virtual core is still given back below.
        if (w.overflow) {
            VLOG_CR("VdGrp=%d, cmd_buf_id:%d commands overflow the buffer", group, id);
            result = -1;
        }
    }
    if (result == 0) {
        CmdBufRunRecord run{};
        // The size is in bytes and must fit 16 bits.
        run.cmdbuf_size = static_cast<ZV_U16>(s.pos);
        run.cmdbuf_id = static_cast<ZV_U16>(id);
        int rc = request(instance->fd, VCMD_IOCH_LINK_RUN_CMDBUF, &run);
        if (rc < 0) {
            VLOG_CR("VCMD_IOCH_LINK_RUN_CMDBUF failed ret:%d cmd_buf_id:%d, .cmdbuf_size:%d", rc, id, run.cmdbuf_size);
            result = rc;
        }
        placed = run.core_id;
        ZV_VdecGetTimeBeforeLinkRunCmdbuf(static_cast<ZV_U32>(group), debug);
        VLOG_DBG("VdGrp=%d, enable cmd buf %d", group, id);
        // words[1] counts submitted buffers and words[0] completed ones, each under its own mutex.
        // With the listener stopped nobody counts completions, so the completed count is brought
        // level here.
        if (instance->mc_enable && result == 0) {
            mc_counters& c = counters();
            {
                std::lock_guard<std::mutex> lock(c.submitted_mtx);
                c.words[1] += 1;
            }
            if (listener().b_stopped) {
                std::lock_guard<std::mutex> lock(c.completed_mtx);
                c.words[0] = c.words[1];
            }
        }
        s.hw_core = placed;
    }
    // The id's virtual core is free again after a run, and at once after a failed one: a failed
    // link-and-run must not keep later reservations waiting.
    pthread_mutex_lock(&instance->vcore_mutex);
    const ZV_S32 v = instance->cmdbuf_virtual_core_id[id];
    if (v != 0 && v != 1) {
        VLOG_CR("DWLEnableCmdBuf cmdbuf_id:%d error value:%d", id, v);
        if (result == 0) result = -1;
    } else {
        // The entry becomes -1, so the later DWLReleaseCmdBuf of this id finds no core and cannot
        // free one that now belongs to another id.
        free_vcore_locked(instance, id, static_cast<ZV_U32>(group));
        VLOG_INFO("VdGrp=%d, signal cond_virtual_core, ->cmdbuf_virtual_core_id[%d] = -1", group, id);
    }
    pthread_mutex_unlock(&instance->vcore_mutex);
    pthread_mutex_unlock(&instance->cmdbuf_mutex);
    return result;
}

// Blocks in the driver until this id has finished, then copies the status straight into the bound
// image, without the listener's status_dst.
ZV_S32 DWLWaitCmdBufReady(DARUDEDWL* instance, ZV_U32 id, const ZV_U32* debug) {
    if (!instance) {
        VLOG_CR("dwl_inst == NULL");
        return -1;
    }
    if (!id_ok(id)) {
        VLOG_ERR("VdGrp=%d, cmd_buf_id:%d over range[0,%d)", instance->group, id, MAX_VCMD_ENTRIES);
        return -1;
    }
    VLOG_DBG("VdGrp=%d, Enter DARUDE_VCMD_IOCH_WAIT_CMDBUF, cmd_buf_id:%d", instance->group, id);
    ZV_VdecGetTimeBeforeWaitCmdbuf(instance->group, debug);
    ZV_U16 arg = static_cast<ZV_U16>(id);
    int rc = request(instance->fd, DARUDE_VCMD_IOCH_WAIT_CMDBUF, &arg);
    if (rc < 0) {
        VLOG_CR("VdGrp=%d, VCMD_IOCH_WAIT_CMDBUF failed! 0x%x core_info_hw:%d", instance->group,
                static_cast<unsigned>(-errno), id);
        return -1;
    }
    VLOG_DBG("DARUDE_VCMD_IOCH_WAIT_CMDBUF cmd_buf_id:%d succeed", id);
    CmdBufSlot& s = instance->slots[id];
    // With nothing bound there is nowhere to copy to; the finished wait still counts as success.
    if (!s.status || !s.regs) return 0;
    const ZV_U32* st = reinterpret_cast<const ZV_U32*>(reinterpret_cast<const ZV_U8*>(s.status) +
                                                       instance->vcmd_param.submodule_main_addr / 2);
    ZV_U32* regs = s.regs;
    // Word 0 is left as it was, unlike in DWLCmdBufGetStatus.
    regs[1] = st[1];
    regs[168] = st[2];
    regs[169] = st[3];
    regs[62] = st[4];
    regs[63] = st[5];
    // Read from the submitted image, so word 3 must not change between DWLEnableCmdBuf and this
    // wait.
    const ZV_U32 mode = regs[3] >> 27;
    if (mode == 9 || mode == 10) {
        regs[7] = st[6];
        regs[8] = st[7];
    }
    return 0;
}

// Takes the command-buffer mutex and then the virtual-core mutex, so the caller must hold neither.
// A second release of the same id is refused, because valid is already 1.
ZV_S32 DWLReleaseCmdBuf(DARUDEDWL* instance, ZV_U32 id) {
    if (!instance || !id_ok(id)) {
        VLOG_ERR("cmd_buf_id:%d over range[0,%d)", id, MAX_VCMD_ENTRIES);
        return -1;
    }
    pthread_mutex_lock(&instance->cmdbuf_mutex);
    CmdBufSlot& s = instance->slots[id];
    ZV_S32 result = 0;
    if (s.valid == 1) {
        VLOG_ERR("cmd_buf_id:%d vcmdb[cmd_buf_id].valid == 1", id);
        result = -1;
    } else {
        // This request takes a 32-bit id, while the wait requests take a 16-bit one.
        ZV_U32 arg = id;
        int rc = request(instance->fd, IOCH_RELEASE_CMDBUF, &arg);
        if (rc < 0) {
            VLOG_ERR("IOCH_RELEASE_CMDBUF failed, ret:%d\n", rc);
            result = -1;
        } else {
            // The slot changes only after the driver has accepted the release; after a failure it
            // stays reserved and the call can be repeated.
            s.valid = 1;
            s.pos = 0;
            s.in_use = 0;
            s.release_count += 1;
            // a buffer given back before it ran (an abort met its picture) still holds the
            // virtual core its reservation took: once kept, two such aborts left every later
            // reservation of the instance waiting for good
            pthread_mutex_lock(&instance->vcore_mutex);
            const ZV_S32 v = instance->cmdbuf_virtual_core_id[id];
            if (v == 0 || v == 1) free_vcore_locked(instance, id, instance->group);
            pthread_mutex_unlock(&instance->vcore_mutex);
        }
    }
    pthread_mutex_unlock(&instance->cmdbuf_mutex);
    return result;
}

// Polls until no slot is reserved and yields between passes with the mutex free, so that other
// threads can release theirs.
ZV_S32 DWLWaitAllCmdBufsIdle(DARUDEDWL* instance) {
    if (!instance) return -1;
    for (;;) {
        bool busy = false;
        pthread_mutex_lock(&instance->cmdbuf_mutex);
        // The slot of config_status_cmdbuf_id is marked reserved for good by init_vcmd; counting
        // it would keep this loop from ever ending. Ids 0 and 1 are not looked at either.
        for (ZV_U32 id = 2; id < MAX_VCMD_ENTRIES; ++id)
            if (instance->slots[id].valid == 0 && id != instance->vcmd_param.config_status_cmdbuf_id) {
                busy = true;
                break;
            }
        pthread_mutex_unlock(&instance->cmdbuf_mutex);
        if (!busy) return 0;
        if (group_stopping(instance->group)) {
            VLOG_WARN("VdGrp=%d, wait for idle command buffers ended by abort", instance->group);
            return ZV_DEC_ABORT;
        }
        sched_yield();
    }
}

// Withdraws a reservation from outside. With an id out of range it only wakes the waiters, so that
// they check their group's flags, and returns -1.
ZV_S32 ZV_DWLReserveCmdBufAbort(ZV_U32 group, ZV_U32 id, DARUDEDWL* instance) {
    if (!instance) return -1;
    if (!id_ok(id)) {
        pthread_mutex_lock(&instance->vcore_mutex);
        pthread_cond_broadcast(&instance->cond_virtual_core);
        pthread_mutex_unlock(&instance->vcore_mutex);
        VLOG_ERR("VdGrp=%d, cmd_buf_id:%d over range[0,%d)", group, id, MAX_VCMD_ENTRIES);
        return -1;
    }
    // The two mutexes are taken one after the other, not nested, and both are free again before
    // DWLReleaseCmdBuf takes them itself.
    pthread_mutex_lock(&instance->vcore_mutex);
    free_vcore_locked(instance, id, group);
    pthread_mutex_unlock(&instance->vcore_mutex);
    pthread_mutex_lock(&instance->cmdbuf_mutex);
    const bool reserved = instance->slots[id].valid == 0 && instance->slots[id].in_use;
    pthread_mutex_unlock(&instance->cmdbuf_mutex);
    if (!reserved) return 0;
    ZV_S32 rc = DWLReleaseCmdBuf(instance, id);
    if (rc != 0) VLOG_CR("DWLReleaseCmdBuf failed! ret:%d", rc);
    return rc;
}

// Passes the driver's result through unchanged. The slot is not touched, so the id still has to be
// released.
ZV_S32 ZV_DWLWaitCmdbufAbort(ZV_U32 group, ZV_U32 id, DARUDEDWL* instance) {
    if (!instance || !id_ok(id)) {
        VLOG_WARN("VdGrp=%d, cmd_buf_id:%d over range[0,%d)", group, id, MAX_VCMD_ENTRIES);
        return -1;
    }
    ZV_U16 arg = static_cast<ZV_U16>(id);
    int rc = request(instance->fd, ZV_VDEC_IOCH_WAIT_CMDBUF_ABORT, &arg);
    if (rc != 0)
        VLOG_CR("VdGrp=%d, cmd_buf_id:%d, dwl_fd:%d, ret:%d, ZV_VDEC_IOCH_WAIT_CMDBUF_ABORT failed", group, id,
                instance->fd, rc);
    return rc;
}

ZV_S32 ZV_DWLCmdBufPatchReg(DARUDEDWL* instance, ZV_U32 id, ZV_U32 word, ZV_U32 mask, ZV_U32 value) {
    if (!instance || !id_ok(id) || word == 0 || word >= ZV_VDEC_REG_WORDS) {
        VLOG_ERR("cmd_buf_id:%d, word:%d, bad patch", id, word);
        return -1;
    }
    CmdBufPatchRecord rec{};
    rec.cmdbuf_id = static_cast<ZV_U16>(id);
    rec.word = static_cast<ZV_U16>(word);
    rec.mask = mask;
    // Bits outside the mask are dropped: value 0x123 with mask 0xF0 sends 0x20. The image bound to
    // the slot is not updated and keeps its old bits.
    rec.value = value & mask;
    const int rc = request(instance->fd, ZV_VDEC_IOCX_CMDBUF_PATCH_REG, &rec);
    if (rc != 0) {
        VLOG_ERR("cmd_buf_id:%d, ZV_VDEC_IOCX_CMDBUF_PATCH_REG failed, ret:%d", id, rc);
        return -1;
    }
    return rec.running ? 1 : 0;
}

// A bad id gives 0, which is also a valid core index.
ZV_U32 DWLCmdBufCoreIndex(DARUDEDWL* instance, ZV_U32 id) {
    return instance && id_ok(id) ? instance->slots[id].core_index : 0;
}
ZV_U32* DWLCmdBufRegs(DARUDEDWL* instance, ZV_U32 id) { return instance && id_ok(id) ? instance->slots[id].regs : nullptr; }
// Points into the instance itself and is handed out without the mutex; it must not be used after
// the instance is released.
CmdBufSlot* DWLCmdBufSlot(DARUDEDWL* instance, ZV_U32 id) { return instance && id_ok(id) ? &instance->slots[id] : nullptr; }

}  // extern "C"
