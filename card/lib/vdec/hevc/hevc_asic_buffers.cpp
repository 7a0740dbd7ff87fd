// HEVC hardware buffers: the misc buffers with the default compression tables, the per-core
// tile-column buffers with each unit's three regions, and their release.
#include "hevc_asic_buffers.h"

#include <cstring>

#include "hevc_internal.h"

namespace {

// Allocates and releases the linear memory the core reads beside the stream and the pictures.
// AllocateAsicBuffers sizes the misc buffer, then either requests it from outside or allocates one
// per core, and writes the default compression tables behind the scaling lists and tile table.
// HevcAllocateTileColumnBuffer handles the tile-column buffer of one core and derives the bus
// addresses of each enabled unit from the layout kept in tile_col. A non-null virtual_address
// marks a buffer as present, so releases and failed allocations clear the whole descriptor.
DARUDEDWL* dwl_of(const HevcDecContainer* d) { return static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(d->dwl)); }

// Clearing the descriptor after the release makes a second call find a null address and free
// nothing.
void free_buf(HevcDecContainer* d, DwlLinearBuf* b) {
    if (b->virtual_address) DWLFreeLinear(dwl_of(d), b);
    std::memset(b, 0, sizeof(*b));
}

// Writes the tables at misc_size_offset of each mapped misc buffer. Without the compressor or an
// active SPS it does nothing; a buffer that ends at or before the offset is skipped, which also
// keeps the unsigned size subtraction from wrapping.
void fill_default_tables(HevcDecContainer* d, HevcAsicBuffers* ab) {
    const HevcSeqParamSet* s = d->storage.ps.active_sps;
    if (!d->use_video_compressor || !s) return;
    const ZV_U32 b8 = s->bit_depth_luma == 8 && s->bit_depth_chroma == 8;
    for (DwlLinearBuf& m : ab->misc) {
        if (!m.virtual_address || m.size <= ab->misc_size_offset) continue;
        HevcFillDefaultCompressTables(static_cast<ZV_U8*>(m.virtual_address) + ab->misc_size_offset,
                                      m.size - ab->misc_size_offset, s->pic_width, s->pic_height, b8, s->mono_chrome,
                                      d->align_log2);
    }
}

}  // namespace

// cmp_tbl_luma_size and cmp_tbl_chroma_size must be set before the call, because the compressor's
// share of the size comes from them.
extern "C" ZV_S32 AllocateAsicBuffers(HevcDecContainer* d, HevcAsicBuffers* ab) {
    if (!d || !ab) {
        VLOG_ASSERT();
        return 1;
    }
    HevcMiscLayout lay{};
    HevcGetMiscLayout(d->align_log2, &lay);
    ab->tile_info_offset = lay.tile_info_offset;
    ZV_U64 size = lay.misc_size;
    if (d->use_video_compressor) {
        ab->misc_size_offset = lay.misc_size;
        if (ab->misc[0].virtual_address) {
            // The buffer is kept, but its tables depend on picture size and bit depth, so they are
            // written again for the SPS active now.
            fill_default_tables(d, ab);
            return DEC_OK;
        }
        size += static_cast<ZV_U64>(ab->cmp_tbl_luma_size) + ab->cmp_tbl_chroma_size;
    } else if (ab->misc[0].virtual_address) {
        return DEC_OK;
    }
    // The sum is kept in 64 bits because both the allocator and next_buf_size take 32; a larger
    // size would be cut silently.
    if (size > 0xFFFFFFFFull) {
        VLOG_ASSERT();
        return 1;
    }
    if (d->ext_buffer_flags & HEVC_EXT_MISC_BUFFER) {
        d->next_buf_size = static_cast<ZV_U32>(size);
        d->buf_num = 1;
        d->buf_type = HEVC_MISC_BUF_TYPE;
        d->buf_to_free = nullptr;
        VLOG_DBG("return DEC_WAITING_FOR_BUFFER");
        return DEC_WAITING_FOR_BUFFER;
    }
    const ZV_U32 n = d->n_cores == 0 ? 0 : (d->n_cores > 1 ? 2 : 1);
    for (ZV_U32 c = 0; c < n; ++c) {
        DwlLinearBuf& m = ab->misc[c];
        std::memset(&m, 0, sizeof(m));
        m.mem_type = HEVC_MISC_MEM_TYPE;
        const ZV_S32 rc = DWLMallocLinear(dwl_of(d), static_cast<ZV_U32>(size), &m);
        if (rc != 0 || !m.virtual_address) {
            VLOG_CR("VdGrp=%d, mem_type:0x%x, mem_size:0x%x ret:0x%x", static_cast<int>(d->zv_ep.inst_id),
                    HEVC_MISC_MEM_TYPE, static_cast<unsigned>(size), static_cast<unsigned>(rc));
            std::memset(&m, 0, sizeof(m));
            return 1;
        }
        std::memset(m.virtual_address, 0, m.size);
    }
    // Has to follow the zeroing above, which would wipe the tables.
    fill_default_tables(d, ab);
    return DEC_OK;
}

extern "C" ZV_S32 HevcAllocateTileColumnBuffer(HevcDecContainer* d, ZV_U32 core) {
    if (!d || core >= HEVC_MAX_CORES) {
        VLOG_ASSERT();
        return -1;
    }
    const HevcSeqParamSet* s = d->storage.ps.active_sps;
    const HevcPicParamSet* p = d->storage.ps.active_pps;
    if (!s || !p || p->num_tile_columns <= 1) return 0;
    ZV_U32 units = 0;
    for (const PpUnitIntConfig& u : d->pp_units) units += u.enabled ? 1 : 0;
    HevcTileColumnLayout lay{};
    HevcGetTileColumnLayout(s, p, d->use_video_compressor, d->pp_enabled, units, &lay);
    if (lay.size == 0) return -1;
    HevcAsicBuffers& ab = d->asic_buff;
    DwlLinearBuf& b = ab.per_core[core];
    // A buffer that is already large enough is kept, so a stream with changing parameter sets does
    // not reallocate each time.
    if (b.size < lay.size) {
        // the regions in the order the registers take them: 0, then r2, r1, r3
        ab.tile_col[core] = lay;
        if (!(d->ext_buffer_flags & HEVC_EXT_TILE_COL_BUFFER)) free_buf(d, &b);
        std::memset(&b, 0, sizeof(b));
        b.mem_type = HEVC_TILE_COL_MEM_TYPE;
        if (DWLMallocLinear(dwl_of(d), lay.size, &b) != 0 || !b.virtual_address) {
            VLOG_CR("VdGrp=%d, mem_type:0x%x, mem_size:0x%x ret:0x%x", static_cast<int>(d->zv_ep.inst_id),
                    HEVC_TILE_COL_MEM_TYPE, lay.size, 1u);
            std::memset(&b, 0, sizeof(b));
            return -1;
        }
    }
    // each enabled unit's three regions behind r4
    const ZV_U64 n = p->num_tile_columns - 1;
    const ZV_U64 bd = s->bit_depth_luma == 8 && s->bit_depth_chroma == 8 ? 8 : 10;
    // The first region spans the height rounded up to 16 rows: 1080 lines at 8 bits give 1088 * 8
    // * 36 = 313344 bytes, so head is r4 + 313344.
    const ZV_U64 head = ab.tile_col[core].r4 + static_cast<ZV_U64>((s->pic_height + 15) / 16 * 16) * bd * 36;
    ZV_U32 k = 0;
    std::memset(ab.pp_tile_col[core], 0, sizeof(ab.pp_tile_col[core]));
    for (ZV_U32 i = 0; i < 3; ++i) {
        if (!d->pp_units[i].enabled) continue;
        ZV_U64* r = ab.pp_tile_col[core][i];
        r[0] = b.bus_address + ab.tile_col[core].r4;
        // k counts enabled units only, so the regions are packed without gaps. With two tile
        // columns (n = 1) and units 0 and 2 enabled, unit 2 has k = 1: r[1] is head + 0x100000,
        // and r[2] is head + 0x200000 + 0x20000, behind the r[1] regions of both units. r[0] is
        // the same for all enabled units.
        r[1] = b.bus_address + head + k * n * 0x100000ull;
        r[2] = b.bus_address + head + units * n * 0x100000ull + k * n * 0x20000ull;
        ++k;
    }
    return 0;
}

// Buffers flagged as external are left alone with their descriptors, since their memory belongs to
// the caller.
extern "C" ZV_VOID HevcFreeAsicBuffers(HevcDecContainer* d) {
    if (!d) return;
    HevcAsicBuffers& ab = d->asic_buff;
    if (!(d->ext_buffer_flags & HEVC_EXT_MISC_BUFFER))
        for (DwlLinearBuf& m : ab.misc) free_buf(d, &m);
    if (!(d->ext_buffer_flags & HEVC_EXT_TILE_COL_BUFFER))
        for (DwlLinearBuf& b : ab.per_core) free_buf(d, &b);
    std::memset(ab.tile_col, 0, sizeof(ab.tile_col));
}
