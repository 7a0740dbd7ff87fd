/* H.264 SEI messages: one record per picture (buffering period, picture timing, user data,
 * recovery point, mastering display, content light level), the record pool, and raw payloads
 * of chosen types for the application. */
#ifndef ZV_VDEC_H264_SEI_H
#define ZV_VDEC_H264_SEI_H

#include "h264_params.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SEI_UNUSED 0u
#define SEI_CURRENT 1u
#define SEI_USED 2u
#define H264_MAX_SEI_PARAMS 102u
#define H264_SEI_USER_DATA_SLOTS 64u

typedef struct {
    ZV_U8* buffer;
    ZV_U32 capacity;
    ZV_U32 used;
    ZV_U32 size[H264_SEI_USER_DATA_SLOTS];
    ZV_U32 index;
} H264SeiUserData;

typedef struct {
    ZV_U32 buf_present, pic_present, userdatareg_present, userdataunreg_present, recovery_present,
        masterdis_present, light_present;
    ZV_U32 pic_id;
    ZV_U32 sei_status;
    ZV_U32 sei_param_num;
    /* buffering period */
    ZV_U8 seq_parameter_set_id;
    ZV_U8 pad0[3];
    ZV_U32 initial_cpb_removal_delay[H264_MAX_CPB];
    ZV_U32 initial_cpb_removal_delay_offset[H264_MAX_CPB];
    /* picture timing */
    ZV_U32 cpb_removal_delay;
    ZV_U32 dpb_output_delay;
    ZV_U8 pic_struct;
    ZV_U8 clock_timestamp_flag[3];
    ZV_U8 ct_type, nuit_field_based_flag, counting_type, full_timestamp_flag, discontinuity_flag, cnt_dropped_flag,
        n_frames, seconds_value, minutes_value, hours_value, seconds_flag, minutes_flag, hours_flag;
    ZV_U8 pad1[3];
    ZV_U32 time_offset;
    /* registered user data */
    ZV_U8 itu_t_t35_country_code[H264_SEI_USER_DATA_SLOTS];
    ZV_U8 itu_t_t35_country_code_extension_byte[H264_SEI_USER_DATA_SLOTS];
    H264SeiUserData reg;
    /* unregistered user data */
    ZV_U8 uuid_iso_iec_11578[H264_SEI_USER_DATA_SLOTS][16];
    H264SeiUserData unreg;
    /* recovery point */
    ZV_U16 recovery_frame_cnt;
    ZV_U8 exact_match_flag, broken_link_flag, changing_slice_group_idc;
    ZV_U8 pad2;
    /* mastering display colour volume */
    ZV_U16 display_primaries_x[3], display_primaries_y[3];
    ZV_U16 white_point_x, white_point_y;
    ZV_U32 max_display_mastering_luminance, min_display_mastering_luminance;
    /* content light level */
    ZV_U16 max_content_light_level, max_pic_average_light_level;
} H264SeiParameters;

typedef struct {
    ZV_U8 wanted[32]; /* bit t of byte t/8: payload type t is wanted */
    ZV_U8* buffer;    /* first byte: messages stored; then {type, size (LE u16), complete} + payload */
    ZV_U32 capacity;
    ZV_U32 used;
} H264SeiStreamData;

ZV_U32 H264bsdPrepareCurrentSEIParameters(H264SeiParameters** table, H264SeiParameters** current, ZV_U32 count,
                                          ZV_U32 pic_id);
ZV_U32 H264bsdAllocateSEIParameters(H264SeiParameters** table, H264SeiParameters** current, ZV_U32* count,
                                    ZV_U32 ext_buffer_num, ZV_U32 group);
ZV_U32 H264bsdResetSEIParameters(H264SeiParameters* sei, ZV_U32 count, ZV_U32 pic_id);
ZV_U32 h264bsdDecodeSeiParameters(H264Stream* s, H264SeiParameters* sei, H264SeqParamSet* const* sps_table);
ZV_U32 h264bsdGetSEIStreamDatas(H264Stream* s, H264SeiStreamData* out);
/* Frees a record with its payload buffers. */
ZV_VOID h264bsdFreeSEIParameters(H264SeiParameters* sei);

#ifdef __cplusplus
}
#endif

#endif
