// Decode buffers of a JPEG picture: the table memory (one per core, always of the largest
// layout) and the progressive coefficient buffer.
#include <cstring>

#include "jpeg_hdr.h"
#include "vdec_log.h"

namespace {
ZV_U32 s_last_coeff_len = 0;  // the length of the last zeroed coefficient buffer
}  // namespace

// Returns 0 for a null state, for a frame without components and for a sum that does not fit 32
// bits; the allocation below turns 0 into DEC_MEMFAIL.
extern "C" ZV_U32 JpegDecCoeffBufferSize(const JpegHdrState* d) {
    if (d == nullptr) return 0;
    const ZV_U64 per_block = d->frame.P == 8 ? 96 : 128;
    ZV_U64 total = 0;
    for (ZV_U32 i = 0; i < d->frame.Nf && i < 3; ++i) total += (per_block * d->frame.comp_blocks[i] + 383) & ~383ull;
    return total > 0xFFFFFFFFull ? 0 : static_cast<ZV_U32>(total);
}

extern "C" ZV_U32 JpegDecLastCoeffLength(ZV_VOID) { return s_last_coeff_len; }

// Called once per picture, before its first run is programmed. The scans of a progressive picture
// share one coefficient buffer, so another call between them would wipe what earlier scans left
// there.
extern "C" ZV_S32 JpegDecAllocTableAndCoeff(JpegHdrState* d, const ZV_VOID* dwl, JpegDecBuffers* b, ZV_U32 n_cores) {
    if (d == nullptr || dwl == nullptr || b == nullptr) {
        VLOG_ASSERT();
        return DEC_PARAM_ERROR;
    }
    // The marker walk sets coding type 2 at 0xC2; other types leave the coefficient buffer as it
    // is.
    if (d->info.coding_type == 2) {
        const ZV_U32 need = JpegDecCoeffBufferSize(d);
        if (need == 0) return DEC_MEMFAIL;
        // The buffer is kept from picture to picture and replaced only when too small, so its size
        // never shrinks.
        if (b->coeff_buffer.virtual_address == nullptr || b->coeff_buffer.size < need) {
            if (b->coeff_buffer.virtual_address != nullptr) ZV_Vdec_DwlFreeLinear(dwl, &b->coeff_buffer);
            std::memset(&b->coeff_buffer, 0, sizeof(b->coeff_buffer));
            b->coeff_buffer.mem_type = 0x105;
            if (ZV_Vdec_DwlMallocLinear(dwl, need, &b->coeff_buffer) != 0) {
                VLOG_CR("JPEG_PROGRESSIVE: allocate COEFF buffer failed. memory may not enough for decode.\n\n");
                // A cleared record makes the next call allocate again and the free function skip
                // it.
                std::memset(&b->coeff_buffer, 0, sizeof(b->coeff_buffer));
                return DEC_MEMFAIL;
            }
        }
        // Clears only the part this picture needs, which may be less than the buffer's size.
        std::memset(b->coeff_buffer.virtual_address, 0, need);
        s_last_coeff_len = need;
        VLOG_DBG("ALLOCATE: COEFF virtual %p bus %08lx\n\n", b->coeff_buffer.virtual_address,
                 static_cast<unsigned long>(b->coeff_buffer.bus_address));
        // This is the layout size handed to the run set-up, not the size allocated.
        b->table_buffer_size = JPEG_TABLE_MEM_MAX;
    } else {
        b->table_buffer_size = JPEG_TABLE_MEM_BASELINE;
    }
    // Every table buffer holds the largest layout, whatever picture came first.
    if (b->table_buffer[0].virtual_address == nullptr && n_cores != 0) {
        // At most two buffers: 4 cores give 2, 1 core gives 1.
        for (ZV_U32 k = 0; k < (n_cores > 1 ? 2u : 1u); ++k) {
            std::memset(&b->table_buffer[k], 0, sizeof(b->table_buffer[k]));
            b->table_buffer[k].mem_type = 0x206;
            if (ZV_Vdec_DwlMallocLinear(dwl, JPEG_TABLE_MEM_MAX, &b->table_buffer[k]) != 0) {
                VLOG_CR("allocate VLC/QP table buffer failed.\n\n");
                std::memset(&b->table_buffer[k], 0, sizeof(b->table_buffer[k]));
                return DEC_MEMFAIL;
            }
            VLOG_DBG("ALLOCATE: VLC/QP virtual %p bus %08lx\n\n", b->table_buffer[k].virtual_address,
                     static_cast<unsigned long>(b->table_buffer[k].bus_address));
        }
        b->table_buffers = n_cores > 1 ? 2 : 1;
    }
    return DEC_OK;
}

extern "C" DwlLinearBuf* JpegDecTableBufferFor(JpegDecBuffers* b, ZV_U32 core_or_counter) {
    if (b == nullptr || b->table_buffers == 0) return nullptr;
    // The remainder maps any counter to a buffer: with two, 3 gives buffer 1. The zero check above
    // also prevents a division by zero.
    return &b->table_buffer[core_or_counter % b->table_buffers];
}

extern "C" ZV_VOID JpegDecFreeTableAndCoeff(const ZV_VOID* dwl, JpegDecBuffers* b) {
    if (dwl == nullptr || b == nullptr) return;
    for (DwlLinearBuf& t : b->table_buffer)
        if (t.virtual_address != nullptr) ZV_Vdec_DwlFreeLinear(dwl, &t);
    if (b->coeff_buffer.virtual_address != nullptr) ZV_Vdec_DwlFreeLinear(dwl, &b->coeff_buffer);
    // Zeroing the whole record also resets the buffer count, so lookups return null and a repeated
    // call frees nothing.
    std::memset(b, 0, sizeof(*b));
}
