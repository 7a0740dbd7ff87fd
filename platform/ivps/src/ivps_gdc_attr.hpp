// The GDC engine's channel attribute (device commands 0x1017 / 0x1018 of "/dev/ivps_gdcN"), as
// the driver lays it out, for the card programs that drive the engine's nodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_ivps_api.h"

namespace quil::ivps {

struct gdc_chn_attr {
    uint32_t chn;
    uint32_t pool_id;
    uint8_t buf_usr;
    uint8_t reserved0[11];
    uint32_t stride;
    uint32_t stride_c;
    uint16_t width;
    uint16_t height;
    uint16_t format;
    uint8_t fbc_en;
    uint8_t fbc_level;
    uint8_t reserved1[36];
    uint16_t src_rate;
    uint16_t dst_rate;
    uint8_t reserved2[112];
    ZV_IVPS_GDC_CFG_T cfg;
    uint8_t dewarp_type;
    uint8_t reserved3[3];
    int64_t ipt_matrix[9];
    uint8_t mesh_table[40];
    uint32_t mesh_len_w;
    uint32_t mesh_len_h;
    uint64_t mesh_addr0;
    uint64_t mesh_addr1;
    uint8_t reserved4[16];
    uint32_t crop_type;
    uint16_t crop_x0;
    uint16_t crop_y0;
    uint16_t crop_w;
    uint16_t crop_h;
    uint8_t reserved5[10];
    uint8_t region_num;
    uint8_t reserved6;
};
static_assert(sizeof(gdc_chn_attr) == 544, "GDC channel attribute layout");
static_assert(offsetof(gdc_chn_attr, cfg) == 188 && offsetof(gdc_chn_attr, dewarp_type) == 364 &&
                  offsetof(gdc_chn_attr, ipt_matrix) == 368 && offsetof(gdc_chn_attr, crop_type) == 520 &&
                  offsetof(gdc_chn_attr, region_num) == 542,
              "GDC channel attribute offsets");

}  // namespace quil::ivps
