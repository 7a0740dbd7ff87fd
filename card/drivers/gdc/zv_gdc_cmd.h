/* zv_gdc: the GDC's own device commands and the output of a job. */
#ifndef ZV_GDC_CMD_H
#define ZV_GDC_CMD_H

#include "zv_gdc_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GDC_CMD_MESH_TILES 0x101Bu /* gdc_mesh_tile x region_num in */
#define GDC_CMD_SEND_EXT 0x101Cu   /* input ivps_frame, then the output's ivps_frame */
#define GDC_CMD_USER_PARA 0x101Du  /* the 312-byte user parameters */
#define GDC_READ_MAX 2             /* records one read hands out */

long gdc_cmd_mesh_tiles(engine_dev *dev, u32 i, unsigned long arg);
long gdc_cmd_send_ext(engine_dev *dev, u32 i, unsigned long arg);
long gdc_cmd_send(engine_dev *dev, u32 i, unsigned long arg);
long gdc_cmd_user_para(engine_dev *dev, u32 i, unsigned long arg);
/* The job's output: the planes given with a 0x101C frame, the caller's buffer of the attribute,
 * or a pool block (sets gw->cur_ext for the first). */
s32 gdc_job_output(gdc_wq *gw, const ivps_frame *in, u32 idx, ivps_frame *out, ivps_wq_statistic *st);

#ifdef __cplusplus
}
#endif

#endif /* ZV_GDC_CMD_H */
