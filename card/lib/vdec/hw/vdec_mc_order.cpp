// Multi-core: the order a stream's inputs go back in (vdec_mc_order.h).
#include "vdec_mc_order.h"

#include <cstring>

#include "vdec_log.h"

namespace {

// Scoped lock: the mutex is released on every return path. The exported functions that use the
// order construct one after their null and ready checks, because a released order has no mutex to
// lock.
struct Hold {
    explicit Hold(VdecMcOrder* o) : m(&o->mutex) { pthread_mutex_lock(m); }
    ~Hold() { pthread_mutex_unlock(m); }
    pthread_mutex_t* m;
};

// Place numbers count on and wrap at 2^32; 64 divides that, so slots stay consecutive across the
// wrap.
VdecMcPlace& at(VdecMcOrder* o, ZV_U32 n) { return o->place[n % VDEC_MC_PLACES]; }

// Place `p` is one not yet gone (the mutex held).
bool live(const VdecMcOrder* o, ZV_U32 p) { return p != VDEC_MC_NO_PLACE && p - o->head < o->tail - o->head; }

ZV_VOID give(ZV_U32 n, VdecMcConsumedCb cb, const ZV_U8* stream, ZV_VOID* user) {
    if (!cb) return;
    for (; n > 0; --n) cb(stream, user);
}

// The ended places from the oldest on give their inputs back (the mutex held).
ZV_VOID drain(VdecMcOrder* o, VdecMcConsumedCb cb) {
    // If place 5 still runs when 6 ends, nothing goes back; the end of 5 then releases 5 and 6 in
    // turn. `cb` must not call into the order, as the mutex is already held.
    while (o->head != o->tail && at(o, o->head).ended) {
        const VdecMcPlace p = at(o, o->head);
        ++o->head;
        give(p.inputs, cb, p.stream, p.user);
    }
}

}  // namespace

extern "C" ZV_VOID VdecMcOrderInit(VdecMcOrder* o, ZV_U32 group) {
    if (!o) return;
    std::memset(static_cast<void*>(o), 0, sizeof(*o));
    pthread_mutex_init(&o->mutex, nullptr);
    o->ready = 1;
    o->group = group;
}

extern "C" ZV_VOID VdecMcOrderRelease(VdecMcOrder* o) {
    if (!o || !o->ready) return;
    pthread_mutex_destroy(&o->mutex);
    o->ready = 0;
}

extern "C" ZV_U32 VdecMcOrderOpen(VdecMcOrder* o, ZV_U32 inputs, const ZV_U8* stream, ZV_VOID* user) {
    if (!o || !o->ready) return VDEC_MC_NO_PLACE;
    Hold h(o);
    if (o->tail - o->head >= VDEC_MC_PLACES) {
        VLOG_CR("VdGrp=%d, %d places of pictures and inputs waiting: the picture's inputs go back as it ends",
                static_cast<int>(o->group), static_cast<int>(o->tail - o->head));
        return VDEC_MC_NO_PLACE;
    }
    const ZV_U32 p = o->tail++;
    at(o, p) = VdecMcPlace{inputs, 0, stream, user};
    return p;
}

extern "C" ZV_VOID VdecMcOrderEnd(VdecMcOrder* o, ZV_U32 p, VdecMcConsumedCb cb) {
    if (!o || !o->ready) return;
    Hold h(o);
    if (!live(o, p)) return;  // dropped by a reset
    at(o, p).ended = 1;
    drain(o, cb);
}

extern "C" ZV_VOID VdecMcOrderGive(VdecMcOrder* o, ZV_U32 n, VdecMcConsumedCb cb, const ZV_U8* stream, ZV_VOID* user) {
    if (n == 0) return;
    if (!o || !o->ready) {
        give(n, cb, stream, user);
        return;
    }
    Hold h(o);
    if (o->head == o->tail) {
        give(n, cb, stream, user);
        return;
    }
    // The order is not empty, so tail - 1 exists. If that place has ended, an earlier one is still
    // running, or drain would have removed it.
    VdecMcPlace& last = at(o, o->tail - 1);
    if (last.ended) {
        last.inputs += n;  // after an ended place still waiting: they wait with it
        return;
    }
    if (o->tail - o->head >= VDEC_MC_PLACES) {
        VLOG_CR("VdGrp=%d, %d places waiting: %d inputs go back now", static_cast<int>(o->group),
                static_cast<int>(o->tail - o->head), static_cast<int>(n));
        give(n, cb, stream, user);
        return;
    }
    // Entered as already ended, so drain passes it as soon as the places before it are gone.
    at(o, o->tail++) = VdecMcPlace{n, 1, stream, user};
}

extern "C" ZV_VOID VdecMcOrderReset(VdecMcOrder* o) {
    if (!o || !o->ready) return;
    Hold h(o);
    if (o->head != o->tail)
        VLOG_INFO("VdGrp=%d, %d places dropped", static_cast<int>(o->group), static_cast<int>(o->tail - o->head));
    // The numbers are not restarted at 0: a late VdecMcOrderEnd for a dropped place then fails the
    // live test instead of ending a new picture's place.
    o->head = o->tail;
}

extern "C" ZV_U32 VdecMcOrderHeld(VdecMcOrder* o) {
    if (!o || !o->ready) return 0;
    Hold h(o);
    ZV_U32 n = 0;
    for (ZV_U32 p = o->head; p != o->tail; ++p) n += at(o, p).inputs;
    return n;
}
