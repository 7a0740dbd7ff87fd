// H.264 hardware buffers and tables: allocation of the run-length and table buffers, the CABAC
// table, POC table and scaling lists, the VLC-mode picture registers, the reference list
// registers with list 1 of B pictures, and the substitution of missing or damaged references.
#include "h264_asic.h"

#include <cstdlib>
#include <cstring>

#include "h264_dpb_internal.h"
#include "vdec_codes.h"
#include "vdec_log.h"

using namespace h264dpb;

namespace {

// Stands for "no entry". It lies outside the index range of the DPB, so a comparison such as `i ==
// cur` matches nothing when the current image was not found.
constexpr ZV_U32 kNone = 0xFFFFFFFFu;

// (m, n) of the contexts whose values do not depend on the slice kind: ctxIdx 0..10 (mb_type of
// SI and I slices' prefix) and 60..69 (mb_qp_delta, intra chroma prediction mode).
const ZV_S8 kCommon0[11][2] = {{20, -15}, {2, 54},   {3, 74},  {20, -15}, {2, 54}, {3, 74},
                               {-28, 127}, {-23, 104}, {-6, 53}, {-1, 54},  {7, 51}};
const ZV_S8 kCommon60[10][2] = {{0, 41}, {0, 63}, {0, 63}, {0, 63}, {-9, 83},
                                {4, 86}, {0, 97}, {-7, 72}, {13, 41}, {3, 62}};

// Such an instance gets no table buffers in H264AllocateAsicBuffers, so H264SetupVlcRegs must test
// the same condition before it touches the POC table. Both have to keep using this one predicate.
bool baseline_only(const H264AsicCtx* d) { return d->h264_profile_support == 1 && !d->ec_enable; }

bool is_field(const H264AsicCtx* d) { return d->pic.pic_struct < H264_FRAME; }

// A field has its own POC. A frame takes the smaller of its two, so POCs 8 and 9 give 8.
ZV_S32 current_poc(const H264AsicCtx* d) {
    if (is_field(d)) return d->pic.poc[d->pic.pic_struct & 1];
    return d->pic.poc[0] < d->pic.poc[1] ? d->pic.poc[0] : d->pic.poc[1];
}

bool is_i_picture(const H264AsicCtx* d) { return d->pic.slice && H264_IS_I_SLICE(d->pic.slice->slice_type); }

// Returns 0 on success. The size is 64 bits wide so that a product too large for the 32-bit
// allocator argument is refused instead of wrapping: 5,000,000 macroblocks at 880 bytes give
// 4,400,000,000, above the limit of 4,294,967,295. A size of zero is refused too, and in both
// cases the record is left as it was.
ZV_S32 alloc(H264AsicCtx* d, DwlLinearBuf* b, ZV_U64 size) {
    if (size == 0 || size > 0xFFFFFFFFull) {
        VLOG_CR("VdGrp=%d, DWLMallocLinear ret:0x%x, %s, size:%d", static_cast<int>(d->group),
                static_cast<unsigned>(ZV_ERR_VDEC_ILLEGAL_PARAM), ZV_VdecRetStr(static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM)),
                static_cast<int>(size));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    // The record is wiped here, so a buffer it still holds has to be released before this call or
    // its address is lost.
    std::memset(b, 0, sizeof(*b));
    b->mem_type = H264_MEM_TYPE_TABLES;
    const ZV_S32 rc = DWLMallocLinear(d->dwl, static_cast<ZV_U32>(size), b);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, DWLMallocLinear ret:0x%x, %s, size:%d", static_cast<int>(d->group), static_cast<unsigned>(rc),
                ZV_VdecRetStr(rc), static_cast<int>(size));
        // A null virtual address is the mark by which release() knows there is nothing to free.
        b->virtual_address = nullptr;
    }
    return rc;
}

// Clearing the address afterwards makes a second call on the same record do nothing.
void release(DARUDEDWL* dwl, DwlLinearBuf* b) {
    if (!b->virtual_address) return;
    DWLFreeLinear(dwl, b);
    b->virtual_address = nullptr;
}

// Rounds down: 16 gives 4 and 17 also gives 4. Zero has no logarithm and returns all ones.
ZV_U32 log2_of(ZV_U32 v) {
    if (v == 0) return 0xFFFFFFFFu;
    ZV_U32 n = 0;
    while (v >>= 1) ++n;
    return n;
}

// The subtraction is done in 64 bits because two POCs of opposite sign can lie further apart than
// a signed 32-bit value can hold.
ZV_U64 absdiff(ZV_S32 a, ZV_S32 b) {
    const ZV_S64 x = static_cast<ZV_S64>(a) - b;
    return static_cast<ZV_U64>(x < 0 ? -x : x);
}

// Picture-number fields of DPB entries 0..15.
const ZV_U32 kPicNumFields[16] = {667, 666, 687, 686, 709, 708, 733, 732, 752, 751, 767, 766, 780, 779, 793, 792};
// The first index is the register layout, 1 in high10 mode and 0 otherwise; the second is the list
// position. kList1Fields is indexed the same way.
const ZV_U32 kList0Fields[2][16] = {
    {831, 829, 827, 853, 851, 849, 870, 868, 866, 892, 890, 888, 908, 906, 904, 927},
    {374, 372, 370, 389, 387, 385, 408, 406, 404, 425, 423, 421, 458, 456, 454, 482}};
const ZV_U32 kList1Fields[2][16] = {
    {830, 828, 826, 852, 850, 848, 869, 867, 865, 891, 889, 887, 907, 905, 903, 926},
    {373, 371, 369, 388, 386, 384, 407, 405, 403, 424, 422, 420, 457, 455, 453, 481}};
const ZV_U32 kPListFields[16] = {925, 924, 923, 922, 283, 282, 281, 280, 279, 278, 301, 300, 299, 298, 297, 296};

// The bound is inclusive: last_entry is itself a valid index. Callers pass list values, which may
// name positions beyond the DPB in use, and must handle the null result.
const H264DpbPicture* entry(const H264Dpb* dpb, ZV_U32 idx) {
    return idx < H264_DPB_ENTRIES && idx <= last_entry(dpb) ? &dpb->buffer[idx] : nullptr;
}

// The inter-view slot of the non-base view: the first position whose entry is not a reference
// frame (an IDR picture: position 0) names the base view's picture in slot 15.
void inter_view_slot(const H264AsicCtx* d, ZV_U32* list) {
    if (d->pic.view == 0 || d->pic.no_inter_view) return;
    const bool idr = d->pic.nal_unit_type == 5 || (d->pic.nal_unit_type == 20 && !d->pic.non_idr_flag);
    if (idr) {
        list[0] = 15;
        return;
    }
    // When all slots hold usable references, the list stays unchanged and the base view gets no
    // slot.
    for (ZV_U32 k = 0; k < H264_REF_SLOTS; ++k) {
        const H264DpbPicture* p = entry(d->pic.dpb, list[k]);
        if (!p) {
            list[k] = 15;
            return;
        }
        const bool u0 = p->status[0] == UNUSED || p->status[0] == EMPTY;
        const bool u1 = p->status[1] == UNUSED || p->status[1] == EMPTY;
        // One usable field is enough to keep the slot when a field is decoded, while a frame needs
        // both fields.
        if (is_field(d) ? (u0 && u1) : (u0 || u1)) {
            list[k] = 15;
            return;
        }
    }
}

// The picture that holds the current image: searched from entry dpb_size down.
ZV_U32 current_entry(const H264AsicCtx* d) {
    // An entry matches by buffer pointer or by bus address. The address counts only when it is not
    // zero, since otherwise two buffers without an address would look like the same image.
    const H264Dpb* dpb = d->pic.dpb;
    if (!d->pic.curr_data) return kNone;
    for (ZV_S32 k = static_cast<ZV_S32>(last_entry(dpb)); k >= 0; --k) {
        const DwlLinearBuf* b = dpb->buffer[k].data;
        if (b && (b == d->pic.curr_data || (b->bus_address && b->bus_address == d->pic.curr_data->bus_address)))
            return static_cast<ZV_U32>(k);
    }
    return kNone;
}

// Walks the reference entries of one picture and repairs the address lists in asic_buff, or
// declares the whole picture concealed, as the error policy bits demand. `n` is the number of
// entries in use, at most 16, and `cur` is the entry of the current image or kNone.
struct MissingRefs {
    H264AsicCtx* d;
    H264Dpb* dpb;
    ZV_U32 n;
    ZV_U32 cur;
    // The last entry found fit to copy from; it is the source for the unused slots in fill().
    ZV_U32 best = kNone;

    // Counts every macroblock of the picture as damaged, both in the instance and in the picture's
    // record in the output queue if it is already queued there, so that the two agree.
    void mark_concealed() {
        const ZV_U32 size = d->pic.dpb->pic_size_in_mbs;
        d->pic.num_err_mbs = size;
        const ZV_U32 ring = ring_size(dpb);
        if (!dpb->out_buf) return;
        ZV_U32 r = dpb->out_index_r;
        // Walks the queued pictures from the read index and wraps at the end: with a ring of 5, a
        // read index of 4 and two queued pictures, slots 4 and 0 are visited. The test against
        // `ring` comes before the modulo in the body, so a ring of zero never divides.
        for (ZV_U32 k = 0; k < dpb->num_out && k < ring; ++k, r = (r + 1) % ring) {
            H264DpbOutPicture& o = dpb->out_buf[r % ring];
            if (o.data && d->pic.curr_data && o.data->bus_address == d->pic.curr_data->bus_address) {
                o.num_err_mbs = static_cast<ZV_S32>(size);
                break;
            }
        }
    }
    // Points the slots from n up to 15 at a real picture, so none of them keeps an old or empty
    // address. With n = 4 and `from` = 3, slots 4 to 15 receive slot 3; with kNone they receive
    // slot 0. When n is 16 there is nothing to fill.
    void fill(ZV_U32 from) {
        if (n > 15) return;
        const ZV_U32 src = from == kNone ? 0 : from;
        for (ZV_U32 s = n; s < H264_REF_SLOTS; ++s) {
            d->asic_buff.ref_pic_list[s] = d->asic_buff.ref_pic_list[src];
            d->asic_buff.ref_dmv_list[s] = d->asic_buff.ref_dmv_list[src];
        }
    }
    void reset() { d->intra_frozen = d->pic.picture_broken = d->ref_missing = 0; }
    bool broken() const { return d->ref_missing && d->pic.picture_broken; }

    // The undamaged entry nearest in POC to entry i, or kNone.
    ZV_U32 nearest(ZV_U32 i) {
        // Distance is measured between the smaller POCs of the entries. For a damaged entry at POC
        // 8 with candidates at 4 and 10, the distances are 4 and 2, so the one at 10 is chosen; on
        // a tie the lower index stays.
        const ZV_S32 p = min_poc(dpb->buffer[i]);
        ZV_U32 found = kNone;
        // True while the only candidate is the current image itself. Such a candidate is a last
        // resort that the next undamaged entry replaces, whatever its distance.
        bool own = false;
        ZV_U64 dist = 0;
        const ZV_U32 last = n < H264_DPB_ENTRIES - 1 ? n : H264_DPB_ENTRIES - 1;
        for (ZV_U32 j = 0; j <= last; ++j) {
            if (j == i || dpb->buffer[j].num_err_mbs != 0) continue;
            const H264DpbPicture& q = dpb->buffer[j];
            if (j == cur) {
                // The current image can serve only while a field is decoded, because its other
                // field may already be a reference, and only if nothing else has been found.
                if (!is_field(d) || !any_ref(q) || found != kNone) continue;
                found = j;
                own = true;
                dist = absdiff(min_poc(q), p);
                continue;
            }
            const ZV_U64 e = absdiff(min_poc(q), p);
            if (found == kNone || own || e < dist) {
                found = j;
                dist = e;
                own = false;
            }
        }
        return found;
    }

    void run() {
        const ZV_U32 ef = d->error_flags;
        // With no reference entries there is nothing to inspect: the picture is concealed if it is
        // already known to be broken, otherwise slot 0 is copied to all others.
        if (n == 0) {
            if (broken()) mark_concealed();
            else fill(0);
            return;
        }
        for (ZV_U32 i = 0; i < n && i < H264_DPB_ENTRIES; ++i) {
            if (i == cur) continue;
            const H264DpbPicture& p = dpb->buffer[i];
            // One field is a reference while its partner never arrived, so the frame is only half
            // filled.
            const bool missing_field = (p.status[0] == EMPTY && is_ref(p.status[1])) ||
                                       (p.status[1] == EMPTY && is_ref(p.status[0]));
            if (missing_field && (ef & H264_EC_MISSING_FIELD) && !d->pic.mvc_stream) {
                d->ref_missing = 1;
                d->pic.picture_broken = 1;
                if (is_i_picture(d) && (ef & H264_EC_FREEZE_UNTIL_I)) {
                    reset();
                    fill(best);
                } else {
                    mark_concealed();
                }
                return;
            }
            // Everything except a reference with damaged macroblocks passes and becomes the newest
            // source for fill().
            if (!(any_ref(p) && p.num_err_mbs != 0)) {
                best = i;
                continue;
            }
            // This policy takes precedence over the nearest-picture policy when both bits are set,
            // because each path below returns or leaves the loop.
            if (ef & H264_EC_FREEZE_UNTIL_I) {
                if (is_i_picture(d)) {
                    reset();
                    fill(best);
                    return;
                }
                if (d->intra_frozen > 1) {
                    if (d->pic.picture_broken) mark_concealed();
                    else fill(best);
                    return;
                }
                // Leaves the loop, so the final test after it decides between concealment and
                // filling from the last good entry.
                break;
            }
            if (ef & H264_EC_NEAREST_PICTURE) {
                const ZV_U32 j = nearest(i);
                if (j != kNone) {
                    // The picture address and the motion data address are replaced together, since
                    // the motion data has to belong to the picture it is used with.
                    d->asic_buff.ref_pic_list[i] = d->asic_buff.ref_pic_list[j];
                    d->asic_buff.ref_dmv_list[i] = d->asic_buff.ref_dmv_list[j];
                    best = j;
                    continue;
                }
                best = kNone;
                if (is_i_picture(d)) break;
                if ((d->intra_frozen > 1 || d->ref_missing) && d->pic.picture_broken) mark_concealed();
                else fill(0);
                return;
            }
        }
        // Reached when all entries were examined or the loop was left early. If no policy bit
        // applies, a damaged reference keeps its own address.
        if (broken()) mark_concealed();
        else fill(best);
    }
};

}  // namespace

extern "C" {

ZV_VOID H264CabacInitValue(ZV_U32 block, ZV_U32 ctx, ZV_S32* m, ZV_S32* n) {
    ZV_S32 mm = 0, nn = 0;
    if (block < 4 && ctx <= 10) {
        mm = kCommon0[ctx][0];
        nn = kCommon0[ctx][1];
    } else if (block < 4 && ctx >= 60 && ctx <= 69) {
        mm = kCommon60[ctx - 60][0];
        nn = kCommon60[ctx - 60][1];
    }
    // Either output pointer may be null when the caller wants only one of the values.
    if (m) *m = mm;
    if (n) *n = nn;
}

ZV_VOID H264PrepareCabacInitTables(DwlLinearBuf* tbl) {
    // Four blocks of 230 words at 4 bytes make the 3680 bytes required here.
    if (!tbl || !tbl->virtual_address || tbl->size < H264_CABAC_TABLE_BYTES) {
        VLOG_ASSERT();
        return;
    }
    ZV_U32* w = static_cast<ZV_U32*>(tbl->virtual_address);
    for (ZV_U32 b = 0; b < 4; ++b) {
        for (ZV_U32 k = 0; k < H264_CABAC_BLOCK_WORDS; ++k) {
            ZV_S32 m0, n0, m1, n1;
            H264CabacInitValue(b, 2 * k, &m0, &n0);
            H264CabacInitValue(b, 2 * k + 1, &m1, &n1);
            // Each word holds two contexts, the even one in the upper half. Masking to 8 bits
            // keeps the sign extension of a negative value out of its neighbours: (20, -15) and
            // (2, 54) give 0x14F10236.
            w[b * H264_CABAC_BLOCK_WORDS + k] = (static_cast<ZV_U32>(m0 & 0xFF) << 24) |
                                                (static_cast<ZV_U32>(n0 & 0xFF) << 16) |
                                                (static_cast<ZV_U32>(m1 & 0xFF) << 8) | static_cast<ZV_U32>(n1 & 0xFF);
        }
    }
}

// An error returns at once and leaves the buffers obtained so far in the record, to be freed with
// H264ReleaseAsicBuffers. The record must therefore start out zeroed, or the release would take
// the untouched entries for live buffers.
ZV_S32 H264AllocateAsicBuffers(H264AsicCtx* d, H264AsicBuff* b, ZV_U32 pic_size_in_mbs) {
    if (!d || !b) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(d));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (d->rlc_mode) {
        const ZV_U64 n = pic_size_in_mbs;
        // The factors are bytes per macroblock: 2, 16, 2 and 220 words of 4 bytes. For 1920x1088,
        // which is 8160 macroblocks, the residual buffer takes 7,180,800 bytes.
        if (ZV_S32 rc = alloc(d, &b->mb_ctrl, n * 8)) return rc;
        if (ZV_S32 rc = alloc(d, &b->mv, n * 64)) return rc;
        if (ZV_S32 rc = alloc(d, &b->intra_pred, n * 8)) return rc;
        if (ZV_S32 rc = alloc(d, &b->rlc_data, n * 880)) return rc;
    }
    // Kept as the capacity to which H264PrepareRlcPictureData limits its macroblock count.
    b->pic_size_in_mbs = pic_size_in_mbs;
    if (!baseline_only(d)) {
        // Limited to 1 to 2 tables: a core count of zero still gets one, and a count above two
        // gets no more than the record has room for.
        const ZV_U32 cores = d->n_cores < H264_MAX_TABLE_CORES ? (d->n_cores ? d->n_cores : 1) : H264_MAX_TABLE_CORES;
        for (ZV_U32 c = 0; c < cores; ++c) {
            if (ZV_S32 rc = alloc(d, &b->tbl[c], d->high10_mode ? H264_TABLE_BYTES_HIGH10 : H264_TABLE_BYTES)) return rc;
            H264PrepareCabacInitTables(&b->tbl[c]);
        }
    }
    if (d->refcache_enable && d->sps)
        RefCacheInit(&d->refcache, 0, d->sps->pic_width_in_mbs, d->sps->pic_height_in_mbs, d->refcache_enable);
    return 0;
}

// Works on a partly allocated record as well, since empty buffers are skipped. The pictures behind
// out_buffer, pp_out and dmv_out are only pointed to and stay with their owner.
ZV_VOID H264ReleaseAsicBuffers(DARUDEDWL* dwl, H264AsicBuff* b) {
    if (!b) return;
    release(dwl, &b->mb_ctrl);
    release(dwl, &b->rlc_data);
    release(dwl, &b->mv);
    release(dwl, &b->intra_pred);
    for (DwlLinearBuf& t : b->tbl) release(dwl, &t);
}

ZV_VOID H264BuildPocTable(const H264AsicCtx* d, ZV_S32 t[H264_POC_TABLE_ENTRIES]) {
    if (!d || !t || !d->pic.dpb) return;
    for (ZV_U32 k = 0; k < 16; ++k) {
        t[2 * k] = d->pic.dpb->buffer[k].pic_order_cnt[0];
        t[2 * k + 1] = d->pic.dpb->buffer[k].pic_order_cnt[1];
    }
    // In a macroblock-adaptive frame, pairs may be coded as fields, so both POCs are needed. For
    // POCs 8 and 9 the last two entries become 8 and 9; without the adaptive flag they become 8
    // and 0.
    if (!is_field(d) && d->sps && d->sps->mb_adaptive_frame_field_flag) {
        t[32] = d->pic.poc[0];
        t[33] = d->pic.poc[1];
    } else {
        t[32] = current_poc(d);
        t[33] = 0;
    }
}

ZV_VOID H264WriteScalingLists(const H264PicParamSet* pps, ZV_U8* area) {
    if (!pps || !area) return;
    ZV_U32* w = reinterpret_cast<ZV_U32*>(area);
    ZV_U32 k = 0;
    for (ZV_U32 l = 0; l < 8; ++l) {
        // Six lists of 16 values and two of 64 fill 224 bytes, or 56 words.
        const ZV_U32 count = l < 6 ? 16 : 64;
        for (ZV_U32 i = 0; i < count; i += 4) {
            const ZV_U8* v = &pps->scaling_list[l][i];
            // The first value goes into the top byte of the word whatever the host's byte order:
            // 1, 2, 3, 4 become 0x01020304.
            const ZV_U32 word = (static_cast<ZV_U32>(v[0]) << 24) | (static_cast<ZV_U32>(v[1]) << 16) |
                                (static_cast<ZV_U32>(v[2]) << 8) | v[3];
            std::memcpy(&w[k++], &word, sizeof(word));
        }
    }
}

// Has to run before H264SetRefListRegs for the same picture, which reads the ref_valid_mask and
// the tagged reference addresses left here.
ZV_VOID H264SetupVlcRegs(H264AsicCtx* d) {
    if (!d || !d->regs || !d->sps || !d->pps || !d->pic.dpb || !d->pic.slice) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(d));
        return;
    }
    ZV_U32* r = d->regs;
    H264Dpb* dpb = d->pic.dpb;
    const H264SeqParamSet* sps = d->sps;
    const H264PicParamSet* pps = d->pps;
    const H264SliceHeader* sh = d->pic.slice;
    const ZV_U32 no_reorder = dpb->no_reordering;

    // Field 50 stops the decoder's own output writing. Outside out_disable_mode it is set only
    // when pictures are not reordered and the post-processor is on.
    if (d->out_disable_mode) {
        SetDecRegister(r, 62, 1);
        SetDecRegister(r, 50, 1);
    } else {
        SetDecRegister(r, 50, no_reorder && d->pp_enabled ? 1 : 0);
    }
    SetDecRegister(r, d->ext_mode_regs ? 1526 : 34, 0);
    if (d->high10_mode) SetDecRegister(r, 1375, d->ec_enable);
    SetDecRegister(r, 61, d->ec_policy);

    ZV_S32 qp = static_cast<ZV_S32>(pps->pic_init_qp);
    // The lowest legal QP falls by 6 for each extra bit of luma depth: 0 for 8 bits, -12 for 10
    // bits.
    const ZV_S32 floor_qp = 48 - 6 * static_cast<ZV_S32>(sps->bit_depth_luma);
    if (qp < floor_qp) qp = floor_qp;
    // The field takes a 7-bit two's complement value, so -12 is written as 0x74.
    SetDecRegister(r, 347, static_cast<ZV_U32>(qp) & 0x7F);
    SetDecRegister(r, 258, pps->num_ref_idx_l0_active);
    SetDecRegister(r, 77, sps->num_ref_frames);
    SetDecRegister(r, 167, log2_of(sps->max_frame_num));
    SetDecRegister(r, 168, sh->frame_num & ~d->pic.frame_num_mask);
    SetDecRegister(r, 225, pps->constrained_intra_pred_flag);
    SetDecRegister(r, 226, pps->deblocking_filter_control_present_flag);
    SetDecRegister(r, 227, pps->redundant_pic_cnt_present_flag);
    SetDecRegister(r, 229, sh->dec_ref_pic_marking_length);
    // A nal unit of type 20 carries its IDR property in a separate flag, where zero means IDR.
    const bool idr = d->pic.nal_unit_type == 5 || (d->pic.nal_unit_type == 20 && !d->pic.non_idr_flag);
    SetDecRegister(r, 231, idr ? 1 : 0);
    SetDecRegister(r, d->high10_mode ? 333 : 232, sh->idr_pic_id);
    SetDecRegister(r, 256, d->active_pps_id);
    SetDecRegister(r, 260, sh->poc_length);

    // Clears the marks of the previous picture first; the loops below set them again for each
    // reference that has a buffer.
    H264ClearDMVValidRef(dpb);
    ZV_U32 long_term = 0, valid = 0;
    if (!is_field(d)) {
        for (ZV_U32 i = 0; i < 16; ++i) {
            const H264DpbPicture& p = dpb->buffer[i];
            // Entry 0 takes the highest bit. The frame masks are built in 16 bits and then moved
            // to the upper half, so entry i ends at bit 31 - i. Both fields must be long-term
            // here.
            if (p.status[0] == LONG_TERM && p.status[1] == LONG_TERM) long_term |= 1u << (15 - i);
            const DwlLinearBuf ref = h264bsdGetRefPicData(dpb, i, 0);
            if (ref.virtual_address || ref.bus_address) {
                valid |= 1u << (15 - i);
                H264SetDMVValidRef(dpb, p.dmv_data);
            }
        }
        long_term <<= 16;
        valid <<= 16;
    } else {
        if (d->h264_profile_support == 1) VLOG_ASSERT();
        const H264DpbPicture* own = dpb->current_out;
        const bool first_i_field = own && own->pic_code_type[0] == 0 && own->is_idr[0] == 0;
        // Covers a P bottom field that follows a non-IDR first field of code type 0 in the same
        // frame. The frame's own bottom slot is then looked up as its top field: for entry 2,
        // position 5 is tested as position 4.
        const bool quirk = d->pic.pic_struct == H264_BOTTOM_FIELD && d->pic.pic_number == 1 &&
                           H264_IS_P_SLICE(sh->slice_type) && sh->num_ref_idx_l0_active > 1 && first_i_field;
        for (ZV_U32 i = 0; i < 32; ++i) {
            const H264DpbPicture& p = dpb->buffer[i / 2];
            // Fields use all 32 bits, two per entry: position 5 is field 1 of entry 2 and lands in
            // bit 26.
            if (p.status[i & 1] == LONG_TERM) long_term |= 1u << (31 - i);
            const ZV_U32 look = quirk && (i & 1) && own == &p ? i - 1 : i;
            const DwlLinearBuf ref = h264bsdGetRefPicData(dpb, look, 1);
            if (ref.virtual_address || ref.bus_address) {
                valid |= 1u << (31 - i);
                H264SetDMVValidRef(dpb, p.dmv_data);
            }
        }
    }
    SetDecRegister(r, 805, long_term);

    const ZV_S32 cur = current_poc(d);
    for (ZV_U32 i = 0; i < 16; ++i) {
        const H264DpbPicture& p = dpb->buffer[i];
        ZV_U32 num;
        // One long-term field is enough here to select pic_num, unlike the frame mask above.
        if (p.status[0] == LONG_TERM || p.status[1] == LONG_TERM) {
            num = static_cast<ZV_U32>(p.pic_num);
        } else {
            num = p.frame_num;
            if (d->pic.frame_num_mask & sh->frame_num) {
                // The offset removed from the current frame_num is also removed from the
                // reference, modulo max_frame_num, so their difference is kept. With a mask of
                // 4096 and a maximum of 65536, frame 4098 becomes 2 and frame 3 becomes 61443.
                ZV_S64 v = static_cast<ZV_S64>(p.frame_num) - d->pic.frame_num_mask;
                if (v < 0) v += sps->max_frame_num;
                num = static_cast<ZV_U32>(v);
            }
        }
        SetDecRegister(r, kPicNumFields[i], num);
        ZV_U64& a = d->asic_buff.ref_pic_list[i];
        if (a) {
            const ZV_U64 nearer_top = absdiff(p.pic_order_cnt[0], cur) < absdiff(p.pic_order_cnt[1], cur) ? 1 : 0;
            // The two low address bits carry flags: bit 0 if the top field is strictly nearer in
            // POC, bit 1 for a field picture. Clearing them first keeps old flags from piling up.
            // A zero address is skipped so that an empty slot stays zero.
            a = (a & ~3ull) | nearer_top | (p.is_field_pic ? 2ull : 0ull);
        }
    }

    SetDecRegister(r, 816, no_reorder ? 0 : valid);
    // Keeps the real mask even when the register was given zero, because H264SetRefListRegs still
    // needs it.
    d->ref_valid_mask = valid;

    if (!baseline_only(d)) {
        ZV_S32* table = d->poc_table;
        // With b_mc set, the table stays in the instance; otherwise it goes straight into the
        // buffer of core 0.
        if (!d->b_mc) {
            DwlLinearBuf& t = d->asic_buff.tbl[0];
            table = t.virtual_address ? reinterpret_cast<ZV_S32*>(static_cast<ZV_U8*>(t.virtual_address) +
                                                                  H264_POC_TABLE_OFFSET)
                                      : nullptr;
        }
        ZV_S32 poc[H264_POC_TABLE_ENTRIES];
        const bool fill = d->asic_buff.dmv_enable || d->ec_enable;
        SetDecRegister(r, 58, d->asic_buff.dmv_enable ? 1 : 0);
        if (fill && table) {
            H264BuildPocTable(d, poc);
            // Copies 34 entries, 136 bytes, which end at offset 3816, exactly where the scaling
            // lists begin.
            std::memcpy(table, poc, sizeof(poc));
        }
        SetDecRegister(r, 159, pps->entropy_coding_mode_flag);
    }
}

// Expects list 0 already sorted: short-term frames before the current POC, then those after it,
// then long-term frames. List 1 swaps the first two groups.
ZV_VOID H264BuildBRefList(const H264AsicCtx* d, const ZV_U32* l0, ZV_U32* l1) {
    if (!d || !d->pic.dpb || !l0 || !l1) return;
    const H264Dpb* dpb = d->pic.dpb;
    const ZV_S32 cur = d->pic.poc[0] < d->pic.poc[1] ? d->pic.poc[0] : d->pic.poc[1];
    auto short_frame = [&](ZV_U32 k) {
        const H264DpbPicture* p = entry(dpb, l0[k]);
        return p && p->status[0] == SHORT_TERM && p->status[1] == SHORT_TERM;
    };
    auto long_frame = [&](ZV_U32 k) {
        const H264DpbPicture* p = entry(dpb, l0[k]);
        return p && p->status[0] == LONG_TERM && p->status[1] == LONG_TERM;
    };
    // `s` counts the leading short-term frames, `b` those among them before the current picture,
    // and `l` the end of the long-term frames. For POCs 4, 2, 8, 12 around a current 6, b is 2 and
    // s is 4, so list 1 becomes 8, 12, 4, 2.
    ZV_U32 b = 0, s = 0, l = 0;
    while (s < H264_REF_SLOTS && short_frame(s)) ++s;
    while (b < s && min_poc(dpb->buffer[l0[b]]) < cur) ++b;
    l = s;
    while (l < H264_REF_SLOTS && long_frame(l)) ++l;
    if (l == s && s == 0) l = 0;
    ZV_U32 w = 0;
    for (ZV_U32 k = b; k < s && w < H264_REF_SLOTS; ++k) l1[w++] = l0[k];
    for (ZV_U32 k = 0; k < b && w < H264_REF_SLOTS; ++k) l1[w++] = l0[k];
    // Exactly s entries have been written by now, so k and w advance together and the read stays
    // within the 16 slots.
    for (ZV_U32 k = s; w < H264_REF_SLOTS; ++k) l1[w++] = l0[k];
    // Two identical lists would give bi-prediction the same first reference twice. With only past
    // frames at POC 4 and 2, list 1 starts as 4, 2 and is turned into 2, 4.
    if (l > 1) {
        bool same = true;
        for (ZV_U32 k = 0; k < l && same; ++k) same = l1[k] == l0[k];
        if (same) {
            const ZV_U32 t = l1[0];
            l1[0] = l1[1];
            l1[1] = t;
        }
    }
}

ZV_VOID H264BuildFieldBRefList(const H264AsicCtx* d, const ZV_U32* l0, ZV_U32* l1) {
    if (!d || !d->pic.dpb || !l0 || !l1) return;
    const H264Dpb* dpb = d->pic.dpb;
    const ZV_S32 cur = current_poc(d);
    auto short_frame = [&](ZV_U32 k) {
        const H264DpbPicture* p = entry(dpb, l0[k]);
        // One short-term field is enough to admit the entry, while the frame version demands both.
        return p && (p->status[0] == SHORT_TERM || p->status[1] == SHORT_TERM);
    };
    // An entry whose POC equals the current field's counts as preceding it, so it goes into the
    // second group of list 1.
    ZV_U32 b = 0, s = 0;
    while (s < H264_REF_SLOTS && short_frame(s)) ++s;
    while (b < s && min_poc(dpb->buffer[l0[b]]) <= cur) ++b;
    ZV_U32 w = 0;
    for (ZV_U32 k = b; k < s && w < H264_REF_SLOTS; ++k) l1[w++] = l0[k];
    for (ZV_U32 k = 0; k < b && w < H264_REF_SLOTS; ++k) l1[w++] = l0[k];
    for (ZV_U32 k = s; w < H264_REF_SLOTS; ++k) l1[w++] = l0[k];
}

ZV_VOID H264SetRefListRegs(H264AsicCtx* d) {
    if (!d || !d->regs || !d->pic.dpb) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(d));
        return;
    }
    H264Dpb* dpb = d->pic.dpb;
    ZV_U32 l0[H264_POC_TABLE_ENTRIES], l1[H264_POC_TABLE_ENTRIES], pl[H264_POC_TABLE_ENTRIES];
    // Begins with the identity order, which the sort functions rearrange; only the first 16
    // positions are written to registers.
    for (ZV_U32 k = 0; k < H264_POC_TABLE_ENTRIES; ++k) l0[k] = l1[k] = pl[k] = k;
    const ZV_U32 layout = d->high10_mode ? 1 : 0;
    if (!d->rlc_mode) {
        if (is_field(d)) H264DpbSortRefListB(dpb, l0, 1, current_poc(d));
        else H264DpbShellSort(dpb, l0, 1, current_poc(d));
        // Comes after the sort, which would move the slot, and before list 1 is derived, so that
        // list 1 inherits it.
        inter_view_slot(d, l0);
        if (is_field(d)) H264BuildFieldBRefList(d, l0, l1);
        else H264BuildBRefList(d, l0, l1);
        for (ZV_U32 k = 0; k < 16; ++k) {
            SetDecRegister(d->regs, kList0Fields[layout][k], l0[k]);
            SetDecRegister(d->regs, kList1Fields[layout][k], l1[k]);
        }
    }
    // In run-length mode a field leaves dpb->list as it was; a frame goes on, because the list
    // below is still updated for it.
    if (is_field(d) && d->rlc_mode) return;
    if (is_field(d)) H264DpbSortRefListB(dpb, pl, 0, 0);
    else H264DpbShellSort(dpb, pl, 0, 0);
    inter_view_slot(d, pl);
    if (!is_field(d) && d->high10_mode && d->ref_valid_mask) {
        for (ZV_U32 k = 0; k < 16; ++k) {
            const ZV_U32 e = pl[k];
            // Picks the first entry of the P order that has a buffer. The mask holds entry e at
            // bit 31 - e, so entry 2 is tested at bit 29; the check on e keeps the shift within
            // the mask's upper half.
            if (e < 16 && (d->ref_valid_mask >> (31 - e)) & 1) {
                d->asic_buff.sub_ref_address = d->asic_buff.ref_pic_list[e];
                d->asic_buff.sub_dmv_address = d->asic_buff.ref_dmv_list[e];
                break;
            }
        }
    }
    for (ZV_U32 k = 0; k < 16; ++k) {
        if (!d->rlc_mode) SetDecRegister(d->regs, kPListFields[k], pl[k]);
        dpb->list[k] = pl[k];
    }
}

ZV_VOID H264FillMissingRefs(H264AsicCtx* d) {
    if (!d || !d->pic.dpb) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(d));
        return;
    }
    // Run-length mode leaves the reference addresses untouched.
    if (d->rlc_mode) return;
    MissingRefs m{d, d->pic.dpb, d->pic.dpb->dpb_size < H264_REF_SLOTS ? d->pic.dpb->dpb_size : H264_REF_SLOTS,
                  current_entry(d)};
    m.run();
}

ZV_VOID H264PrepareRlcPictureData(H264AsicBuff* b, const H264MbStorage* mbs, ZV_U32 n, ZV_U32 num_err_mbs,
                                  const H264PicParamSet* pps) {
    if (!b || !mbs) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(b));
        return;
    }
    // the buffers hold the size they were allocated for, never more
    if (n > b->pic_size_in_mbs) n = b->pic_size_in_mbs;
    // Also true for an empty picture, where both counts are zero.
    const ZV_U32 concealed = num_err_mbs == n ? 1 : 0;
    b->whole_pic_concealed = concealed;
    if (concealed) {
        b->filter_disable = 1;
        b->chroma_qp_index[0] = b->chroma_qp_index[1] = 0;
    } else if (pps) {
        // Without a PPS the offsets of the preceding call remain in place.
        b->chroma_qp_index[0] = pps->chroma_qp_index_offset;
        b->chroma_qp_index[1] = pps->second_chroma_qp_index_offset;
    }
    // `w` holds pointers into the buffers of `b` and a copy of its macroblock address, so the
    // three writers below fill the buffers directly.
    H264RlcWords w = H264AsicRlcWords(b, pps ? pps->constrained_intra_pred_flag : 0);
    H264PrepareIntraModeData(mbs, n, concealed, &w);
    H264PrepareMvData(mbs, n, concealed, &w);
    H264PrepareRlcCount(n, concealed, &w);
}

ZV_U32 H264CoreRunning(const H264AsicCtx* d) {
    if (!d || !d->dwl) return 0;
    // Asks the hardware itself and not the register image in d->regs, so the answer is the state
    // of the core at this moment.
    return DWLReadRegFromHw(d->dwl, d->core_id, 4) & 1u;
}

}  // extern "C"

ZV_VOID H264RefCacheSetup(H264AsicCtx* d) {
    if (!d || !d->refcache_enable || !d->regs || !d->sps || !d->pic.dpb || !d->pic.slice) return;
    const H264SliceHeader* sh = d->pic.slice;
    const ZV_U32 structure = is_field(d)                         ? REFCACHE_FIELD
                             : d->sps->mb_adaptive_frame_field_flag ? REFCACHE_MBAFF
                                                                    : REFCACHE_FRAME;
    // the first two references the picture can use; an intra picture without any
    ZV_U32 refs[2] = {15, 15}, found = 0;
    // Positions not found stay at 15: with buffers only in entries 1 and 3 the result is 1 and 3,
    // with one only in entry 1 it is 1 and 15.
    for (ZV_U32 i = 0; i < 16 && found < 2; ++i) {
        const DwlLinearBuf ref = h264bsdGetRefPicData(d->pic.dpb, i, 0);
        if (ref.virtual_address || ref.bus_address) refs[found++] = i;
    }
    // A P or B picture without any usable reference is set up as intra as well.
    const ZV_U32 intra = H264_IS_I_SLICE(sh->slice_type) || found == 0 ? 1 : 0;
    ZV_U32 flags = d->b_mc ? 0x10u : 0;
    // The second reference is announced only if it exists and the slice has at least two active
    // references in list 0.
    if (found == 2 && sh->num_ref_idx_l0_active >= 2) flags |= 0x2u;
    RefCacheSetup(&d->refcache, d->regs, structure, intra, H264_IS_B_SLICE(sh->slice_type) ? 1 : 0, refs[0], refs[1], flags);
}
