/* One call of every C library of the package, so that each is linked and its own needs resolve;
 * run with an argument, it prints their addresses instead of calling them. */
#include <stdio.h>

#include "quil_dmadim_api.h"
#include "quil_dsp_api.h"
#include "quil_ive_api.h"
#include "quil_ivps_api.h"
#include "quil_npu_api.h"
#include "quil_rt_api.h"
#include "quil_rt_engine_api.h"
#include "quil_skel_api.h"
#include "quil_sys_api.h"
#include "quil_vdec_api.h"
#include "quil_venc_api.h"

int main(int argc, char **argv)
{
    (void)argv;
    if (argc > 1) {
        printf("%p %p %p %p %p %p %p %p %p %p %p\n", (void *)&quilInit, (void *)&quilrtEngineInit,
               (void *)&QUIL_ENGINE_GetVersion, (void *)&QUIL_IVPS_Init, (void *)&QUIL_VENC_Init,
               (void *)&QUIL_VDEC_Init, (void *)&QUIL_IVE_Init, (void *)&QUIL_DSP_PowerOn,
               (void *)&QUIL_DMA_MemCopy, (void *)&QUIL_SYS_Init, (void *)&QUIL_SKEL_Init);
    }
    return 0;
}
