/* A bounded FIFO of object pointers with blocking or timed hand-over on both ends, a prefetch
 * view beside the pop, a peek, and per-side aborts that make blocked threads return. It keeps
 * pointers only and never owns the objects. */
#ifndef ZV_VDEC_FIFO_H
#define ZV_VDEC_FIFO_H

#include <pthread.h>
#include <semaphore.h>

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_WAITING_FOREVER (-1)

/* The numeric order carries meaning. The stream input compares with greater-than, so a value above
   MID_FREE (9) takes a reader off its normal path, and a value above RESET (10) makes a write end
   with the flow-end code. Place a new state with those two borders in mind. */
typedef enum {
    ZV_VDEC_FIFO_STATUS_DEINIT = 0,
    ZV_VDEC_FIFO_STATUS_INIT = 1,
    ZV_VDEC_FIFO_STATUS_PUSH = 2,
    ZV_VDEC_FIFO_STATUS_PEEK = 3,
    ZV_VDEC_FIFO_STATUS_PREFETCH = 4,
    ZV_VDEC_FIFO_STATUS_RESTORE = 5,
    ZV_VDEC_FIFO_STATUS_POP = 6,
    ZV_VDEC_FIFO_STATUS_EMPTY = 7,
    ZV_VDEC_FIFO_STATUS_FULL = 8,
    ZV_VDEC_FIFO_STATUS_MID_FREE = 9,
    ZV_VDEC_FIFO_STATUS_RESET = 10,
    ZV_VDEC_FIFO_STATUS_ABORT = 11,
    ZV_VDEC_FIFO_STATUS_CLEAR_ABORT = 12,
    ZV_VDEC_FIFO_STATUS_ABORT_POP = 13,
    ZV_VDEC_FIFO_STATUS_ABORT_PUSH = 14,
    ZV_VDEC_FIFO_STATUS_ABORT_PREFETCH = 15,
    ZV_VDEC_FIFO_STATUS_STOP = 16,
    ZV_VDEC_FIFO_STATUS_ERROR = 17,
    ZV_VDEC_FIFO_STATUS_DEBUG = 18
} ZV_VDEC_FIFO_STATUS_E;

/* Numbering starts at 1 and does not match the enum above: ABORT is 3 here and 11 there, so a
   value of one kind must not be passed where the other is expected. */
typedef enum {
    ZV_VDEC_FIFO_IN_STATUS_INIT = 1,
    ZV_VDEC_FIFO_IN_STATUS_PUSH = 2,
    ZV_VDEC_FIFO_IN_STATUS_ABORT = 3,
    ZV_VDEC_FIFO_IN_STATUS_CLEAR_ABORT = 4,
    ZV_VDEC_FIFO_IN_STATUS_DEINIT = 5,
    ZV_VDEC_FIFO_IN_STATUS_ERROR = 6,
    ZV_VDEC_FIFO_IN_STATUS_DEBUG = 7
} ZV_VDEC_FIFO_IN_STATUS_E;

/* The owner record: read only for log lines; it must outlive the FIFO. */
typedef struct {
    ZV_U32 u32Reserved;
    ZV_U32 VdGrp;
    ZV_U32 VdChn;
    ZV_CHAR FifoName[32];
} ZV_VDEC_FIFO_OWNER_T;

/* Carries a pointer to the owner record, not a copy of it, which is why the lifetime of that
   record matters. */
typedef struct {
    ZV_VDEC_FIFO_OWNER_T* pstFifoOwner;
    ZV_U32 u32Tag;
} ZV_VDEC_FIFO_INFO_T;

/* Pop, prefetch and push have a semaphore of their own beside a count of waiters, so that one side
   can be woken without disturbing the other two. */
typedef struct {
    uintptr_t verify_code;
    pthread_spinlock_t lock;
    sem_t pop_sem;
    sem_t prefetch_sem;
    sem_t push_sem;
    ZV_U32 pop_waiting;
    ZV_U32 prefetch_waiting;
    ZV_U32 push_waiting;
    ZV_U32 ring_size;
    ZV_U32 fifo_depth;
    ZV_U32 num_of_objects;
    ZV_U64 read_count;
    ZV_VOID** p_fobj_nodes;
    ZV_U32 fifo_status;
    ZV_U32 in_status;
    ZV_U32 tag;
    ZV_VDEC_FIFO_OWNER_T* pst_fifo_owner;
} ZV_VDEC_FIFO_T;

ZV_S32 ZV_Vdec_Fifo_Init(ZV_U32 depth, ZV_VDEC_FIFO_T** instance, const ZV_VDEC_FIFO_INFO_T* pFifoInfo);
/* Like Init, this takes the address of the caller's pointer, while the remaining calls take the
   pointer itself. */
ZV_S32 ZV_Vdec_Fifo_DeInit(ZV_VDEC_FIFO_T** instance);
ZV_S32 ZV_Vdec_IsFifoFull(ZV_VDEC_FIFO_T* instance, ZV_S32* pushable);
ZV_S32 ZV_Vdec_IsFifoEmpty(ZV_VDEC_FIFO_T* instance, ZV_S32* popable);
/* The timeout is in signed milliseconds, which leaves room for ZV_VDEC_WAITING_FOREVER (-1) as the
   request to wait without limit. */
ZV_S32 ZV_Vdec_FifoPush(ZV_VDEC_FIFO_T* instance, ZV_VOID* object, ZV_S32 s32MilliSec);
ZV_S32 ZV_Vdec_isFifoPrefetchable(ZV_VDEC_FIFO_T* instance, ZV_S32* prefetchable);
ZV_S32 ZV_Vdec_FifoPrefetch(ZV_VDEC_FIFO_T* instance, ZV_VOID** object, ZV_S32 s32MilliSec);
ZV_S32 ZV_Vdec_FifoPop(ZV_VDEC_FIFO_T* instance, ZV_VOID** object, ZV_S32 s32MilliSec);
ZV_S32 ZV_Vdec_FifoPeek(ZV_VDEC_FIFO_T* instance, ZV_VOID** object, ZV_S32 s32MilliSec);
ZV_S32 ZV_Vdec_Fifo_HasObject(ZV_VDEC_FIFO_T* instance, const ZV_VOID* object);
ZV_S32 ZV_VdecFifo_GetFilledNum(ZV_VDEC_FIFO_T* instance);
ZV_S32 ZV_Vdec_Fifo_SetAbort(ZV_VDEC_FIFO_T* instance);
ZV_S32 ZV_Vdec_Fifo_ClearAbort(ZV_VDEC_FIFO_T* instance);
ZV_S32 ZV_Vdec_Fifo_PushAbort(ZV_VDEC_FIFO_T* instance);
ZV_S32 ZV_Vdec_Fifo_PrefetchAbort(ZV_VDEC_FIFO_T* instance);
ZV_S32 ZV_Vdec_Fifo_PopAbort(ZV_VDEC_FIFO_T* instance);
ZV_S32 ZV_Vdec_Fifo_StatusInit(ZV_VDEC_FIFO_T* instance);
ZV_S32 ZV_Vdec_FifoStatusGet(ZV_VDEC_FIFO_T* instance, ZV_U32* status);
ZV_S32 ZV_Vdec_FifoStatusSet(ZV_VDEC_FIFO_T* instance, ZV_U32 status);
ZV_S32 ZV_Vdec_FifoInStatusSet(ZV_VDEC_FIFO_T* instance, ZV_U32 status);
ZV_S32 ZV_Vdec_FifoReset(ZV_VDEC_FIFO_T* instance);

#ifdef __cplusplus
}
#endif

#endif
