// Reference marking of the H.264 DPB (sliding window and memory management operations), gaps in
// frame_num, picture numbers and the reference index list with its modification commands. Stream
// inconsistencies are repaired and reported with result 1; nothing is indexed outside the DPB.
#include <cstring>
#include <initializer_list>

#include "h264_dpb.h"
#include "h264_dpb_internal.h"
#include "vdec_log.h"

using namespace h264dpb;

namespace {

// s is a field index, 0 for top and 1 for bottom, or H264_FRAME for both. Larger values must be
// excluded beforehand, since s indexes status.
void set_status(H264DpbPicture& p, ZV_U32 s, ZV_U32 v) {
    if (s == H264_FRAME) {
        p.status[0] = p.status[1] = v;
    } else {
        p.status[s] = v;
    }
}

// A field picture writes its own count only, which keeps the count of the field decoded before it.
void set_poc(H264DpbPicture& p, ZV_U32 s, ZV_S32 top, ZV_S32 bot) {
    if (s != H264_BOTTOM_FIELD) p.pic_order_cnt[0] = top;
    if (s != H264_TOP_FIELD) p.pic_order_cnt[1] = bot;
}

// Only EMPTY counts as missing here: a frame with one field UNUSED has had both fields marked and
// is not a single field.
bool single_field(const H264DpbPicture& p) { return (p.status[0] == EMPTY) != (p.status[1] == EMPTY); }
bool non_existing_frame(const H264DpbPicture& p) {
    return p.status[0] == NON_EXISTING && p.status[1] == NON_EXISTING;
}

// Drops an entry as a corrupt stream's repair does: channel buffers back, not displayed, its
// reference freed, SEI released, unmarked, DMV buffer unbound and returned.
void drop_entry(H264Dpb* d, ZV_U32 i) {
    H264DpbPicture& p = d->buffer[i];
    // An entry that neither waits for display nor is a gap frame keeps its channel buffers here.
    if (internal_buffers(d) && (p.to_be_displayed || non_existing_frame(p))) {
        for (ZV_U32 c = 0; c < 3; ++c)
            if (p.pp_data[c] && p.zv_ep.ppFrmEnabled[c])
                VLOG_DBG("[DWF]VdGrp=%d, VdChn=%d, i:%d frame_num:%d, current_pic_id:%d, to_be_displayed:%d, BlkId:0x%x "
                         "status[0]:%d, status[1]:%d, .u64SeqNum:%lld",
                         grp(d), static_cast<int>(c), static_cast<int>(i), static_cast<int>(p.frame_num),
                         static_cast<int>(p.pic_id), static_cast<int>(p.to_be_displayed), p.pp_data[c]->BlkId,
                         static_cast<int>(p.status[0]), static_cast<int>(p.status[1]),
                         static_cast<long long>(p.zv_ep.u64SeqNum));
        H264DpbReturnPpBuffers(d, p.pp_data, &p.zv_ep);
    }
    // Both facts are read first because the lines below erase them. Clearing to_be_displayed
    // before DpbBufFree matters: that function lowers fullness only for pictures not waiting for
    // display. A shown reference thus lowers both counters by one, and a shown non-reference
    // lowers just fullness.
    const bool held = any_ref(p);
    const bool shown = p.to_be_displayed != 0;
    p.to_be_displayed = 0;
    if (held) {
        DpbBufFree(d, i);
    } else if (shown && d->fullness) {
        --d->fullness;
    }
    H264DpbReleaseSei(p.sei_param);
    p.status[0] = p.status[1] = UNUSED;
    unbind(d, p);
    return_dmv(d, p);
}

// After an unmarking: an entry that held a reference and now holds none is freed.
void settle_unmarked(H264Dpb* d, ZV_U32 i, bool held_before) {
    H264DpbPicture& p = d->buffer[i];
    // held_before must be taken before the status changes. References are counted per frame:
    // unmarking the top field of a full reference frame changes no counter, and unmarking the
    // bottom field afterwards frees the entry.
    if (!held_before || any_ref(p)) return;
    // If one field is still EMPTY the DMV buffer stays bound, since the frame is not complete.
    if (p.status[0] == UNUSED && p.status[1] == UNUSED) unbind(d, p);
    DpbBufFree(d, i);
}

// Unmarks the whole frame whichever field held the reference. The counters go down only if there
// was a reference to lose.
void unmark_both_and_free(H264Dpb* d, ZV_U32 i) {
    H264DpbPicture& p = d->buffer[i];
    const bool held = any_ref(p);
    p.status[0] = p.status[1] = UNUSED;
    unbind(d, p);
    if (held) DpbBufFree(d, i);
}

// Finds the oldest short-term picture and relies on pic_num having been wrapped by SetPicNums.
// With max_frame_num 16 and current number 1, frames 14, 15 and 0 have pic_num -2, -1 and 0, so 14
// is chosen. Gap frames take part. The result is -1 if there is no candidate.
ZV_S32 smallest_short_term(const H264Dpb* d, ZV_U32 below) {
    ZV_S32 best = -1;
    for (ZV_U32 i = 0; i < below && i < H264_DPB_ENTRIES; ++i) {
        const H264DpbPicture& p = d->buffer[i];
        if (!is_short(p.status[0]) && !is_short(p.status[1])) continue;
        if (best < 0 || p.pic_num < d->buffer[best].pic_num) best = static_cast<ZV_S32>(i);
    }
    return best;
}

// The state of one marking call. frame_num can change on the way: operation 5 sets it to 0, and
// the marking that follows uses the new value. second_field says that the opposite field of the
// same entry is already marked, and first_was_ref that it is a reference. Both are settled before
// any status changes, and they decide how the counters move.
struct MarkCtx {
    H264Dpb* d;
    H264DpbPicture* cur;
    ZV_U32 s;
    ZV_U32 frame_num;
    ZV_S32 top, bot;
    ZV_U32 display;
    bool second_field;
    bool first_was_ref;
};

// Short-term marking of the current picture (room checked by the caller).
void mark_short_term(MarkCtx& m, bool count_both) {
    H264Dpb* d = m.d;
    H264DpbPicture& p = *m.cur;
    p.pic_num = static_cast<ZV_S32>(m.frame_num);
    p.frame_num = m.frame_num;
    set_status(p, m.s, SHORT_TERM);
    if (p.dmv_data) H264BindDMVBuffer(d, p.dmv_data);
    set_poc(p, m.s, m.top, m.bot);
    // A frame or first field takes a new place in both counters. A second field joins its frame:
    // if the first field was a reference nothing is added. If it was not, the frame becomes a
    // reference now, and fullness grows only if the frame was not already counted as waiting for
    // display.
    if (!m.second_field || count_both) {
        p.to_be_displayed = m.display;
        ++d->num_ref_frames;
        ++d->fullness;
    } else if (!m.first_was_ref) {
        // the frame holds a reference now; it counts in fullness only once
        ++d->num_ref_frames;
        if (!p.to_be_displayed) ++d->fullness;
    }
    VLOG_DBG("frame_num:%d, dpb->num_ref_frames:%d", static_cast<int>(m.frame_num), static_cast<int>(d->num_ref_frames));
}

// Memory management operations; returns the result so far and whether operation 6 marked the
// current picture.
ZV_S32 apply_mmco(MarkCtx& m, const H264DecRefPicMarking* mark, bool* marked) {
    H264Dpb* d = m.d;
    ZV_S32 status = 0;
    const bool field = m.s != H264_FRAME;
    // The commands end at the first operation 0, or at the end of the table if there is none.
    // Operations on pictures that are not found are skipped rather than failing the picture.
    for (ZV_U32 k = 0; k < H264_MAX_MMCO; ++k) {
        const H264MemoryManagementOperation& op = mark->operation[k];
        const ZV_U32 code = op.memory_management_control_operation;
        if (code == 0) break;
        VLOG_DBG("operation->memory_management_control_operation:%d", static_cast<int>(code));
        const ZV_S32 max_fn = static_cast<ZV_S32>(d->max_frame_num);
        // Fields are numbered 2 * frame_num + 1 for the parity of the current field and 2 *
        // frame_num for the opposite one.
        const ZV_S32 curr_pic_num = field ? 2 * static_cast<ZV_S32>(m.frame_num) + 1 : static_cast<ZV_S32>(m.frame_num);
        ZV_S32 pic_num_x = curr_pic_num - static_cast<ZV_S32>(op.difference_of_pic_nums);
        ZV_U32 x_struct = H264_FRAME;
        if (field) {
            // Wraps before the halving below, so the parity survives: with max_frame_num 16, -3
            // becomes 29, the same-parity field of frame 14.
            if (pic_num_x < 0) pic_num_x += 2 * max_fn;
            // For a top field with frame_num 5, curr_pic_num is 11. A difference of 1 gives 10,
            // which is even: the bottom field of frame 5. A difference of 2 gives 9, which is odd:
            // the top field of frame 4.
            x_struct = (pic_num_x & 1) ? m.s : 1 - m.s;
            pic_num_x /= 2;
        } else if (pic_num_x < 0) {
            pic_num_x += max_fn;
        }
        switch (code) {
            case 1: {
                const ZV_S32 i = FindDpbPic(d, pic_num_x, 1, x_struct);
                if (i < 0) break;
                const bool held = any_ref(d->buffer[i]);
                set_status(d->buffer[i], x_struct, UNUSED);
                settle_unmarked(d, static_cast<ZV_U32>(i), held);
                break;
            }
            case 2: {
                ZV_S32 num = static_cast<ZV_S32>(op.long_term_pic_num);
                ZV_U32 st = H264_FRAME;
                if (field) {
                    // Long-term field numbers use the same scheme: with index 3, number 7 is the
                    // field of the current parity and 6 the opposite one.
                    st = (num & 1) ? m.s : 1 - m.s;
                    num /= 2;
                }
                const ZV_S32 i = FindDpbPic(d, num, 0, st);
                if (i < 0) break;
                const bool held = any_ref(d->buffer[i]);
                set_status(d->buffer[i], st, UNUSED);
                settle_unmarked(d, static_cast<ZV_U32>(i), held);
                break;
            }
            case 3: {
                const ZV_U32 idx = op.long_term_frame_idx;
                // An index above the limit makes the operation void but does not set an error
                // result, unlike operation 6.
                if (d->max_long_term_frame_idx == H264_NO_LONG_TERM_FRAME_IDX || idx > d->max_long_term_frame_idx) break;
                for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
                    H264DpbPicture& p = d->buffer[i];
                    const bool lt = p.status[0] == LONG_TERM || p.status[1] == LONG_TERM;
                    // An index may belong to one frame only, so its former owner is released. A
                    // frame with the target's frame_num is spared: its other field may have
                    // received this index just before.
                    if (lt && p.pic_num == static_cast<ZV_S32>(idx) && p.frame_num != static_cast<ZV_U32>(pic_num_x))
                        unmark_both_and_free(d, i);
                }
                const ZV_S32 i = FindDpbPic(d, pic_num_x, 1, x_struct);
                if (i < 0) break;
                H264DpbPicture& p = d->buffer[i];
                if (x_struct == H264_FRAME) {
                    if (!IsExistingRefFrame(&p)) break;
                } else if (p.status[x_struct] != SHORT_TERM && p.status[x_struct] != LONG_TERM) {
                    break;
                }
                set_status(p, x_struct, LONG_TERM);
                // For long-term frames pic_num holds the long-term index from now on, while
                // frame_num keeps its value. FindDpbPic, the comparisons and SetPicNums rely on
                // this double use.
                p.pic_num = static_cast<ZV_S32>(idx);
                if (p.dmv_data) H264BindDMVBuffer(d, p.dmv_data);
                VLOG_DBG("[DMV]i:%d, index:%d, curr_pic_num:%d, difference_of_pic_nums:%d, long_term_frame_idx:%d, "
                         "pic_struct:%d",
                         static_cast<int>(i), static_cast<int>(i), curr_pic_num,
                         static_cast<int>(op.difference_of_pic_nums), static_cast<int>(idx),
                         static_cast<int>(m.s));
                break;
            }
            case 4: {
                // Lowers or raises the limit and drops the fields above it: with a limit of 1,
                // indexes 0 and 1 stay and 2 goes. The value for no long-term frames is tested on
                // its own and drops them all.
                d->max_long_term_frame_idx = op.max_long_term_frame_idx;
                for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
                    H264DpbPicture& p = d->buffer[i];
                    const bool held = any_ref(p);
                    for (ZV_U32 f = 0; f < 2; ++f)
                        if (p.status[f] == LONG_TERM &&
                            (op.max_long_term_frame_idx == H264_NO_LONG_TERM_FRAME_IDX ||
                             p.pic_num > static_cast<ZV_S32>(op.max_long_term_frame_idx)))
                            p.status[f] = UNUSED;
                    settle_unmarked(d, i, held);
                }
                break;
            }
            // Acts like an IDR picture: all references go, and the current picture is marked with
            // frame_num 0 afterwards.
            case 5:
                H264DpbRemoveAllRefs(d);
                d->last_contains_mmco5 = 1;
                m.frame_num = 0;
                break;
            case 6: {
                const ZV_U32 idx = op.long_term_frame_idx;
                // Leaving here keeps marked false, so the caller falls back to short-term marking
                // and the picture is not lost as a reference.
                if (d->max_long_term_frame_idx == H264_NO_LONG_TERM_FRAME_IDX || idx > d->max_long_term_frame_idx)
                    return 1;
                for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
                    H264DpbPicture& p = d->buffer[i];
                    // The first field of the current frame may rightly carry the same index, so
                    // the current entry is left alone.
                    if (&p == m.cur) continue;
                    const bool lt = p.status[0] == LONG_TERM || p.status[1] == LONG_TERM;
                    if (lt && p.pic_num == static_cast<ZV_S32>(idx)) unmark_both_and_free(d, i);
                }
                H264DpbPicture& p = *m.cur;
                if (m.second_field) {
                    p.status[m.s] = LONG_TERM;
                    p.pic_num = static_cast<ZV_S32>(idx);
                    set_poc(p, m.s, m.top, m.bot);
                    // A second field adds to the counters only if its frame was no reference yet,
                    // as in mark_short_term.
                    if (!m.first_was_ref) {
                        ++d->num_ref_frames;
                        if (!p.to_be_displayed) ++d->fullness;
                    }
                } else {
                    // Equality is still let through at this point; the picture then goes one above
                    // the limit, which the check after the loop reports as 1.
                    if (d->num_ref_frames > d->max_ref_frames) return 1;
                    p.pic_num = static_cast<ZV_S32>(idx);
                    p.frame_num = m.frame_num;
                    set_poc(p, m.s, m.top, m.bot);
                    set_status(p, m.s, LONG_TERM);
                    p.to_be_displayed = m.display;
                    ++d->num_ref_frames;
                    ++d->fullness;
                }
                VLOG_DBG("[DMV]i:%d, index:%d, frame_num:%d, long_term_frame_idx:%d, pic_struct:%d",
                         static_cast<int>(d->current_out_pos), static_cast<int>(idx), static_cast<int>(m.frame_num),
                         static_cast<int>(idx), static_cast<int>(m.s));
                if (p.dmv_data) H264BindDMVBuffer(d, p.dmv_data);
                *marked = true;
                break;
            }
            default:
                return 1;
        }
    }
    if (d->num_ref_frames > d->max_ref_frames) status = 1;
    return status;
}

void fill_picture_data(MarkCtx& m, const H264Image* image, ZV_U32 pic_id, ZV_U32 num_err_mbs, ZV_U32 tiled_mode,
                       ZV_U32 code_type, ZV_U32 is_idr) {
    H264Dpb* d = m.d;
    H264DpbPicture& p = *m.cur;
    p.pic_id = pic_id;
    p.is_field_pic = m.s != H264_FRAME;
    p.is_bottom_field = m.s == H264_BOTTOM_FIELD;
    // An error count from the first field is not overwritten, so a clean second field cannot hide
    // a damaged first one.
    if (!(m.second_field && p.num_err_mbs >= 1)) p.num_err_mbs = static_cast<ZV_S32>(num_err_mbs);
    p.tiled_mode = tiled_mode;
    p.mono_chrome = d->mono_chrome;
    // 2 stands for a frame, 0 for top field first and 1 for bottom field first. A second field
    // gives the same value as its first: a bottom field that comes second yields 0.
    p.field_order = m.s == H264_FRAME ? 2 : (m.second_field ? (m.s != H264_BOTTOM_FIELD) : m.s);
    p.image_info[0] = image->image_info[0];
    p.image_info[1] = image->image_info[1];
    for (ZV_U32 f = 0; f < 2; ++f) {
        // A field picture fills in its own field only and leaves what the first field stored.
        if (m.s != H264_FRAME && f != m.s) continue;
        p.pic_code_type[f] = code_type;
        p.is_idr[f] = is_idr;
        p.field_pic_id[f] = pic_id;
    }
    // The header is copied after the marking, so the entry keeps the values of this picture when
    // the DPB moves on to the next.
    p.zv_ep = d->zv_ep;
    for (ZV_U32 c = 0; c < 3; ++c)
        if (p.zv_ep.ppFrmEnabled[c])
            VLOG_DBG("VdGrp=%d, VdChn=%d, pic_id:%d, frame_num:%d, to_be_displayed:%d, .u64SeqNum:%lld, is_idr:%d, "
                     "fullness:%d, num_ref_frames:%d, num_out:%d, ppFrmEnabled:%d",
                     grp(d), static_cast<int>(c), static_cast<int>(pic_id), static_cast<int>(p.frame_num),
                     static_cast<int>(p.to_be_displayed), static_cast<long long>(p.zv_ep.u64SeqNum),
                     static_cast<int>(is_idr), static_cast<int>(d->fullness), static_cast<int>(d->num_ref_frames),
                     static_cast<int>(d->num_out), static_cast<int>(p.zv_ep.ppFrmEnabled[c]));
}

// Repairs a DPB holding more references than allowed: unpaired single fields of opposite parity
// with equal pic_num, then single fields and non-existing frames, then the sliding window.
ZV_S32 repair_overflow(H264Dpb* d, const H264DpbPicture* cur, ZV_S32 status) {
    const ZV_U32 max_ref = d->max_ref_frames;
    // This pass already runs when the DPB is just full, since a full DPB with split pairs has no
    // room for the next reference.
    if (max_ref != 0 && d->num_ref_frames >= max_ref) {
        for (ZV_U32 i = 0; i < max_ref && i < H264_DPB_ENTRIES; ++i) {
            for (ZV_U32 j = i + 1; j < max_ref && j < H264_DPB_ENTRIES; ++j) {
                H264DpbPicture& a = d->buffer[i];
                H264DpbPicture& b = d->buffer[j];
                // Two fields of one frame that ended up in separate entries have equal pic_num and
                // opposite parity, each with its other field EMPTY. Such a pair takes two places,
                // and dropping it frees both. The current picture is left out.
                if (&a == cur || &b == cur || a.pic_num != b.pic_num) continue;
                const bool top_bot = a.status[0] == SHORT_TERM && a.status[1] == EMPTY && b.status[0] == EMPTY &&
                                     b.status[1] == SHORT_TERM;
                const bool bot_top = a.status[1] == SHORT_TERM && a.status[0] == EMPTY && b.status[1] == EMPTY &&
                                     b.status[0] == SHORT_TERM;
                if (!top_bot && !bot_top) continue;
                drop_entry(d, i);
                drop_entry(d, j);
            }
            // Stops as soon as there is room, so no more pictures are lost than needed.
            if (d->num_ref_frames < max_ref) return status;
        }
    }
    if (d->num_ref_frames > max_ref) {
        // The count is tested again in each round, because drop_entry lowers it.
        for (ZV_U32 i = 0; i <= last_entry(d) && d->num_ref_frames > max_ref; ++i) {
            H264DpbPicture& p = d->buffer[i];
            if (&p == cur || !(single_field(p) || non_existing_frame(p))) continue;
            drop_entry(d, i);
        }
        // The last resort gives up a complete picture, and its result replaces the earlier status.
        if (d->num_ref_frames > max_ref) status = H264DpbSlidingWindow(d);
    }
    return status;
}

}  // namespace

// Needs both fields as real references; frames made up for gaps fail this test although is_ref
// accepts them.
ZV_U32 IsExistingRefFrame(const H264DpbPicture* p) {
    auto ex = [](ZV_U32 s) { return s == SHORT_TERM || s == LONG_TERM; };
    return p && ex(p->status[0]) && ex(p->status[1]) ? 1 : 0;
}

// Includes gap frames, unlike IsExistingRefFrame. A caller that wants to predict from the picture
// has to check both.
ZV_U32 IsShortTermFrame(const H264DpbPicture* p) { return p && is_short(p->status[0]) && is_short(p->status[1]) ? 1 : 0; }

// Corrects the counters only; it neither changes the status nor releases memory, so the caller
// must have unmarked the entry. A picture still waiting for display stays in fullness, and it
// leaves when it is output. The zero tests keep the unsigned counters from wrapping.
ZV_VOID DpbBufFree(H264Dpb* d, ZV_U32 i) {
    if (!d || i >= H264_DPB_ENTRIES) return;
    if (d->num_ref_frames) --d->num_ref_frames;
    if (!d->buffer[i].to_be_displayed && d->fullness) --d->fullness;
    VLOG_DBG("[DMV]i:%d, dpb->num_ref_frames:%d, dpb->fullness:%d", static_cast<int>(i),
             static_cast<int>(d->num_ref_frames), static_cast<int>(d->fullness));
}

// Returns a DPB entry, not a list position. Short-term pictures are found by frame_num, so the
// number must be unwrapped; long-term ones by pic_num, which holds their index. For a frame both
// fields must match, for a field just the one asked for. Gap frames can be the result of a
// short-term search.
ZV_S32 FindDpbPic(H264Dpb* d, ZV_S32 number, ZV_U32 is_short_term, ZV_U32 st) {
    if (!d) return -1;
    if (st > H264_FRAME) st = H264_FRAME;
    if (!is_short_term && number < 0) VLOG_ASSERT();
    for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
        const H264DpbPicture& p = d->buffer[i];
        if (is_short_term) {
            if (p.frame_num != static_cast<ZV_U32>(number)) continue;
            if (st == H264_FRAME ? IsShortTermFrame(&p) != 0 : is_short(p.status[st])) return static_cast<ZV_S32>(i);
        } else {
            if (p.pic_num != number) continue;
            const bool lt = st == H264_FRAME ? (p.status[0] == LONG_TERM && p.status[1] == LONG_TERM)
                                             : p.status[st] == LONG_TERM;
            if (lt) return static_cast<ZV_S32>(i);
        }
    }
    return -1;
}

// Gives short-term pictures numbers that rise with age order across the wrap. With max_frame_num
// 16 and current number 2, frame 15 becomes -1 while frames 1 and 2 keep their numbers. Entries
// without a short-term field are skipped, as their pic_num may be a long-term index.
ZV_VOID SetPicNums(H264Dpb* d, ZV_U32 curr) {
    if (!d) return;
    if (curr >= d->max_frame_num) VLOG_ASSERT();
    for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
        H264DpbPicture& p = d->buffer[i];
        if (!is_short(p.status[0]) && !is_short(p.status[1])) continue;
        p.pic_num = p.frame_num > curr ? static_cast<ZV_S32>(p.frame_num) - static_cast<ZV_S32>(d->max_frame_num)
                                       : static_cast<ZV_S32>(p.frame_num);
    }
}

// Releases the short-term picture with the smallest pic_num. It returns 1 if there is none, for
// instance when all references are long-term. A picture not yet shown stays in the DPB for output.
ZV_S32 H264DpbSlidingWindow(H264Dpb* d) {
    if (!d) return -1;
    // The bound leaves out the spare entry at index dpb_size.
    const ZV_S32 i = smallest_short_term(d, d->dpb_size);
    if (i < 0) return 1;
    H264DpbPicture& p = d->buffer[i];
    p.status[0] = p.status[1] = UNUSED;
    unbind(d, p);
    DpbBufFree(d, static_cast<ZV_U32>(i));
    return 0;
}

ZV_S32 H264DpbRemoveAllRefs(H264Dpb* d) {
    if (!d) return -1;
    // Runs over a fixed number of entries and not dpb_size, so references in entries above a
    // reduced size go too.
    for (ZV_U32 i = 0; i < H264_MAX_REF_IDX; ++i) {
        H264DpbPicture& p = d->buffer[i];
        if (!any_ref(p)) continue;
        p.status[0] = p.status[1] = UNUSED;
        unbind(d, p);
        DpbBufFree(d, i);
    }
    // The work is in the condition: pictures are put out one by one until OutputPicture reports
    // that none is left. This has to follow the unmarking, and the bound ends the loop in any
    // case.
    for (ZV_U32 k = 0; k < H264_DPB_ENTRIES + 1 && OutputPicture(d) == 0; ++k) {
    }
    d->max_long_term_frame_idx = H264_NO_LONG_TERM_FRAME_IDX;
    d->num_ref_frames = 0;
    d->prev_ref_frame_num = 0;
    return 0;
}

// Marks the current picture in one of four ways: as no reference without mark, as a first IDR
// picture, as the second field of an IDR picture, or by sliding window or operations. It then
// stores the picture data and repairs an overfull DPB. The result is 0, 1 after a stream error, or
// -1 for missing pointers.
ZV_S32 h264bsdMarkDecRefPic(H264Dpb* d, const H264DecRefPicMarking* mark, const H264Image* image, ZV_U32 frame_num,
                            ZV_S32 poc_top, ZV_S32 poc_bottom, ZV_U32 is_idr, ZV_U32 pic_id, ZV_U32 num_err_mbs,
                            ZV_U32 tiled_mode, ZV_U32 code_type) {
    if (!d || !image || !d->current_out) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return -1;
    }
    if (!mark && is_idr) {
        VLOG_CR("invalid param. mark: %p, is_idr:%d", static_cast<const void*>(mark), static_cast<int>(is_idr));
        return 1;
    }
    MarkCtx m{};
    m.d = d;
    m.cur = d->current_out;
    m.s = image->pic_struct;
    if (frame_num >= d->max_frame_num) VLOG_ASSERT();
    if (m.s > H264_FRAME) {
        VLOG_ASSERT();
        m.s = H264_FRAME;  // marked as a frame rather than indexed beyond the two fields
    }
    m.frame_num = frame_num;
    m.top = poc_top;
    m.bot = poc_bottom;
    H264DpbPicture& cur = *m.cur;
    // Depends on both fields being EMPTY when an entry is taken for a new picture; any other
    // status in the opposite field makes this one the second.
    m.second_field = m.s < H264_FRAME && cur.status[1 - m.s] != EMPTY;
    if (m.second_field) {
        if (cur.status[m.s] != EMPTY) VLOG_ASSERT();
        d->no_output = d->dpb_size + 1 < d->tot_buffers && !d->delayed_out ? 1 : 0;
        m.first_was_ref = is_ref(cur.status[1 - m.s]);
    } else {
        d->no_output = 0;
        // A frame or first field must have been decoded into the buffer of the current entry, or
        // the marking would describe another picture.
        if (image->data != cur.data) {
            VLOG_CR("TRYING TO MARK NON-ALLOCATED IMAGE");
            return 1;
        }
    }
    d->last_contains_mmco5 = 0;
    // Without reordering pictures do not wait in the DPB for display, so fullness covers only
    // references.
    m.display = d->no_reordering ? 0 : 1;
    ZV_S32 status = 0;

    if (!mark) {
        set_status(cur, m.s, UNUSED);
        // With the other field EMPTY or still a reference, the DMV buffer stays bound.
        if (cur.status[0] == UNUSED && cur.status[1] == UNUSED) unbind(d, cur);
        cur.pic_num = static_cast<ZV_S32>(frame_num);
        cur.frame_num = frame_num;
        set_poc(cur, m.s, poc_top, poc_bottom);
        // A second field shares the entry of its first. If that entry is already counted, because
        // it waits for display or holds a reference, fullness must not grow again.
        const bool counted = m.second_field && (d->delayed_out || cur.to_be_displayed || m.first_was_ref);
        if (!d->no_reordering && !counted) ++d->fullness;
        cur.to_be_displayed = m.display;
    } else if (is_idr && !m.second_field) {
        // The current entry is cleared first, so that H264DpbRemoveAllRefs neither counts it as a
        // freed reference nor puts it out with the older pictures.
        cur.status[0] = cur.status[1] = EMPTY;
        unbind(d, cur);
        cur.to_be_displayed = 0;
        H264DpbRemoveAllRefs(d);
        d->prev_ref_frame_num = frame_num;
        if (mark->no_output_of_prior_pics_flag) {
            // Uses the output flags in the frame-buffer list, so it comes before the list's own
            // clean-up. Emptying the ring then also discards what the flush above queued.
            RemoveTempPpOutputAll(d);
            if (d->fb_list) H264RemoveTempOutputAll(d->fb_list);
            d->num_out = d->out_index_w = d->out_index_r = 0;
        }
        if (mark->long_term_reference_flag) {
            set_status(cur, m.s, LONG_TERM);
            d->max_long_term_frame_idx = d->max_ref_frames;
        } else if (d->storage && d->storage->skip_non_intra) {
            // In intra-only decoding no later picture refers to this one, so it is not kept as a
            // reference.
            cur.status[0] = cur.status[1] = UNUSED;
            d->max_long_term_frame_idx = H264_NO_LONG_TERM_FRAME_IDX;
        } else {
            set_status(cur, m.s, SHORT_TERM);
            d->max_long_term_frame_idx = H264_NO_LONG_TERM_FRAME_IDX;
        }
        if (any_ref(cur) && cur.dmv_data) H264BindDMVBuffer(d, cur.dmv_data);
        VLOG_DBG("[DMV]frame_num:%d, dpb->max_long_term_frame_idx:%d", static_cast<int>(frame_num),
                 static_cast<int>(d->max_long_term_frame_idx));
        // For a long-term IDR picture this is also its long-term index; frame_num is 0 in an IDR
        // picture, which gives index 0.
        cur.pic_num = static_cast<ZV_S32>(frame_num);
        cur.frame_num = frame_num;
        set_poc(cur, m.s, poc_top, poc_bottom);
        cur.to_be_displayed = m.display;
        // Set rather than incremented: everything before this picture has been released.
        d->num_ref_frames = 1;
        d->fullness = 1;
    } else if (is_idr) {
        // the second field of an IDR picture joins its first field
        set_status(cur, m.s, mark->long_term_reference_flag ? LONG_TERM : SHORT_TERM);
        // The counters stay as they are, since the first field has already entered this frame.
        if (cur.dmv_data) H264BindDMVBuffer(d, cur.dmv_data);
        set_poc(cur, m.s, poc_top, poc_bottom);
    } else {
        bool marked = false;
        if (!mark->adaptive_ref_pic_marking_mode_flag) {
            // The second field of a reference frame needs no new place. Sliding the window for it
            // would throw out a picture for nothing.
            if (!(m.second_field && m.first_was_ref) && d->num_ref_frames >= d->max_ref_frames)
                status = H264DpbSlidingWindow(d);
        } else {
            status = apply_mmco(m, mark, &marked);
        }
        // Unless operation 6 made the picture long-term, it becomes short-term, even after an
        // operation failed.
        if (!marked) {
            // A second field is let in even when the DPB is full, because it uses the entry of its
            // first field.
            if (d->num_ref_frames < d->max_ref_frames || m.second_field) {
                mark_short_term(m, false);
            } else {
                VLOG_WARN("[DWF]NO ROOM IN DPB, probably corrupted stream, frame_num %d", static_cast<int>(m.frame_num));
                // Incomplete and made-up frames are given up first, and a complete reference only
                // if that was not enough.
                for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
                    H264DpbPicture& p = d->buffer[i];
                    if (&p == m.cur || !(single_field(p) || non_existing_frame(p))) continue;
                    drop_entry(d, i);
                }
                if (d->num_ref_frames >= d->max_ref_frames) H264DpbSlidingWindow(d);
                if (d->num_ref_frames < d->max_ref_frames) mark_short_term(m, true);
                status = 1;
            }
        }
    }
    fill_picture_data(m, image, pic_id, num_err_mbs, tiled_mode, code_type, mark ? is_idr : 0);
    return repair_overflow(d, m.cur, status);
}

// Fills the numbers skipped since the last reference with NON_EXISTING frames, so that the sliding
// window ages real references as the encoder assumed. Returns 0 if decoding can go on, 1 if a
// reference repeats the previous number or no room can be made. Filling moves current_out to the
// last filler, so a pointer to the current picture taken earlier no longer holds.
ZV_S32 h264bsdCheckGapsInFrameNum(H264Dpb* d, ZV_U32 frame_num, ZV_U32 is_ref_pic, ZV_U32 gaps_allowed,
                                  ZV_U32 slice_type) {
    if (!d) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return -1;
    }
    if (d->fullness > d->dpb_size + 1 || frame_num >= d->max_frame_num) VLOG_ASSERT();
    if (!gaps_allowed || d->max_ref_frames == 1 || d->max_frame_num == 0) return 0;
    if (frame_num == d->prev_ref_frame_num) return is_ref_pic ? 1 : 0;
    const ZV_U32 max_fn = d->max_frame_num;
    // The number expected next. With max_frame_num 16, a previous reference 14 and frame_num 2,
    // the frames 15, 0 and 1 are filled in.
    ZV_U32 u = (d->prev_ref_frame_num + 1) % max_fn;
    if (frame_num != u) {
        ZV_U32 shorts = 0, longs = 0;
        for (ZV_U32 i = 0; i < d->dpb_size && i < H264_DPB_ENTRIES; ++i) {
            const H264DpbPicture& p = d->buffer[i];
            shorts += p.status[0] == SHORT_TERM || p.status[1] == SHORT_TERM;
            longs += p.status[0] == LONG_TERM || p.status[1] == LONG_TERM;
        }
        if (!shorts && !longs)
            VLOG_CR("VdGrp=%d, frame_num:%d, is_ref_pic:%d, gaps_allowed:%d", grp(d), static_cast<int>(frame_num),
                    static_cast<int>(is_ref_pic), static_cast<int>(gaps_allowed));
        for (ZV_U32 n = 0; n < max_fn && u != frame_num; ++n, u = (u + 1) % max_fn) {
            // Each filler counts as the current picture in turn, so the wrapped numbers must be
            // renewed before the window slides.
            SetPicNums(d, u);
            // Applies when the DPB is full, one real short-term reference is left and the slice
            // needs prediction. Fillers cannot be predicted from.
            if (d->num_ref_frames >= d->max_ref_frames && longs == 0 && !H264_IS_I_SLICE(slice_type) && shorts == 1) {
                ZV_S32 only = -1;
                for (ZV_U32 i = 0; i < d->dpb_size && i < H264_DPB_ENTRIES; ++i)
                    if (d->buffer[i].status[0] == SHORT_TERM || d->buffer[i].status[1] == SHORT_TERM)
                        only = static_cast<ZV_S32>(i);
                // smallest_short_term also considers fillers, so a match means that the next slide
                // would remove the real reference. It is renumbered to frame_num - 1 instead, 15
                // for frame_num 0 with max_frame_num 16, and the filling ends.
                if (only >= 0 && only == smallest_short_term(d, d->dpb_size)) {
                    // the only real reference stands in for the missing frames
                    const ZV_U32 prev = (frame_num + max_fn - 1) % max_fn;
                    d->buffer[only].pic_num = static_cast<ZV_S32>(prev);
                    d->buffer[only].frame_num = prev;
                    break;
                }
            }
            if (d->num_ref_frames >= d->max_ref_frames && H264DpbSlidingWindow(d) != 0) return 1;
            // Sliding frees a reference, but a picture waiting for display still takes its place,
            // so pictures are put out until one is free.
            while (d->fullness >= d->dpb_size) {
                if (OutputPicture(d) != 0) {
                    VLOG_ASSERT();  // nothing to bump: the filling ends
                    return 1;
                }
            }
            ZV_S32 slot = -1;
            // The spare entry is searched as well. An entry is usable once it is neither a
            // reference nor waiting for display.
            for (ZV_U32 i = 0; i <= last_entry(d); ++i)
                if (!d->buffer[i].to_be_displayed && !any_ref(d->buffer[i])) {
                    slot = static_cast<ZV_S32>(i);
                    break;
                }
            if (slot < 0) {
                VLOG_ASSERT();
                return 1;
            }
            H264DpbPicture& p = d->buffer[slot];
            d->current_out = &p;
            d->current_out_pos = static_cast<ZV_U32>(slot);
            p.pic_num = static_cast<ZV_S32>(u);
            p.frame_num = u;
            p.pic_order_cnt[0] = p.pic_order_cnt[1] = 0;
            // Takes a reference place like a real picture, but is not displayed and is refused by
            // IsExistingRefFrame.
            p.status[0] = p.status[1] = NON_EXISTING;
            p.to_be_displayed = 0;
            ++d->fullness;
            ++d->num_ref_frames;
        }
    }
    if (is_ref_pic) {
        d->prev_ref_frame_num = frame_num;
    } else if (d->prev_ref_frame_num != frame_num) {
        // After a non-reference picture the number before it counts as the last reference, so the
        // gap just handled is not filled again: frame_num 0 with max_frame_num 16 gives 15.
        d->prev_ref_frame_num = (frame_num + max_fn - 1) % max_fn;
    }
    return 0;
}

// A negative result puts a first. Complete reference frames lead, then pictures waiting for
// display, then the rest. Among references short-term come before long-term, short-term by falling
// pic_num and long-term by rising index: short 5 and 7 with long 1 and 0 give 7, 5, 0, 1.
ZV_S32 ComparePictures(const H264DpbPicture* a, const H264DpbPicture* b) {
    const bool ra = both_ref(*a), rb = both_ref(*b);
    if (!ra || !rb) {
        if (ra) return -1;
        if (rb) return 1;
        if (a->to_be_displayed && !b->to_be_displayed) return -1;
        if (!a->to_be_displayed && b->to_be_displayed) return 1;
        return 0;
    }
    const bool sa = IsShortTermFrame(a) != 0, sb = IsShortTermFrame(b) != 0;
    if (sa != sb) return sa ? -1 : 1;
    if (sa) return b->pic_num > a->pic_num ? 1 : (b->pic_num < a->pic_num ? -1 : 0);
    return a->pic_num > b->pic_num ? 1 : (a->pic_num < b->pic_num ? -1 : 0);
}

// As ComparePictures, but short-term frames are ordered by their distance in display order. For a
// current count of 8, the counts 4, 6, 10 and 12 sort as 6, 4, 10, 12: past frames backwards, then
// future frames forwards.
ZV_S32 ComparePicturesB(const H264DpbPicture* a, const H264DpbPicture* b, ZV_S32 curr_poc) {
    const bool ra = both_ref(*a), rb = both_ref(*b);
    if (!ra || !rb) {
        if (ra) return -1;
        if (rb) return 1;
        if (a->to_be_displayed && !b->to_be_displayed) return -1;
        if (!a->to_be_displayed && b->to_be_displayed) return 1;
        return 0;
    }
    const bool sa = IsShortTermFrame(a) != 0, sb = IsShortTermFrame(b) != 0;
    if (sa != sb) return sa ? -1 : 1;
    if (!sa) return a->pic_num > b->pic_num ? 1 : (a->pic_num < b->pic_num ? -1 : 0);
    const ZV_S32 pa = min_poc(*a), pb = min_poc(*b);
    if (pa < curr_poc && pb < curr_poc) return pa > pb ? -1 : 1;  // the nearer past first
    return pa < pb ? -1 : 1;
}

// Sorts the index list and leaves the entries in place, because other tables and pointers refer to
// them by position. The last pass with gap 1 is a plain insertion sort, so the earlier gaps only
// save moves.
ZV_VOID H264DpbShellSort(H264Dpb* d, ZV_U32* list, ZV_U32 is_b, ZV_S32 curr_poc) {
    if (!d || !list) return;
    const ZV_U32 n = ring_size(d);
    for (ZV_U32 gap : {7u, 3u, 1u}) {
        for (ZV_U32 i = gap; i < n; ++i) {
            const ZV_U32 tmp = list[i];
            // An index outside the DPB is not compared, and it also stops the inner loop, so it
            // cannot reach the buffer table.
            if (tmp > last_entry(d)) continue;
            ZV_U32 j = i;
            while (j >= gap && list[j - gap] <= last_entry(d)) {
                const H264DpbPicture* a = &d->buffer[list[j - gap]];
                const H264DpbPicture* b = &d->buffer[tmp];
                // Equal pictures are not moved past each other.
                if ((is_b ? ComparePicturesB(a, b, curr_poc) : ComparePictures(a, b)) <= 0) break;
                list[j] = list[j - gap];
                j -= gap;
            }
            list[j] = tmp;
        }
    }
}

namespace {

bool field_short(const H264DpbPicture& p) { return is_short(p.status[0]) || is_short(p.status[1]); }

// The field-picture order: the comparisons of ComparePictures(B) with one reference field enough.
ZV_S32 compare_fields(const H264DpbPicture* a, const H264DpbPicture* b, ZV_U32 is_b, ZV_S32 curr_poc) {
    // In field decoding a single reference field can be predicted from, so a frame with one
    // suffices, where ComparePictures needs both.
    const bool ra = any_ref(*a), rb = any_ref(*b);
    if (!ra || !rb) {
        if (ra) return -1;
        if (rb) return 1;
        if (a->to_be_displayed && !b->to_be_displayed) return -1;
        if (!a->to_be_displayed && b->to_be_displayed) return 1;
        return 0;
    }
    const bool sa = field_short(*a), sb = field_short(*b);
    if (sa != sb) return sa ? -1 : 1;
    if (!sa) return a->pic_num > b->pic_num ? 1 : (a->pic_num < b->pic_num ? -1 : 0);
    if (!is_b) return b->pic_num > a->pic_num ? 1 : (b->pic_num < a->pic_num ? -1 : 0);
    const ZV_S32 pa = min_poc(*a), pb = min_poc(*b);
    // An entry with the same count as the current picture sorts with the past here, while
    // ComparePicturesB puts it with the future.
    if (pa <= curr_poc && pb <= curr_poc) return pa > pb ? -1 : 1;
    return pa < pb ? -1 : 1;
}

}  // namespace

// The same sort as H264DpbShellSort with the field comparison. With is_b 0 it gives the falling
// pic_num order and curr_poc plays no part.
ZV_VOID H264DpbSortRefListB(H264Dpb* d, ZV_U32* list, ZV_U32 is_b, ZV_S32 curr_poc) {
    if (!d || !list) return;
    const ZV_U32 n = ring_size(d);
    for (ZV_U32 gap : {7u, 3u, 1u}) {
        for (ZV_U32 i = gap; i < n; ++i) {
            const ZV_U32 tmp = list[i];
            if (tmp > last_entry(d)) continue;
            ZV_U32 j = i;
            while (j >= gap && list[j - gap] <= last_entry(d)) {
                if (compare_fields(&d->buffer[list[j - gap]], &d->buffer[tmp], is_b, curr_poc) <= 0) break;
                list[j] = list[j - gap];
                j -= gap;
            }
            list[j] = tmp;
        }
    }
}

// Starts again from the identity order, which undoes the modifications made for the previous
// slice. It must therefore run before h264bsdReorderRefPicList, and with pic_num up to date.
ZV_VOID h264bsdInitRefPicList(H264Dpb* d) {
    if (!d) return;
    for (ZV_U32 i = 0; i <= last_entry(d); ++i) d->list[i] = i;
    H264DpbShellSort(d, d->list, 0, 0);
}

// Applies the slice's commands one after another, each placing a picture at the next list
// position. If a command names a picture that is missing or made up it returns 1, and the commands
// before it stay applied.
ZV_S32 h264bsdReorderRefPicList(H264Dpb* d, const H264RefPicListReordering* mod, ZV_U32 curr_frame_num,
                                ZV_U32 num_ref_idx_active) {
    if (!d || !mod) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return -1;
    }
    if (curr_frame_num >= d->max_frame_num || num_ref_idx_active > H264_MAX_REF_IDX) VLOG_ASSERT();
    // Comes before the early return, so the numbers are renewed even for slices without commands.
    SetPicNums(d, curr_frame_num);
    if (!mod->ref_pic_list_reordering_flag) return 0;
    const ZV_U32 places = num_ref_idx_active < H264_MAX_REF_IDX ? num_ref_idx_active : H264_MAX_REF_IDX;
    const ZV_S32 max_fn = static_cast<ZV_S32>(d->max_frame_num);
    // Each difference counts from the number of the command before, the first from the current
    // picture.
    ZV_S32 pred = static_cast<ZV_S32>(curr_frame_num);
    for (ZV_U32 j = 0; j < places && j <= H264_MAX_REORDER_CMDS; ++j) {
        const H264RefPicListReorderingOperation& c = mod->command[j];
        if (c.reordering_of_pic_nums_idc > 2) break;
        ZV_S32 idx;
        if (c.reordering_of_pic_nums_idc < 2) {
            const ZV_S32 diff = static_cast<ZV_S32>(c.abs_diff_pic_num);
            if (c.reordering_of_pic_nums_idc == 0) {
                pred -= diff;
                // Keeps the prediction between 0 and max_frame_num - 1, which is what FindDpbPic
                // compares with frame_num. With max_frame_num 16, current number 2 and a
                // difference of 3, -1 becomes 15.
                if (pred < 0) pred += max_fn;
            } else {
                pred += diff;
                if (pred >= max_fn) pred -= max_fn;
            }
            idx = FindDpbPic(d, pred, 1, H264_FRAME);
        } else {
            idx = FindDpbPic(d, static_cast<ZV_S32>(c.long_term_pic_num), 0, H264_FRAME);
        }
        // FindDpbPic accepts gap frames, which hold no picture to predict from, so they are
        // refused here.
        if (idx < 0 || !IsExistingRefFrame(&d->buffer[idx])) return 1;
        // insert at j, the rest moves back; the first later copy of the index goes
        ZV_U32 tmp[H264_DPB_ENTRIES + 1];
        std::memcpy(tmp, d->list, sizeof(d->list));
        // With the list 3, 1, 2, 0 and entry 2 placed at position 0, the shift gives 2, 3, 1, 2,
        // 0, and removing the later 2 leaves 2, 3, 1, 0. The temporary list has one place more
        // than the real one for this step.
        for (ZV_U32 k = places; k > j; --k) tmp[k] = tmp[k - 1];
        tmp[j] = static_cast<ZV_U32>(idx);
        ZV_U32 w = j + 1;
        bool removed = false;
        for (ZV_U32 k = j + 1; k <= places; ++k) {
            if (!removed && tmp[k] == static_cast<ZV_U32>(idx)) {
                removed = true;
                continue;
            }
            tmp[w++] = tmp[k];
        }
        std::memcpy(d->list, tmp, sizeof(d->list));
    }
    return 0;
}

// Turns a list position into a DPB entry. It returns -1 if the position holds no complete real
// reference, so the caller has to choose a substitute.
ZV_S32 h264bsdGetRefPicIndex(const H264Dpb* d, ZV_U32 i) {
    if (!d || i > H264_MAX_REF_IDX) return -1;
    const ZV_U32 idx = d->list[i];
    if (idx > last_entry(d)) return -1;
    const H264DpbPicture& p = d->buffer[idx];
    return p.data && IsExistingRefFrame(&p) ? static_cast<ZV_S32>(idx) : -1;
}

// Unlike h264bsdGetRefPicIndex this takes a DPB entry, not a list position. In field mode the
// index is twice the entry plus the parity: 7 is the bottom field of entry 3, and that field alone
// has to be a reference. The record is returned by value, and one filled with zeros means that
// there is no such reference.
DwlLinearBuf h264bsdGetRefPicData(const H264Dpb* d, ZV_U32 index, ZV_U32 field_mode) {
    DwlLinearBuf none;
    std::memset(&none, 0, sizeof(none));
    if (!d) return none;
    const ZV_U32 e = field_mode ? index / 2 : index;
    if (e >= d->dpb_size || e >= H264_DPB_ENTRIES) return none;
    const H264DpbPicture& p = d->buffer[e];
    bool ok;
    if (field_mode) {
        const ZV_U32 s = p.status[index & 1];
        ok = s == SHORT_TERM || s == LONG_TERM;
    } else {
        ok = IsExistingRefFrame(&p) != 0;
    }
    return ok && p.data ? *p.data : none;
}
