// The H.264 run-length mode of the decoder instance: slice data parsed in software for the
// pictures the hardware cannot parse (slice groups, slices in arbitrary order); the hardware then
// reads per-macroblock words instead of the stream.
#include <cstdlib>
#include <cstring>

#include "h264_decoder.h"
#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

int grp_of(const H264DecInst* d) { return static_cast<int>(d->zv_ep.inst_id); }

// Bytes of a buffer read in order from `at`, wrapping at a ring's end, emulation prevention
// bytes passed over.
struct unit_reader {
    // With ring set, size is the ring's length and at steps back by it after the last byte; with
    // ring 0 the reader does not wrap, and left alone ends the reading.
    const ZV_U8* buffer;
    ZV_U32 size, ring;
    const ZV_U8* at;
    ZV_U32 left;
    ZV_U32 zeros = 0;
    ZV_U8 cur = 0;
    ZV_U32 bits = 0;
    bool ok = true;

    // Returns false once left is used up. zeros counts the zero bytes just passed, so in 00 00 03
    // 01 the 3 is dropped and the caller gets 00 00 01. Dropping it restarts the count, as a
    // following 00 begins a new run.
    bool byte(ZV_U8* b) {
        for (;;) {
            if (left == 0) return false;
            *b = *at++;
            --left;
            if (ring && at >= buffer + size) at -= size;
            if (zeros >= 2 && *b == 3) {
                zeros = 0;
                continue;
            }
            zeros = *b == 0 ? zeros + 1 : 0;
            return true;
        }
    }
    // Bits come most significant first from cur. When the data ends, ok goes false and the result
    // is 0, so a caller has to look at ok before it trusts a value.
    ZV_U32 bit() {
        if (bits == 0) {
            if (!byte(&cur)) {
                ok = false;
                return 0;
            }
            bits = 8;
        }
        --bits;
        return (cur >> bits) & 1u;
    }
    // Exp-Golomb code: n leading zeros, a one, then n more bits. For 00101, n is 2 and v is 1,
    // which gives 3 + 1 = 4. More than 31 zeros clears ok, which keeps the shift below the width
    // of the word.
    ZV_U32 ue() {
        ZV_U32 n = 0;
        while (ok && bit() == 0)
            if (++n > 31) ok = false;
        ZV_U32 v = 0;
        for (ZV_U32 i = 0; i < n && ok; ++i) v = (v << 1) | bit();
        return ok ? (1u << n) - 1 + v : 0;
    }
};

}  // namespace

extern "C" {

// Switches the instance to software parsing: 0 on success or when the mode is already on,
// DEC_MEMFAIL without buffers. The word buffers it sets up are what h264RlcDecodeSlice insists on
// before it parses anything.
ZV_S32 h264RlcEnter(H264DecInst* d) {
    H264AsicCtx& a = d->hw.asic;
    if (a.rlc_mode) return 0;
    if (d->hw.b_mc) {
        // the words of a picture parsed in software are written for one core's run at a time
        H264DecHwMcWaitIdle(&d->hw);
        VLOG_WARN("VdGrp=%d, run-length mode: decoded on one core", grp_of(d));
        H264DecHwDisableMc(&d->hw);
    }
    a.rlc_mode = 1;
    H264AsicBuff& b = a.asic_buff;
    const H264SeqParamSet* sps = d->storage.params.active_sps;
    const ZV_U32 n = sps ? sps->pic_width_in_mbs * sps->pic_height_in_mbs : b.pic_size_in_mbs;
    // Buffers of an earlier run-length picture serve again if they were made for the same number
    // of macroblocks.
    if (b.rlc_data.virtual_address && b.pic_size_in_mbs == n) return 0;
    H264ReleaseAsicBuffers(d->dwl, &b);
    if (H264AllocateAsicBuffers(&a, &b, n) != 0) {
        H264ReleaseAsicBuffers(d->dwl, &b);
        // The mode is taken back, so that a later call tries the allocation again instead of
        // returning early with no buffers.
        a.rlc_mode = 0;
        return DEC_MEMFAIL;
    }
    return 0;
}

// Must succeed before the first h264RlcDecodeSlice of a picture: it sizes the macroblock records,
// clears the marks of the picture before and hands the word buffers to the slice state. Returns 1
// without an active SPS or memory.
ZV_U32 h264RlcStartPicture(H264DecInst* d) {
    H264Storage* st = &d->storage;
    H264SliceDataState& sl = st->slices;
    const H264SeqParamSet* sps = st->params.active_sps;
    if (!sps) return 1;
    const ZV_U32 w = sps->pic_width_in_mbs, n = w * sps->pic_height_in_mbs;
    // The width is compared as well as the count, because the neighbour links depend on it: 20x15
    // and 15x20 macroblocks both make 300 but have different rows.
    if (!sl.mb || sl.pic_size_in_mbs != n || sl.pic_width_in_mbs != w) {
        std::free(sl.mb);
        std::free(sl.slice_group_map);
        sl.mb = static_cast<H264MbStorage*>(std::calloc(n, sizeof(H264MbStorage)));
        sl.slice_group_map = static_cast<ZV_U32*>(std::calloc(n, sizeof(ZV_U32)));
        // The sizes stay zero until the new records are complete, so after a failed allocation
        // they describe no records.
        sl.pic_size_in_mbs = sl.pic_width_in_mbs = 0;
        if (!sl.mb || !sl.slice_group_map) {
            VLOG_CR("VdGrp=%d, the macroblock records of %u macroblocks", grp_of(d), n);
            std::free(sl.mb);
            std::free(sl.slice_group_map);
            sl.mb = nullptr;
            sl.slice_group_map = nullptr;
            return 1;
        }
        h264bsdInitMbNeighbours(sl.mb, w, n);
        sl.pic_size_in_mbs = n;
        sl.pic_width_in_mbs = w;
        VLOG_DBG("[MLC]VdGrp=%d, VdChn=%d, storage->mb:%p", grp_of(d), 0, static_cast<void*>(sl.mb));
    }
    if (!sl.mb_layer) {
        sl.mb_layer = static_cast<H264MbLayer*>(std::calloc(1, sizeof(H264MbLayer)));
        if (!sl.mb_layer) return 1;
    }
    d->rlc_ep = d->zv_ep;  // the picture leaves with it, whichever input ends it
    sl.group = d->zv_ep.inst_id;
    sl.slice_id = 0;
    sl.num_decoded_mbs = 0;
    sl.last_intra_mb_addr = 0;
    // Slice ids decide which neighbours may be used and decoded tells h264bsdConcealFrom what is
    // missing, so values left from the last picture would falsify both.
    for (ZV_U32 k = 0; k < n; ++k) {
        sl.mb[k].slice_id = 0;
        sl.mb[k].decoded = 0;
    }
    H264AsicBuff& b = d->hw.asic.asic_buff;
    sl.asic_buff = &b;
    // macroblocks no slice covers keep no words of an earlier picture
    if (b.mb_ctrl.virtual_address && b.mb_ctrl.size >= static_cast<ZV_U64>(n) * 8)
        std::memset(b.mb_ctrl.virtual_address, 0, static_cast<size_t>(n) * 8);
    return 0;
}

// Builds the reference list (P slices) and the slice group map, then parses the macroblocks. Both
// have to be ready first, since the parser looks up references in sl.dpb and follows the map from
// one macroblock to the next.
ZV_U32 h264RlcDecodeSlice(H264DecInst* d, H264Stream* s, const H264SliceHeader* h) {
    H264Storage* st = &d->storage;
    H264SliceDataState& sl = st->slices;
    const H264PicParamSet* pps = st->params.active_pps;
    const H264SeqParamSet* sps = st->params.active_sps;
    if (!pps || !sps || !sl.mb || !sl.asic_buff || !sl.asic_buff->rlc_data.virtual_address) {
        VLOG_ASSERT();
        return H264BSD_ERROR;
    }
    // a picture parsed again after its set-up lists its references as they were before it
    H264Dpb* dpb = d->aso_resumed && d->aso_dpb ? d->aso_dpb : st->dpb;
    sl.dpb = dpb;
    sl.pps = pps;
    if (!H264_IS_I_SLICE(h->slice_type)) {
        h264bsdInitRefPicList(dpb);
        if (h264bsdReorderRefPicList(dpb, &h->ref_pic_list_reordering, h->frame_num, h->num_ref_idx_l0_active) !=
            0) {
            VLOG_WARN("h264bsdReorderRefPicList failed");
            return H264BSD_ERROR;
        }
    }
    h264bsdDecodeSliceGroupMap(sl.slice_group_map, pps, h->slice_group_change_cycle, sps->pic_width_in_mbs,
                               sps->pic_height_in_mbs);
    if (h264bsdDecodeSliceData(&sl, s, h) != 0) {
        VLOG_WARN("h264bsdDecodeSliceData failed");
        // Macroblocks of the broken slice are marked from its first address, so that concealment
        // can replace them.
        h264bsdMarkSliceCorrupted(&sl, h->first_mb_in_slice);
        return H264BSD_ERROR;
    }
    return H264BSD_RDY;
}

ZV_U32 h264bsdConceal(H264Storage* st, H264AsicBuff* b, ZV_U32 slice_type) {
    return h264bsdConcealFrom(st, st ? st->dpb : nullptr, b, slice_type);
}

// Gives every macroblock that was not decoded a control word and returns how many there were: 290
// decoded of 300 gives 10, none decoded gives 300. It has to run before H264PrepareMvData, which
// reads the types set here.
ZV_U32 h264bsdConcealFrom(H264Storage* st, const H264Dpb* refs, H264AsicBuff* b, ZV_U32 slice_type) {
    if (!st || !b) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(st));
        return 0;
    }
    H264SliceDataState& sl = st->slices;
    // a P picture is concealed by copying its first reference, any other by intra prediction
    ZV_S32 source = -1;
    if (H264_IS_P_SLICE(slice_type) && refs)
        for (ZV_U32 pos = 0; pos < 16 && source < 0; ++pos) source = h264bsdGetRefPicIndex(refs, pos);
    const bool copy = source >= 0;
    auto type = [&](H264MbStorage& m) {
        m.mb_type = m.first_mb_type = copy ? P_Skip : I_16x16_FIRST + 2;  // P_Skip, or Intra 16x16 DC
        if (copy) m.ref_pic_index[0] = static_cast<ZV_U8>(source);
    };
    // The smaller of the two sizes bounds the loop, so neither the records nor the control words
    // are overrun when they were sized for different pictures.
    const ZV_U32 n = sl.pic_size_in_mbs < b->pic_size_in_mbs ? sl.pic_size_in_mbs : b->pic_size_in_mbs;
    if (!sl.mb) return 0;
    if (n == 0) {
        type(sl.mb[0]);
        return 0;
    }
    ZV_U32* ctrl = static_cast<ZV_U32*>(b->mb_ctrl.virtual_address);
    // The top three bits are the macroblock kind, as in the words of parsed macroblocks: 7 for the
    // copy, 5 for intra 16x16, the latter with prediction mode 2 in the two bits below.
    const ZV_U32 word = copy ? 0xE014007Fu : 0xB014007Fu;
    ZV_U32 decoded = 0;
    for (ZV_U32 a = 0; a < n; ++a) decoded += sl.mb[a].decoded ? 1 : 0;
    ZV_U32 err = 0;
    for (ZV_U32 a = 0; a < n; ++a) {
        H264MbStorage& m = sl.mb[a];
        if (decoded && m.decoded) continue;
        if (ctrl) {
            ctrl[2 * a] = word;
            ctrl[2 * a + 1] = 0;
        }
        if (decoded || a == 0) type(m);  // a picture without any decoded macroblock types the first alone
        ++err;
    }
    return err;
}

// The word buffers stay allocated when the mode ends, so h264RlcEnter can take them again for a
// picture of the same size. Multi-core decoding, once switched off there, is not switched on again
// here.
ZV_VOID h264RlcEndPicture(H264DecInst* d) {
    d->rlc_ready = 0;
    d->rlc_last_read = 0;
    if (d->aso_rlc) {  // entered for this picture only
        d->aso_rlc = 0;
        d->hw.asic.rlc_mode = 0;
    }
}

// Pointers and sizes are cleared along with the memory, so a second call does nothing and
// h264RlcStartPicture allocates afresh. The hardware word buffers are not freed here.
ZV_VOID h264RlcRelease(H264DecInst* d) {
    H264SliceDataState& sl = d->storage.slices;
    std::free(sl.mb);
    std::free(sl.slice_group_map);
    std::free(sl.mb_layer);
    sl.mb = nullptr;
    sl.slice_group_map = nullptr;
    sl.mb_layer = nullptr;
    sl.pic_size_in_mbs = sl.pic_width_in_mbs = 0;
    std::free(d->rlc_copy);
    d->rlc_copy = nullptr;
    d->rlc_copy_size = 0;
    std::free(d->aso_keep);
    d->aso_keep = nullptr;
    d->aso_keep_len = d->aso_keep_size = d->aso_keep_state = 0;
    std::free(d->aso_dpb);
    d->aso_dpb = nullptr;
    d->aso_resumed = 0;
}

// Walks the start codes and compares first_mb of successive slices: 0, 120, 60 returns 1, while 0,
// 60, 120 followed by 0 returns 0. Data that ends inside a slice's first field also returns 0.
ZV_U32 h264HasArbitrarySliceOrder(const ZV_U8* buffer, ZV_U32 size, ZV_U32 ring, const ZV_U8* at, ZV_U32 len) {
    if (!buffer || !at || len < 4) return 0;
    auto byte_at = [&](ZV_U32 k) {
        size_t i = static_cast<size_t>(at - buffer) + k;
        // One subtraction is enough only while len does not exceed the ring's size.
        if (ring && i >= size) i -= size;
        return buffer[i];
    };
    bool first = true;
    ZV_U32 prev = 0;
    for (ZV_U32 k = 0; k + 3 < len; ++k) {
        if (byte_at(k) != 0 || byte_at(k + 1) != 0 || byte_at(k + 2) != 1) continue;
        const ZV_U32 type = byte_at(k + 3) & 0x1Fu;
        if (type == 3 || type == 4 || type == 12) continue;  // partitions and filler belong to the picture
        if (type != 1 && type != 2 && type != 5) {
            if (first) continue;  // side units before the first slice
            return 0;             // the picture ends
        }
        const ZV_U8* p = at + k + 4;
        if (ring && p >= buffer + size) p -= size;
        // Reading begins behind the start code and the one-byte NAL header, at first_mb, the first
        // field of a slice header. If the data stops right after the header byte, left is 0 and
        // the read fails.
        unit_reader r{buffer, size, ring, p, len - (k + 4)};
        const ZV_U32 first_mb = r.ue();
        if (!r.ok) return 0;
        if (!first && first_mb == 0) return 0;  // the next picture
        if (!first && first_mb < prev) return 1;
        first = false;
        prev = first_mb;
        // Together with the loop's own step this passes the three start code bytes and the header.
        k += 3;
    }
    return 0;
}

}  // extern "C"
