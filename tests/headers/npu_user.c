/* The include path that linking libquil_npu gives a program. */
#include "quil_npu_api.h"
#include "quil_rt_engine_api.h"

int quil_npu_user_compile(void);
int quil_npu_user_compile(void) {
    ZV_ENGINE_NPU_ATTR_T attr = {ZV_ENGINE_VIRTUAL_NPU_STD, {0}};
    return attr.eHardMode == ZV_ENGINE_VIRTUAL_NPU_STD && QUIL_ENGINE_DT_UINT8 == 4 ? 0 : 1;
}
