// quil_ut_rt_engine: the runtime's engine API (quilrtEngine*) end to end on a card, with the
// reference model. The cases run in this order.
#include <cstring>
#include <vector>

#include "common/device_test.hpp"
#include "quil_rt_api.h"
#include "quil_rt_engine_api.h"
#include REFERENCE_MODEL_HEADER

using quil::checks::scope_guard;

// The fixture's static generator needs exactly one definition in the program, and this source file
// supplies it.
quil::randomizer quilrtDeviceTest::m_random;

// M1 to M3: the engine up in mode `i`, read back.
#define RT_ENGINE_START()                                                              \
    ASSERT_EQ(QUIL_SUCC, quilrtEngineInit(static_cast<quilrtEngineVNpuKind>(i)));      \
    scope_guard engine_guard([] { quilrtEngineFinalize(); });                          \
    do {                                                                               \
        quilrtEngineVNpuKind kind_got = static_cast<quilrtEngineVNpuKind>(0);          \
        EXPECT_EQ(QUIL_SUCC, quilrtEngineGetVNpuKind(&kind_got));                      \
        EXPECT_EQ(static_cast<quilrtEngineVNpuKind>(i), kind_got);                     \
    } while (0)

// The engine up in mode `i` without the read-back (Case09 to Case11).
#define RT_ENGINE_INIT_ONLY()                                                          \
    ASSERT_EQ(QUIL_SUCC, quilrtEngineInit(QUIL_VNPU_ENABLE));                          \
    scope_guard engine_guard([] { quilrtEngineFinalize(); })

// P1, P2: the model image in card memory.
#define RT_MODEL_PLACE()                                                                          \
    void* devMem = nullptr;                                                                       \
    ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem, compiled_zvmodel_size, QUIL_MEM_MALLOC_NORMAL_ONLY)); \
    scope_guard memory_guard([&devMem] { quilrtFree(devMem); });                                  \
    EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(devMem, compiled_zvmodel, compiled_zvmodel_size, QUIL_MEMCPY_HOST_TO_DEVICE))

// L1 (fatal) and L2 (`check`: EXPECT or ASSERT).
#define RT_MODEL_LOAD(check)                                                         \
    u64 id = 0;                                                                      \
    ASSERT_EQ(QUIL_SUCC, quilrtEngineLoadFromMem(devMem, compiled_zvmodel_size, &id)); \
    scope_guard model_guard([&id] { quilrtEngineUnload(id); });                      \
    check##_NE(0u, id)

// U1, U2, U3.
#define RT_UNLOAD_FREE_FINAL()                          \
    do {                                                \
        EXPECT_EQ(QUIL_SUCC, quilrtEngineUnload(id));   \
        model_guard.dismiss();                          \
        RT_FREE_FINAL();                                \
    } while (0)

// U2, U3.
#define RT_FREE_FINAL()                                 \
    do {                                                \
        EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem));       \
        memory_guard.dismiss();                         \
        EXPECT_EQ(QUIL_SUCC, quilrtEngineFinalize());   \
        engine_guard.dismiss();                         \
    } while (0)

TEST_F(quilrtDeviceTest, Case01_QUIL_EngineInitFinal) {
    // Empty braces value-initialize the enum to 0, the same mode that the loops below reach with i
    // equal to 0.
    EXPECT_EQ(QUIL_SUCC, quilrtEngineInit(quilrtEngineVNpuKind{}));
    EXPECT_EQ(QUIL_SUCC, quilrtEngineFinalize());
}

TEST_F(quilrtDeviceTest, Case02_quilrtEngineGetVNpuKind) {
    // The start macro reads the loop variable by its name i, so renaming it breaks the expansion.
    // Each round is a full init and finalize, which lets the next mode start from an engine that
    // is down.
    for (int i = 0; i < 4; ++i) {
        RT_ENGINE_START();
        EXPECT_EQ(QUIL_SUCC, quilrtEngineFinalize());
        // The guard would otherwise finalize a second time at the end of the round. It is there
        // for the early return of a failed ASSERT.
        engine_guard.dismiss();
    }
}

TEST_F(quilrtDeviceTest, Case03_quilrtEngineGetModelTypeFromMem) {
    for (int i = 0; i < 4; ++i) {
        RT_ENGINE_START();
        // This declares devMem and memory_guard in the loop body. Guards run in reverse order of
        // declaration, so on an early exit the card memory is freed before the engine is
        // finalized.
        RT_MODEL_PLACE();
        quilrtEngineModelKind model_kind = static_cast<quilrtEngineModelKind>(0);
        // The kind is read straight from the image in card memory, so no model is loaded and no id
        // exists in this case.
        EXPECT_EQ(QUIL_SUCC, quilrtEngineGetModelTypeFromMem(devMem, compiled_zvmodel_size, &model_kind));
        EXPECT_EQ(QUIL_MODEL_TYPE_1CORE, model_kind);
        // The variant without unload is needed here because model_guard and id are declared only
        // by the load macro.
        RT_FREE_FINAL();
    }
}

TEST_F(quilrtDeviceTest, Case04_quilrtEngineLoadFromMem) {
    for (int i = 0; i < 4; ++i) {
        RT_ENGINE_START();
        RT_MODEL_PLACE();
        // With EXPECT, a zero id is recorded and the case carries on to its normal unload. A
        // failed load call itself is still fatal.
        RT_MODEL_LOAD(EXPECT);
        // The order is model, then card memory, then engine, the reverse of how they were set up.
        // Each guard is dismissed right after its explicit call, so nothing is released twice.
        RT_UNLOAD_FREE_FINAL();
    }
}

TEST_F(quilrtDeviceTest, Case05_quilrtEngineCreateContext) {
    for (int i = 0; i < 4; ++i) {
        RT_ENGINE_START();
        RT_MODEL_PLACE();
        RT_MODEL_LOAD(EXPECT);
        // Starting from 0 makes the non-zero check below show that the call really wrote an id.
        u64 ctx_id = 0;
        EXPECT_EQ(QUIL_SUCC, quilrtEngineCreateContext(id, &ctx_id));
        EXPECT_NE(0u, ctx_id);
        RT_UNLOAD_FREE_FINAL();
    }
}

TEST_F(quilrtDeviceTest, Case06_quilrtEngineGetModelTypeFromModelId) {
    for (int i = 0; i < 4; ++i) {
        RT_ENGINE_START();
        RT_MODEL_PLACE();
        RT_MODEL_LOAD(EXPECT);
        quilrtEngineModelKind model_kind = static_cast<quilrtEngineModelKind>(0);
        // This asks for the same kind as Case03, but by the id of the loaded model instead of by
        // the image, and expects the same answer.
        EXPECT_EQ(QUIL_SUCC, quilrtEngineGetModelTypeFromModelId(id, &model_kind));
        EXPECT_EQ(QUIL_MODEL_TYPE_1CORE, model_kind);
        RT_UNLOAD_FREE_FINAL();
    }
}

TEST_F(quilrtDeviceTest, Case07_quilrtEngineGetModelCompilerVersion) {
    // The expected text comes from the reference model header, so it changes together with the
    // model that is built in.
    const char* model_ver_ref = QUIL_REFERENCE_TOOLS_VERSION;
    for (int i = 0; i < 4; ++i) {
        RT_ENGINE_START();
        RT_MODEL_PLACE();
        RT_MODEL_LOAD(EXPECT);
        const char* model_ver_got = quilrtEngineGetModelCompilerVersion(id);
        EXPECT_NE(nullptr, model_ver_got);
        // EXPECT_NE does not stop the case, and strcmp on a null pointer is undefined, hence the
        // separate test.
        if (model_ver_got != nullptr) {
            EXPECT_EQ(0, strcmp(model_ver_ref, model_ver_got));
        }
        RT_UNLOAD_FREE_FINAL();
    }
}

TEST_F(quilrtDeviceTest, Case08_quilrtEngineGetUsageFromModelId) {
    for (int i = 0; i < 4; ++i) {
        RT_ENGINE_START();
        RT_MODEL_PLACE();
        RT_MODEL_LOAD(EXPECT);
        u64 sys_usage = 0, cmm_usage = 0;
        EXPECT_EQ(QUIL_SUCC, quilrtEngineGetUsageFromModelId(id, &sys_usage, &cmm_usage));
        EXPECT_EQ(0u, sys_usage);
        // The expected card memory figure belongs to the reference model, so replacing that model
        // means updating the constant with it.
        EXPECT_EQ(QUIL_REFERENCE_CMM_SIZE, cmm_usage);
        RT_UNLOAD_FREE_FINAL();
    }
}

TEST_F(quilrtDeviceTest, Case09_quilrtEngineSetGetAffinity) {
    // There is no loop over modes here: the macro fixes QUIL_VNPU_ENABLE and needs no variable i
    // in scope.
    RT_ENGINE_INIT_ONLY();
    RT_MODEL_PLACE();
    RT_MODEL_LOAD(EXPECT);
    // The values 1 to 7 are all the non-empty combinations of the three lowest bits; 5, for
    // instance, is binary 101. Zero, the empty set, is left out.
    for (quilrtEngineSet value = 1; value <= 7; ++value) {
        quilrtEngineSet mask_set = value;
        // The result is cleared in each round, so a value left from the round before cannot pass
        // for a fresh one.
        quilrtEngineSet mask_got = 0;
        EXPECT_EQ(QUIL_SUCC, quilrtEngineSetAffinity(id, mask_set));
        EXPECT_EQ(QUIL_SUCC, quilrtEngineGetAffinity(id, &mask_got));
        EXPECT_EQ(mask_set, mask_got);
    }
    RT_UNLOAD_FREE_FINAL();
}

TEST_F(quilrtDeviceTest, Case10_quilrtEngineGetIOInfo) {
    const char* model_input_name = "data";
    const char* model_output_name = "prob";
    RT_ENGINE_INIT_ONLY();
    RT_MODEL_PLACE();
    RT_MODEL_LOAD(EXPECT);
    quilrtEngineIOInfo io_info = nullptr;
    EXPECT_EQ(QUIL_SUCC, quilrtEngineGetIOInfo(id, &io_info));
    EXPECT_NE(nullptr, io_info);
    // The queries below all need the handle. When it is null they are skipped, and the failure is
    // already recorded by the check above.
    if (io_info != nullptr) {
        int32_t count = 0;
        EXPECT_EQ(0, quilrtEngineGetShapeGroupsCount(io_info, &count));
        EXPECT_EQ(1u, quilrtEngineGetNumInputs(io_info));
        // The count is tested again because a failed EXPECT goes on; index 0 is used only when
        // there is exactly one input.
        if (quilrtEngineGetNumInputs(io_info) == 1) {
            const char* input_name = quilrtEngineGetInputNameByIndex(io_info, 0);
            EXPECT_NE(nullptr, input_name);
            if (input_name != nullptr) {
                EXPECT_EQ(0, strcmp(model_input_name, input_name));
            }
            // The product is 150528, which equals the product of the four dimensions checked
            // below, so each input element takes one byte.
            EXPECT_EQ(static_cast<uint64_t>(1 * 224 * 224 * 3), quilrtEngineGetInputSizeByIndex(io_info, 0, 0));
            quilrtEngineIODims dims;
            // Zeroing the structure gives its fields a defined value before the call fills it.
            std::memset(&dims, 0, sizeof(dims));
            EXPECT_EQ(0, quilrtEngineGetInputDims(io_info, 0, 0, &dims));
            if (quilrtEngineGetInputDims(io_info, 0, 0, &dims) == 0) {
                EXPECT_EQ(4, dims.dimCount);
                // The number of dimensions is checked first, and the entries are compared only
                // when it is right, so no entry beyond the reported count is read.
                if (dims.dimCount == 4) {
                    EXPECT_EQ(1, dims.dims[0]);
                    EXPECT_EQ(224, dims.dims[1]);
                    EXPECT_EQ(224, dims.dims[2]);
                    EXPECT_EQ(3, dims.dims[3]);
                }
            }
        }
        EXPECT_EQ(1u, quilrtEngineGetNumOutputs(io_info));
        if (quilrtEngineGetNumOutputs(io_info) == 1) {
            const char* output_name = quilrtEngineGetOutputNameByIndex(io_info, 0);
            EXPECT_NE(nullptr, output_name);
            if (output_name != nullptr) {
                EXPECT_EQ(0, strcmp(model_output_name, output_name));
            }
            // With a four-byte float this is 4000 bytes, in agreement with the 1 by 1000 shape
            // checked below.
            EXPECT_EQ(sizeof(float) * 1000, quilrtEngineGetOutputSizeByIndex(io_info, 0, 0));
            quilrtEngineIODims dims;
            std::memset(&dims, 0, sizeof(dims));
            EXPECT_EQ(0, quilrtEngineGetOutputDims(io_info, 0, 0, &dims));
            if (quilrtEngineGetOutputDims(io_info, 0, 0, &dims) == 0) {
                EXPECT_EQ(2, dims.dimCount);
                if (dims.dimCount == 2) {
                    EXPECT_EQ(1, dims.dims[0]);
                    EXPECT_EQ(1000, dims.dims[1]);
                }
            }
        }
    }
    // The description is released while the model it was taken from is still loaded.
    EXPECT_EQ(QUIL_SUCC, quilrtEngineDestroyIOInfo(io_info));
    RT_UNLOAD_FREE_FINAL();
}

TEST_F(quilrtDeviceTest, Case11_quilrtEngineExecute) {
    RT_ENGINE_INIT_ONLY();
    RT_MODEL_PLACE();
    // ASSERT is used here, unlike in the earlier cases, because running the model makes no sense
    // without a valid id.
    RT_MODEL_LOAD(ASSERT);
    u64 ctx_id = 0;
    ASSERT_EQ(QUIL_SUCC, quilrtEngineCreateContext(id, &ctx_id));
    ASSERT_NE(0u, ctx_id);
    quilrtEngineIOInfo io_info = nullptr;
    // The guard is set before the call that fills the handle and captures it by reference, so it
    // sees whatever was written; the null test covers an exit before that. On an early exit the
    // guards release buffers, io, description, model, image and engine in that order.
    scope_guard info_guard([&io_info] {
        if (io_info != nullptr) quilrtEngineDestroyIOInfo(io_info);
    });
    ASSERT_EQ(QUIL_SUCC, quilrtEngineGetIOInfo(id, &io_info));
    ASSERT_NE(nullptr, io_info);
    quilrtEngineIO io = nullptr;
    scope_guard io_guard([&io] {
        if (io != nullptr) quilrtEngineDestroyIO(io);
    });
    ASSERT_EQ(QUIL_SUCC, quilrtEngineCreateIO(io_info, &io));
    ASSERT_NE(nullptr, io);
    void* input = nullptr;
    void* output = nullptr;
    // One guard serves both buffers, so if the second allocation fails the first is still freed.
    scope_guard buffers_guard([&input, &output] {
        if (input != nullptr) quilrtFree(input);
        if (output != nullptr) quilrtFree(output);
    });
    ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&input, data_0_bin_size, QUIL_MEM_MALLOC_NORMAL_ONLY));
    ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&output, prob_0_bin_size, QUIL_MEM_MALLOC_NORMAL_ONLY));
    ASSERT_NE(nullptr, input);
    ASSERT_NE(nullptr, output);
    EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(input, data_0_bin, data_0_bin_size, QUIL_MEMCPY_HOST_TO_DEVICE));
    // The io object ties the two card buffers to input 0 and output 0. This has to come before the
    // execute call, which receives only the io object and no buffer addresses.
    EXPECT_EQ(QUIL_SUCC, quilrtEngineSetInputBufferByIndex(io, 0, input, data_0_bin_size));
    EXPECT_EQ(QUIL_SUCC, quilrtEngineSetOutputBufferByIndex(io, 0, output, prob_0_bin_size));
    EXPECT_EQ(QUIL_SUCC, quilrtEngineExecute(id, ctx_id, 0, io));
    // The host copy starts as zeros, so the comparison depends on what the copy from the card
    // brings back.
    std::vector<uint8_t> hw_prob_0_bin(prob_0_bin_size, 0);
    EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(hw_prob_0_bin.data(), output, prob_0_bin_size, QUIL_MEMCPY_DEVICE_TO_HOST));
    // The output has to match the reference byte for byte; no rounding tolerance is applied to the
    // float values.
    EXPECT_EQ(0, memcmp(prob_0_bin, hw_prob_0_bin.data(), prob_0_bin_size));
    EXPECT_EQ(QUIL_SUCC, quilrtFree(input));
    EXPECT_EQ(QUIL_SUCC, quilrtFree(output));
    // The pointers keep their old values after the frees, so the guard's null tests alone would
    // not prevent a second free.
    buffers_guard.dismiss();
    EXPECT_EQ(QUIL_SUCC, quilrtEngineDestroyIO(io));
    io_guard.dismiss();
    EXPECT_EQ(QUIL_SUCC, quilrtEngineDestroyIOInfo(io_info));
    info_guard.dismiss();
    RT_UNLOAD_FREE_FINAL();
}
