/* zv_npu's log lines, through the OS layer's module log (module id 6, tag "NPU"). */
#include <stdarg.h>

#include "npu_log.h"
#include "zv_osal.h"

s32 g_npu_log_level = NPU_LOG_DBG;

void npu_log_print(int level, const char *fmt, ...)
{
    va_list args;
    int kernel_level = level <= NPU_LOG_ERR ? 3 : level < NPU_LOG_DBG ? 6 : 7;

    va_start(args, fmt);
    _zv_vprintk(6, "NPU", kernel_level, fmt, args);
    va_end(args);
}
