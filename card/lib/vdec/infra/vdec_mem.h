/* Module memory: the global context, heap wrappers, per-channel private pools, contiguous
 * (linear) buffers for the hardware and the reference buffers of a group. */
#ifndef ZV_VDEC_MEM_H
#define ZV_VDEC_MEM_H

#include <stddef.h>

#include "vdec_ctx.h"
#include "zv_base_type.h"
#include "zv_mod_id.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the decoder's memory calls and the record that travels through them: a caller fills in
   mem_type and sizes, an allocation adds the addresses, and the matching free clears them again. */
#define DWL_MEM_TYPE_DPB 2u
/* All ones, the value mmap gives as MAP_FAILED. It marks a buffer without a CPU mapping and counts
   as empty, like null. */
#define ZV_VDEC_MEM_UNMAP ((ZV_VOID*)~(uintptr_t)0)

/* One linear buffer. PoolId and BlkId matter for pool blocks, and the larger of size and
   logical_size is what gets allocated. */
typedef struct {
    ZV_VOID* virtual_address;
    ZV_U64 bus_address;
    ZV_U32 size;
    ZV_U32 logical_size;
    ZV_U32 BlkId;
    ZV_U32 PoolId;
    ZV_S32 qid;
    ZV_U64 qword;
    ZV_U32 BlkStatus;
    ZV_U32 mem_type;
} DwlLinearBuf;
/* These offsets pin the layout: inserting or reordering members before mem_type stops the build. */
ZV_STATIC_ASSERT(offsetof(DwlLinearBuf, bus_address) == 8, "bus_address at 8");
ZV_STATIC_ASSERT(offsetof(DwlLinearBuf, mem_type) == 52, "mem_type at 52");

/* The head every hardware-layer instance starts with. */
typedef struct {
    ZV_U32 group;
    ZV_U32 module;
} DwlInstanceHead;

ZV_S32 ZV_VdecCtx_Calloc(ZV_VDEC_CTX_T** pstVdecCtx);
ZV_S32 ZV_VdecCtx_Free(ZV_VDEC_CTX_T* pstVdecCtx);
ZV_VDEC_CTX_T* _zv_vdec_gstdec_get(ZV_VOID);
ZV_VOID* ZV_VdecSP_Malloc(ZV_U32 size);
ZV_VOID* ZV_VdecSP_Calloc(ZV_U32 count, ZV_U32 size);
ZV_S32 ZV_VdecSP_Free(ZV_VOID* ptr);
ZV_S32 ZV_Vdec_CreatePrivatePool(ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_U32 chn);
ZV_S32 ZV_Vdec_DestroyPrivatePool(ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_U32 chn);
ZV_S32 ZV_VdecSP_MallocLinear(DwlLinearBuf* pMemInfo, const ZV_MOD_INFO_T* pOwnerInfo);
ZV_S32 ZV_VdecSP_FreeLinear(DwlLinearBuf* pMemInfo, const ZV_MOD_INFO_T* pOwnerInfo);
ZV_S32 ZV_Vdec_DwlMallocLinear(const ZV_VOID* instance, ZV_U32 size, DwlLinearBuf* info);
ZV_S32 ZV_Vdec_DwlFreeLinear(const ZV_VOID* instance, DwlLinearBuf* info);
ZV_S32 ZV_VdecMallocRefBuf(const ZV_VOID* dwl_inst, ZV_U32 size, DwlLinearBuf* pMemInfo, ZV_U32 grp);
ZV_S32 ZV_Vdec_VBlockRefCntGet(ZV_U32 blk);

#ifdef __cplusplus
}
#endif

#endif
