/* zv_vgp: what the VGP engine driver's parts share. */
#ifndef ZV_VGP_INTERNAL_H
#define ZV_VGP_INTERNAL_H

#include "zv_ivps_kapi.h"
#include "zv_osal.h"
#include "zv_vgp_attr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gives the VGP sources shared log macros, error and size limits, and the prototypes of the
   validity checks run on pictures, crops, frames, filters and attributes. */
#define VGP_MOD_ID 38u
#define VGP_TAG "VGP"

/* `letter` and `fmt` are joined to the prefix by literal concatenation, so both must be string
   literals; `##__VA_ARGS__` drops the comma when a message has no arguments. */
#define VGP_LOG(level, letter, fmt, ...) \
    _zv_printk(VGP_MOD_ID, VGP_TAG, level, "[" letter "][%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define VGP_E(fmt, ...) VGP_LOG(3, "E", fmt, ##__VA_ARGS__)
#define VGP_W(fmt, ...) VGP_LOG(4, "W", fmt, ##__VA_ARGS__)
#define VGP_D(fmt, ...) VGP_LOG(7, "D", fmt, ##__VA_ARGS__)
#define VGP_IVPS_E(fmt, ...) _zv_printk(13u, "IVPS", 3, "[E][%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)

#define VGP_ERR_PARAM (-10)
/* The limits are inclusive, and 8192 still fits the u16 sizes of an attribute. */
#define VGP_MIN_W 8u
#define VGP_MAX_W 8192u
#define VGP_MIN_H 2u
#define VGP_MAX_H 8192u

s32 vgp_picture_validity_check(u32 width, u32 height, u32 stride);
s32 vgp_picture_fbcdc_validity_check(u32 width, u32 height, u32 stride);
s32 vgp_crop_validity_check(s32 x0, s32 y0, u32 w, u32 h);
s32 vgp_para_validity_check(const ivps_frame *frame);
s32 zvvgp_filter_attr_check(const ZV_IVPS_FILTER_T *filter);
s32 vgp_attr_validity_check(const vgp_wq_attr *attr);
s32 vgp_filter_validity_check(const ZV_IVPS_FILTER_T *filter);

#ifdef __cplusplus
}
#endif

#endif /* ZV_VGP_INTERNAL_H */
