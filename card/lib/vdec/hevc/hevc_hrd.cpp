// HEVC HRD times of the access units: nominal removal, arrival and output times from the
// buffering period and picture timing messages and the sequence's HRD parameters.
#include <cmath>

#include "hevc_decoder.h"
#include "hevc_internal.h"

namespace {

// True for a unit that later units must not take their timing from; HevcComputeHrdTimes then
// leaves the nd_ fields alone. Type 1 at temporal id 0 counts as an anchor, type 0 does not, and a
// temporal id above 0 makes even type 1 discardable.
bool discardable(const HevcNalUnit* nal) {
    const ZV_U32 t = nal->nal_unit_type;
    if (nal->temporal_id != 0) return true;
    if (t >= 6 && t <= 9) return true;   // RADL, RASL
    return t < 15 && (t % 2) == 0;       // sub-layer non-reference pictures
}

}  // namespace

// Zeroed anchors with first_au set make the next unit start a fresh timeline instead of being
// timed against an earlier one.
extern "C" ZV_VOID HevcInitHrdState(HevcHrdState* hrd) {
    if (!hrd) return;
    std::memset(hrd, 0, sizeof(*hrd));
    hrd->first_au = 1;
}

// Works out one unit's removal, arrival and output time in seconds and stores them in hrd as
// anchors for the next call, so units must come in decoding order. The early returns of 1 happen
// before hrd is written and leave the state as it was.
extern "C" ZV_S32 HevcComputeHrdTimes(HevcHrdState* hrd, const HevcSeqParamSet* sps, const HevcSeiParameters* sei,
                                      const HevcNalUnit* nal) {
    if (!hrd || !sps || !sei || !nal) return 1;
    if (sei->au_cpb_removal_delay == 0 && sei->pic_dpb_output_delay == 0) return 1;
    const HevcVuiParameters& vui = sps->vui_parameters;
    if (!sps->vui_parameters_present_flag || vui.vui_time_scale == 0) return 1;
    const HevcHrdParameters& h = vui.hrd_parameters;
    // Length of one clock tick in seconds: 1 unit at a time scale of 50 gives 0.02.
    const ZV_F64 tc = static_cast<ZV_F64>(vui.vui_num_units_in_tick) / vui.vui_time_scale;
    const ZV_U32 type = nal->nal_unit_type;
    const bool irap = type >= 16 && type <= 21;
    const bool first = hrd->first_au != 0;
    // vui_ok is used up here: it marks this unit as opening a new buffering period once, then is
    // cleared. use_alt stays in force for the following units until first_au is set again.
    if (first) {
        hrd->new_bp = hrd->vui_ok;
        hrd->vui_ok = 0;
        hrd->use_alt = (type == 17 || type == 18) && sei->irap_cpb_params_present_flag;
    }
    const bool non_disc = !discardable(nal);
    const bool nal_hrd = h.nal_hrd_parameters_present_flag != 0;
    ZV_U32 init_delay, init_offset, cpb_delay_offset = 0, dpb_delay_offset = 0;
    if (hrd->use_alt) {
        init_delay = nal_hrd ? sei->nal_initial_alt_cpb_removal_delay[0] : sei->vcl_initial_alt_cpb_removal_delay[0];
        init_offset = nal_hrd ? sei->nal_initial_alt_cpb_removal_offset[0] : sei->vcl_initial_alt_cpb_removal_offset[0];
        cpb_delay_offset = sei->cpb_delay_offset;
        dpb_delay_offset = sei->dpb_delay_offset;
    } else {
        init_delay = nal_hrd ? sei->nal_initial_cpb_removal_delay[0] : sei->vcl_initial_cpb_removal_delay[0];
        init_offset = nal_hrd ? sei->nal_initial_cpb_removal_offset[0] : sei->vcl_initial_cpb_removal_offset[0];
    }
    // The clamp keeps the index inside sub_hrd and low_delay_hrd_flag.
    const ZV_U32 tid = nal->temporal_id < HEVC_MAX_SUB_LAYERS ? nal->temporal_id : HEVC_MAX_SUB_LAYERS - 1;
    const HevcSubHrdParameters& sub = h.sub_hrd[tid];
    const ZV_U64 rate_value = h.sub_pic_hrd_params_present_flag ? sub.bit_rate_du_value[0] : sub.bit_rate_value[0];
    // The shift is done in 64 bits, so a large rate does not wrap: 15625 with scale 0 becomes
    // 15625 * 64 = 1000000 bits per second.
    const ZV_F64 bit_rate = static_cast<ZV_F64>(rate_value << (h.bit_rate_scale + 6));

    // removal delay, with the wrap of the coded delay counted from the last non-discardable unit
    ZV_U64 delay;
    ZV_U32 offset = 0;
    if (!hrd->new_bp) {
        // A coded delay not above the last anchor's has wrapped. With a 5-bit length, nd_delay 30,
        // nd_offset 0 and a coded 2, the offset is 32 and the delay 34. The cap of 31 keeps the
        // 32-bit shift defined.
        const ZV_U32 len = h.au_cpb_removal_delay_length < 32 ? h.au_cpb_removal_delay_length : 31;
        offset = hrd->nd_offset + (hrd->nd_delay >= sei->au_cpb_removal_delay && !first ? (1u << len) : 0);
        delay = static_cast<ZV_U64>(offset) + sei->au_cpb_removal_delay;
    } else {
        delay = sei->au_cpb_removal_delay;
    }
    if (non_disc) {
        hrd->nd_delay = sei->au_cpb_removal_delay;
        hrd->nd_offset = offset;
    }
    ZV_F64 removal;
    // Signed, because the alternative offset can exceed the delay.
    const ZV_F64 rel = static_cast<ZV_F64>(static_cast<ZV_S64>(delay) - static_cast<ZV_S64>(cpb_delay_offset));
    if (!first) {
        removal = rel * tc + hrd->irap_removal;
    } else if (!hrd->new_bp) {
        if (sei->concatenation_flag) {
            const ZV_F64 d = std::ceil((hrd->prev_final_arrival - hrd->prev_removal) / tc + init_delay / 90000.0);
            const ZV_F64 delta = sei->au_cpb_removal_delay_delta;
            removal = ((d > delta ? d : delta) - cpb_delay_offset) * tc + hrd->nd_removal;
        } else {
            removal = rel * tc + hrd->bp_removal;
        }
    } else {
        // A new buffering period restarts the clock at its initial delay, counted at 90 kHz: 45000
        // gives 0.5 s.
        removal = init_delay / 90000.0;
    }
    // arrival of the unit's bits
    const ZV_F64 bits = 8.0 * hrd->hrd_au_bytes;
    ZV_F64 initial = 0;
    if (!first) {
        initial = hrd->prev_final_arrival;
        const ZV_F64 earliest = removal - (static_cast<ZV_F64>(init_delay) + init_offset) / 90000.0;
        // At constant bit rate the bits follow the previous unit without a gap; otherwise they
        // start no earlier than the initial delay plus offset before removal.
        if (!sub.cbr_flag[0] && earliest > initial) initial = earliest;
    }
    const ZV_F64 final_arrival = bit_rate > 0 ? initial + bits / bit_rate : initial;
    // A late unit is removed whole ticks later: with a 0.02 s tick, removal at 1.00 and arrival
    // ending at 1.05, the gap is 2.5 ticks, rounded up to 3, so removal moves to 1.06.
    if (h.low_delay_hrd_flag[tid] && removal < final_arrival) removal += tc * std::ceil((final_arrival - removal) / tc);
    if (irap) {
        hrd->irap_removal = removal;
        hrd->bp_removal = removal;
    }
    if (non_disc) hrd->nd_removal = removal;
    hrd->prev_removal = removal;
    hrd->prev_final_arrival = final_arrival;
    hrd->current_time = removal;
    hrd->output_time = removal + sei->pic_dpb_output_delay * tc - (first ? dpb_delay_offset * tc : 0);
    hrd->first_au = 0;
    return 0;
}

// Feeds the storage's flag and byte count into the HRD state, then copies the results to DPB 0 and
// its current output picture. When no times can be computed it returns 1 and leaves the DPB's
// times untouched.
extern "C" ZV_S32 HevcUpdateHrdOutputTime(HevcStorage* st) {
    if (!st) return 1;
    HevcHrdState& hrd = st->hrd;
    if (hrd.first_au) {
        hrd.vui_ok = st->vui_ok;
        st->vui_ok = 0;
    }
    hrd.hrd_au_bytes = st->hrd_au_bytes;
    const HevcSeiParameters* sei = st->sei_current;
    if (HevcComputeHrdTimes(&hrd, st->ps.active_sps, sei, &st->cur_nal_unit) != 0) return 1;
    HevcDpb* dpb = &st->dpb[0];
    dpb->hrd_current_time = hrd.current_time;
    if (HevcDpbPicture* cur = dpb->current_out) {
        cur->dpb_output_time = hrd.output_time;
        cur->pic_struct = sei ? sei->pic_struct : 0;
    }
    return 0;
}
