/*
 * The model engine API of libquil_rt: NPU initialisation, model load and unload, IO information,
 * IO buffer objects, engine contexts, runs, affinity and model queries, on the card of the
 * calling thread's current context.
 *
 * Every call that reaches the card waits for its reply without a time-out unless one is
 * configured ("engine timeout" in milliseconds in the runtime's JSON configuration, above 0); a
 * card that goes away ends the wait at once with an error.
 */
#ifndef QUIL_RT_ENGINE_API_H
#define QUIL_RT_ENGINE_API_H

#include "quil_rt_engine_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NPU */
QUIL_API quilError quilrtEngineInit(quilrtEngineVNpuKind npuKind);
QUIL_API quilError quilrtEngineFinalize(void);
QUIL_API quilError quilrtEngineGetVNpuKind(quilrtEngineVNpuKind* npuKind);

/* models; model sizes of 4 GiB and more are refused */
QUIL_API quilError quilrtEngineLoadFromFile(const char* modelPath, u64* modelId);
/* `model`: the card address of a model image the caller copied into card memory; the caller may
 * free it once the call returned. */
QUIL_API quilError quilrtEngineLoadFromMem(const void* model, u64 size, u64* modelId);
QUIL_API quilError quilrtEngineUnload(u64 modelId);

/* IO information: a host copy, valid until quilrtEngineDestroyIOInfo */
QUIL_API quilError quilrtEngineGetIOInfo(u64 modelId, quilrtEngineIOInfo* ioInfo);
QUIL_API quilError quilrtEngineDestroyIOInfo(quilrtEngineIOInfo ioInfo);
QUIL_API quilError quilrtEngineGetShapeGroupsCount(quilrtEngineIOInfo ioInfo, s32* count);
/* the count, or an error code */
QUIL_API u32 quilrtEngineGetNumInputs(quilrtEngineIOInfo ioInfo);
QUIL_API u32 quilrtEngineGetNumOutputs(quilrtEngineIOInfo ioInfo);
/* the byte size, or an error code widened with its sign */
QUIL_API u64 quilrtEngineGetInputSizeByIndex(quilrtEngineIOInfo ioInfo, s32 group, s32 index);
QUIL_API u64 quilrtEngineGetOutputSizeByIndex(quilrtEngineIOInfo ioInfo, s32 group, s32 index);
/* valid until quilrtEngineDestroyIOInfo; null on error */
QUIL_API const char* quilrtEngineGetInputNameByIndex(quilrtEngineIOInfo ioInfo, s32 index);
QUIL_API const char* quilrtEngineGetOutputNameByIndex(quilrtEngineIOInfo ioInfo, s32 index);
/* the index, or an error code */
QUIL_API s32 quilrtEngineGetInputIndexByName(quilrtEngineIOInfo ioInfo, const char* name);
QUIL_API s32 quilrtEngineGetOutputIndexByName(quilrtEngineIOInfo ioInfo, const char* name);
/* `type`: a quilrtEngineDataType, `layout`: a quilrtEngineDataLayout */
QUIL_API quilError quilrtEngineGetInputDataType(quilrtEngineIOInfo ioInfo, s32 index, s32* type);
QUIL_API quilError quilrtEngineGetOutputDataType(quilrtEngineIOInfo ioInfo, s32 index, s32* type);
QUIL_API quilError quilrtEngineGetInputDataLayout(quilrtEngineIOInfo ioInfo, s32 index, s32* layout);
QUIL_API quilError quilrtEngineGetOutputDataLayout(quilrtEngineIOInfo ioInfo, s32 index, s32* layout);
/* a tensor of more than QUIL_ENGINE_MAX_DIMS dimensions is refused */
QUIL_API quilError quilrtEngineGetInputDims(quilrtEngineIOInfo ioInfo, s32 group, s32 index, quilrtEngineIODims* dims);
QUIL_API quilError quilrtEngineGetOutputDims(quilrtEngineIOInfo ioInfo, s32 group, s32 index, quilrtEngineIODims* dims);

/* IO buffer objects: card addresses bound to the inputs and outputs, by slot index or name */
QUIL_API quilError quilrtEngineCreateIO(quilrtEngineIOInfo info, quilrtEngineIO* io);
QUIL_API quilError quilrtEngineDestroyIO(quilrtEngineIO io);
QUIL_API quilError quilrtEngineSetInputBufferByIndex(quilrtEngineIO io, u32 index, const void* dataBuffer, u64 size);
QUIL_API quilError quilrtEngineSetOutputBufferByIndex(quilrtEngineIO io, u32 index, const void* dataBuffer, u64 size);
QUIL_API quilError quilrtEngineSetInputBufferByName(quilrtEngineIO io, const char* name, const void* dataBuffer,
                                                    u64 size);
QUIL_API quilError quilrtEngineSetOutputBufferByName(quilrtEngineIO io, const char* name, const void* dataBuffer,
                                                     u64 size);
QUIL_API quilError quilrtEngineGetInputBufferByIndex(quilrtEngineIO io, u32 index, void** dataBuffer, u64* size);
QUIL_API quilError quilrtEngineGetOutputBufferByIndex(quilrtEngineIO io, u32 index, void** dataBuffer, u64* size);
QUIL_API quilError quilrtEngineGetInputBufferByName(quilrtEngineIO io, const char* name, void** dataBuffer,
                                                    u64* size);
QUIL_API quilError quilrtEngineGetOutputBufferByName(quilrtEngineIO io, const char* name, void** dataBuffer,
                                                     u64* size);
QUIL_API quilError quilrtEngineSetDynamicBatchSize(quilrtEngineIO io, u32 batchSize);

/* engine contexts and runs */
QUIL_API quilError quilrtEngineCreateContext(u64 modelId, u64* contextId);
QUIL_API quilError quilrtEngineExecute(u64 modelId, u64 contextId, u32 group, quilrtEngineIO io);
/* not supported: always QUIL_ERR_UNSUPPORT (4) */
QUIL_API quilError quilrtEngineExecuteAsync(u64 modelId, u64 contextId, u32 group, quilrtEngineIO io);

/* affinity */
QUIL_API quilError quilrtEngineSetAffinity(u64 modelId, quilrtEngineSet set);
QUIL_API quilError quilrtEngineGetAffinity(u64 modelId, quilrtEngineSet* set);
/* not supported once the arguments pass: QUIL_ERR_ENGINE_UNSUPPORT */
QUIL_API quilError quilrtEngineSetContextAffinity(u64 modelId, u64 contextId, quilrtEngineSet set);
QUIL_API quilError quilrtEngineGetContextAffinity(u64 modelId, u64 contextId, quilrtEngineSet* set);

/* model queries; the Mem and file forms load the model for the call and unload it again */
/* per-thread text, valid until the thread's next version query; null on error */
QUIL_API const char* quilrtEngineGetModelCompilerVersion(u64 modelId);
QUIL_API quilError quilrtEngineGetUsageFromModelId(u64 modelId, u64* sysSize, u64* cmmSize);
QUIL_API quilError quilrtEngineGetUsageFromMem(const void* model, u64 size, u64* sysSize, u64* cmmSize);
QUIL_API quilError quilrtEngineGetUsage(const char* modelPath, u64* sysSize, u64* cmmSize);
QUIL_API quilError quilrtEngineGetModelTypeFromModelId(u64 modelId, quilrtEngineModelKind* modelType);
QUIL_API quilError quilrtEngineGetModelTypeFromMem(const void* model, u64 size, quilrtEngineModelKind* modelType);
QUIL_API quilError quilrtEngineGetModelType(const char* modelPath, quilrtEngineModelKind* modelType);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_RT_ENGINE_API_H */
