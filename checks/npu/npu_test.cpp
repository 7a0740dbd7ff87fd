// quil_ut_npu: the host NPU proxy (QUIL_ENGINE_*) end to end on a card, with the reference model.
// The cases run in this order.
#include <cstring>
#include <vector>

#include "npu_steps.hpp"

// Exercises the QUIL_ENGINE_* calls as a ladder: engine initialised in a mode, model image copied
// to card memory, handle made from that image, then a query or a run. The step macros declare
// their locals (attr_set, devMem, handle and the guards) in the scope that uses them, so they must
// come in that order and at most once per scope. A fatal assertion returns from the enclosing
// function, and the guards then release in reverse: handle, memory, engine. On the normal path the
// release calls are made by hand so that their results are checked too.
quil::randomizer quilrtDeviceTest::m_random;

namespace {

// Cases 04 to 09 loop over these. The mode is an argument of QUIL_ENGINE_Init, so changing it
// takes a full Init and Deinit cycle.
constexpr ZV_ENGINE_NPU_MODE_T k_modes[] = {ZV_ENGINE_VIRTUAL_NPU_DISABLE, ZV_ENGINE_VIRTUAL_NPU_STD,
                                            ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, ZV_ENGINE_VIRTUAL_NPU_LITTLE_BIG};

}  // namespace

// The card resets an initialised NPU only: the case brings the engine up first.
TEST_F(quilrtDeviceTest, Case01_QUIL_ENGINE_NPUReset) {
    // If Init fails, the assertion inside returns before engine_guard exists, so no Deinit follows
    // a failed Init.
    NPU_ENGINE_START(ZV_ENGINE_VIRTUAL_NPU_DISABLE);
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_NPUReset());
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_Deinit());
    // Without this the guard's destructor would call Deinit a second time at the closing brace.
    engine_guard.dismiss();
}

TEST_F(quilrtDeviceTest, Case02_QUIL_ENGINE_GetVersion) {
    // Checks for a non-null pointer, not for any particular text. This case initialises no engine
    // first.
    EXPECT_NE(nullptr, QUIL_ENGINE_GetVersion());
}

TEST_F(quilrtDeviceTest, Case03_QUIL_EngineInitDeinit) {
    ZV_ENGINE_NPU_ATTR_T attr;
    std::memset(&attr, 0, sizeof(attr));
    // Non-fatal and without a guard: Deinit below is reached whether or not Init succeeded.
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_Init(&attr));
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_Deinit());
}

TEST_F(quilrtDeviceTest, Case04_QUIL_ENGINE_GetVNPUAttr) {
    for (ZV_ENGINE_NPU_MODE_T mode : k_modes) {
        // The macro's locals belong to the loop body, so one mode's engine is down before the next
        // Init. A failed Init ends the whole case and the remaining modes are not tried, while a
        // failed EXPECT lets the loop go on.
        NPU_ENGINE_START(mode);
        NPU_MODE_CHECK();
        EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_Deinit());
        engine_guard.dismiss();
    }
}

TEST_F(quilrtDeviceTest, Case05_QUIL_ENGINE_GetModelType) {
    for (ZV_ENGINE_NPU_MODE_T mode : k_modes) {
        NPU_ENGINE_START(mode);
        NPU_MODE_CHECK();
        NPU_MODEL_UPLOAD();
        ZV_ENGINE_MODEL_TYPE_T model_type;
        // The type is read from the image in card memory, so the upload is enough and no handle is
        // made.
        EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_GetModelType(devMem, compiled_zvmodel_size, &model_type));
        EXPECT_EQ(ZV_ENGINE_MODEL_TYPE0, model_type);
        NPU_TEAR_DOWN_NO_HANDLE();
    }
}

TEST_F(quilrtDeviceTest, Case06_QUIL_ENGINE_CreateHandle) {
    for (ZV_ENGINE_NPU_MODE_T mode : k_modes) {
        NPU_ENGINE_START(mode);
        NPU_MODE_CHECK();
        NPU_MODEL_UPLOAD();
        // Uses devMem from the upload step, which has to stay allocated until the tear-down has
        // destroyed the handle.
        NPU_HANDLE();
        NPU_TEAR_DOWN();
    }
}

TEST_F(quilrtDeviceTest, Case07_QUIL_ENGINE_CreateHandleV2) {
    for (ZV_ENGINE_NPU_MODE_T mode : k_modes) {
        NPU_ENGINE_START(mode);
        NPU_MODE_CHECK();
        NPU_MODEL_UPLOAD();
        // 7 is the top of the range 1 to 7 that Cases 14 and 15 walk. The set is not read back
        // here; Case 15 does that.
        NPU_HANDLE_V2(7);
        NPU_TEAR_DOWN();
    }
}

TEST_F(quilrtDeviceTest, Case08_QUIL_ENGINE_CreateContext) {
    for (ZV_ENGINE_NPU_MODE_T mode : k_modes) {
        NPU_ENGINE_START(mode);
        NPU_MODE_CHECK();
        NPU_MODEL_UPLOAD();
        NPU_HANDLE();
        // This form hands back no context object, so the return code is all there is to check.
        EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_CreateContext(handle));
        NPU_TEAR_DOWN();
    }
}

TEST_F(quilrtDeviceTest, Case09_QUIL_ENGINE_CreateContextV2) {
    for (ZV_ENGINE_NPU_MODE_T mode : k_modes) {
        NPU_ENGINE_START(mode);
        NPU_MODE_CHECK();
        NPU_MODEL_UPLOAD();
        NPU_HANDLE_V2(7);
        // Starts as null so that the check below shows the call stored a context.
        ZV_ENGINE_CONTEXT_T context = nullptr;
        EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_CreateContextV2(handle, &context));
        EXPECT_NE(nullptr, context);
        NPU_TEAR_DOWN();
    }
}

TEST_F(quilrtDeviceTest, Case10_QUIL_ENGINE_GetHandleModelType) {
    NPU_ENGINE_START(ZV_ENGINE_VIRTUAL_NPU_DISABLE);
    NPU_MODEL_UPLOAD();
    NPU_HANDLE();
    // no model type has this value: the query must write its answer
    ZV_ENGINE_MODEL_TYPE_T model_type = ZV_ENGINE_MODEL_TYPE_BUTT;
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_GetHandleModelType(handle, &model_type));
    EXPECT_EQ(ZV_ENGINE_MODEL_TYPE0, model_type);
    NPU_TEAR_DOWN();
}

TEST_F(quilrtDeviceTest, Case11_QUIL_ENGINE_GetModelToolsVersion) {
    const char* model_ver_ref = QUIL_REFERENCE_TOOLS_VERSION;
    NPU_ENGINE_START(ZV_ENGINE_VIRTUAL_NPU_STD);
    NPU_MODEL_UPLOAD();
    NPU_HANDLE();
    const char* model_ver_got = QUIL_ENGINE_GetModelToolsVersion(handle);
    EXPECT_NE(nullptr, model_ver_got);
    // EXPECT_NE does not stop the case, and strcmp on a null pointer is undefined.
    if (model_ver_got != nullptr) {
        EXPECT_EQ(0, strcmp(model_ver_ref, model_ver_got));
    }
    NPU_TEAR_DOWN();
}

TEST_F(quilrtDeviceTest, Case12_QUIL_ENGINE_GetCMMUsage) {
    NPU_ENGINE_START(ZV_ENGINE_VIRTUAL_NPU_STD);
    NPU_MODEL_UPLOAD();
    NPU_HANDLE();
    ZV_ENGINE_CMM_INFO cmm_info;
    // With the structure cleared, a size the call did not write reads as 0 instead of stack
    // garbage.
    std::memset(&cmm_info, 0, sizeof(cmm_info));
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_GetCMMUsage(handle, &cmm_info));
    EXPECT_EQ(QUIL_REFERENCE_CMM_SIZE, cmm_info.nCMMSize);
    NPU_TEAR_DOWN();
}

TEST_F(quilrtDeviceTest, Case13_QUIL_ENGINE_GetGroupIOInfoCount) {
    NPU_ENGINE_START(ZV_ENGINE_VIRTUAL_NPU_STD);
    NPU_MODEL_UPLOAD();
    NPU_HANDLE();
    ZV_U32 count = 0;
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_GetGroupIOInfoCount(handle, &count));
    EXPECT_EQ(QUIL_REFERENCE_GROUPS, count);
    NPU_TEAR_DOWN();
}

TEST_F(quilrtDeviceTest, Case14_QUIL_ENGINE_SetAffinity) {
    NPU_ENGINE_START(ZV_ENGINE_VIRTUAL_NPU_STD);
    NPU_MODEL_UPLOAD();
    NPU_HANDLE();
    // 1 to 7 covers the non-empty combinations of three bits, for example 5 = 101. One handle
    // serves all rounds, so a new set must replace the old one: after 1 and then 2, the value read
    // back has to be 2, not 3.
    for (int32_t i = 1; i <= 7; ++i) {
        ZV_ENGINE_NPU_SET_T mask_set = static_cast<ZV_ENGINE_NPU_SET_T>(i);
        // Reset in each round to 0, which is outside the tested range, so a value left from the
        // round before cannot pass.
        ZV_ENGINE_NPU_SET_T mask_got = 0;
        EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_SetAffinity(handle, mask_set));
        EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_GetAffinity(handle, &mask_got));
        EXPECT_EQ(mask_set, mask_got);
    }
    NPU_TEAR_DOWN();
}

TEST_F(quilrtDeviceTest, Case15_QUIL_ENGINE_GetAffinity) {
    for (int32_t i = 1; i <= 7; ++i) {
        // The set is given when the handle is created, so each value goes through the whole cycle
        // from Init to Deinit, unlike Case 14, which changes it on a live handle.
        NPU_ENGINE_START(ZV_ENGINE_VIRTUAL_NPU_STD);
        NPU_MODEL_UPLOAD();
        NPU_HANDLE_V2(static_cast<ZV_ENGINE_NPU_SET_T>(i));
        ZV_ENGINE_NPU_SET_T mask_got = 0;
        EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_GetAffinity(handle, &mask_got));
        EXPECT_EQ(static_cast<ZV_ENGINE_NPU_SET_T>(i), mask_got);
        NPU_TEAR_DOWN();
    }
}

namespace {

// The reference model's tensor descriptions (shape group 0).
void compare_io_info(const ZV_ENGINE_IO_INFO_T* io_info) {
    const char* model_input_name = "data";
    const char* model_output_name = "prob";
    EXPECT_NE(nullptr, io_info);
    // The checks here are non-fatal so that one call reports as many mismatches as possible;
    // pointers are therefore tested again by hand before they are followed.
    if (io_info == nullptr) return;
    EXPECT_EQ(1u, io_info->nInputSize);
    EXPECT_EQ(1u, io_info->nOutputSize);
    EXPECT_NE(nullptr, io_info->pInputs);
    // Element 0 is read only when the count is exactly 1. With any other count the mismatch is
    // already reported above and the tensor's fields are skipped.
    if (io_info->pInputs != nullptr && io_info->nInputSize == 1) {
        // Compares just the first four characters, so a name such as "data_0" would match as well.
        EXPECT_EQ(0, strncmp(model_input_name, io_info->pInputs[0].pName, strlen(model_input_name)));
        EXPECT_EQ(ZV_ENGINE_TENSOR_LAYOUT_NHWC, io_info->pInputs[0].eLayout);
        EXPECT_EQ(ZV_ENGINE_DT_UINT8, io_info->pInputs[0].eDataType);
        EXPECT_NE(nullptr, io_info->pInputs[0].pExtraMeta);
        if (io_info->pInputs[0].pExtraMeta != nullptr) {
            EXPECT_EQ(ZV_ENGINE_CS_BGR, io_info->pInputs[0].pExtraMeta->eColorSpace);
        }
        // 150528 bytes: one byte per UINT8 element, the product of the four dimensions checked
        // below.
        EXPECT_EQ(static_cast<ZV_U32>(1 * 224 * 224 * 3), io_info->pInputs[0].nSize);
        EXPECT_EQ(4u, io_info->pInputs[0].nShapeSize);
        EXPECT_NE(nullptr, io_info->pInputs[0].pShape);
        if (io_info->pInputs[0].pShape != nullptr) {
            EXPECT_EQ(1, io_info->pInputs[0].pShape[0]);
            EXPECT_EQ(224, io_info->pInputs[0].pShape[1]);
            EXPECT_EQ(224, io_info->pInputs[0].pShape[2]);
            EXPECT_EQ(3, io_info->pInputs[0].pShape[3]);
        }
        EXPECT_EQ(nullptr, io_info->pInputs[0].pStride);
    }
    EXPECT_NE(nullptr, io_info->pOutputs);
    if (io_info->pOutputs != nullptr && io_info->nOutputSize == 1) {
        EXPECT_EQ(0, strncmp(model_output_name, io_info->pOutputs[0].pName, strlen(model_output_name)));
        EXPECT_EQ(ZV_ENGINE_TENSOR_LAYOUT_UNKNOWN, io_info->pOutputs[0].eLayout);
        EXPECT_EQ(ZV_ENGINE_DT_FLOAT32, io_info->pOutputs[0].eDataType);
        EXPECT_NE(nullptr, io_info->pOutputs[0].pExtraMeta);
        if (io_info->pOutputs[0].pExtraMeta != nullptr) {
            EXPECT_EQ(ZV_ENGINE_CS_FEATUREMAP, io_info->pOutputs[0].pExtraMeta->eColorSpace);
        }
        // 4000 bytes with a 4-byte float, in step with the 1000 elements of the shape below.
        EXPECT_EQ(static_cast<ZV_U32>(sizeof(float) * 1000), io_info->pOutputs[0].nSize);
        // the output is 1 x 1000, as the runtime's engine check has it
        EXPECT_EQ(2u, io_info->pOutputs[0].nShapeSize);
        EXPECT_NE(nullptr, io_info->pOutputs[0].pShape);
        if (io_info->pOutputs[0].pShape != nullptr) {
            EXPECT_EQ(1, io_info->pOutputs[0].pShape[0]);
            EXPECT_EQ(1000, io_info->pOutputs[0].pShape[1]);
        }
        EXPECT_EQ(nullptr, io_info->pOutputs[0].pStride);
    }
}

}  // namespace

TEST_F(quilrtDeviceTest, Case16_ZV_ENGINE_GetIOInfo) {
    NPU_ENGINE_START(ZV_ENGINE_VIRTUAL_NPU_DISABLE);
    NPU_MODEL_UPLOAD();
    NPU_HANDLE();
    ZV_ENGINE_IO_INFO_T* io_info = nullptr;
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_GetIOInfo(handle, &io_info));
    // The description is read before the tear-down destroys the handle it was obtained from.
    compare_io_info(io_info);
    NPU_TEAR_DOWN();
}

TEST_F(quilrtDeviceTest, Case17_QUIL_ENGINE_GetGroupIOInfo) {
    NPU_ENGINE_START(ZV_ENGINE_VIRTUAL_NPU_DISABLE);
    NPU_MODEL_UPLOAD();
    NPU_HANDLE();
    ZV_ENGINE_IO_INFO_T* io_info = nullptr;
    // Shape group 0 has to give the same description as the query without a group in Case 16.
    EXPECT_EQ(QUIL_SUCC, QUIL_ENGINE_GetGroupIOInfo(handle, 0, &io_info));
    compare_io_info(io_info);
    NPU_TEAR_DOWN();
}

namespace {

// sync runs without a context, sync_v2 with one, and group_io does the sync_v2 run and then a
// group run on the same buffers.
enum class run_form { sync, sync_v2, group_io };

// One synchronous run of the reference input, compared byte for byte with the expected output.
void run_reference(run_form form) {
    // A fatal assertion in here returns from this function only. The cases that call it do nothing
    // afterwards, so that ends them too.
    NPU_ENGINE_START(ZV_ENGINE_VIRTUAL_NPU_DISABLE);
    NPU_MODEL_UPLOAD();
    // The handle step is written out with fatal assertions, since a run needs a valid handle. The
    // names handle and handle_guard must stay, because NPU_TEAR_DOWN refers to them.
    ZV_ENGINE_HANDLE handle = nullptr;
    ASSERT_EQ(QUIL_SUCC, QUIL_ENGINE_CreateHandle(&handle, devMem, compiled_zvmodel_size));
    scope_guard handle_guard([&handle] {
        if (handle != nullptr) QUIL_ENGINE_DestroyHandle(handle);
    });
    ASSERT_NE(nullptr, handle);

    ZV_ENGINE_CONTEXT_T context = nullptr;
    if (form != run_form::sync) {
        ASSERT_EQ(QUIL_SUCC, QUIL_ENGINE_CreateContextV2(handle, &context));
        ASSERT_NE(nullptr, context);
    }
    void* input = nullptr;
    void* output = nullptr;
    // Set up before either allocation and capturing by reference, so it sees the pointers as they
    // are at release time: a buffer still null is skipped. Being declared after handle_guard, it
    // frees the buffers before the handle is destroyed.
    scope_guard buffers_guard([&input, &output] {
        if (input != nullptr) quilrtFree(input);
        if (output != nullptr) quilrtFree(output);
    });
    ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&input, data_0_bin_size, QUIL_MEM_MALLOC_NORMAL_ONLY));
    ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&output, prob_0_bin_size, QUIL_MEM_MALLOC_NORMAL_ONLY));
    ASSERT_NE(nullptr, input);
    ASSERT_NE(nullptr, output);
    EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(input, data_0_bin, data_0_bin_size, QUIL_MEMCPY_HOST_TO_DEVICE));

    // io below keeps raw pointers into these vectors, so they must not be resized or go away
    // before the runs are done.
    std::vector<ZV_ENGINE_IO_BUFFER_T> inputs(1), outputs(1);
    std::memset(inputs.data(), 0, sizeof(ZV_ENGINE_IO_BUFFER_T));
    std::memset(outputs.data(), 0, sizeof(ZV_ENGINE_IO_BUFFER_T));
    // The descriptor carries the card address as an integer; the host copy of the data is not
    // referenced by the run.
    inputs[0].phyAddr = reinterpret_cast<ZV_U64>(input);
    inputs[0].nSize = static_cast<ZV_U32>(data_0_bin_size);
    outputs[0].phyAddr = reinterpret_cast<ZV_U64>(output);
    outputs[0].nSize = static_cast<ZV_U32>(prob_0_bin_size);
    ZV_ENGINE_IO_T io;
    std::memset(&io, 0, sizeof(io));
    io.pInputs = inputs.data();
    io.nInputSize = 1;
    io.pOutputs = outputs.data();
    io.nOutputSize = 1;

    if (form == run_form::sync) {
        ASSERT_EQ(QUIL_SUCC, QUIL_ENGINE_RunSync(handle, &io));
    } else {
        ASSERT_EQ(QUIL_SUCC, QUIL_ENGINE_RunSyncV2(handle, context, &io));
    }
    // Writes to the same output buffer as the run before it, so the comparison sees the buffer as
    // it stands after both runs.
    if (form == run_form::group_io) {
        ASSERT_EQ(QUIL_SUCC, QUIL_ENGINE_RunGroupIOSync(handle, context, 0, &io));
    }
    // The output lies in card memory and is copied to the host before memcmp can read it.
    std::vector<uint8_t> hw_prob_0_bin(prob_0_bin_size, 0);
    EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(hw_prob_0_bin.data(), output, prob_0_bin_size, QUIL_MEMCPY_DEVICE_TO_HOST));
    // Exact equality with no tolerance: a difference in the last bit of one value fails the case.
    EXPECT_EQ(0, memcmp(prob_0_bin, hw_prob_0_bin.data(), prob_0_bin_size));
    EXPECT_EQ(QUIL_SUCC, quilrtFree(input));
    EXPECT_EQ(QUIL_SUCC, quilrtFree(output));
    // Both buffers were freed just above; the guard would free them again on leaving the function.
    buffers_guard.dismiss();
    NPU_TEAR_DOWN();
}

}  // namespace

TEST_F(quilrtDeviceTest, Case18_ZV_ENGINE_RunSync) {
    run_reference(run_form::sync);
}

TEST_F(quilrtDeviceTest, Case19_ZV_ENGINE_RunSyncV2) {
    run_reference(run_form::sync_v2);
}

TEST_F(quilrtDeviceTest, Case20_QUIL_ENGINE_RunGroupIOSync) {
    run_reference(run_form::group_io);
}
