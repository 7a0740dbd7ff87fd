// Scaling lists: the coded lists with their defaults and fall-back rule A; lists are kept in
// raster order.
#include <cstring>

#include "h264_params.h"
#include "h264_params_internal.h"
#include "vdec_log.h"

namespace {

// Each list is filled either from coded deltas, from a default table or from its predecessor, and
// the scan tables turn coding order into raster positions on the way in. Indexes 0 to 5 are 4x4
// lists that use the first 16 of their 64 bytes; 6 and 7 are 8x8 lists. Fallback for 1, 2, 4 and 5
// copies the list before, so lists must be completed in rising index order.
const ZV_U8 k_zigzag4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const ZV_U8 k_zigzag8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Default lists in scan order.
const ZV_U8 k_intra4[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
const ZV_U8 k_inter4[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const ZV_U8 k_intra8[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
                            25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
                            31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const ZV_U8 k_inter8[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
                            22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
                            27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// Picks the table by index: 0 to 2 intra 4x4, 3 to 5 inter 4x4, 6 intra 8x8, 7 inter 8x8.
void put_default(ZV_U8 list[64], ZV_U32 index) {
    const bool big = index >= 6;
    const ZV_U8* values = big ? (index == 6 ? k_intra8 : k_inter8) : (index < 3 ? k_intra4 : k_inter4);
    const ZV_U8* scan = big ? k_zigzag8 : k_zigzag4;
    const ZV_U32 n = big ? 64 : 16;
    for (ZV_U32 k = 0; k < n; ++k) list[scan[k]] = values[k];
}

}  // namespace

namespace h264 {

void flat_scaling(ZV_U8 lists[8][64]) { std::memset(lists, 16, 8 * 64); }

}  // namespace h264

extern "C" {

ZV_VOID FallbackScaling(ZV_U8 lists[8][64], ZV_U32 index) {
    switch (index) {
    case 0:
    case 3:
    case 6:
    case 7: put_default(lists[index], index); break;
    case 1:
    case 2:
    case 4:
    case 5: std::memcpy(lists[index], lists[index - 1], 16); break;
    default: VLOG_ASSERT(); break;  // no such list: nothing is written
    }
}

ZV_U32 ParseScalingList(ZV_U8 lists[8][64], H264Stream* s, ZV_U32 index) {
    if (index >= 8) {
        VLOG_ASSERT();
        return DARUDE_NOK;
    }
    const bool big = index >= 6;
    const ZV_U32 n = big ? 64 : 16;
    const ZV_U8* scan = big ? k_zigzag8 : k_zigzag4;
    ZV_S32 last = 8, next = 8;
    for (ZV_U32 j = 0; j < n; ++j) {
        if (next != 0) {
            ZV_S32 delta = 0;
            const ZV_U32 r = h264bsdDecodeExpGolombSigned(s, &delta);
            if (r != DARUDE_OK) return r;
            // Wraps into 0..255 for negative sums too: last 8 with delta -20 gives -12, then 244.
            next = ((last + delta) % 256 + 256) % 256;
            // A zero on the very first entry, such as delta -8 from the initial 8, selects the
            // default list instead of coding one.
            if (j == 0 && next == 0) {
                put_default(lists[index], index);
                return DARUDE_OK;
            }
        }
        // Once next is 0 no more deltas are read, and the last value repeats to the end of the
        // list.
        const ZV_S32 value = next == 0 ? last : next;
        lists[index][scan[j]] = static_cast<ZV_U8>(value);
        last = value;
    }
    return DARUDE_OK;
}

}  // extern "C"
