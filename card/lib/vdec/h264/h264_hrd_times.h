/* Access-unit times of the hypothetical reference decoder: removal and output times from the
 * active sequence's VUI and HRD parameters and the access unit's buffering-period and picture
 * timing SEI, stored into the DPB for HRD-timed output. */
#ifndef ZV_VDEC_H264_HRD_TIMES_H
#define ZV_VDEC_H264_HRD_TIMES_H

#include "h264_dpb.h"
#include "h264_params.h"
#include "h264_sei.h"
#include "h264_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The storage's HRD time fields (seconds unless noted). */
typedef struct {
    double clock_tick;
    double initial_arrival_time;
    double removal_time_base;
    double final_arrival_time;
    double earliest_arrival_time;
    double nominal_removal_time;
    double removal_time_anchor;
    double removal_time;
    double output_time;
    ZV_U32 hrd_bytes; /* bytes of the access unit */
    double first_au_after_idr;
    ZV_U32 new_vui_timing;
    /* the last buffering period's initial delays (90 kHz), which hold for the access units up to
     * the next one; buffering_seen: one was received */
    ZV_U32 buffering_seen;
    ZV_U32 initial_cpb_removal_delay, initial_cpb_removal_delay_offset;
} H264HrdTimes;

/* 0: computed; 1: no timing input (nothing changes): no VUI, no picture timing in the access unit
 * or no buffering period up to it. The VUI's fresh flag is read and cleared. */
ZV_U32 h264bsdComputeHrdTimes(H264HrdTimes* t, H264SeqParamSet* sps, const H264SeiParameters* sei);
/* 0: the DPB's removal time and the current picture's output time are set; 1: no current
 * picture or no timing input. pic_struct: 0 top field, 1 bottom field, 2 frame. */
ZV_U32 h264bsdUpdateHrdTimes(H264HrdTimes* t, H264Dpb* dpb, H264SeqParamSet* sps, const H264SeiParameters* sei,
                             const H264NalUnit* nal, ZV_U32 pic_struct);

#ifdef __cplusplus
}
#endif

#endif
