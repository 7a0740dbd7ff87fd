// HRD access-unit times: nominal and actual removal times, arrival times from the access unit's
// size and the bit rate, and the output time of the picture.
#include "h264_hrd_times.h"

#include <cmath>

#include "vdec_log.h"

namespace {
constexpr double k90kHz = 90000.0;
}  // namespace

// Every refusal comes before the first write, so a return of 1 leaves the times as they were. The
// caller must have put the access unit's size in hrd_bytes, which is only read here.
ZV_U32 h264bsdComputeHrdTimes(H264HrdTimes* t, H264SeqParamSet* sps, const H264SeiParameters* sei) {
    if (!t || !sps || !sei) return 1;
    if (!sps->vui_parameters_present_flag || !sps->vui_parameters) return 1;
    // a buffering period's delays hold until the next one: most access units carry picture
    // timing alone
    if (!sei->pic_present || (!sei->buf_present && !t->buffering_seen)) return 1;
    if (sei->cpb_removal_delay == 0 && sei->dpb_output_delay == 0) return 1;
    if (sei->buf_present) {
        t->buffering_seen = 1;
        t->initial_cpb_removal_delay = sei->initial_cpb_removal_delay[0];
        t->initial_cpb_removal_delay_offset = sei->initial_cpb_removal_delay_offset[0];
    }
    H264VuiParameters* vui = sps->vui_parameters;
    // The VUI's mark is taken once, at the first unit after an IDR. A later IDR under the same VUI
    // then finds it cleared and continues the old time line instead of starting anew.
    if (t->first_au_after_idr != 0.0) {
        t->new_vui_timing = vui->valid;
        vui->valid = 0;
    }
    // A missing or zero time_scale gives a tick of 0, which avoids the division and turns the
    // tick-based delays below into 0.
    t->clock_tick = vui->timing_info_present_flag && vui->time_scale
                        ? static_cast<double>(vui->num_units_in_tick) / static_cast<double>(vui->time_scale)
                        : 0.0;
    const H264HrdParameters& hrd = vui->nal_hrd_parameters_present_flag ? vui->nal_hrd_parameters
                                                                         : vui->vcl_hrd_parameters;
    const double init_delay = static_cast<double>(t->initial_cpb_removal_delay) / k90kHz;
    const double init_offset = static_cast<double>(t->initial_cpb_removal_delay_offset) / k90kHz;
    const double cpb_delay = t->clock_tick * static_cast<double>(sei->cpb_removal_delay);
    // With new timing the clock starts at the initial delay: 45000 ticks of 90 kHz put the first
    // removal at 0.5 s. Otherwise the delay counts from the previous base. The result becomes the
    // anchor for the units that follow.
    if (t->first_au_after_idr != 0.0) {
        t->nominal_removal_time = t->new_vui_timing ? init_delay : t->removal_time_base + cpb_delay;
        t->removal_time_base = t->removal_time_anchor = t->nominal_removal_time;
        t->earliest_arrival_time = t->nominal_removal_time - init_delay;
        t->initial_arrival_time = 0.0;
    } else {
        t->nominal_removal_time = t->removal_time_anchor + cpb_delay;
        t->earliest_arrival_time = t->nominal_removal_time - (init_delay + init_offset);
        // final_arrival_time still holds the previous unit's value here, so it must not be updated
        // earlier. At a constant bit rate data follows without a gap; otherwise arrival waits for
        // the earliest time allowed.
        t->initial_arrival_time = hrd.cbr_flag[0] || t->final_arrival_time > t->earliest_arrival_time
                                      ? t->final_arrival_time
                                      : t->earliest_arrival_time;
    }
    const double bit_rate = static_cast<double>(hrd.bit_rate_value[0]) * std::ldexp(1.0, 6 + static_cast<int>(hrd.bit_rate_scale % 32));
    // A bit_rate_value of 15625 with scale 0 is 15625 * 64 = 1000000 bit/s, so 25000 bytes take
    // 0.2 s to arrive. A rate of 0 adds no time.
    t->final_arrival_time = t->initial_arrival_time + (bit_rate > 0.0 ? 8.0 * t->hrd_bytes / bit_rate : 0.0);
    t->removal_time = t->nominal_removal_time;
    // In low-delay mode a unit that arrives late is removed at the next whole tick: 0.05 s late
    // with a 0.04 s tick rounds 1.25 up to 2 ticks, or 0.08 s.
    if (vui->low_delay_hrd_flag && t->final_arrival_time > t->removal_time && t->clock_tick > 0.0)
        t->removal_time += t->clock_tick * std::ceil((t->final_arrival_time - t->removal_time) / t->clock_tick);
    t->output_time = t->removal_time + t->clock_tick * static_cast<double>(sei->dpb_output_delay);
    // Cleared on success alone, so an IDR without timing input leaves the mark to the next unit
    // that has it.
    t->first_au_after_idr = 0.0;
    return 0;
}

ZV_U32 h264bsdUpdateHrdTimes(H264HrdTimes* t, H264Dpb* dpb, H264SeqParamSet* sps, const H264SeiParameters* sei,
                             const H264NalUnit* nal, ZV_U32 pic_struct) {
    if (!t || !dpb || !dpb->current_out) return 1;
    // The mark must be set before the computation, which reads and clears it. Type 20 counts as
    // IDR when its non_idr_flag is 0.
    if (nal && (nal->nal_unit_type == 5 || (nal->nal_unit_type == 20 && nal->non_idr_flag == 0)))
        t->first_au_after_idr = 1.0;
    if (h264bsdComputeHrdTimes(t, sps, sei) != 0) return 1;
    dpb->cpb_removal_time = t->removal_time;
    // A bottom field has its own slot; top fields and frames share slot 0.
    dpb->current_out->output_time[pic_struct == 1 ? 1 : 0] = t->output_time;
    return 0;
}
