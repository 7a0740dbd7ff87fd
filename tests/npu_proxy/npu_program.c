/* A C program written against the public headers alone: the NPU proxy and the runtime engine
 * API in one translation unit. */
#include "npu_program.h"

#include <stdint.h>
#include <string.h>

#include "quil_npu_api.h"
#include "quil_rt_api.h"
#include "quil_rt_engine_api.h"

/* Needs a local rc and a label done in the function that uses it. __LINE__ expands where CHECK is
   written, so rc names the failing check. The do-while makes it one statement, usable after an if
   without braces. The jump skips later declarations, so whatever the code after done reads must be
   initialised before the first CHECK. */
#define CHECK(cond)         \
    do {                    \
        if (!(cond)) {      \
            rc = __LINE__;  \
            goto done;      \
        }                   \
    } while (0)

/* A card pointer from quilrtMalloc holds the card's physical address as its value, so the
   conversion is a cast and no lookup. */
static u64 phy_of(const void* card_addr) { return (u64)(uintptr_t)card_addr; }

int npu_program_all_exports(const void* model, u32 size) {
    int rc = 0;
    /* These locals double as the cleanup state: null or 0 means there is nothing to release, and
       the code after done tests each one. */
    void *image = NULL, *input = NULL, *output = NULL;
    ZV_ENGINE_HANDLE handle = NULL, named = NULL;
    u64 model_id = 0;
    quilrtEngineIOInfo rt_info = NULL;
    int rt_engine = 0, engine_init = 0;
    unsigned char in_bytes[64], out_bytes[64];
    /* The multiplier 5 is odd, so the 64 bytes all differ: 1, 6, 11 and so on, wrapping at i = 51
       (256 becomes 0). A shifted or repeated output cannot match. */
    for (unsigned i = 0; i < sizeof in_bytes; ++i)
        in_bytes[i] = (unsigned char)(i * 5 + 1);

    const ZV_ENGINE_NPU_ATTR_T attr = {ZV_ENGINE_VIRTUAL_NPU_STD, {0}};
    CHECK(QUIL_ENGINE_Init(&attr) == 0);
    engine_init = 1;
    const char* version = QUIL_ENGINE_GetVersion();
    CHECK(version != NULL && version[0] != '\0');
    ZV_ENGINE_NPU_ATTR_T got;
    /* Filled with a marker first, so the mode compared next must have been written by the call. */
    memset(&got, 0x5a, sizeof got);
    CHECK(QUIL_ENGINE_GetVNPUAttr(&got) == 0 && got.eHardMode == ZV_ENGINE_VIRTUAL_NPU_STD);

    /* The engine calls below take the model by card address, so the host's bytes are copied over
       before the first of them. */
    CHECK(quilrtMalloc(&image, size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0);
    CHECK(quilrtMemcpy(image, model, size, QUIL_MEMCPY_HOST_TO_DEVICE) == 0);
    ZV_ENGINE_MODEL_TYPE_T type = ZV_ENGINE_MODEL_TYPE_BUTT;
    CHECK(QUIL_ENGINE_GetModelType(image, size, &type) == 0 && type == ZV_ENGINE_MODEL_TYPE0);
    CHECK(QUIL_ENGINE_CreateHandle(&handle, image, size) == 0 && handle != NULL);
    char name[] = "c_program";
    ZV_ENGINE_HANDLE_EXTRA_T extra;
    /* Clears the fields that are not set below. The name array lives to the end of the function,
       well past the call that reads it. */
    memset(&extra, 0, sizeof extra);
    extra.nNpuSet = 1;
    extra.pName = (ZV_S8*)name;
    CHECK(QUIL_ENGINE_CreateHandleV2(&named, image, size, &extra) == 0 && named != NULL && named != handle);

    type = ZV_ENGINE_MODEL_TYPE_BUTT;
    CHECK(QUIL_ENGINE_GetHandleModelType(handle, &type) == 0 && type == ZV_ENGINE_MODEL_TYPE0);
    ZV_U32 groups = 0;
    CHECK(QUIL_ENGINE_GetGroupIOInfoCount(handle, &groups) == 0 && groups == 1);
    ZV_ENGINE_IO_INFO_T* info = NULL;
    CHECK(QUIL_ENGINE_GetIOInfo(handle, &info) == 0 && info != NULL);
    CHECK(info->nInputSize == 1 && info->nOutputSize == 1);
    CHECK(info->pInputs[0].nSize == sizeof in_bytes && info->pOutputs[0].nSize == sizeof out_bytes);
    const ZV_ENGINE_DATA_TYPE_T card_type = info->pInputs[0].eDataType;
    CHECK(card_type == ZV_ENGINE_DT_UINT8);
    ZV_ENGINE_IO_INFO_T* group0 = NULL;
    /* Compares pointers, not contents: group 0 and the plain query must give the same record. */
    CHECK(QUIL_ENGINE_GetGroupIOInfo(handle, 0, &group0) == 0 && group0 == info);

    /* the same model through the runtime's engine API: its own data type values */
    CHECK(quilrtEngineInit(QUIL_VNPU_ENABLE) == 0);
    rt_engine = 1;
    CHECK(quilrtEngineLoadFromMem(image, size, &model_id) == 0);
    CHECK(quilrtEngineGetIOInfo(model_id, &rt_info) == 0);
    s32 rt_type = QUIL_ENGINE_DT_NONE;
    CHECK(quilrtEngineGetInputDataType(rt_info, 0, &rt_type) == 0 && rt_type == QUIL_ENGINE_DT_UINT8);
    /* Both types mean unsigned 8-bit, yet their numbers differ, so a value from one API must not
       be handed to the other. */
    CHECK((int)card_type != rt_type);

    CHECK(quilrtMalloc(&input, sizeof in_bytes, QUIL_MEM_MALLOC_HUGE_FIRST) == 0);
    CHECK(quilrtMalloc(&output, sizeof out_bytes, QUIL_MEM_MALLOC_HUGE_FIRST) == 0);
    CHECK(quilrtMemcpy(input, in_bytes, sizeof in_bytes, QUIL_MEMCPY_HOST_TO_DEVICE) == 0);
    ZV_ENGINE_IO_BUFFER_T in_buf, out_buf;
    memset(&in_buf, 0, sizeof in_buf);
    memset(&out_buf, 0, sizeof out_buf);
    /* Only the physical address and the size are given; the virtual address stays null from the
       memset. */
    in_buf.phyAddr = phy_of(input);
    in_buf.nSize = sizeof in_bytes;
    out_buf.phyAddr = phy_of(output);
    out_buf.nSize = sizeof out_bytes;
    ZV_ENGINE_IO_T io;
    memset(&io, 0, sizeof io);
    io.pInputs = &in_buf;
    io.nInputSize = 1;
    io.pOutputs = &out_buf;
    io.nOutputSize = 1;

    CHECK(QUIL_ENGINE_CreateContext(handle) == 0);
    CHECK(QUIL_ENGINE_RunSync(handle, &io) == 0);
    /* The host copy is cleared before the result is fetched, so the comparison sees bytes from the
       card. */
    memset(out_bytes, 0, sizeof out_bytes);
    CHECK(quilrtMemcpy(out_bytes, output, sizeof out_bytes, QUIL_MEMCPY_DEVICE_TO_HOST) == 0);
    CHECK(memcmp(out_bytes, in_bytes, sizeof in_bytes) == 0);
    ZV_ENGINE_CONTEXT_T context = NULL;
    CHECK(QUIL_ENGINE_CreateContextV2(handle, &context) == 0 && context != NULL);
    /* Zeroes the output on the card, or the first run's result, equal to the one expected now,
       would hide a second run that wrote nothing. */
    CHECK(quilrtMemcpy(output, (const unsigned char[64]){0}, sizeof out_bytes, QUIL_MEMCPY_HOST_TO_DEVICE) == 0);
    CHECK(QUIL_ENGINE_RunSyncV2(handle, context, &io) == 0);
    CHECK(quilrtMemcpy(out_bytes, output, sizeof out_bytes, QUIL_MEMCPY_DEVICE_TO_HOST) == 0);
    CHECK(memcmp(out_bytes, in_bytes, sizeof in_bytes) == 0);
    /* a model of one IO group: group 1 does not exist */
    CHECK(QUIL_ENGINE_RunGroupIOSync(handle, context, 1, &io) == (ZV_S32)ZV_ERR_ENGINE_ILLEGAL_PARAM);

    CHECK(QUIL_ENGINE_SetAffinity(handle, 1) == 0);
    ZV_ENGINE_NPU_SET_T set = 0;
    CHECK(QUIL_ENGINE_GetAffinity(handle, &set) == 0 && set == 1);
    ZV_ENGINE_CMM_INFO usage = {0};
    CHECK(QUIL_ENGINE_GetCMMUsage(handle, &usage) == 0 && usage.nCMMSize > 0);
    CHECK(QUIL_ENGINE_GetModelToolsVersion(handle) != NULL);

    CHECK(QUIL_ENGINE_DestroyHandle(named) == 0);
    /* Once destroyed, the handle is set to null so that the code after done does not destroy it
       again. If the destroy fails, the variable keeps its value and is tried once more there. */
    named = NULL;
    CHECK(QUIL_ENGINE_DestroyHandle(handle) == 0);
    handle = NULL;
    CHECK(QUIL_ENGINE_Deinit() == 0);
    engine_init = 0;
    CHECK(QUIL_ENGINE_NPUReset() == 0);

/* Success arrives here too, with rc still 0. Release goes from the dependent to what it rests on:
   handles before the engine, IO information before its model, the model before the runtime engine,
   card memory last. Results are ignored so that rc keeps the first failure. */
done:
    if (named)
        QUIL_ENGINE_DestroyHandle(named);
    if (handle)
        QUIL_ENGINE_DestroyHandle(handle);
    if (engine_init)
        QUIL_ENGINE_Deinit();
    if (rt_info)
        quilrtEngineDestroyIOInfo(rt_info);
    if (model_id)
        quilrtEngineUnload(model_id);
    if (rt_engine)
        quilrtEngineFinalize();
    if (output)
        quilrtFree(output);
    if (input)
        quilrtFree(input);
    if (image)
        quilrtFree(image);
    return rc;
}
