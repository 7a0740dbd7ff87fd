// The bit reader's copy of the bytes around the ring end, and the stopwatch helpers.
#include <cstring>

#include "dwl.h"
#include "sw_bits.h"
#include "vdec_base.h"
#include "vdec_log.h"
#include "vdec_time.h"

extern "C" {

const ZV_U8* SwTurnAround(const ZV_U8* position, const ZV_U8* start, ZV_U8* scratch, ZV_U32 size, ZV_U32 bits,
                          ZV_U32 group) {
    if (ZV_VdecGflag_Check(group, ZV_VDEC_GFLAG_ABORT)) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", static_cast<int>(group));
        return nullptr;
    }
    if (!start) {
        VLOG_CR("buf == NULL");
        return nullptr;
    }
    const ZV_U32 k = (bits + 7) / 8;
    // A position outside the ring, a ring too small for the bytes before the position, or more
    // bytes than the scratch area holds: nothing is copied.
    if (!position || !scratch || position < start || static_cast<ZV_U64>(position - start) >= size || size < 3 ||
        k > SW_TURN_AROUND_MAX_BYTES) {
        VLOG_ASSERT();
        return nullptr;
    }
    const ZV_U32 d = static_cast<ZV_U32>(position - start);
    const DwlStreamByteReader read = DWLSelectStreamByteReader(group);
    const bool past_end = static_cast<ZV_U64>(d) + k > size;
    if (past_end && d > 1) {
        ZV_U8* out = scratch;
        for (ZV_U32 i = 3; i > 0; --i) *out++ = DWLStreamByteRead(start + (d + size - i) % size, size);
        ZV_U32 n = 0;
        for (ZV_U32 i = d; i < size && n < k; ++i, ++n) *out++ = read(start + i, size);
        for (ZV_U32 i = 0; n < k; ++i, ++n) *out++ = read(start + i, size);
        return scratch + 3;
    }
    if (d <= 1) {
        if (past_end) VLOG_ASSERT();
        scratch[0] = DWLStreamByteRead(start + size - 2, size);
        scratch[1] = DWLStreamByteRead(start + size - 1, size);
        const ZV_U32 n = d + k < size ? d + k : size;  // never beyond the ring
        for (ZV_U32 i = 0; i < n; ++i) scratch[2 + i] = read(start + i, size);
        return scratch + 2 + d;
    }
    return nullptr;
}

namespace {
ZV_U64 now_10us() {
    ZV_U64 us = 0;
    ZV_VdecClockGetTimeUs(&us);
    return us / 10;
}
}  // namespace

ZV_U32 SwTimerInit(SwTimer* t, const ZV_CHAR* name) {
    if (!t) return 1;
    std::memset(t, 0, sizeof(*t));
    std::strncpy(t->name, name ? name : "SW", sizeof(t->name) - 1);
    return 0;
}

ZV_U32 SwTimerStart(SwTimer* t) {
    if (!t) return 1;
    t->start = now_10us();
    if (t->stop) t->idle += t->start - t->stop;
    ++t->starts;
    return 0;
}

ZV_U32 SwTimerStop(SwTimer* t) {
    if (!t) return 1;
    t->stop = now_10us();
    t->busy += t->stop - t->start;
    return 0;
}

ZV_U32 SwIsZero(ZV_U32 value) { return value == 0 ? 1 : 0; }

}  // extern "C"
