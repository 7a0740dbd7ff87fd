// Lines of libzv_utility: through the system library, tag "util_tag", module ZV_ID_USER.
#pragma once

#include "zv_sys_api.h"

#define UTIL_ERR(text, ...)                                                                                      \
    ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "util_tag", ZV_ID_USER, "[UTIL][%s][%s %d]: " text, "Error", __func__, \
                       __LINE__, ##__VA_ARGS__)

#define ZV_UTILITY_VERSION_BANNER "[Zenvra version]: libzv_utility.so V1.0.0_20250326020141 " __DATE__ " " __TIME__

namespace zv::util {

// One transfer in an access mode: buffer to file (`to_file`) or file to buffer; 0 or ZV_ERR_UTIL_IO.
int transfer(unsigned mode, const char* path, void* buffer, uint32_t length, uint32_t chunk, bool to_file);
// True for the modes of the transfer table.
bool mode_known(unsigned mode);

}  // namespace zv::util
