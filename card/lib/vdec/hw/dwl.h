/* The decoder wrapper layer: device access and identification, the instance a codec holds,
 * the listener "ZvVdMCL", register images by field id, hardware features, command buffers and
 * virtual cores, picture tags and stream byte readers. */
#ifndef ZV_VDEC_DWL_H
#define ZV_VDEC_DWL_H

#include <pthread.h>
#include <semaphore.h>

#include "dwl_ioctl.h"
#include "vdec_mem.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DWL_CLIENT_TYPE_MAX 17u
#define ZV_VDEC_PRODUCT_ID 0x9001u
#define ZV_VDEC_VCMD_HW_ID 0x90011020u

/* ---- device access ---- */
ZV_U32 DWLReadAsicCoreCount(ZV_U32 client_type);
ZV_U32 DWLVcmdCores(ZV_U32 client_type);
ZV_U32 DWLReadAsicID(ZV_U32 client_type);
ZV_U32 DWLReadHwBuildID(ZV_U32 client_type);
ZV_U32 DWLReadCoreHwBuildID(ZV_U32 core, ZV_U32 client_type);
ZV_U32 DWLReadCoreAsicID(ZV_U32 core, ZV_U32 client_type);
ZV_BOOL DWLCheckVcmdHwId(ZV_U32 hw_id);
ZV_VOID* DWLMapRegisters(ZV_S32 fd, ZV_U64 base, ZV_U32 size, ZV_U32 writable);
ZV_VOID* __ZV_DWLSysMmapRegisters(ZV_U64 base, ZV_U32 size);
ZV_S32 DWLUnmapRegisters(const ZV_VOID* io, ZV_U32 size);
ZV_S32 __ZV_DWLSysMunmapRegisters(const ZV_VOID* io, ZV_U32 size);
/* Driver requests this process sent on the decoder nodes so far (tests of the caches). */
ZV_U64 DWLRequestCount(ZV_VOID);

/* ---- instance ---- */
typedef struct {
    ZV_U32 group;
    ZV_U32 module;
    ZV_U32 client_type;
    ZV_S32 dev_fd;
    ZV_U8 mc_enable;
} DwlInitRecord;

typedef struct {
    ZV_U32 valid; /* 1 free, 0 reserved */
    ZV_U32* cmd;
    ZV_U32 pos;
    ZV_U32* status;
    ZV_U64 status_bus;
    ZV_U16 hw_core;
    ZV_U32* regs;
    ZV_U32* status_dst;
    ZV_U32 core_index;
    ZV_U16 in_use;
    ZV_U64 reserve_count;
    ZV_U64 release_count;
} CmdBufSlot;

typedef struct {
    ZV_U8 config[1656];
    ZV_U64 bus_address;
    ZV_U32 value;
} DwlPpConfig;

typedef void (*DwlIrqCallback)(ZV_VOID* arg, ZV_S32 index);

typedef struct DwlListenerParams {
    ZV_U32 client_type;
    ZV_S32 fd;
    volatile ZV_U32 b_stopped;
    ZV_U32 num_cores;
    sem_t done_sem[256];
    DwlIrqCallback callback[256];
    ZV_VOID* callback_arg[256];
    CmdBufSlot* slots;
    VcmdParamRecord* vcmd_param;
    ZV_U8 mc_enable;
} DwlListenerParams;

typedef struct DARUDEDWL {
    ZV_U32 group;
    ZV_U32 module;
    ZV_U32 client_type;
    ZV_S32 fd;
    ZV_S32 mem_fd;
    ZV_U32 vcmd_used;
    ZV_U32 num_cores;
    IoSizeRecord io_size_record;
    DwlListenerParams* listener;
    pthread_mutex_t core_mutex[2];
    DwlPpConfig pp_config[2];
    VcmdParamRecord vcmd_param;
    CmdBufMemRecord cmdbuf_mem;
    pthread_mutex_t cmdbuf_mutex;   /* guards slots and free_count */
    pthread_mutex_t vcore_mutex;    /* guards cmdbuf_virtual_core_id and virtual_core_used */
    pthread_cond_t cond_virtual_core;
    CmdBufSlot slots[MAX_VCMD_ENTRIES];
    ZV_U16 free_count;
    ZV_S32 cmdbuf_virtual_core_id[MAX_VCMD_ENTRIES];
    ZV_U8 virtual_core_used[2];
    ZV_U8 mc_enable;
    /* kept by the layer */
    ZV_U32 kind; /* 0 video node, 1 JPEG node */
    ZV_U32 jpeg;
    ZV_U32 vcmd_sync; /* command-buffer objects created */
    ZV_U32 core_sync; /* core mutexes created */
} DARUDEDWL;

DARUDEDWL* DWLInit(DwlInitRecord* param);
ZV_S32 DWLRelease(DARUDEDWL* instance);
ZV_S32 DWLSetIRQCallback(DARUDEDWL* instance, ZV_S32 index, DwlIrqCallback callback, ZV_VOID* arg);
ZV_S32 DWLReserveHw(DARUDEDWL* instance, ZV_S32* core, ZV_U32 client_type);
ZV_S32 DWLReserveHwPipe(DARUDEDWL* instance, ZV_S32* core);
ZV_S32 DWLReleaseHw(DARUDEDWL* instance, ZV_S32 core);
ZV_VOID DWLWriteReg(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset, ZV_U32 value);
ZV_U32 DWLReadReg(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset);
ZV_VOID DWLEnableHw(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset, ZV_U32 value);
ZV_S32 DWLDisableHw(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset, ZV_U32 value);
ZV_VOID DWLWriteRegToHw(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset, ZV_U32 value);
ZV_U32 DWLReadRegFromHw(DARUDEDWL* instance, ZV_S32 core, ZV_U32 offset);
ZV_S32 DWLWriteCoreRegs(DARUDEDWL* instance, ZV_S32 core, const ZV_U32* regs, ZV_U32 first, ZV_U32 count);
ZV_S32 DWLReadCoreRegs(DARUDEDWL* instance, ZV_S32 core, ZV_U32* regs, ZV_U32 first, ZV_U32 count);
ZV_S32 DWLWaitHwReady(DARUDEDWL* instance, ZV_S32 core);
ZV_VOID DWLCoreIdleHook(DARUDEDWL* instance, ZV_S32 core);
ZV_VOID DWLStreamEndHook(DARUDEDWL* instance, ZV_U32 offset, ZV_U32 len);
ZV_S32 DWLReadPpConfigure(DARUDEDWL* instance, ZV_S32 index, const ZV_VOID* config, ZV_U64 bus, ZV_U32 value);
ZV_VOID* DWLmalloc(ZV_U32 n);
ZV_VOID* DWLcalloc(ZV_U32 n, ZV_U32 s);
ZV_VOID DWLfree(ZV_VOID* p);
ZV_VOID* DWLmemcpy(ZV_VOID* d, const ZV_VOID* s, ZV_U32 n);
ZV_VOID* DWLmemset(ZV_VOID* d, ZV_S32 c, ZV_U32 n);
ZV_S32 DWLMallocLinear(DARUDEDWL* instance, ZV_U32 size, DwlLinearBuf* info);
ZV_VOID DWLFreeLinear(DARUDEDWL* instance, DwlLinearBuf* info);
ZV_S32 DWLMallocRefFrm(DARUDEDWL* instance, ZV_U32 size, DwlLinearBuf* info);
ZV_VOID DWLFreeRefFrm(DARUDEDWL* instance, DwlLinearBuf* info);
/* The shadow image of a core of the instance's kind (tests and the status report). */
const ZV_U32* DWLShadowImage(const DARUDEDWL* instance, ZV_S32 core);
/* Whether the listener thread runs now. */
ZV_S32 DWLListenerRunning(ZV_VOID);

/* ---- register field table and images ---- */
typedef struct {
    ZV_U32 word;
    ZV_U32 width_index;
    ZV_U32 shift;
    ZV_U32 writable;
} RegFieldDesc;
#define ZV_VDEC_REG_FIELDS 1773
extern const RegFieldDesc hw_dec_reg_spec[ZV_VDEC_REG_FIELDS];
extern const ZV_U32 reg_mask[33];
ZV_VOID SetDecRegister(ZV_U32* image, ZV_U32 id, ZV_U32 value);
ZV_U32 GetDecRegister(const ZV_U32* image, ZV_U32 id);
ZV_VOID SetPpuRegister(ZV_U32* image, ZV_U32 id, ZV_U32 unit, ZV_U32 value);
ZV_U32 GetPpuRegister(const ZV_U32* image, ZV_U32 id, ZV_U32 unit);
ZV_VOID DecRegsFlushToHw(DARUDEDWL* instance, ZV_S32 core, const ZV_U32* image, ZV_U32 units);
ZV_VOID DecRegsRefreshFromHw(DARUDEDWL* instance, ZV_S32 core, ZV_U32* image, ZV_U32 units);
/* The word lists built by the first flush and refresh: count and words. */
ZV_U32 DecRegsFlushList(const ZV_U32** words);
ZV_U32 DecRegsRefreshList(const ZV_U32** words);

/* ---- hardware configuration and features ---- */
typedef struct {
    ZV_U32 word[40];
} DecHwConfig;
typedef struct {
    ZV_U32 fuse_bits; /* register 57 bits as read */
    ZV_U32 width_limit;
    ZV_U32 fuse2_present;
    ZV_U32 fuse2_bits;
    ZV_U32 width_limit2;
} DecFuseStatus;
typedef struct {
    ZV_U32 word[157];
} DecHwFeatures;
#define DEC_HW_FEATURE_RECORDS 34
/* The 34 records in table order, then the default record. */
const DecHwFeatures* DWLHwFeatureTable(ZV_VOID);
ZV_VOID DWLReadAsicConfig(DecHwConfig* out, ZV_U32 client_type);
ZV_S32 DWLGetReleaseHwFeaturesByClientType(ZV_U32 client_type, const DecHwFeatures** out);
ZV_VOID GetHwFeaturesByBuildId(ZV_U32 build_id, const DecHwFeatures** out);
ZV_VOID ReadCoreConfig(const volatile ZV_U32* regs, DecHwConfig* out);
ZV_VOID ReadCoreFuse(const volatile ZV_U32* regs, DecFuseStatus* fuse);
ZV_VOID DWLReadMCAsicConfig(DecHwConfig* out, ZV_U32 client_type);
ZV_VOID DWLReadAsicFuseStatus(DecFuseStatus* out, ZV_U32 client_type);

/* ---- command buffers ---- */
ZV_S32 DWLReserveCmdBuf(DARUDEDWL* instance, ZV_U32 client_type, ZV_U32 width, ZV_U32 height, ZV_U32* out,
                        ZV_U32 group);
ZV_S32 DWLCmdBufSetRegs(DARUDEDWL* instance, ZV_U32 id, ZV_U32* regs, ZV_U32* status_dst, ZV_U32 core_index);
ZV_S32 DWLCmdBufGetStatus(DARUDEDWL* instance, ZV_U32* regs, ZV_U32 id);
ZV_S32 DWLCmdBufReadRegs(DARUDEDWL* instance, ZV_U32 id, ZV_U32* regs);
ZV_S32 DWLEnableCmdBuf(DARUDEDWL* instance, ZV_U32 id, const ZV_U32* fbc_words, const ZV_U32* debug);
ZV_S32 DWLWaitCmdBufReady(DARUDEDWL* instance, ZV_U32 id, const ZV_U32* debug);
ZV_S32 DWLReleaseCmdBuf(DARUDEDWL* instance, ZV_U32 id);
ZV_S32 DWLWaitAllCmdBufsIdle(DARUDEDWL* instance);
ZV_S32 ZV_DWLReserveCmdBufAbort(ZV_U32 group, ZV_U32 id, DARUDEDWL* instance);
ZV_S32 ZV_DWLWaitCmdbufAbort(ZV_U32 group, ZV_U32 id, DARUDEDWL* instance);
ZV_U32 DWLCmdBufCoreIndex(DARUDEDWL* instance, ZV_U32 id);
/* Changes the bits `mask` of decoder register word `word` of the linked buffer `id` to `value`
 * (in the buffer while it is queued, on its core while it runs); 1 while the buffer has not
 * finished, 0 once it has (nothing changed), -1 on a failed request. */
ZV_S32 ZV_DWLCmdBufPatchReg(DARUDEDWL* instance, ZV_U32 id, ZV_U32 word, ZV_U32 mask, ZV_U32 value);
ZV_U32* DWLCmdBufRegs(DARUDEDWL* instance, ZV_U32 id);
CmdBufSlot* DWLCmdBufSlot(DARUDEDWL* instance, ZV_U32 id);

/* ---- picture tags, stream byte readers, workarounds ---- */
typedef struct {
    ZV_U32 active;
    ZV_U32 supplied;
    ZV_U32 reserved[6];
    ZV_U64 start;
    ZV_U32 stopped;
    ZV_U32 pad;
} DwlLowLatencyState;
ZV_STATIC_ASSERT(sizeof(DwlLowLatencyState) == 48, "DwlLowLatencyState is 48 bytes");
typedef ZV_U8 (*DwlStreamByteReader)(const ZV_U8* p, ZV_U32 ring_size);
ZV_VOID PicTagWrite(ZV_U8* luma, ZV_U32 width_mb, ZV_U32 height_mb);
ZV_U32 PicTagCheckAndFreeze(ZV_U8* pic, const ZV_U8* ref, ZV_U32 width_mb, ZV_U32 height_mb, ZV_U32 freeze);
ZV_U32 PicTagMissingMbs(const ZV_U8* pic, ZV_U32 width_mb, ZV_U32 height_mb);
/* The low-latency state of a group's instance (groups 0..166). */
DwlLowLatencyState* DWLLowLatencyState(ZV_U32 group);
ZV_VOID DWLLowLatencyUpdate(ZV_U32 group, ZV_U32 active, ZV_U64 start, ZV_U32 supplied, ZV_U32 stopped);
DwlStreamByteReader DWLSelectStreamByteReader(ZV_U32 group);
ZV_U8 DWLStreamByteWaitRead(const ZV_U8* p, ZV_U32 ring_size);
ZV_U8 DWLStreamByteWaitReadGrp(ZV_U32 group, const ZV_U8* p, ZV_U32 ring_size);
ZV_U8 DWLStreamByteRead(const ZV_U8* p, ZV_U32 ring_size);
ZV_VOID DecHwWorkaroundsInit(ZV_U32 mode, ZV_U32* flags);

#ifdef __cplusplus
}
#endif

#endif
