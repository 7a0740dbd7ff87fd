// Engine utilities, core objects and registries, and the graph builder.
#include <gtest/gtest.h>

#include <cmath>

#include "cpu/cpu_device.h"
#include "engine_builder.h"
#include "engine_core.h"
#include "engine_test_support.hpp"

namespace {

using zv::engine_test::graph_holder;
using zv::engine_test::log_capture;

// Checks the engine's helper functions first, then its registries, tensors and graph builder. The
// helper tests need no setup, while those on the engine_core fixture run between core_init and
// core_release, because a second core_init is refused. Registry tests must remove the devices and
// methods they add. Builder tests create tensors in a graph, bind them to nodes by id and read the
// links back from both sides. Refusals are checked by return value and often by log text too.
TEST(engine_utils, data_types_roles_and_integer_helpers) {
    EXPECT_STREQ(engine_dtype_name(1290), "fp16");
    EXPECT_STREQ(engine_dtype_name(129), "unknown");
    EXPECT_STREQ(engine_dtype_name(3), "unknown");
    struct bits_case {
        uint32_t code, bits;
    };
    for (auto c : {bits_case{ENGINE_DT_FP32, 32}, {ENGINE_DT_FP16, 16}, {ENGINE_DT_BF16, 16},
                   {ENGINE_DT_FP8_E4M3, 8}, {ENGINE_DT_UINT2, 2}, {ENGINE_DT_INT64, 64}})
        EXPECT_EQ(engine_dtype_bits(c.code), c.bits) << c.code;
    EXPECT_STREQ(engine_role_name(2), "const");
    EXPECT_STREQ(engine_role_name(9), "unknown");
    EXPECT_EQ(engine_lcm(4, 6), 12);
    EXPECT_EQ(engine_lcm(0, 6), 0);
    EXPECT_EQ(engine_gcd(-12, 18), 6);
    EXPECT_EQ(engine_align_up(12, 8), 16);
    EXPECT_EQ(engine_align_up(16, 8), 24);
    EXPECT_EQ(engine_min_abs(-3, 2), 2);
    EXPECT_EQ(engine_max_abs(-3, 2), 3);
}

TEST(engine_utils, quantisation_rounds_halves_away_from_zero_and_clamps) {
    // Values past the range stop at its ends instead of wrapping, and halves move away from zero:
    // -2.5 becomes -3, where rounding half to even would give -2.
    EXPECT_EQ(engine_quant_s8(300.0f, 1.0f), 127);
    EXPECT_EQ(engine_quant_s8(-2.5f, 1.0f), -3);
    EXPECT_EQ(engine_quant_s8(2.5f, 1.0f), 3);
    EXPECT_EQ(engine_quant_s8(-1000.0f, 1.0f), -128);
    // The first argument is the zero point: 128 + (-1.0 / 0.5) = 126.
    EXPECT_EQ(engine_quant_u8(128, -1.0f, 0.5f), 126);
    EXPECT_EQ(engine_quant_u8(0, 1.0f, 0.0f), 255);  // division by a zero scale saturates
    // NaN gives 0, not the zero point 10.
    EXPECT_EQ(engine_quant_u8(10, NAN, 1.0f), 0);
    // The inverse takes off the zero point before scaling: (130 - 128) * 0.5 = 1.
    EXPECT_FLOAT_EQ(engine_dequant_u8(130, 128, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(engine_dequant_s8(-4, 0.25f), -1.0f);
}

TEST(engine_utils, vector_grows_by_steps_and_releases_elements) {
    // Static, so the release callback can reach it without a capture and still convert to a plain
    // function pointer. It is set again below because it keeps its value if the test is repeated
    // in one process.
    static int released = 0;
    released = 0;
    engine_vector* v = engine_vector_create(8, [](void*) { released++; });
    ASSERT_NE(v, nullptr);
    for (int64_t i = 0; i < 9; ++i) ASSERT_EQ(engine_vector_push(v, &i), 0);
    // The ninth element no longer fits into 8 places, and the capacity becomes 16.
    EXPECT_EQ(v->capacity, 16);
    EXPECT_EQ(engine_vector_count(v), 9);
    EXPECT_EQ(*static_cast<int64_t*>(engine_vector_get(v, 8)), 8);
    EXPECT_EQ(engine_vector_get(v, 9), nullptr);
    int64_t three = 3;
    // Removal looks for an equal value, releases that element and closes the gap, so index 3 then
    // holds 4 and eight elements remain. A second removal finds nothing.
    EXPECT_EQ(engine_vector_remove_value(v, &three), 0);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(*static_cast<int64_t*>(engine_vector_get(v, 3)), 4);
    EXPECT_EQ(engine_vector_remove_value(v, &three), -1);
    EXPECT_EQ(engine_vector_set(v, 20, &three), -1);
    EXPECT_EQ(engine_vector_resize(v, 2), 0);
    EXPECT_EQ(engine_vector_count(v), 2);
    // Shrinking from eight elements to two releases six, on top of the one removed before.
    EXPECT_EQ(released, 7);
    EXPECT_EQ(engine_vector_resize(v, 40), 0);
    // Growing by resize only reserves room; the count stays at 2.
    EXPECT_EQ(v->capacity, 40);
    EXPECT_EQ(engine_vector_count(v), 2);
    engine_vector_destroy(v);
    // Destroying the vector releases the last two, so each of the nine pushed elements is released
    // once.
    EXPECT_EQ(released, 9);
}

TEST(engine_utils, logger_threshold_and_levels) {
    engine_logger_t* l = engine_logger();
    EXPECT_EQ(l->level, 3u);
    // Static for the same reason as the counter above: the observer is a plain function pointer.
    static std::string seen;
    seen.clear();
    engine_log_set_observer([](int, const char* text) { seen += text; });
    // Levels above the threshold of 3 are dropped, so 4 is lost and 2 gets through.
    ENGINE_LOG(4, "dropped\n");
    ENGINE_LOG(2, "kept\n");
    // A level out of range is ignored and leaves the threshold at 3.
    l->set_level(l, 9);
    EXPECT_EQ(l->level, 3u);
    // The observer must go before the test ends, or later log lines would still be added to seen.
    engine_log_set_observer(nullptr);
    EXPECT_EQ(seen, "kept\n");
}

// Gives each test a fresh core. The release is checked as well, so a test that leaves the core in
// a state it cannot release fails in TearDown.
class engine_core : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(core_init(), 0); }
    void TearDown() override { EXPECT_EQ(core_release(), 0); }
};

TEST_F(engine_core, init_twice_and_registries) {
    log_capture log;
    // The fixture has already started the core. The refused call does not need a release of its
    // own.
    EXPECT_EQ(core_init(), -1);
    EXPECT_TRUE(log.has("[ENGINE][Core] Can not init engine twice.\n"));
    EXPECT_NE(default_scheduler(), nullptr);
    EXPECT_STREQ(op_name(ENGINE_OP_CONST), "Const");
    // With no device registered the log says the module is empty; once one exists, an unknown name
    // is reported as not found.
    EXPECT_EQ(find_device("NPU"), nullptr);
    EXPECT_TRUE(log.has("module was empty"));

    ASSERT_EQ(register_cpu_device(), 0);
    EXPECT_EQ(find_device("NOPE"), nullptr);
    EXPECT_TRUE(log.has("[ENGINE][Core][Registry][Device]\tDevice {name: NOPE} was not found.\n"));
    EXPECT_EQ(find_device("CPU"), cpu_device());
    EXPECT_EQ(op_method_count(), 4);
    EXPECT_STREQ(op_name(ENGINE_OP_ROI_ALIGN), "RoiAlign");
    // A second method of the same type and version is refused; the first stays.
    op_method again = *find_op_method(ENGINE_OP_ROI_ALIGN, 0);
    // Clearing run marks the copy, so the later check can tell that the registered method was not
    // replaced.
    again.run = nullptr;
    EXPECT_EQ(register_op_method(ENGINE_OP_ROI_ALIGN, "RoiAlign", &again), -1);
    EXPECT_TRUE(log.has("same one exists"));
    EXPECT_NE(find_op_method(ENGINE_OP_ROI_ALIGN, 0)->run, nullptr);
    // The last method of a type takes its name with it.
    EXPECT_EQ(unregister_op_method(ENGINE_OP_ROI_ALIGN, 0), 0);
    EXPECT_EQ(op_name(ENGINE_OP_ROI_ALIGN), nullptr);
    // Puts the method back so that unregister_cpu_device meets the full set. That call removes the
    // methods together with the device.
    EXPECT_EQ(register_roi_align_method(), 0);
    EXPECT_EQ(unregister_cpu_device(), 0);
    EXPECT_EQ(op_method_count(), 0);
    EXPECT_EQ(device_count(), 0);
}

TEST_F(engine_core, a_failing_operator_registration_does_not_stop_the_others) {
    ASSERT_EQ(register_device(cpu_device()), 0);
    // A placeholder without functions takes BevPoolV2's type and version. Its null run later shows
    // which method is registered.
    op_method taken{ENGINE_OP_BEVPOOLV2, 0, cpu_device(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(register_op_method(ENGINE_OP_BEVPOOLV2, "BevPoolV2", &taken), 0);
    // Removes the device but leaves the placeholder, so register_cpu_device can add the device
    // again and then fails on this one operator.
    ASSERT_EQ(unregister_device("CPU"), 0);
    log_capture log;
    EXPECT_EQ(register_cpu_device(), 0);  // the result is SpatialTransform's
    EXPECT_TRUE(log.has("[FATAL] Call register_bevpoolv2_method() failed(-1).\n"));
    EXPECT_NE(find_op_method(ENGINE_OP_PROPOSAL, 0), nullptr);
    EXPECT_NE(find_op_method(ENGINE_OP_ROI_ALIGN, 0), nullptr);
    EXPECT_NE(find_op_method(ENGINE_OP_SPATIAL_TRANSFORM, 0), nullptr);
    EXPECT_EQ(find_op_method(ENGINE_OP_BEVPOOLV2, 0)->run, nullptr);  // the first one stayed
    EXPECT_EQ(unregister_cpu_device(), 0);
}

TEST_F(engine_core, tensors_sizes_shapes_and_quantisation) {
    graph_holder h;
    engine_tensor* t = tensor_create(h.g, "t", ENGINE_DT_INT4);
    int32_t ten = 10;
    ASSERT_EQ(tensor_set_dims(t, &ten, 1), 0);
    // Ten 4-bit elements are 40 bits, or 5 bytes; the ten 1-bit elements below count as 1 byte.
    EXPECT_EQ(tensor_byte_size(t), 5u);
    t->dtype = ENGINE_DT_INT1;
    EXPECT_EQ(tensor_byte_size(t), 1u);
    int32_t eight[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Seven dimensions are the most a tensor takes.
    EXPECT_EQ(tensor_set_dims(t, eight, 8), -1);
    EXPECT_EQ(tensor_set_dims(t, eight, 7), 0);
    int32_t shape[4] = {1, 3, 4, 5};
    ASSERT_EQ(tensor_set_dims(t, shape, 4), 0);
    float scales[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(tensor_set_quant(t, scales, nullptr, 5), 0);
    EXPECT_EQ(t->quant_flags, 1);
    t->quant_axis = 1;
    // quant_axis is not used as a plain dimension index: for the shape 1, 3, 4, 5 a value of 1
    // gives 5, and 0 gives 3.
    EXPECT_EQ(tensor_quant_count(t), 5u);
    t->quant_axis = 0;
    EXPECT_EQ(tensor_quant_count(t), 3u);
    int32_t zp = 7;
    ASSERT_EQ(tensor_set_quant(t, scales, &zp, 1), 0);
    // The flags are replaced, not added to: the earlier 1 is gone. With a single scale the count
    // is 1 although quant_axis is still 0.
    EXPECT_EQ(t->quant_flags, 16);
    EXPECT_EQ(tensor_quant_count(t), 1u);
}

TEST_F(engine_core, builder_counts_bindings_and_names) {
    log_capture log;
    graph_holder h;
    uint32_t ids[10];
    for (uint32_t i = 0; i < 10; ++i) {
        char name[8];
        std::snprintf(name, sizeof(name), "t%u", i);
        ids[i] = builder_create_tensor(h.g, name)->id;
    }
    EXPECT_EQ(builder_create_typed_tensor(h.g, "bad", 3), nullptr);
    EXPECT_TRUE(log.has("Unsupported format(3)"));
    engine_tensor* unnamed = builder_create_tensor(h.g, nullptr);
    // The ten tensors took 0 to 9, and the refused one used up no number.
    EXPECT_STREQ(unnamed->name, "tensor_10");

    proposal_params pp{};
    // A proposal needs exactly two outputs and gets one here.
    EXPECT_EQ(builder_add_proposal(h.g, "p", ids, 3, ids + 3, 1, &pp), nullptr);
    EXPECT_TRUE(log.has("[Engine][Builder]\tHalt when {output_count} != {2}. "));
    roi_align_params rp{};
    // Two inputs are refused and three accepted. The refused node leaves no trace in the consumer
    // list of t0 checked below.
    EXPECT_EQ(builder_add_roi_align(h.g, "r2", ids, 2, ids + 3, 1, &rp), nullptr);
    engine_node* r = builder_add_roi_align(h.g, "r3", ids, 3, ids + 3, 1, &rp);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->input_count, 3u);
    spatial_transform_params sp{};
    // Zero inputs are accepted for this operator.
    EXPECT_NE(builder_add_spatial_transform(h.g, "s0", ids, 0, ids + 4, 1, &sp), nullptr);
    kestrum_params kp{};
    engine_node* k = builder_add_kestrum(h.g, "k", ids, 10, ids, 1, &kp);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->input_count, 10u);
    EXPECT_EQ(k->inputs[9], ids[9]);
    // t0 feeds r3 and k, in binding order.
    const engine_tensor* t0 = graph_tensor(h.g, ids[0]);
    ASSERT_EQ(t0->consumer_count, 2u);
    EXPECT_EQ(t0->consumers[0], static_cast<int32_t>(r->id));
    EXPECT_EQ(t0->consumers[1], static_cast<int32_t>(k->id));
    EXPECT_EQ(builder_bind_input(k, unnamed, -1), -1);
    EXPECT_TRUE(log.has("Bind input tensor(s) failed. Input index is -1."));
    // The inputs are bound one after another, and what was bound stays: unnamed becomes the
    // eleventh input before the null pointer makes the call fail.
    EXPECT_EQ(builder_bind_inputs(k, 2, unnamed, nullptr), -1);
    EXPECT_EQ(k->input_count, 11u);
    char* name = builder_make_name("a", "_offset");
    EXPECT_STREQ(name, "a_offset");
    // The joined name is allocated for the caller, who must release it with engine_free.
    engine_free(name);
    EXPECT_EQ(builder_make_name(nullptr, "x"), nullptr);
}

}  // namespace
