// The steps the NPU cases share. Each acquisition is followed by a guard that releases it when a
// fatal assertion ends the case; the tear-down step releases in order and dismisses the guards.
#pragma once

#include <cstring>

#include "common/device_test.hpp"
#include "quil_npu_api.h"
#include "quil_rt_api.h"
#include REFERENCE_MODEL_HEADER

using quil::checks::scope_guard;

// Engine-start step: the engine initialised in `mode`.
#define NPU_ENGINE_START(mode)                                                  \
    ZV_ENGINE_NPU_ATTR_T attr_set;                                              \
    std::memset(&attr_set, 0, sizeof(attr_set));                                \
    attr_set.eHardMode = (mode);                                                \
    ASSERT_EQ(QUIL_SUCC, QUIL_ENGINE_Init(&attr_set));                          \
    scope_guard engine_guard([] { QUIL_ENGINE_Deinit(); })

// Mode-check step: the mode read back is the mode set.
#define NPU_MODE_CHECK()                                                        \
    do {                                                                        \
        ZV_ENGINE_NPU_ATTR_T attr_got;                                          \
        std::memset(&attr_got, 0, sizeof(attr_got));                            \
        EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_GetVNPUAttr(&attr_got));               \
        EXPECT_EQ(attr_set.eHardMode, attr_got.eHardMode);                      \
    } while (0)

// Model-upload step: the model image in card memory at `devMem`.
#define NPU_MODEL_UPLOAD()                                                                        \
    void* devMem = nullptr;                                                                       \
    ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem, compiled_zvmodel_size, QUIL_MEM_MALLOC_NORMAL_ONLY)); \
    scope_guard memory_guard([&devMem] { quilrtFree(devMem); });                                  \
    EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(devMem, compiled_zvmodel, compiled_zvmodel_size, QUIL_MEMCPY_HOST_TO_DEVICE))

// Handle step, first form.
#define NPU_HANDLE()                                                                      \
    ZV_ENGINE_HANDLE handle = nullptr;                                                    \
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_CreateHandle(&handle, devMem, compiled_zvmodel_size)); \
    scope_guard handle_guard([&handle] {                                                  \
        if (handle != nullptr) QUIL_ENGINE_DestroyHandle(handle);                         \
    });                                                                                   \
    EXPECT_NE(nullptr, handle)

// Handle step, second form, with the NPU set `set`.
#define NPU_HANDLE_V2(set)                                                                             \
    ZV_ENGINE_HANDLE handle = nullptr;                                                                 \
    ZV_ENGINE_HANDLE_EXTRA_T extra;                                                                    \
    std::memset(&extra, 0, sizeof(extra));                                                             \
    extra.nNpuSet = (set);                                                                             \
    extra.pName = reinterpret_cast<ZV_S8*>(const_cast<char*>("compiled_zvmodel"));                   \
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_CreateHandleV2(&handle, devMem, compiled_zvmodel_size, &extra));  \
    scope_guard handle_guard([&handle] {                                                               \
        if (handle != nullptr) QUIL_ENGINE_DestroyHandle(handle);                                      \
    });                                                                                                \
    EXPECT_NE(nullptr, handle)

// Tear-down step of a case with a handle.
#define NPU_TEAR_DOWN()                                    \
    do {                                                   \
        EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_DestroyHandle(handle)); \
        handle_guard.dismiss();                            \
        NPU_TEAR_DOWN_NO_HANDLE();                         \
    } while (0)

// Tear-down step without a handle.
#define NPU_TEAR_DOWN_NO_HANDLE()                          \
    do {                                                   \
        EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem));          \
        memory_guard.dismiss();                            \
        EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_Deinit());        \
        engine_guard.dismiss();                            \
    } while (0)
