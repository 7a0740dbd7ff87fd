/* Helpers shared by the HEVC parsers (not part of the core's interface). */
#ifndef ZV_VDEC_HEVC_INTERNAL_H
#define ZV_VDEC_HEVC_INTERNAL_H

#include <cstring>

#include "hevc_syntax.h"
#include "vdec_log.h"

namespace hevc {

// Each reader answers false when the stream ended before the value.
bool get_bits(SwStreamData* s, ZV_U32 n, ZV_U32* v);
bool get_flag(SwStreamData* s, ZV_U32* v);
bool skip_bits(SwStreamData* s, ZV_U32 n);
bool get_ue(SwStreamData* s, ZV_U32* v);
bool get_se(SwStreamData* s, ZV_S32* v);
ZV_U32 ceil_log2(ZV_U32 n);
ZV_U32 group_of(const SwStreamData* s);
ZV_VOID* heap_alloc(ZV_U32 size);
void heap_free(ZV_VOID* p);

}  // namespace hevc

#endif
