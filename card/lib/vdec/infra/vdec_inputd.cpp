// Group stream input.
#include "vdec_inputd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vdec_codes.h"
#include "vdec_jpeg_scan.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_outputf.h"
#include "vdec_preparse.h"
#include "zv_mod_id.h"
#include "zv_sys_api.h"

namespace {

// Bounds the registry, so valid group ids run from 0 to 166.
constexpr ZV_U32 k_groups = 167;
// Lets the calls that get a group id reach the object. The table does not own its entries: Create
// stores the caller's pointer and Destroy clears it. Lookup takes no lock, so a group must not be
// destroyed while another thread may still call in by id.
ZV_VDEC_INPUTD_T* s_registry[k_groups];

// The error constants are unsigned while the API returns signed values; one cast here keeps
// comparisons such as ret != code(...) between equal types.
constexpr ZV_S32 code(ZV_U32 c) { return static_cast<ZV_S32>(c); }
const char* sts(ZV_S32 s) { return ZV_VdecFifoStatusStr(s); }
ZV_U32 grp_of(const ZV_VDEC_INPUTD_T* d) { return d->stInputdInfo.VdGrp; }

// Returns 0 with the mutex held. On a non-zero result the mutex is not held, so callers return
// straight away and must not unlock. EINVAL, the answer for a mutex that is not valid, is reported
// as a group that does not exist.
ZV_S32 lock(ZV_VDEC_INPUTD_T* d) {
    VLOG_DBG("[IPL]VdGrp=%d, VdChn=%d, before ZV_VDEC_MUTEXT_LOCK\n", grp_of(d), -1);
    const int err = pthread_mutex_lock(&d->lock);
    if (err != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d\n", grp_of(d), -1, err);
        return code(err == EINVAL ? ZV_ERR_VDEC_UNEXIST : ZV_ERR_VDEC_OS);
    }
    VLOG_DBG("[IPL]VdGrp=%d, VdChn=%d, after ZV_VDEC_MUTEXT_LOCK\n", grp_of(d), -1);
    return 0;
}
ZV_S32 unlock(ZV_VDEC_INPUTD_T* d) {
    VLOG_DBG("[IPL]VdGrp=%d, VdChn=%d, before ZV_VDEC_MUTEXT_UNLOCK\n", grp_of(d), -1);
    const int err = pthread_mutex_unlock(&d->lock);
    if (err != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d\n", grp_of(d), -1, err);
        return code(err == EINVAL ? ZV_ERR_VDEC_UNEXIST : ZV_ERR_VDEC_OS);
    }
    VLOG_DBG("[IPL]VdGrp=%d, VdChn=%d, after ZV_VDEC_MUTEXT_UNLOCK\n", grp_of(d), -1);
    return 0;
}
// Leaves a locked section with a result already in hand. The earlier error wins, and an unlock
// error shows up just when ret was 0.
ZV_S32 unlock_with(ZV_VDEC_INPUTD_T* d, ZV_S32 ret) {
    const ZV_S32 u = unlock(d);
    return ret != 0 ? ret : u;
}

// The registered stream input of a group, or null with *ret set.
ZV_VDEC_INPUTD_T* find(ZV_U32 grp, ZV_S32* ret) {
    if (grp >= k_groups) {
        VLOG_CR("Invalid VdGrp=%d\n", grp);
        *ret = code(ZV_ERR_VDEC_INVALID_GRPID);
        return nullptr;
    }
    ZV_VDEC_INPUTD_T* d = s_registry[grp];
    if (d == nullptr) {
        VLOG_CR("pstInputD is null\n");
        *ret = code(ZV_ERR_VDEC_NULL_PTR);
    }
    return d;
}

ZV_S32 null_inputd() {
    VLOG_CR("pstInputD is null\n");
    return code(ZV_ERR_VDEC_NULL_PTR);
}

// In this mode packet borders mean nothing to the codec: write_once joins and cuts the bytes so
// that a descriptor ends where a picture begins.
bool stream_mode(const ZV_VDEC_INPUTD_T* d) { return d->stInputdInfo.enInputMode == ZV_VDEC_INPUT_MODE_STREAM; }
bool jpeg_codec(const ZV_VDEC_INPUTD_T* d) {
    return d->stInputdInfo.enCodecType == PT_JPEG || d->stInputdInfo.enCodecType == PT_MJPEG;
}

// Rebuilds the status from the number of occupied slots, which includes packets fetched but not
// yet released. With a depth of 4, a count of 0 gives EMPTY, 2 gives MID_FREE and 4 gives FULL.
ZV_VDEC_FIFO_STATUS_E by_count(const ZV_VDEC_INPUTD_T* d) {
    if (d->u32WrObjNum == 0) return ZV_VDEC_FIFO_STATUS_EMPTY;
    if (d->u32WrObjNum >= d->stInputdInfo.uInFifoDepth) return ZV_VDEC_FIFO_STATUS_FULL;
    return ZV_VDEC_FIFO_STATUS_MID_FREE;
}

// Address in the ring `back` bytes before offset off (continuing from the end).
ZV_U32 back_from(const ZV_VDEC_RINGBUF_T& rb, ZV_U32 off, ZV_U32 back) {
    // With a ring of 1000 bytes, 300 back from 500 is 200, while 300 back from 100 is 1000 - 200 =
    // 800. The distance must not exceed the ring size, or the subtraction wraps.
    return off >= back ? off - back : rb.rb_total_size - (back - off);
}

// Copies into the ring and splits the copy at its end. In a ring of 1000, 300 bytes at offset 900
// become 100 bytes at 900 and 200 at 0. The caller has checked the free room beforehand; nothing
// here protects unread data. One-piece rings do not reach the split, because write_once jumps to
// offset 0 first.
void store_bytes(ZV_VDEC_RINGBUF_T& rb, ZV_U32 off, const ZV_U8* src, ZV_U32 len) {
    if (len == 0 || src == nullptr) return;
    if (static_cast<ZV_U64>(off) + len > rb.rb_total_size) {
        const ZV_U32 first = rb.rb_total_size - off;
        std::memcpy(rb.rb_vira_start + off, src, first);
        std::memcpy(rb.rb_vira_start, src + first, len - first);
    } else {
        std::memcpy(rb.rb_vira_start + off, src, len);
    }
}

// The record is wiped after a successful free and kept after a failed one, so the addresses are
// not lost. A second call on a wiped record finds no virtual address and returns a run error.
ZV_S32 ring_destroy(ZV_U32 grp, ZV_VDEC_RINGBUF_T* rb) {
    if (rb->rb_vira_start == nullptr) {
        VLOG_CR("VdGrp=%d: pRingBuf->rb_vira_start == NULL rb_phya_start=%llx, rb_writable_size=%d.\n", grp,
                static_cast<unsigned long long>(rb->rb_phya_start), rb->rb_writable_size);
        return code(ZV_ERR_VDEC_RUN_ERROR);
    }
    const ZV_S32 r = ZV_SYS_MemFree(rb->rb_phya_start, rb->rb_vira_start);
    if (r != 0) {
        VLOG_CR("VdGrp=%d: ZV_SYS_MemFree failed! rb_phya_start=%llx, rb_vira_start=%p, rb_writable_size=%d.\n", grp,
                static_cast<unsigned long long>(rb->rb_phya_start), static_cast<void*>(rb->rb_vira_start),
                rb->rb_writable_size);
        return r;
    }
    std::memset(rb, 0, sizeof(*rb));
    return 0;
}

// Allocates the buffer and fills the record as its last step, so on failure rb is left untouched.
// The record is zeroed as a whole, which also clears disableRingBuf: one-piece mode has to be
// switched on after creation.
ZV_S32 ring_create(ZV_U32 grp, ZV_VDEC_RINGBUF_T* rb, ZV_U32 size) {
    if (size < ZV_VDEC_RINGBUF_MIN_SIZE) {
        VLOG_CR("VdGrp=%d: BufferSize:0x%x minimum can be set to %d\n", grp, size, ZV_VDEC_RINGBUF_MIN_SIZE);
        return code(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    ZV_MOD_INFO_T mod{};
    mod.enModId = ZV_ID_VDEC;
    ZV_S8 part[32] = {};
    ZV_S32 r = ZV_SYS_MemGetConfig(&mod, part);
    if (r != 0) {
        VLOG_CR("VdGrp=%d: ZV_SYS_MemGetConfig ret:0x%x.", grp, r);
        return r;
    }
    // Guarantees a terminator before strcmp and snprintf read the name, even if the configuration
    // call filled the whole array.
    part[31] = 0;
    char name[100];
    // The name "anonymous" stands for no named partition, so the buffer name gets no prefix.
    // Otherwise the partition goes in front, for example "part:vdec_ringbuf_3" for group 3. At
    // most 31 prefix characters plus the rest stay well within 100.
    if (std::strcmp(reinterpret_cast<const char*>(part), "anonymous") == 0)
        std::snprintf(name, sizeof(name), "vdec_ringbuf_%d", grp);
    else
        std::snprintf(name, sizeof(name), "%s:vdec_ringbuf_%d", reinterpret_cast<const char*>(part), grp);
    VLOG_DBG("VdGrp=%d: memName=%s", grp, name);
    ZV_U64 phys = 0;
    ZV_VOID* vir = nullptr;
    r = ZV_SYS_MemAlloc(&phys, &vir, size, 0, reinterpret_cast<const ZV_S8*>(name));
    if (r != 0) {
        VLOG_CR("VdGrp=%d: ZV_SYS_MemAlloc 0x%x byte failed! s32Ret=0x%x.", grp, size, r);
        return code(ZV_ERR_VDEC_NOMEM);
    }
    // A success code alone is not enough, since both addresses are used later: the physical one
    // goes into the descriptors, the virtual one is what the copies write to. If just the mapping
    // is absent, the physical block is given back first.
    if (phys == 0 || vir == nullptr) {
        if (phys == 0)
            VLOG_CR("VdGrp=%d: ZV_SYS_MemAlloc 0x%x byte failed! u64PhyAddr == 0.", grp, size);
        else
            VLOG_CR("VdGrp=%d: ZV_SYS_MemAlloc 0x%x byte failed! pVirAddr == NULL.", grp, size);
        if (phys != 0) ZV_SYS_MemFree(phys, vir);
        return code(ZV_ERR_VDEC_BAD_ADDR);
    }
    VLOG_NOTICE("VdGrp=%d: ringbuffer pVirAddr=%p, u64PhyAddr=%llx, BufferSize=0x%x.", grp, vir,
                static_cast<unsigned long long>(phys), size);
    std::memset(rb, 0, sizeof(*rb));
    rb->rb_phya_start = phys;
    rb->rb_vira_start = static_cast<ZV_U8*>(vir);
    rb->rb_total_size = size;
    // The byte accounting starts here. Writable, readable and held-back bytes add up to the total,
    // apart from a tail skipped by a jump, which is missing from the sum until ReadMark returns
    // it.
    rb->rb_writable_size = size;
    return 0;
}

// One wait on cond until the absolute monotonic deadline (or without limit): 0, ETIMEDOUT or
// an error number.
int wait_until(pthread_cond_t* cond, pthread_mutex_t* mtx, const timespec* deadline) {
    // A null deadline means no limit. In both cases mtx must be held on entry and is held again on
    // return, and a wake-up proves nothing, so callers test their condition again.
    if (deadline == nullptr) return pthread_cond_wait(cond, mtx);
    return pthread_cond_timedwait(cond, mtx, deadline);
}

// Keeps the nanoseconds below one second, as pthread_cond_timedwait demands. Adding 2500 ms to 10
// s and 700000000 ns gives 12 s and 1200000000 ns, which the loop turns into 13 s and 200000000
// ns.
timespec plus_ms(timespec t, ZV_S64 ms) {
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Reaching the deadline exactly counts as passed. The clock is the one Create sets on the
// condition variables, so this test and the timed waits agree.
bool passed(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// One pass of a write under the lock.
ZV_S32 write_once(ZV_VDEC_INPUTD_T* d, const ZV_VDEC_INPUT_DATA_T* pkt) {
    const ZV_U32 grp = grp_of(d);
    ZV_VDEC_RINGBUF_T& rb = d->stRingBuf;
    const ZV_U32 L = pkt->stStream.u32StreamPackLen;
    // A positive value is a time limit, 0 means do not wait, and a negative value means wait
    // without limit.
    const ZV_S32 ms = d->s32MilliSec;
    timespec deadline{};
    // The limit runs from the start time in the packet, not from now. That time must come from the
    // monotonic clock, and the two passes Writing makes for an end-of-stream packet share one time
    // budget through it.
    if (ms > 0) {
        deadline.tv_sec = static_cast<time_t>(pkt->stStartTime.s64Sec);
        deadline.tv_nsec = static_cast<long>(pkt->stStartTime.s64NSec);
        deadline = plus_ms(deadline, ms);
    }
    ZV_S32 ret = lock(d);
    if (ret != 0) return ret;
    // The first attempt is made even if the deadline has already gone by, so a late call still
    // succeeds when there is room.
    bool first = true;
    for (;;) {
        if (!first && ms > 0 && passed(deadline)) {
            VLOG_INFO("VdGrp=%d, deadline of %d ms passed", grp, ms);
            return unlock_with(d, code(ZV_ERR_VDEC_QUEUE_FULL));
        }
        first = false;
        ZV_U32 room = 0;
        bool jump = false;
        // FULL is a state that stays until someone else changes it, normally ReadMark. A stray
        // wake-up therefore goes back to waiting without measuring the room again.
        bool wait = d->enFifoStatus == ZV_VDEC_FIFO_STATUS_FULL;
        if (!wait) {
            // Covers the abort and stop states, for example ABORT_PUSH (14) and STOP (16). RESET
            // itself is left to the next test, because it gives a different error.
            if (d->enFifoStatus > ZV_VDEC_FIFO_STATUS_RESET) {
                VLOG_NOTICE("[EOF] VdGrp=%d: FIFO status:%s ZV_ERR_VDEC_FLOW_END\n", grp, sts(d->enFifoStatus));
                return unlock_with(d, code(ZV_ERR_VDEC_FLOW_END));
            }
            // After a reset, writes stay refused until StatusInit reopens the queue.
            if (d->enFifoStatus == ZV_VDEC_FIFO_STATUS_RESET) {
                VLOG_CR("VdGrp=%d, ZV_VDEC_FIFO_STATUS_RESET\n", grp);
                return unlock_with(d, code(ZV_ERR_VDEC_NOT_PERM));
            }
            // Quit sets this flag beside the STOP status. The flag outlasts the status: ReadMark
            // puts EMPTY or MID_FREE in its place when a packet is released, and the flag still
            // keeps writers out.
            if (d->bWriteStop) {
                VLOG_NOTICE("[EOF] VdGrp=%d: bWriteStop == TRUE, FIFO status:%s ZV_ERR_VDEC_FLOW_END\n", grp,
                            sts(d->enFifoStatus));
                return unlock_with(d, code(ZV_ERR_VDEC_FLOW_END));
            }
            // An empty one-piece ring starts again at offset 0, so any packet up to its size fits.
            // Held-back bytes never jump (what follows must stay adjacent to them): when the
            // packet does not fit after them, they move to the start once nothing else is held.
            if (rb.disableRingBuf && d->u32WrObjNum == 0 &&
                (rb.rb_carry_size == 0 || static_cast<ZV_U64>(rb.rb_wr_offset) + L > rb.rb_total_size)) {
                // Example with a ring of 1000, a write offset of 900, 200 bytes held and a packet
                // of 300: the held bytes move from 700 to 0, the write offset becomes 200 and 800
                // bytes are writable. No slot is occupied at this point, so no descriptor points
                // at the bytes being overwritten. The move uses memmove because source and target
                // may overlap.
                const ZV_U32 carry = rb.rb_carry_size;
                if (carry != 0 && carry + static_cast<ZV_U64>(L) <= rb.rb_total_size) {
                    std::memmove(rb.rb_vira_start, rb.rb_vira_start + (rb.rb_wr_offset - carry), carry);
                    VLOG_DBG("VdGrp=%d, %d held-back bytes moved to the start of the ring", grp, carry);
                }
                if (carry + static_cast<ZV_U64>(L) <= rb.rb_total_size) {
                    rb.rb_rd_offset = 0;
                    rb.rb_wr_offset = carry;
                    rb.rb_rewind_offset = 0;
                    rb.rb_readable_size = 0;
                    rb.rb_writable_size = rb.rb_total_size - carry;
                }
            }
            // Held-back bytes and a packet that together exceed the whole ring never fit: the
            // picture they hold is given up, and the packet is refused.
            if (rb.disableRingBuf && rb.rb_carry_size != 0 &&
                static_cast<ZV_U64>(rb.rb_carry_size) + L > rb.rb_total_size) {
                VLOG_ERR("VdGrp=%d, %d held-back bytes and a packet of %d exceed the stream buffer of %d bytes: both dropped",
                         grp, rb.rb_carry_size, L, rb.rb_total_size);
                // The held bytes lie directly before the write offset, so stepping back by their
                // count frees them. Waiting would not help: 600 held bytes and a packet of 500
                // cannot fit into 1000 however much is read.
                rb.rb_writable_size += rb.rb_carry_size;
                rb.rb_wr_offset -= rb.rb_carry_size;
                rb.rb_carry_size = 0;
                return unlock_with(d, code(ZV_ERR_VDEC_ILLEGAL_PARAM));
            }
            // From here on, room is what this packet may use. It can be smaller than the writable
            // size when the end of the ring has to be skipped.
            room = rb.rb_writable_size;
            if (rb.disableRingBuf && static_cast<ZV_U64>(rb.rb_wr_offset) + L > rb.rb_total_size) {
                const ZV_U32 tail = rb.rb_total_size - rb.rb_wr_offset;
                if (rb.rb_carry_size != 0) {
                    // Zero room forces a wait. Once the reader has released the last slot, the
                    // step above can move the held bytes to the start, and the packet then fits
                    // behind them.
                    room = 0;  // held-back bytes must stay adjacent to what follows: no jump
                } else {
                    jump = true;
                    // The skipped tail cannot serve this packet. With 600 writable bytes and a
                    // tail of 100, 500 remain at the start. If the writable size does not exceed
                    // the tail, room keeps that value, which is below L since L is larger than the
                    // tail, and the write waits.
                    if (rb.rb_writable_size > tail) room = rb.rb_writable_size - tail;
                }
            }
            if (room < L) {
                // FULL means that the writer cannot go on, not that the slots are used up: it is
                // also set when bytes are short and slots are free.
                d->enFifoStatus = ZV_VDEC_FIFO_STATUS_FULL;
                wait = true;
            } else if (d->pstFifoObjBuf[d->u32WrIdx].enStatus != ZV_VDEC_FIFO_IF_FREE) {
                VLOG_DBG("VdGrp=%d, fi:%d .uObjId=%d, .enStatus:%s", grp, d->u32WrIdx,
                         d->pstFifoObjBuf[d->u32WrIdx].uObjId, ZV_VdecFifoIFStr(d->pstFifoObjBuf[d->u32WrIdx].enStatus));
                // There are enough bytes, but the slot at the write index is still queued or in
                // the codec's hands. Overwriting it would change a descriptor the reader may be
                // using.
                d->enFifoStatus = ZV_VDEC_FIFO_STATUS_FULL;
                wait = true;
            }
        }
        if (wait) {
            VLOG_INFO("VdGrp=%d, INPUT FIFO FULL! s32MilliSec:%d uInFifoDepth:%d, InFifoFilled:%d, fi:%d, "
                      "u32StreamPackLen:0x%x, disableRingBuf:%d, rb_total_size:0x%x, \n",
                      grp, ms, d->stInputdInfo.uInFifoDepth, d->u32WrObjNum, d->u32WrIdx, L, rb.disableRingBuf,
                      rb.rb_total_size);
            VLOG_INFO("VdGrp=%d, INPUT FIFO FULL! tmp_wr_offset:0x%x, rb_wr_offset:0x%x,  rb_rd_offset:0x%x, rb_readable_size:0x%x, "
                      "rb_rewind_size:0x%x, ->rb_writable_size:0x%x, rb_writable_size:0x%x\n",
                      grp, static_cast<ZV_U32>((static_cast<ZV_U64>(rb.rb_wr_offset) + L) % (rb.rb_total_size ? rb.rb_total_size : 1)),
                      rb.rb_wr_offset, rb.rb_rd_offset, rb.rb_readable_size, rb.rb_rewind_offset, rb.rb_writable_size, room);
            if (ms == 0) return unlock_with(d, code(ZV_ERR_VDEC_QUEUE_FULL));
            // The wait gives up the mutex so that ReadMark can run. Whatever ended it, the loop
            // starts over, because the status may by now say abort, stop or reset and the offsets
            // may have moved.
            const int err = wait_until(&d->condNotFull, &d->lock, ms > 0 ? &deadline : nullptr);
            if (err == ETIMEDOUT) {
                VLOG_NOTICE("VdGrp=%d, pthread_cond_timedwait ETIMEDOUT! s32MilliSec:%d start sec:%d, start nsec:%d, timout sec:%d, "
                            "timout nsec:%d\n",
                            grp, ms, static_cast<int>(pkt->stStartTime.s64Sec), static_cast<int>(pkt->stStartTime.s64NSec),
                            static_cast<int>(deadline.tv_sec), static_cast<int>(deadline.tv_nsec));
                VLOG_NOTICE("VdGrp=%d, ETIMEDOUT! uInFifoDepth:%d, InFifoFilled:%d, u32StreamPackLen:%d, InputBuf "
                            "writable_size:%d\n",
                            grp, d->stInputdInfo.uInFifoDepth, d->u32WrObjNum, L, rb.rb_writable_size);
                return unlock_with(d, code(ZV_ERR_VDEC_QUEUE_FULL));
            }
            if (err != 0) return unlock_with(d, code(ZV_ERR_VDEC_OS));
            continue;
        }
        // store
        ZV_VDEC_INPUTD_OBJ_T* o = &d->pstFifoObjBuf[d->u32WrIdx];
        // Copies the packet with its flags and private data; the addresses are then redirected
        // into the ring. The caller's byte buffer is not referenced after return.
        o->stInputData = *pkt;
        ZV_VDEC_INPUT_STREAM_T& s = o->stInputData.stStream;
        ZV_U32 off = rb.rb_wr_offset;
        ZV_U32 new_wr = off;
        if (L > 0) {
            if (jump) {
                // Remembers where the written data stops, so that ReadMark can tell when the
                // reader has come to the skipped tail. After a jump from 900 in a ring of 1000,
                // the packet lies at 0 and the 100 tail bytes stay unused until then.
                rb.rb_rewind_offset = off;
                off = 0;
                VLOG_DBG("rb info: rewind to starting position. rb_writable_size=0x%x. rb_rewind_offset=0x%x!",
                         rb.rb_writable_size, rb.rb_rewind_offset);
            }
            s.pu8Addr = rb.rb_vira_start + off;
            s.u64PhyAddr = rb.rb_phya_start + off;
            store_bytes(rb, off, pkt->stStream.pu8Addr, L);
            new_wr = off + L;
            // A result equal to the total is kept for now. Whether it becomes 0 depends on the
            // kind of ring and is settled when the write offset is stored.
            if (new_wr > rb.rb_total_size) new_wr -= rb.rb_total_size;
        } else {
            // An empty packet still gets a valid position in the ring. It takes a slot to carry
            // its flags and uses no bytes.
            s.pu8Addr = rb.rb_vira_start + off;
            s.u64PhyAddr = rb.rb_phya_start + off;
        }
        ZV_U32 desc_len = L;
        if (stream_mode(d) && L > 0) {
            // the byte stream is re-cut where a picture (an image of a JPEG group) begins
            const ZV_U32 B = jpeg_codec(d) ? ZV_Vdec_JpegLastImageStart(pkt->stStream.pu8Addr, L)
                                           : ZV_VdecFindLastPicStart(pkt->stStream.pu8Addr, L, d->stInputdInfo.enCodecType);
            if (B == 0) {
                // With B at 0 there is no cut to make, so the whole packet joins the held-back
                // bytes. They leave the writable size but do not enter the readable size. The slot
                // stays free, the write index does not move and no reader is woken, since there is
                // nothing to fetch yet.
                rb.rb_writable_size = room - L;
                rb.rb_wr_offset = new_wr;
                rb.rb_carry_size += L;
                std::memset(&o->stInputData, 0, sizeof(o->stInputData));
                VLOG_DBG("VdGrp=%d, u32StreamPackLen=%d, read_len=%d", grp, L, 0);
                return unlock(d);
            }
            // The descriptor begins at the held-back bytes, which end exactly where this packet
            // was stored. In a wrapping ring that start can lie near the end: offset 100 with 300
            // held in 1000 gives 800.
            const ZV_U32 start = back_from(rb, off, rb.rb_carry_size);
            s.pu8Addr = rb.rb_vira_start + start;
            s.u64PhyAddr = rb.rb_phya_start + start;
            // With 200 bytes held and a packet of 1000 cut at 700, the descriptor covers 900 bytes
            // and the last 300 become the new held-back bytes.
            desc_len = B + rb.rb_carry_size;
            rb.rb_carry_size = L - B;
            o->u32CarryLen = L - B;
        } else if (stream_mode(d) && pkt->stStream.bEndOfStream && rb.rb_carry_size != 0) {
            // Reached just with an empty packet, as a packet with bytes takes the branch above. No
            // later picture start will come to complete the held bytes, so they go out as a
            // descriptor of their own.
            const ZV_U32 start = back_from(rb, rb.rb_wr_offset, rb.rb_carry_size);
            s.pu8Addr = rb.rb_vira_start + start;
            s.u64PhyAddr = rb.rb_phya_start + start;
            desc_len = rb.rb_carry_size;
            // This descriptor is the last picture and not yet the end. The flag travels with the
            // second pass that Writing makes.
            s.bEndOfStream = ZV_FALSE;
            rb.rb_carry_size = 0;
            o->u32CarryLen = 0;
        }
        s.u32StreamPackLen = desc_len;
        VLOG_DBG("VdGrp=%d: inputd before FifoPush ! u64PrivateData:0x%llx, u32StreamPackLen=0x%x, ->enStatus:%s "
                 "->uObjId:%d, fi:%d",
                 grp, static_cast<unsigned long long>(s.u64PrivateData), desc_len, ZV_VdecFifoIFStr(o->enStatus),
                 o->uObjId, d->u32WrIdx);
        rb.rb_readable_size += desc_len;
        // In stream input the whole packet is charged, not the descriptor: the bytes after the cut
        // occupy the ring, and those held from earlier packets were charged when they arrived.
        rb.rb_writable_size = room - (stream_mode(d) ? L : desc_len);
        if (d->stInputdInfo.enInputMode == ZV_VDEC_INPUT_MODE_FRAME) ++d->s32LeftFrames;
        // A wrapping ring turns an end offset of 1000 in 1000 into 0. A one-piece ring keeps 1000,
        // so that the next packet sees a tail of 0, jumps and records 1000 as the jump point;
        // ReadMark keeps its offset in the same way.
        rb.rb_wr_offset = (!rb.disableRingBuf && new_wr == rb.rb_total_size) ? 0 : new_wr;
        // WRITING marks a slot that is filled and waiting to be fetched. The status, count and
        // indexes change under the one lock, so a reader sees the slot complete or not at all.
        o->enStatus = ZV_VDEC_FIFO_IF_WRITING;
        ++d->u32WrObjNum;
        d->u32WrIdx = (d->u32WrIdx + 1) % d->stInputdInfo.uInFifoDepth;
        // Setting FULL as soon as the last slot is taken makes the next writer wait without
        // looking at the ring.
        d->enFifoStatus = d->u32WrObjNum == d->stInputdInfo.uInFifoDepth ? ZV_VDEC_FIFO_STATUS_FULL
                                                                         : ZV_VDEC_FIFO_STATUS_MID_FREE;
        if (pthread_cond_signal(&d->condNotEmpty) != 0) ret = code(ZV_ERR_VDEC_OS);
        VLOG_DBG("VdGrp=%d, ->u32WrObjNum:%d, FIFO status:%s", grp, d->u32WrObjNum, sts(d->enFifoStatus));
        ret = unlock_with(d, ret);
        if (ret == 0 && pkt->stStream.bEndOfStream)
            VLOG_NOTICE("[EOF] VdGrp=%d: FifoPush done! bEndOfStream:1. u32StreamPackLen:%d, fi:%d\n", grp, L,
                        o->uObjId);
        return ret;
    }
}

// Common body of the calls that change the state of a group by its id. The status is set under the
// lock before the chosen side is signalled, so a woken thread finds the new state when it gets the
// mutex.
ZV_S32 signal_state(ZV_U32 grp, ZV_VDEC_FIFO_STATUS_E to, bool not_full, bool not_empty) {
    ZV_S32 ret = 0;
    ZV_VDEC_INPUTD_T* d = find(grp, &ret);
    if (d == nullptr) return ret;
    if ((ret = lock(d)) != 0) return ret;
    const ZV_S32 old = d->enFifoStatus;
    d->enFifoStatus = to;
    if (not_full && pthread_cond_signal(&d->condNotFull) != 0) ret = code(ZV_ERR_VDEC_OS);
    if (not_empty && pthread_cond_signal(&d->condNotEmpty) != 0) ret = code(ZV_ERR_VDEC_OS);
    ret = unlock_with(d, ret);
    if (to == ZV_VDEC_FIFO_STATUS_ABORT)  // read abort: old and new state
        VLOG_NOTICE("VdGrp=%d: FIFO status:%s  %s\n", grp, sts(old), sts(to));
    else if (ret != 0)
        VLOG_ERR("VdGrp=%d: Failed! 0x%x\n", grp, ret);
    else
        VLOG_INFO("VdGrp=%d: done! 0x%x", grp, ret);
    return ret;
}

}  // namespace

// Builds the object in memory supplied by the caller: ring, slots, condition variables, mutex,
// then the counters. A failure undoes the steps already done and leaves the group unregistered by
// this call. The field bMultiCore is not touched here.
extern "C" ZV_S32 ZV_Vdec_InputD_Create(ZV_VDEC_INPUTD_T* d, const ZV_VDEC_INPUTD_INFO_T* info) {
    if (info == nullptr) {
        VLOG_CR("pstInputdInfo is null\n");
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    if (info->VdGrp >= k_groups) {
        VLOG_CR("Invalid VdGrp=%d\n", info->VdGrp);
        return code(ZV_ERR_VDEC_INVALID_GRPID);
    }
    if (d == nullptr) {
        VLOG_CR("VdGrp=%d: pstInputD is null\n", info->VdGrp);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    const ZV_U32 grp = info->VdGrp;
    d->stInputdInfo = *info;
    // The default goes into the stored copy, which the later index arithmetic uses as its modulus;
    // a depth of 0 there would divide by zero.
    if (d->stInputdInfo.uInFifoDepth == 0) d->stInputdInfo.uInFifoDepth = ZV_VDEC_INPUTD_DEFAULT_DEPTH;
    const ZV_U32 depth = d->stInputdInfo.uInFifoDepth;
    ZV_S32 ret = ring_create(grp, &d->stRingBuf, info->u32BufferSize);
    if (ret != 0) {
        VLOG_CR("VdGrp=%d: create ringbuf failed! 0x%x\n", grp, ret);
        return ret;
    }
    d->pstFifoObjBuf = static_cast<ZV_VDEC_INPUTD_OBJ_T*>(ZV_VdecSP_Calloc(depth, sizeof(ZV_VDEC_INPUTD_OBJ_T)));
    if (d->pstFifoObjBuf == nullptr) {
        VLOG_CR("malloc(%d) failed!\n", static_cast<int>(depth * sizeof(ZV_VDEC_INPUTD_OBJ_T)));
        ring_destroy(grp, &d->stRingBuf);
        return code(ZV_ERR_VDEC_NOMEM);
    }
    for (ZV_U32 k = 0; k < depth; ++k) {
        // The id is the slot's position and stays with it through releases and resets, which clear
        // just the packet data and state.
        d->pstFifoObjBuf[k].uObjId = k;
        d->pstFifoObjBuf[k].enStatus = ZV_VDEC_FIFO_IF_FREE;
    }
    // Counts what exists so far: 1 for the attribute, 2 with condNotFull, 3 with condNotEmpty. The
    // comma expressions raise it before the next attempt, so if the mutex fails at stage 3, the
    // three earlier objects are destroyed and the mutex is not.
    int stage = 0, err = 0;
    const char* what = "";
    if ((err = pthread_condattr_init(&d->condAttr)) != 0) {
        what = "pthread_condattr_init";
    } else if (stage = 1, (err = pthread_condattr_setclock(&d->condAttr, CLOCK_MONOTONIC)) != 0) {
        what = "pthread_condattr_setclock";
    } else if ((err = pthread_cond_init(&d->condNotFull, &d->condAttr)) != 0) {
        what = "pthread_cond_init";
    } else if (stage = 2, (err = pthread_cond_init(&d->condNotEmpty, &d->condAttr)) != 0) {
        what = "pthread_cond_init";
    } else if (stage = 3, (err = pthread_mutex_init(&d->lock, nullptr)) != 0) {
        what = "pthread_mutex_init";
    }
    if (err != 0) {
        VLOG_CR("VdGrp=%d: %s FAILED! %d", grp, what, err);
        if (stage >= 3) pthread_cond_destroy(&d->condNotEmpty);
        if (stage >= 2) pthread_cond_destroy(&d->condNotFull);
        if (stage >= 1) pthread_condattr_destroy(&d->condAttr);
        ret = code(ZV_ERR_VDEC_OS);
        const ZV_S32 r1 = ZV_VdecSP_Free(d->pstFifoObjBuf);
        d->pstFifoObjBuf = nullptr;
        const ZV_S32 r2 = ring_destroy(grp, &d->stRingBuf);
        // A failed cleanup replaces the thread error in the result, and the ring's code has the
        // last word.
        if (r1 != 0) ret = r1;
        if (r2 != 0) ret = r2;
        return ret;
    }
    d->bWriteStop = 0;
    d->u32WrIdx = d->u32RdIdx = d->u32MarkIdx = d->u32WrObjNum = 0;
    // Stream input has no frame count to give, so it reports -1; the counter is changed in frame
    // mode.
    d->s32LeftFrames = stream_mode(d) ? -1 : 0;
    d->enFifoStatus = ZV_VDEC_FIFO_STATUS_EMPTY;
    VLOG_INFO("VdGrp=%d: FIFO status:%s \n", grp, sts(d->enFifoStatus));
    // Registration comes last, so a lookup by id cannot reach a half-built object.
    s_registry[grp] = d;
    VLOG_DBG("VdGrp=%d: uInFifoDepth:%d, rb_phya_start:0x%llx, rb_vira_start:%p, rb_total_size:0x%x", grp, depth,
             static_cast<unsigned long long>(d->stRingBuf.rb_phya_start), static_cast<void*>(d->stRingBuf.rb_vira_start),
             d->stRingBuf.rb_total_size);
    return 0;
}

// Takes no lock, since it destroys the lock itself: no thread may be inside a call on this object
// or waiting on it. Abort makes waiting threads return, and the owner must see them gone before
// calling this.
extern "C" ZV_S32 ZV_Vdec_InputD_Destroy(ZV_VDEC_INPUTD_T* d) {
    if (d == nullptr) return null_inputd();
    const ZV_U32 grp = grp_of(d);
    if (grp >= k_groups) {
        VLOG_CR("Invalid VdGrp=%d\n", grp);
        return code(ZV_ERR_VDEC_INVALID_GRPID);
    }
    // Clears the entry just when it still points to this object, so another object registered
    // under the same group id stays reachable.
    if (s_registry[grp] == d) s_registry[grp] = nullptr;
    d->enFifoStatus = ZV_VDEC_FIFO_STATUS_DEINIT;
    VLOG_INFO("VdGrp=%d: FIFO status:%s ", grp, sts(d->enFifoStatus));
    ZV_S32 ret = ring_destroy(grp, &d->stRingBuf);
    if (ret != 0) {
        VLOG_CR("VdGrp=%d: destroy ringbuf failed! 0x%x", grp, ret);
        return ret;
    }
    int err = 0;
    bool err_attr = false;
    // The chain stops at the first failure. err_attr records whether that was the attribute, so
    // that the log names the right call.
    if ((err = pthread_cond_destroy(&d->condNotFull)) != 0 || (err = pthread_cond_destroy(&d->condNotEmpty)) != 0 ||
        (err_attr = (err = pthread_condattr_destroy(&d->condAttr)) != 0)) {
        VLOG_CR("VdGrp=%d: %s FAILED! %d %s", grp, err_attr ? "pthread_condattr_destroy" : "pthread_cond_destroy", err, strerror(err));
        return code(ZV_ERR_VDEC_OS);
    }
    if (d->pstFifoObjBuf == nullptr) {
        VLOG_CR("VdGrp=%d: pstInputD->pstFifoObjBuf == NULL \n", grp);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    const ZV_S32 r = ZV_VdecSP_Free(d->pstFifoObjBuf);
    if (r != 0) {
        VLOG_CR("VdGrp=%d: Free FAILED! ret:0x%x", grp, r);
        ret = r;
    }
    d->pstFifoObjBuf = nullptr;
    if (pthread_mutex_destroy(&d->lock) != 0) return code(ZV_ERR_VDEC_OS);
    return ret;
}

// Checks the packet, runs write_once and turns its result into the code callers see. The packet's
// start time must be set when a positive time limit is in use.
extern "C" ZV_S32 ZV_Vdec_InputD_Writing(ZV_VDEC_INPUTD_T* d, const ZV_VDEC_INPUT_DATA_T* pkt) {
    if (d == nullptr) return null_inputd();
    if (pkt == nullptr) {
        VLOG_CR("VdGrp=%d: pstInputData is null", grp_of(d));
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    // An empty packet may come without an address, as an end-of-stream marker does; a length
    // without bytes may not.
    if (pkt->stStream.u32StreamPackLen > 0 && pkt->stStream.pu8Addr == nullptr) {
        VLOG_CR("VdGrp=%d: u32StreamPackLen:%d with no bytes", grp_of(d), pkt->stStream.u32StreamPackLen);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    const ZV_U32 grp = grp_of(d);
    ZV_S32 ret = write_once(d, pkt);
    auto report = [grp](ZV_S32 r) {
        // The internal abort code stays inside the library; callers see it as the end of the flow.
        if (r == code(ZV_VDEC_INTER_ERR_ABORT)) r = code(ZV_ERR_VDEC_FLOW_END);
        // A full queue and an ended flow are normal outcomes of a timed or stopped write, so they
        // are logged at info level and not as critical.
        if (r == code(ZV_ERR_VDEC_BUF_FULL) || r == code(ZV_ERR_VDEC_QUEUE_FULL) || r == code(ZV_ERR_VDEC_FLOW_END))
            VLOG_INFO("VdGrp=%d: writing ringbuf Ret:0x%x %s\n", grp, r, ZV_VdecRetStr(r));
        else if (r != 0)
            VLOG_CR("VdGrp=%d: writing ringbuf Ret:0x%x %s\n", grp, r, ZV_VdecRetStr(r));
        return r;
    };
    if (ret != 0) return report(ret);
    // Take an empty end packet while bytes are held back: the first pass sends those bytes without
    // the end flag, and the second finds nothing held and queues the end marker behind them. The
    // order ensures that the reader gets the last picture before the end.
    if (stream_mode(d) && pkt->stStream.bEndOfStream) {
        ret = write_once(d, pkt);
        if (ret != 0 && ret != code(ZV_ERR_VDEC_FLOW_END))
            VLOG_CR("VdGrp=%d: writing ringbuf once failed! 0x%x %s\n", grp, ret, ZV_VdecRetStr(ret));
        return report(ret);
    }
    return 0;
}

// Hands out a pointer into the slot, not a copy. It stays usable until ReadMark or a reset clears
// the slot, so the caller finishes with the packet before releasing it. A successful fetch is to
// be paired with one ReadMark.
extern "C" ZV_S32 ZV_Vdec_InputD_Reading(ZV_VDEC_INPUTD_T* d, ZV_S32 ms, ZV_VDEC_INPUT_DATA_T** pp) {
    if (d == nullptr) return null_inputd();
    if (pp == nullptr) {
        VLOG_CR("VdGrp=%d: ppstInputData is null", grp_of(d));
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    const ZV_U32 grp = grp_of(d);
    ZV_S32 ret = lock(d);
    if (ret != 0) return ret;
    for (;;) {
        const ZV_S32 st = d->enFifoStatus;
        if (st != ZV_VDEC_FIFO_STATUS_EMPTY) {
            // States above MID_FREE end the read, including RESET. ABORT_PUSH is the exception:
            // writers are stopped, but packets already queued can still be fetched.
            if (st > ZV_VDEC_FIFO_STATUS_MID_FREE) {
                VLOG_NOTICE("VdGrp=%d: FIFO status:%s FIFO_ABORT\n", grp, sts(st));
                if (st != ZV_VDEC_FIFO_STATUS_ABORT_PUSH) return unlock_with(d, code(ZV_VDEC_INTER_ERR_ABORT));
            }
            ZV_VDEC_INPUTD_OBJ_T* o = &d->pstFifoObjBuf[d->u32RdIdx];
            // A slot still in READING is one this reader fetched and has not released, so it is
            // not handed out twice; the call goes on as if the queue were empty.
            if (o->enStatus == ZV_VDEC_FIFO_IF_WRITING) {
                o->enStatus = ZV_VDEC_FIFO_IF_READING;
                if (d->stInputdInfo.enInputMode == ZV_VDEC_INPUT_MODE_FRAME) --d->s32LeftFrames;
                // With several cores the read index moves on at the fetch, so the next packet can
                // be fetched before this one is released. ReadMark then follows with its own
                // index. With a single core the index moves at the release, which allows one
                // packet out at a time.
                if (d->bMultiCore) d->u32RdIdx = (d->u32RdIdx + 1) % d->stInputdInfo.uInFifoDepth;
                *pp = &o->stInputData;
                VLOG_DBG("Reading done! *ppstInputData=%p ->u32StreamPackLen=0x%x, ->enStatus:%d ->uObjId:%d",
                         static_cast<void*>(*pp), o->stInputData.stStream.u32StreamPackLen, o->enStatus, o->uObjId);
                return unlock(d);
            }
        }
        VLOG_DBG("INPUT BUF_EMPTY! s32MilliSec:%d, uInFifoDepth:%d, InFifoFilled:%d, readable_size:%d", ms,
                 d->stInputdInfo.uInFifoDepth, d->u32WrObjNum, d->stRingBuf.rb_readable_size);
        VLOG_DBG("pstInputD->u32WrObjNum:%d, FIFO status:%s", d->u32WrObjNum, sts(d->enFifoStatus));
        if (ms == 0) return unlock_with(d, code(ZV_ERR_VDEC_BUF_EMPTY));
        int err = 0;
        if (ms > 0) {
            timespec now{};
            // The deadline is taken anew on each round, so ms limits a single wait and not the
            // whole call.
            clock_gettime(CLOCK_MONOTONIC, &now);
            const timespec deadline = plus_ms(now, ms);
            err = wait_until(&d->condNotEmpty, &d->lock, &deadline);
            if (err == ETIMEDOUT) {
                VLOG_NOTICE("VdGrp=%d: pthread_cond_timedwait ret ETIMEDOUT! timeout %d ms", grp, ms);
                VLOG_NOTICE("VdGrp=%d: uInFifoDepth:%d, InFifoFilled:%d, writable_size:%d", grp,
                            d->stInputdInfo.uInFifoDepth, d->u32WrObjNum, d->stRingBuf.rb_writable_size);
                return unlock_with(d, code(ZV_ERR_VDEC_BUF_EMPTY));
            }
        } else {
            err = wait_until(&d->condNotEmpty, &d->lock, nullptr);
        }
        if (err != 0) return unlock_with(d, code(ZV_ERR_VDEC_OS));
    }
}

// Releases the oldest fetched packet and gives its bytes back to the writer. Releases follow the
// order of the fetches, because the ring can be freed just from its read end.
extern "C" ZV_S32 ZV_Vdec_InputD_ReadMark(ZV_VDEC_INPUTD_T* d) {
    if (d == nullptr) return null_inputd();
    const ZV_U32 grp = grp_of(d);
    ZV_S32 ret = lock(d);
    if (ret != 0) return ret;
    ZV_VDEC_RINGBUF_T& rb = d->stRingBuf;
    // Picks the index of the oldest unreleased slot: the separate mark index when Reading has
    // already moved the read index, otherwise the read index itself.
    ZV_U32* rel = d->bMultiCore ? &d->u32MarkIdx : &d->u32RdIdx;
    ZV_VDEC_INPUTD_OBJ_T* o = &d->pstFifoObjBuf[*rel];
    if (o->enStatus != ZV_VDEC_FIFO_IF_READING) {  // nothing fetched to release
        VLOG_CR("VdGrp=%d, fi:%d enStatus:%s: release without a fetch", grp, *rel, ZV_VdecFifoIFStr(o->enStatus));
        return unlock_with(d, code(ZV_ERR_VDEC_RUN_ERROR));
    }
    const ZV_U32 N = o->stInputData.stStream.u32StreamPackLen;
    VLOG_DBG("FifoPop done! tmp_input=%p ->u32StreamPackLen=0x%x, ->enStatus:%s ->uObjId:%d",
             static_cast<void*>(&o->stInputData), N, ZV_VdecFifoIFStr(o->enStatus), o->uObjId);
    // The sum is held in 64 bits so that the comparison with the ring size cannot be upset by a
    // 32-bit overflow.
    ZV_U64 R = static_cast<ZV_U64>(rb.rb_rd_offset) + N;
    // A packet the writer jumped to the ring's start with begins there; in stream input it may
    // be shorter than the tail it left (its re-cut end lies before the end of the ring).
    const bool jumped = rb.disableRingBuf && rb.rb_rewind_offset != 0 && rb.rb_rd_offset == rb.rb_rewind_offset &&
                        o->stInputData.stStream.pu8Addr == rb.rb_vira_start;
    // The plain case keeps R as it is. In a one-piece ring an R equal to the total stays there,
    // matching the writer's offset. The jumped test catches a short packet: from 900 with 50
    // bytes, R is 950 and looks ordinary, although the packet really lies at offset 0.
    if (!jumped && (R < rb.rb_total_size || (R == rb.rb_total_size && rb.disableRingBuf))) {
    } else if (!rb.disableRingBuf) {
        // Wrapping ring of 1000: a packet of 300 read from 900 ends at 1200, which becomes 200. An
        // end at exactly 1000 becomes 0, as on the writer's side.
        R -= rb.rb_total_size;
    } else if (rb.rb_rd_offset == rb.rb_rewind_offset) {
        rb.rb_rewind_offset = 0;
        // The tail skipped by the jump becomes writable again. With the read offset at 900 in
        // 1000, 100 bytes come back and the packet's own N bytes follow below. Clearing the jump
        // point makes room for the next jump.
        rb.rb_writable_size += rb.rb_total_size - rb.rb_rd_offset;
        rb.rb_rd_offset = 0;
        R = N;
        VLOG_DBG("rb info: rewind and restore. rb_writable_size=0x%x. rb_rewind_offset=0x%x!", rb.rb_writable_size,
                 rb.rb_rewind_offset);
    } else {
        // The packet would run past the end of a one-piece ring while the reader is not at the
        // recorded jump point. The offsets no longer agree, so the slot is kept and nothing is
        // released.
        VLOG_CR("VdGrp=%d, should not happened! .rb_total_size=0x%x, .rb_readable_size=0x%x .u32StreamPackLen=0x%x "
                ".rb_writable_size=0x%x, .rb_rd_offset=0x%x, .rb_rewind_offset=0x%x, .rb_wr_offset=0x%x!\n",
                grp, rb.rb_total_size, rb.rb_readable_size, N, rb.rb_writable_size, rb.rb_rd_offset,
                rb.rb_rewind_offset, rb.rb_wr_offset);
        return unlock_with(d, code(ZV_ERR_VDEC_RUN_ERROR));
    }
    if (rb.rb_readable_size < N) {
        VLOG_CR("VdGrp=%d, rb_readable_size=0x%x < u32StreamPackLen=0x%x, tmp_rd_offset:0x%x, .rb_rd_offset=0x%x, "
                ".rb_writable_size=0x%x, .rb_wr_offset=0x%x, .rb_total_size=0x%x.\n",
                grp, rb.rb_readable_size, N, static_cast<ZV_U32>(R), rb.rb_rd_offset, rb.rb_writable_size, rb.rb_wr_offset, rb.rb_total_size);
        return unlock_with(d, code(ZV_ERR_VDEC_RUN_ERROR));
    }
    rb.rb_rd_offset = static_cast<ZV_U32>(R);
    rb.rb_readable_size -= N;
    rb.rb_writable_size += N;
    // From here the pointer given out by Reading shows an empty stream, so its fields must not be
    // used after this call.
    std::memset(&o->stInputData.stStream, 0, sizeof(o->stInputData.stStream));
    o->enStatus = ZV_VDEC_FIFO_IF_FREE;
    *rel = (*rel + 1) % d->stInputdInfo.uInFifoDepth;
    // The count drops at the release and not at the fetch, so packets held by the codec still fill
    // the queue.
    --d->u32WrObjNum;
    // This is what lifts FULL, also when the writer was short of bytes and not of slots. The woken
    // writer measures the room again and may set FULL once more.
    d->enFifoStatus = d->u32WrObjNum == 0 ? ZV_VDEC_FIFO_STATUS_EMPTY : ZV_VDEC_FIFO_STATUS_MID_FREE;
    if (pthread_cond_signal(&d->condNotFull) != 0) ret = code(ZV_ERR_VDEC_OS);
    VLOG_DBG("VdGrp=%d, ->u32WrObjNum:%d, rb_rd_offset:0x%x, rb_readable_size:0x%x, rb_writable_size:0x%x", grp,
             d->u32WrObjNum, rb.rb_rd_offset, rb.rb_readable_size, rb.rb_writable_size);
    return unlock_with(d, ret);
}

// Empties the slots and leaves the ring offsets alone. The status stays RESET until StatusInit:
// writers are refused and readers get the abort code. Pointers from earlier fetches show cleared
// packets afterwards.
extern "C" ZV_S32 ZV_VdecInputD_FifoReset(ZV_U32 grp) {
    ZV_S32 ret = 0;
    ZV_VDEC_INPUTD_T* d = find(grp, &ret);
    if (d == nullptr) return ret;
    if ((ret = lock(d)) != 0) return ret;
    VLOG_INFO("VdGrp=%d: FIFO status:%s ", grp, sts(d->enFifoStatus));
    d->u32WrIdx = d->u32RdIdx = d->u32MarkIdx = d->u32WrObjNum = 0;
    d->s32LeftFrames = 0;
    d->enFifoStatus = ZV_VDEC_FIFO_STATUS_RESET;
    if (pthread_cond_signal(&d->condNotEmpty) != 0) ret = code(ZV_ERR_VDEC_OS);
    for (ZV_U32 k = 0; k < d->stInputdInfo.uInFifoDepth; ++k) {
        // Clears the packet but not the whole slot, since uObjId has to survive.
        std::memset(&d->pstFifoObjBuf[k].stInputData, 0, sizeof(d->pstFifoObjBuf[k].stInputData));
        d->pstFifoObjBuf[k].u32CarryLen = 0;
        d->pstFifoObjBuf[k].enStatus = ZV_VDEC_FIFO_IF_FREE;
    }
    VLOG_INFO("VdGrp=%d: FIFO status:%s ", grp, sts(d->enFifoStatus));
    return unlock_with(d, ret);
}

// The ring comes back whole; carried bytes and a pending jump go with it.
extern "C" ZV_S32 ZV_VdecInputD_RingBufReset(ZV_U32 grp) {
    ZV_S32 ret = 0;
    ZV_VDEC_INPUTD_T* d = find(grp, &ret);
    if (d == nullptr) return ret;
    if ((ret = lock(d)) != 0) return ret;
    ZV_VDEC_RINGBUF_T& rb = d->stRingBuf;
    // The slots must be empty before this runs, otherwise their descriptors point at bytes that
    // now count as writable. The mode flag disableRingBuf and the buffer addresses are kept.
    rb.rb_readable_size = 0;
    rb.rb_writable_size = rb.rb_total_size;
    rb.rb_rd_offset = rb.rb_wr_offset = 0;
    rb.rb_carry_size = 0;
    rb.rb_rewind_offset = 0;
    if (pthread_cond_signal(&d->condNotEmpty) != 0) ret = code(ZV_ERR_VDEC_OS);
    VLOG_INFO("VdGrp=%d: FIFO status:%s ", grp, sts(d->enFifoStatus));
    return unlock_with(d, ret);
}

extern "C" ZV_S32 ZV_VdecInputD_Reset(ZV_U32 grp) {
    // The slots go first because that step sets RESET. The lock is released between the two steps,
    // and the RESET state turns writers away while the ring still has its old offsets. StatusInit
    // has to follow before writing can resume.
    ZV_S32 ret = ZV_VdecInputD_FifoReset(grp);
    if (ret != 0) {
        VLOG_CR("VdGrp=%d, InputD_FifoReset s32Ret=0x%x", grp, ret);
        return ret;
    }
    ret = ZV_VdecInputD_RingBufReset(grp);
    if (ret != 0) VLOG_CR("VdGrp=%d, InputD_RingBufReset s32Ret=0x%x", grp, ret);
    return ret;
}

// Works on the object directly, without the registry, and signals both sides. A writer then
// returns with the flow-end code and a reader with the internal abort code. Queued packets stay in
// their slots.
extern "C" ZV_S32 ZV_Vdec_InputD_Abort(ZV_VDEC_INPUTD_T* d) {
    if (d == nullptr) return null_inputd();
    ZV_S32 ret = lock(d);
    if (ret == 0) {
        d->enFifoStatus = ZV_VDEC_FIFO_STATUS_ABORT;
        if (pthread_cond_signal(&d->condNotFull) != 0 || pthread_cond_signal(&d->condNotEmpty) != 0)
            ret = code(ZV_ERR_VDEC_OS);
        ret = unlock_with(d, ret);
    }
    if (ret != 0)
        VLOG_ERR("VdGrp=%d: Failed! 0x%x\n", grp_of(d), ret);
    else
        VLOG_NOTICE("VdGrp=%d: done! 0x%x\n", grp_of(d), ret);
    return ret;
}

extern "C" ZV_S32 ZV_VdecInputD_ReadAbort(ZV_U32 grp) {
    // Signals the reader alone, but the status is shared, so a writer that looks at it afterwards
    // also ends with the flow-end code.
    return signal_state(grp, ZV_VDEC_FIFO_STATUS_ABORT, false, true);
}

extern "C" ZV_S32 ZV_VdecInputD_WriteStop(ZV_U32 grp) {
    // ABORT_PUSH ends writes, while Reading still lets the queued packets be drained.
    return signal_state(grp, ZV_VDEC_FIFO_STATUS_ABORT_PUSH, true, false);
}

extern "C" ZV_S32 ZV_VdecInputD_Quit(ZV_U32 grp) {
    ZV_S32 ret = 0;
    ZV_VDEC_INPUTD_T* d = find(grp, &ret);
    if (d == nullptr) return ret;
    if ((ret = lock(d)) != 0) return ret;
    // The signal may come before the state change because the mutex is held: a woken writer cannot
    // look until the unlock, and by then the flag and the status are set. If the signal fails, the
    // state is left unchanged.
    if (pthread_cond_signal(&d->condNotFull) != 0) return unlock_with(d, code(ZV_ERR_VDEC_OS));
    d->bWriteStop = 1;
    d->enFifoStatus = ZV_VDEC_FIFO_STATUS_STOP;
    VLOG_NOTICE("[EOF] VdGrp=%d: FIFO_STS:%s \n", grp, sts(d->enFifoStatus));
    return unlock(d);
}

// Reopens the queue after an abort, stop or reset.
extern "C" ZV_S32 ZV_VdecInputD_StatusInit(ZV_U32 grp) {
    ZV_S32 ret = 0;
    ZV_VDEC_INPUTD_T* d = find(grp, &ret);
    if (d == nullptr) return ret;
    if ((ret = lock(d)) != 0) return ret;
    d->bWriteStop = 0;
    // EMPTY, FULL and MID_FREE are kept as they are. Other states are replaced from the count, so
    // packets that outlived an abort become readable again: with 2 of 4 slots filled the result is
    // MID_FREE.
    if (d->enFifoStatus > ZV_VDEC_FIFO_STATUS_MID_FREE) d->enFifoStatus = by_count(d);
    return unlock(d);
}

// Copies the fields under one lock, so the sizes and offsets belong to the same moment. The
// addresses in the result point at the live ring and not at a copy.
extern "C" ZV_S32 ZV_Vdec_InputD_GetInfo(ZV_VDEC_INPUTD_T* d, ZV_VDEC_INPUTD_STATE_T* st) {
    if (d == nullptr) return null_inputd();
    if (st == nullptr) {
        VLOG_CR("pstInputDInfo is null\n");
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    ZV_S32 ret = lock(d);
    if (ret != 0) return ret;
    const ZV_VDEC_RINGBUF_T& rb = d->stRingBuf;
    st->s32LeftFrames = d->s32LeftFrames;
    st->rb_phya_start = rb.rb_phya_start;
    st->rb_vira_start = rb.rb_vira_start;
    st->rb_total_size = rb.rb_total_size;
    st->rb_readable_size = rb.rb_readable_size;
    st->rb_writable_size = rb.rb_writable_size;
    st->rb_rd_offset = rb.rb_rd_offset;
    st->rb_wr_offset = rb.rb_wr_offset;
    st->rb_carry_size = rb.rb_carry_size;
    st->disableRingBuf = rb.disableRingBuf;
    st->rb_rewind_offset = rb.rb_rewind_offset;
    st->enFifoStatus = d->enFifoStatus;
    return unlock(d);
}

// Packets fetched but not yet released are included. An unknown group gives the error code through
// the same return value, so callers must tell it from a count.
extern "C" ZV_S32 ZV_VdecInputD_GetFilledNum(ZV_U32 grp) {
    ZV_S32 ret = 0;
    const ZV_VDEC_INPUTD_T* d = find(grp, &ret);
    return d == nullptr ? ret : static_cast<ZV_S32>(d->u32WrObjNum);
}

// The packets written and not yet fetched (a packet the codec holds counts as filled only).
extern "C" ZV_S32 ZV_VdecInputD_GetUnreadNum(ZV_U32 grp) {
    ZV_S32 ret = 0;
    ZV_VDEC_INPUTD_T* d = find(grp, &ret);
    if (d == nullptr) return ret;
    if ((ret = lock(d)) != 0) return ret;
    ZV_S32 n = 0;
    // Counts the slots in state WRITING, since no counter is kept for them. With 4 slots filled
    // and 1 of them fetched, the result is 3, where GetFilledNum gives 4.
    for (ZV_U32 k = 0; d->pstFifoObjBuf && k < d->stInputdInfo.uInFifoDepth; ++k)
        if (d->pstFifoObjBuf[k].enStatus == ZV_VDEC_FIFO_IF_WRITING) ++n;
    ret = unlock(d);
    return ret != 0 ? ret : n;
}
