// Run-length mode words of the software slice-data path: the control words of intra and inter
// macroblocks with their prediction checks, the motion-vector and intra mode words, and the
// next-macroblock word counts. A macroblock that fails a check gets no words.
#include "h264_mb.h"
#include "vdec_log.h"

namespace {

// Neighbour of 4x4 block i: 0 the current macroblock, 1 A (left), 2 B (above), 3 D (above left),
// and the block index there (blocks in the 8x8-quadrant order 0 1 4 5 / 2 3 6 7 / ...).
struct N4 {
    ZV_U8 mb, idx;
};
// Block 0 has block 5 of the left macroblock beside it, the top one of that macroblock's right
// column. In all three tables an entry inside the current macroblock names a lower block than its
// own, so its mode is known when blocks are handled in order.
constexpr N4 kA[16] = {{1, 5}, {0, 0}, {1, 7}, {0, 2}, {0, 1}, {0, 4}, {0, 3}, {0, 6},
                       {1, 13}, {0, 8}, {1, 15}, {0, 10}, {0, 9}, {0, 12}, {0, 11}, {0, 14}};
constexpr N4 kB[16] = {{2, 10}, {2, 11}, {0, 0}, {0, 1}, {2, 14}, {2, 15}, {0, 4}, {0, 5},
                       {0, 2},  {0, 3},  {0, 8}, {0, 9}, {0, 6},  {0, 7},  {0, 12}, {0, 13}};
constexpr N4 kD[16] = {{3, 15}, {2, 10}, {1, 5}, {0, 0}, {2, 11}, {2, 14}, {0, 1}, {0, 4},
                       {1, 7},  {0, 2},  {1, 13}, {0, 8}, {0, 3},  {0, 6},  {0, 9}, {0, 12}};

// The macroblock is null where the picture has no such neighbour, while the index is filled in
// regardless; callers check the pointer through h264bsdIsNeighbourAvailable.
H264Neighbour4x4 pick(const H264MbStorage* mb, const N4& n) {
    const H264MbStorage* m = nullptr;
    switch (n.mb) {
        case 0: m = mb; break;
        case 1: m = mb->mb_a; break;
        case 2: m = mb->mb_b; break;
        default: m = mb->mb_d; break;
    }
    return {m, n.idx};
}

// With constrained intra prediction an inter macroblock of the same slice counts as missing, since
// intra blocks may not be predicted from its samples.
ZV_U32 usable(const H264MbStorage* mb, const H264MbStorage* n, ZV_U32 constrained) {
    if (!h264bsdIsNeighbourAvailable(mb, n)) return 0;
    return constrained && h264bsdMbPartPredMode(n->mb_type) == PRED_MODE_INTER ? 0 : 1;
}

ZV_U32 same_slice(const H264MbStorage* mb, const H264MbStorage* n) { return h264bsdIsNeighbourAvailable(mb, n); }

// Word 0 without the kind-specific bits, keeping the residual path's rlc_not_coded.
ZV_U32 word0_common(const H264MbStorage* mb, const H264MbLayer* l, ZV_U32 old) {
    // QP sits in bits 20-15, the two filter offsets in 14-11 and 10-7. The masks keep negative
    // offsets as four-bit two's complement, so -2 is stored as 14.
    return ((mb->qp_y & 0x3Fu) << 15) | ((static_cast<ZV_U32>(l->filter_offset_a) & 0xFu) << 11) |
           ((static_cast<ZV_U32>(l->filter_offset_b) & 0xFu) << 7) | (old & 0x3Fu);
}

// Word 1: the neighbours that exist in the slice and the deblocking mode; the residual path's
// word counts stay.
ZV_U32 word1(const H264MbStorage* mb, const H264MbLayer* l, ZV_U32 old) {
    // Availability here goes by slice alone: an inter neighbour that constrained intra prediction
    // rules out in word 0 still has its bit set. Bits 27-19 hold this macroblock's word count and
    // 8-0 that of the next, which H264PrepareRlcCount fills in.
    return (same_slice(mb, mb->mb_d) << 31) | (same_slice(mb, mb->mb_b) << 30) | (same_slice(mb, mb->mb_c) << 29) |
           (same_slice(mb, mb->mb_a) << 28) | (old & (0x1FFu << 19)) | ((l->disable_deblocking_filter_idc & 3u) << 17) |
           (old & 0x1FFu);
}

ZV_U32 mv_word(const H264Mv& mv, ZV_U32 ref) {
    // Horizontal takes 15 bits, vertical 13 and the reference 4, the vectors in two's complement.
    // (-4, 8) with reference 1 becomes 0xFFF80000 | 0x80 | 1 = 0xFFF80081.
    return ((static_cast<ZV_U32>(static_cast<ZV_U16>(mv.hor)) & 0x7FFFu) << 17) |
           ((static_cast<ZV_U32>(static_cast<ZV_U16>(mv.ver)) & 0x1FFFu) << 4) | (ref & 0xFu);
}

// Intra 4x4 modes of the 16 blocks and their neighbour checks.
ZV_U32 intra4x4(H264MbStorage* mb, const H264MbLayer* l, ZV_U32 constrained) {
    // Blocks have to go in ascending order, because each mode is predicted from modes stored in
    // earlier rounds. mb_type must already be I_4x4, as neighbours inside this macroblock are
    // tested by it too.
    for (ZV_U32 i = 0; i < 16; ++i) {
        const H264Neighbour4x4 a = h264bsdNeighbour4x4BlockA(mb, i);
        const H264Neighbour4x4 b = h264bsdNeighbour4x4BlockB(mb, i);
        const ZV_U32 ua = a.mb == mb ? 1 : usable(mb, a.mb, constrained);
        const ZV_U32 ub = b.mb == mb ? 1 : usable(mb, b.mb, constrained);
        // Mode 2 (DC) is the prediction when either neighbour is unusable, and it also stands in
        // for a usable neighbour that is not intra 4x4.
        ZV_U32 pred = 2;
        if (ua && ub) {
            const ZV_U32 ma = h264bsdMbPartPredMode(a.mb->mb_type) == PRED_MODE_INTRA4x4 ? a.mb->intra4x4_pred_mode[a.index] : 2;
            const ZV_U32 mb_mode =
                h264bsdMbPartPredMode(b.mb->mb_type) == PRED_MODE_INTRA4x4 ? b.mb->intra4x4_pred_mode[b.index] : 2;
            pred = ma < mb_mode ? ma : mb_mode;
        }
        ZV_U32 mode = pred;
        if (!l->prev_intra4x4_pred_mode_flag[i]) {
            const ZV_U32 rem = l->rem_intra4x4_pred_mode[i];
            // The coded remainder skips the predicted mode, which the flag would have signalled:
            // with pred 2, rem 1 stays 1 and rem 2 becomes 3.
            mode = rem < pred ? rem : rem + 1;
        }
        mb->intra4x4_pred_mode[i] = static_cast<ZV_U8>(mode);
        // Only the first decoding of a macroblock fills this copy, which is what
        // H264PrepareIntraModeData packs; a repeated one changes just the working modes.
        if (mb->decoded == 1) mb->first_intra4x4_pred_mode[i] = static_cast<ZV_U8>(mode);
        const H264Neighbour4x4 d = h264bsdNeighbour4x4BlockD(mb, i);
        const ZV_U32 ud = d.mb == mb ? 1 : usable(mb, d.mb, constrained);
        bool ok;
        // Each direction needs the samples it extends: 0, 3 and 7 those above, 1 and 8 those on
        // the left, 4 to 6 both and the corner. A mode above 8 is refused.
        switch (mode) {
            case 0: case 3: case 7: ok = ub != 0; break;
            case 1: case 8: ok = ua != 0; break;
            case 2: ok = true; break;
            case 4: case 5: case 6: ok = ua && ub && ud; break;
            default: ok = false; break;
        }
        if (!ok) return 1;
    }
    return 0;
}

}  // namespace

// Relies on the order of the type values: inter types lie below I_4x4, and all above it, I_PCM
// included, are reported as intra 16x16.
ZV_U32 h264bsdMbPartPredMode(ZV_U32 t) {
    if (t < I_4x4) return PRED_MODE_INTER;
    return t == I_4x4 ? PRED_MODE_INTRA4x4 : PRED_MODE_INTRA16x16;
}

// The type also carries the coded block pattern, in steps of four, so the remainder is the mode:
// I_16x16_FIRST + 6 gives 2. I_PCM and types outside the range give 0.
ZV_U32 h264bsdPredModeIntra16x16(ZV_U32 t) { return t >= I_16x16_FIRST && t < I_PCM ? (t - I_16x16_FIRST) % 4 : 0; }

ZV_U32 h264bsdIsNeighbourAvailable(const H264MbStorage* mb, const H264MbStorage* n) {
    return mb && n && n->slice_id == mb->slice_id ? 1 : 0;
}

// The mask keeps any index within the 16 table entries.
H264Neighbour4x4 h264bsdNeighbour4x4BlockA(const H264MbStorage* mb, ZV_U32 i) { return pick(mb, kA[i & 15]); }
H264Neighbour4x4 h264bsdNeighbour4x4BlockB(const H264MbStorage* mb, ZV_U32 i) { return pick(mb, kB[i & 15]); }
H264Neighbour4x4 h264bsdNeighbour4x4BlockD(const H264MbStorage* mb, ZV_U32 i) { return pick(mb, kD[i & 15]); }

// Returns 1 when the mode lacks a neighbour it needs. The numbering differs from intra 16x16: here
// 0 is DC, 1 horizontal and 2 vertical, there 0 is vertical, 1 horizontal and 2 DC.
ZV_U32 CheckIntraChromaPrediction(ZV_U32 mode, ZV_U32 a, ZV_U32 b, ZV_U32 d) {
    switch (mode) {
        case 0: return 0;
        case 1: return a ? 0 : 1;
        case 2: return b ? 0 : 1;
        case 3: return a && b && d ? 0 : 1;
        default: VLOG_ASSERT(); return 1;
    }
}

// Serves intra 4x4 as well as 16x16 macroblocks. Returns 0 when the checks pass, 1 when a
// neighbour is missing and 0xFFFFFFFF for a null pointer; the control words are touched only after
// every check has passed.
ZV_U32 Intra16x16Prediction(H264MbStorage* mb, const H264MbLayer* l, ZV_U32 constrained, H264RlcWords* w) {
    if (!mb || !l || !w) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(mb));
        return 0xFFFFFFFFu;
    }
    const ZV_U32 a = usable(mb, mb->mb_a, constrained);
    const ZV_U32 b = usable(mb, mb->mb_b, constrained);
    const ZV_U32 c = usable(mb, mb->mb_c, constrained);
    const ZV_U32 d = usable(mb, mb->mb_d, constrained);
    const bool is4x4 = h264bsdMbPartPredMode(mb->mb_type) == PRED_MODE_INTRA4x4;
    ZV_U32 mode = 0;
    if (is4x4) {
        if (intra4x4(mb, l, constrained)) return 1;
    } else {
        mode = h264bsdPredModeIntra16x16(mb->mb_type);
        if (mode > 3) VLOG_ASSERT();
        const bool ok = mode == 0 ? b != 0 : mode == 1 ? a != 0 : mode == 2 ? true : (a && b && d);
        if (!ok) return 1;
    }
    if (CheckIntraChromaPrediction(l->intra_chroma_pred_mode, a, b, d)) return 1;
    // A macroblock decoded a second time is checked but keeps the words of its first decoding.
    if (mb->decoded < 2 && w->mb_ctrl) {
        ZV_U32* ctrl = &w->mb_ctrl[2 * w->rlc_mb_addr];
        // Kind 4 is intra 4x4, 5 is 16x16. A 16x16 macroblock with mode 1, chroma mode 0 and only
        // the left neighbour starts as 0xA0000000 | 0x08000000 | 0x01000000 = 0xA9000000. The
        // above-right bit is set for 4x4 alone.
        ZV_U32 v = (is4x4 ? 4u : 5u) << 29;
        if (!is4x4) v |= (mode & 3u) << 27;
        v |= (l->intra_chroma_pred_mode & 3u) << 25 | a << 24 | b << 23;
        if (is4x4) v |= c << 22;
        ctrl[0] = v | word0_common(mb, l, ctrl[0]);
        ctrl[1] = word1(mb, l, ctrl[1]);
    }
    return 0;
}

ZV_U32 H264ResolvePartitionRefs(H264MbStorage* mb, const H264Dpb* dpb) {
    for (ZV_U32 p = 0; p < 2; ++p) {
        // Turns a position in the slice's reference list into a picture index. This is done while
        // the list is current, because the next P slice builds its own.
        const ZV_S32 idx = h264bsdGetRefPicIndex(dpb, mb->ref_idx_l0[p]);
        if (idx < 0) return 1;
        mb->ref_pic_index[p] = static_cast<ZV_U8>(idx);
    }
    return 0;
}

// Resolves the references before it writes any word, so a position without a picture returns 1 and
// leaves the control words alone. A repeated decoding returns 0 at once and keeps the first
// references.
ZV_U32 PrepareInterPrediction(H264MbStorage* mb, const H264MbLayer* l, const H264Dpb* dpb, H264RlcWords* w) {
    if (!mb || !l || !dpb || !w) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(mb));
        return 0xFFFFFFFFu;
    }
    if (h264bsdMbPartPredMode(mb->mb_type) != PRED_MODE_INTER) VLOG_ASSERT();
    if (mb->decoded > 1) return 0;
    const ZV_U32 t = mb->mb_type;
    auto resolve = [&](ZV_U32 p, ZV_U32 pos) {
        const ZV_S32 idx = h264bsdGetRefPicIndex(dpb, pos);
        if (idx < 0) return false;
        mb->ref_pic_index[p] = static_cast<ZV_U8>(idx);
        return true;
    };
    bool ok = true;
    if (t == P_Skip) {
        // A skipped macroblock carries no reference index; it uses the first picture of the list.
        ok = resolve(0, 0);
    } else if (t == P_L0_16x16) {
        ok = resolve(0, mb->ref_idx_l0[0]);
    } else if (t == P_L0_L0_16x8 || t == P_L0_L0_8x16) {
        ok = H264ResolvePartitionRefs(mb, dpb) == 0;
    } else {
        for (ZV_U32 p = 0; p < 4 && ok; ++p) ok = resolve(p, mb->ref_idx_l0[p]);
    }
    if (!ok) return 1;
    if (w->mb_ctrl) {
        ZV_U32* ctrl = &w->mb_ctrl[2 * w->rlc_mb_addr];
        ZV_U32 v;
        if (t <= P_L0_L0_8x16) {
            // Wraps type 0 to 7 and moves the others down by one (1 to 0, 2 to 1, 3 to 2), which
            // leaves 3 for the 8x8 kinds below.
            v = ((t + 7) % 8) << 29;
        } else {
            v = 3u << 29;
            // Partition 0 goes to bits 28-27 and partition 3 to 22-21. H264PrepareMvData reads the
            // sub types back from here, as the macroblock layer is not passed to it.
            for (ZV_U32 p = 0; p < 4; ++p) v |= (l->sub_mb_type[p] & 3u) << (27 - 2 * p);
        }
        ctrl[0] = v | word0_common(mb, l, ctrl[0]);
        ctrl[1] = word1(mb, l, ctrl[1]);
    }
    return 0;
}

ZV_VOID H264PrepareIntraModeData(const H264MbStorage* mbs, ZV_U32 n, ZV_U32 wholly_concealed, H264RlcWords* w) {
    if (!mbs || !w || !w->intra_pred || wholly_concealed) return;
    for (ZV_U32 a = 0; a < n; ++a) {
        if (mbs[a].first_mb_type != I_4x4) continue;
        for (ZV_U32 half = 0; half < 2; ++half) {
            ZV_U32 v = 0;
            // Two words per macroblock, eight modes each, the lowest block in the top four bits:
            // modes 0 to 7 in order would give 0x01234567.
            for (ZV_U32 k = 0; k < 8; ++k) v |= (mbs[a].first_intra4x4_pred_mode[8 * half + k] & 0xFu) << (28 - 4 * k);
            w->intra_pred[2 * a + half] = v;
        }
    }
}

// Each macroblock owns 16 words, of which only as many as it has vectors are written, packed from
// the front. It depends on finished control words for the 8x8 kinds and on the types left by
// concealment.
ZV_VOID H264PrepareMvData(const H264MbStorage* mbs, ZV_U32 n, ZV_U32 wholly_concealed, H264RlcWords* w) {
    if (!mbs || !w || !w->mv || n == 0) return;
    if (wholly_concealed) {
        if (mbs[0].first_mb_type != P_Skip) return;
        // Concealment typed only the first macroblock of such a picture, so its reference is
        // repeated for all of them, with a zero vector.
        for (ZV_U32 a = 0; a < n; ++a) w->mv[16 * a] = mbs[0].ref_pic_index[0] & 0xFu;
        return;
    }
    for (ZV_U32 a = 0; a < n; ++a) {
        const H264MbStorage& m = mbs[a];
        ZV_U32* out = &w->mv[16 * a];
        ZV_U32 k = 0;
        switch (m.first_mb_type) {
            case P_Skip: out[k++] = m.ref_pic_index[0] & 0xFu; break;
            case P_L0_16x16: out[k++] = mv_word(m.mv[0], m.ref_pic_index[0]); break;
            case P_L0_L0_16x8:
                out[k++] = mv_word(m.mv[0], m.ref_pic_index[0]);
                // Vectors are stored per 4x4 block in quadrant order, so block 8 begins the lower
                // half and, for 8x16 below, block 4 the right half.
                out[k++] = mv_word(m.mv[8], m.ref_pic_index[1]);
                break;
            case P_L0_L0_8x16:
                out[k++] = mv_word(m.mv[0], m.ref_pic_index[0]);
                out[k++] = mv_word(m.mv[4], m.ref_pic_index[1]);
                break;
            case P_8x8:
            case P_8x8ref0: {
                const ZV_U32 ctrl0 = w->mb_ctrl ? w->mb_ctrl[2 * a] : 0;
                for (ZV_U32 p = 0; p < 4; ++p) {
                    // Selects the first block of each sub partition: 8x8 takes block 0, 8x4 blocks
                    // 0 and 2, 4x8 blocks 0 and 1, 4x4 all four. Without control words each
                    // quadrant counts as a single 8x8.
                    const ZV_U32 sub = (ctrl0 >> (27 - 2 * p)) & 3u;
                    static constexpr ZV_U32 kParts[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
                    static constexpr ZV_U32 kCount[4] = {1, 2, 2, 4};
                    for (ZV_U32 j = 0; j < kCount[sub]; ++j)
                        out[k++] = mv_word(m.mv[4 * p + kParts[sub][j]], m.ref_pic_index[p]);
                }
                break;
            }
            default: break;  // intra: no words
        }
    }
}

ZV_VOID H264PrepareRlcCount(ZV_U32 n, ZV_U32 wholly_concealed, H264RlcWords* w) {
    if (!w || !w->mb_ctrl || wholly_concealed || n < 2) return;
    // Copies the next macroblock's count from bits 27-19 into this one's low nine bits: a count of
    // 12 in macroblock 5 ends up in macroblock 4. As the value is ORed in, those bits must be zero
    // beforehand, which the clearing in h264RlcStartPicture provides. The last macroblock has no
    // successor and is left as it is.
    for (ZV_U32 a = 0; a + 1 < n; ++a) w->mb_ctrl[2 * a + 1] |= (w->mb_ctrl[2 * (a + 1) + 1] >> 19) & 0x1FFu;
}
