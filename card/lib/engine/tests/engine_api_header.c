/* The engine API headers as a C program includes them (the records' layout asserts run here too). */
#include "zv_engine_api.h"

ZV_U32 engine_api_header_c_sizes(void);
ZV_U32 engine_api_header_c_sizes(void) {
    return (ZV_U32)(sizeof(ZV_ENGINE_IO_T) + sizeof(ZV_ENGINE_IOMETA_T) + sizeof(ZV_ENGINE_VNPU_INFO_T));
}
