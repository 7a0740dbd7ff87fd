// The model file loader on generated files: one table of files and what each must give, the
// model extra and NPU blob references, gzip members, and a truncation and bit-flip sweep.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine_builder.h"
#include "engine_loader.h"
#include "engine_test_support.hpp"
#include "model_file.hpp"

namespace {

namespace mf = quil::test::model_file;
using zv::engine_test::extra_bytes;
using zv::engine_test::graph_holder;
using zv::engine_test::log_capture;
using zv::engine_test::tensor_bytes;
using zv::engine_test::tensor_named;

// A RoiAlign model: feature map "fm" and regions "rois" in, "pooled" out, with an initializer.
mf::model roi_model() {
    // The cases below change this model by position: initializers[0] is rois, value_infos[0] is
    // fm, value_infos[2] is batch and nodes[0] is the operator. Reordering these entries would
    // make a case alter something other than its name says.
    mf::model m;
    m.doc_string = mf::compiler_doc("1.2.3", "cafe");
    m.initializers.push_back({"rois", mf::FLOAT, {1, 4}, std::nullopt, {0, 0, 3, 3}, true});
    m.value_infos = {{"fm", mf::FLOAT, {1, 2, 4, 4}}, {"rois", mf::FLOAT, {1, 4}}, {"batch", mf::INT32, {1}},
                     {"pooled", mf::FLOAT, {1, 2, 2, 2}}};
    // The regions come from the initializer, so they are read by the node without being a graph
    // input. That is why the loaded graph has two inputs while the operator has three.
    m.inputs = {"fm", "batch"};
    m.outputs = {"pooled"};
    m.nodes.push_back({"roi0",
                       "ZvRoiAlign",
                       {"fm", "rois", "batch"},
                       {"pooled"},
                       {{"mode", {}, {}, std::string("max")},
                        {"output_dtype", {}, {}, std::string("U8")},
                        {"output_height", 2, {}, {}},
                        {"output_width", 2, {}, {}},
                        {"sampling_ratio", 2, {}, {}},
                        {"spatial_scale", {}, 0.5f, {}},
                        {"coordinate_transformation_mode", {}, {}, std::string("output_half_pixel")}}});
    return m;
}

// The scale list has to stay the third attribute, since the case with 17 scales replaces attrs[2].
// The 3 rows of both outputs match post_nms_topn.
mf::model proposal_model() {
    mf::model m;
    m.value_infos = {{"scores", mf::FLOAT, {1, 2, 2, 2}}, {"deltas", mf::FLOAT, {1, 2, 2, 4}},
                     {"im_info", mf::FLOAT, {4}},         {"boxes", mf::FLOAT, {3, 5}},
                     {"box_scores", mf::FLOAT, {3}}};
    m.inputs = {"scores", "deltas", "im_info"};
    m.outputs = {"boxes", "box_scores"};
    m.nodes.push_back({"prop0",
                       "ZvProposal",
                       {"scores", "deltas", "im_info"},
                       {"boxes", "box_scores"},
                       {{"base_size", 16, {}, {}},
                        {"nms_thresh", 3, 0.7f, {}},  // both i and f: a float attribute
                        {"scale", {}, {}, {}, {8, 16, 32}},
                        {"ratio", {}, {}, {}, {}, {0.5f}},
                        {"post_nms_topn", 3, {}, {}}}});
    return m;
}

const engine_node* node_named(const engine_graph* g, const char* name) { return graph_node(g, graph_find_node(g, name)); }

struct load_case {
    // Also becomes the GoogleTest case name after its punctuation is replaced, so two names must
    // still differ once those characters are underscores.
    const char* name;
    // A function, so that the file is built when its test runs and not while the table is set up
    // for registration.
    std::function<std::string()> file;
    bool loads;
    const char* log;  // a text the load must log ("" for none)
    // Called after a successful load only; rows that must fail pass nullptr.
    std::function<void(const engine_graph*)> check;
};

// Takes the model by value, so each case edits its own copy and cases cannot affect one another.
std::string with(mf::model m, const std::function<void(mf::model&)>& change) {
    change(m);
    return mf::encode(m);
}

// A static local is built on the first call, so the table exists when INSTANTIATE_TEST_SUITE_P
// asks for it during static initialisation, whatever the order of other globals.
const std::vector<load_case>& cases() {
    static const std::vector<load_case> table = {
        {"minimal model", [] { return mf::encode(roi_model()); }, true, "The model does not have an extra info.",
         [](const engine_graph* g) {
             // Tensor ids: initializers, then value infos; the initializer shadows its value info.
             ASSERT_EQ(g->tensor_count, 5u);
             // The one initializer takes id 0 and the four value infos follow, which makes 5
             // tensors with rois present twice. A lookup by name has to give the first, the one
             // that owns data.
             EXPECT_STREQ(g->tensors[0]->name, "rois");
             EXPECT_EQ(g->tensors[0]->role, ENGINE_ROLE_CONST);
             EXPECT_EQ(g->tensors[0]->dtype, ENGINE_DT_FP32);
             EXPECT_EQ(graph_find_tensor(g, "rois"), 0);
             EXPECT_EQ(tensor_bytes(g->tensors[0]), mf::bytes_of(std::vector<float>{0, 0, 3, 3}));
             // Nodes: const node, two input nodes, the operator.
             ASSERT_EQ(g->node_count, 4u);
             EXPECT_EQ(g->nodes[0]->op_type, ENGINE_OP_CONST);
             EXPECT_EQ(g->nodes[1]->op_type, ENGINE_OP_INPUT);
             EXPECT_EQ(g->nodes[1]->kind, ENGINE_NODE_GRAPH_INPUT);
             // The const node is 0 and the inputs fm and batch are 1 and 2, so the operator comes
             // last at index 3. Its kind marks it as the producer of a graph output.
             const engine_node* op = g->nodes[3];
             EXPECT_EQ(op->op_type, ENGINE_OP_ROI_ALIGN);
             EXPECT_EQ(op->kind, ENGINE_NODE_GRAPH_OUTPUT);
             ASSERT_EQ(op->input_count, 3u);
             // Input 1 must resolve to the initializer's id and not to the value info of the same
             // name, which has no contents.
             EXPECT_EQ(op->inputs[1], 0u);
             auto* p = static_cast<const roi_align_params*>(op->params);
             // The string attributes are stored as codes: max becomes 1, U8 becomes the uint8 type
             // and output_half_pixel becomes 1.
             EXPECT_EQ(p->mode, 1);
             EXPECT_EQ(p->output_dtype, ENGINE_DT_UINT8);
             EXPECT_EQ(p->coordinate_transformation, 1);
             EXPECT_EQ(p->output_height, 2);
             EXPECT_FLOAT_EQ(p->spatial_scale, 0.5f);
             ASSERT_EQ(g->input_count, 2u);
             EXPECT_EQ(tensor_named(g, "fm")->role, ENGINE_ROLE_INPUT);
             EXPECT_EQ(g->outputs[0], static_cast<uint32_t>(graph_find_tensor(g, "pooled")));
             const engine_tensor* fm = tensor_named(g, "fm");
             EXPECT_EQ(fm->dim_count, 4u);
             EXPECT_EQ(fm->dims[1], 2);
             // The stored text includes its terminating zero, 10 characters plus 1. The explicit
             // length is needed because std::string would otherwise stop at that zero.
             EXPECT_EQ(extra_bytes(g, "morvane2_version"), std::string("1.2.3 cafe\0", 11));
             EXPECT_EQ(graph_extra_by_name(g, "QEV_IO_EXTRA"), nullptr);
             EXPECT_EQ(graph_extra_by_name(g, "extra_npu_mode"), nullptr);
         }},
        {"i and f attributes, integer lists as scales", [] { return mf::encode(proposal_model()); }, true, "",
         [](const engine_graph* g) {
             auto* p = static_cast<const proposal_params*>(node_named(g, "prop0")->params);
             // The attribute carries i = 3 and f = 0.7; the float parameter has to take f.
             EXPECT_FLOAT_EQ(p->nms_thresh, 0.7f);
             EXPECT_EQ(p->base_size, 16);
             // The scales were written as integers and the parameter holds floats, so this covers
             // the conversion as well as the count.
             ASSERT_EQ(p->scale_count, 3);
             EXPECT_FLOAT_EQ(p->scales[2], 32.0f);
             EXPECT_EQ(p->ratio_count, 1);
         }},
        {"unknown op_type",
         [] { return with(roi_model(), [](mf::model& m) { m.nodes[0].op_type = "Relu"; }); }, false,
         "Add graph node {name: roi0} failed.", nullptr},
        {"graph input names no tensor",
         [] { return with(roi_model(), [](mf::model& m) { m.inputs.push_back("nothing"); }); }, false,
         "Load input tensor of model", nullptr},
        {"node input names no tensor",
         [] { return with(roi_model(), [](mf::model& m) { m.nodes[0].inputs[2] = "nothing"; }); }, false,
         "RoiAlignGet OP {type: RoiAlign, name: roi0} input tensor {idx: 2, name: nothing} failed.", nullptr},
        {"nine dims in a value info",
         [] {
             // The product is still 2, so it is the number of dimensions, one above the accepted
             // eight, that makes the load fail.
             return with(roi_model(), [](mf::model& m) { m.value_infos[0].dims = {1, 1, 1, 1, 1, 1, 1, 1, 2}; });
         },
         false, "Load constant tensor of model", nullptr},
        {"eight dims in a value info",
         [] {
             return with(roi_model(), [](mf::model& m) { m.value_infos[2].dims = {1, 1, 1, 1, 1, 1, 1, 2}; });
         },
         true, "",
         [](const engine_graph* g) {
             EXPECT_EQ(tensor_named(g, "batch")->dim_count, 8u);
             EXPECT_EQ(tensor_named(g, "batch")->dims[7], 2);
         }},
        {"nine dims in an initializer",
         [] {
             // The shape still multiplies to 4 and matches the four floats, so the failure cannot
             // come from the size check on the contents.
             return with(roi_model(), [](mf::model& m) { m.initializers[0].dims = {1, 1, 1, 1, 1, 1, 1, 1, 4}; });
         },
         false, "Load initializer tensor of model", nullptr},
        {"initializer contents shorter than its shape",
         [] { return with(roi_model(), [](mf::model& m) { m.initializers[0].dims = {2, 4}; }); }, false,
         "Tensor {name: rois} holds 16 bytes, its shape and type need 32.", nullptr},
        {"unpacked float_data",
         [] { return with(roi_model(), [](mf::model& m) { m.initializers[0].floats_packed = false; }); }, true, "",
         [](const engine_graph* g) {
             // Packed and unpacked floats are two protobuf encodings of the same list and have to
             // give identical tensor bytes.
             EXPECT_EQ(tensor_bytes(tensor_named(g, "rois")), mf::bytes_of(std::vector<float>{0, 0, 3, 3}));
         }},
        {"wrong wire type of a scalar",
         [] {
             // ir_version (field 1, varint) as a length-delimited field.
             return mf::pb().bytes(1, "xx").str() + mf::encode(roi_model());
         },
         false, "Decode {ModelProto} of ONNX model", nullptr},
        {"wrong wire type inside a tensor",
         [] {
             // Builds just enough of the file by field number: field 5 of the graph is an
             // initializer and field 7 of the model is the graph. Field 2 of the tensor is a
             // varint in ONNX, so giving it bytes breaks the innermost message.
             mf::pb t;
             t.bytes(2, "x").bytes(8, "bad");  // data_type as bytes
             mf::pb graph;
             graph.msg(5, t);
             return mf::pb().msg(7, graph).str();
         },
         false, "Decode {TensorProto} of ONNX model failed.", nullptr},
        {"duplicate initializer names: the first wins",
         [] {
             return with(roi_model(), [](mf::model& m) {
                 // The second copy holds nines and would be stored under a later id; both the
                 // lookup and the operator's input must stay on id 0.
                 m.initializers.push_back({"rois", mf::FLOAT, {1, 4}, std::nullopt, {9, 9, 9, 9}, true});
             });
         },
         true, "",
         [](const engine_graph* g) {
             EXPECT_EQ(graph_find_tensor(g, "rois"), 0);
             EXPECT_EQ(g->nodes[g->node_count - 1]->inputs[1], 0u);
         }},
        {"unsupported element type is logged and kept",
         [] { return with(roi_model(), [](mf::model& m) { m.value_infos[2].elem_type = 14; }); }, true,
         "Cannot support onnx tensor data type {14}.",
         [](const engine_graph* g) { EXPECT_EQ(tensor_named(g, "batch")->dtype, ENGINE_DT_UINT8); }},
        {"doc string second line of exactly 16 characters",
         [] {
             // With an empty second part the stored version keeps the separating space, so \"9.9
             // \" and its zero byte make 5 bytes.
             return with(roi_model(), [](mf::model& m) { m.doc_string = mf::compiler_doc("9.9", ""); });
         },
         true, "", [](const engine_graph* g) { EXPECT_EQ(extra_bytes(g, "morvane2_version"), std::string("9.9 \0", 5)); }},
        {"doc string without the two-line form",
         [] { return with(roi_model(), [](mf::model& m) { m.doc_string = "short\ntext"; }); }, true,
         "does not hold a compiler version",
         [](const engine_graph* g) { EXPECT_EQ(graph_extra_by_name(g, "morvane2_version"), nullptr); }},
        {"graph output without a producer",
         [] {
             return with(roi_model(), [](mf::model& m) {
                 // The name has a value info, so it resolves to a tensor; the load fails because
                 // no node writes it.
                 m.value_infos.push_back({"orphan", mf::FLOAT, {1}});
                 m.outputs.push_back("orphan");
             });
         },
         false, "Graph output {name: orphan} has no producer node.", nullptr},
        {"RoiAlign with two inputs",
         [] { return with(roi_model(), [](mf::model& m) { m.nodes[0].inputs.pop_back(); }); }, false,
         "[Engine][Builder]\tHalt when {input_count} >= {2}. ", nullptr},
        {"Proposal with one output",
         [] { return with(proposal_model(), [](mf::model& m) { m.nodes[0].outputs.pop_back(); }); }, false,
         "[Engine][Builder]\tHalt when {output_count} != {2}. ", nullptr},
        {"SpatialTransform layout not recognised",
         [] {
             mf::model m;
             m.value_infos = {{"x", mf::INT8, {1, 1, 2, 2}}, {"y", mf::UINT8, {1, 1, 2, 2}}};
             m.inputs = {"x"};
             m.outputs = {"y"};
             m.nodes.push_back({"st0", "ZvQuantizedSpatialTransformer", {"x"}, {"y"},
                                {{"layout", {}, {}, std::string("HWCN")}}});
             return mf::encode(m);
         },
         false, "Cannot recognize the layout {HWCN} of attribute.", nullptr},
        {"BevPoolV2 shape attribute of four values",
         [] {
             mf::model m;
             // Seven one-element tensors are enough here, because the load stops at the attribute
             // that must hold five values.
             for (const char* n : {"d", "f", "dr", "fr", "br", "np", "out"}) m.value_infos.push_back({n, mf::INT32, {1}});
             m.inputs = {"d", "f", "dr", "fr", "br", "np"};
             m.outputs = {"out"};
             m.nodes.push_back({"bev0", "ZvQuantizedBEVPoolV2", {"d", "f", "dr", "fr", "br", "np"}, {"out"},
                                {{"bev_feat_shape", {}, {}, {}, {1, 2, 3, 4}}}});
             return mf::encode(m);
         },
         false, "Halt when {(int32_t)attr->size} != {5}. ", nullptr},
        {"Proposal with 17 scales",
         [] {
             // One value above the limit of 16. The index 2 is the scale attribute of
             // proposal_model.
             return with(proposal_model(), [](mf::model& m) { m.nodes[0].attrs[2].ints = std::vector<int64_t>(17, 2); });
         },
         false, "has 17 values, at most 16 are supported", nullptr},
        {"base64 edges in metadata",
         [] {
             return with(roi_model(), [](mf::model& m) {
                 // Four characters carry three bytes. QU carries 12 bits, which gives the byte A
                 // and drops 4 bits, and QU*JD stops at the star with the same result. A pad or
                 // foreign character in first place yields no bytes, so no extra is stored, yet
                 // the load goes on.
                 m.metadata = {{"four", "QUJD"}, {"three_pad", "QUI="}, {"two", "QU"}, {"pad_first", "=QUJD"},
                               {"outside", "!QUJD"}, {"stops", "QU*JD"}, {"empty", ""}};
             });
         },
         true, "Model has meta filed {name: empty}, but data is null.",
         [](const engine_graph* g) {
             EXPECT_EQ(extra_bytes(g, "four"), "ABC");
             EXPECT_EQ(extra_bytes(g, "three_pad"), "AB");
             EXPECT_EQ(extra_bytes(g, "two"), "A");
             EXPECT_EQ(extra_bytes(g, "stops"), "A");
             EXPECT_EQ(graph_extra_by_name(g, "pad_first"), nullptr);
             EXPECT_EQ(graph_extra_by_name(g, "outside"), nullptr);
             EXPECT_EQ(graph_extra_by_name(g, "empty"), nullptr);
         }},
        {"model extra that does not decode",
         [] { return with(roi_model(), [](mf::model& m) { m.metadata = {{"extra_data", mf::base64("\x0f")}}; }); },
         false, "Decode {model extra} of ONNX model", nullptr},
        {"model extra with empty NPU settings",
         [] {
             return with(roi_model(), [](mf::model& m) {
                 // Field 4 is present with length 0, which differs from being absent: both modes
                 // are then stored as four zero bytes, where the next case finds no mode extra at
                 // all.
                 m.metadata = {{"extra_data", mf::base64(mf::pb().bytes(4, "").str())}};
             });
         },
         true, "",
         [](const engine_graph* g) {
             EXPECT_EQ(extra_bytes(g, "extra_npu_mode"), std::string(4, '\0'));
             EXPECT_EQ(extra_bytes(g, "extra_compress_mode"), std::string(4, '\0'));
             ASSERT_NE(graph_extra_by_name(g, "QEV_IO_EXTRA"), nullptr);  // present, empty
         }},
        {"model extra without NPU settings",
         [] {
             return with(roi_model(), [](mf::model& m) {
                 m.extra = mf::model_extra{{{"fm", 1, 6, true, 1}}, {}, false, 0, 0};
             });
         },
         true, "",
         [](const engine_graph* g) {
             EXPECT_EQ(graph_extra_by_name(g, "extra_npu_mode"), nullptr);
             // This extra holds the address of the list and not the list itself, hence the size of
             // one pointer. It is read back with memcpy since the bytes arrive in a string, and it
             // is followed while the graph is still alive.
             std::string addr = extra_bytes(g, "QEV_IO_EXTRA");
             ASSERT_EQ(addr.size(), sizeof(void*));
             engine_tensor_extra_list* list = nullptr;
             std::memcpy(&list, addr.data(), sizeof(list));
             ASSERT_EQ(list->count, 1u);
             EXPECT_STREQ(list->items[0].name, "fm");
             EXPECT_EQ(list->items[0].layout, 1);
             EXPECT_EQ(list->items[0].color_space, 4);  // code 6 is NV12
             EXPECT_EQ(list->items[0].stride_flag, 1);
             EXPECT_EQ(list->items[0].group, 1);
         }},
        {"subgraph that names no node",
         [] {
             return with(mf::npu_model({1}), [](mf::model& m) { m.extra->subgraphs[0].name = "elsewhere"; });
         },
         false, "Decode {Subgraph->node} of ONNX model failed.", nullptr},
        {"subgraph that names a CPU node",
         [] {
             // The name roi0 does exist, unlike in the case above, but belongs to an operator that
             // runs on the CPU, so a separate check has to reject it.
             return with(roi_model(), [](mf::model& m) {
                 m.extra = mf::model_extra{{}, {{"roi0", {{"rois", 1, {}}}}}, false, 0, 0};
             });
         },
         false, "does not name an NPU node", nullptr},
        {"batch blob that names no tensor",
         [] { return with(mf::npu_model({1, 2}), [](mf::model& m) { m.extra->subgraphs[0].dotqevs[1].blob = "gone"; }); },
         false, "names blob {gone}, which is not a tensor", nullptr},
        {"nine batch sizes",
         [] { return mf::encode(mf::npu_model({1, 2, 3, 4, 5, 6, 7, 8, 9})); }, false,
         "Count of model batch large than 8 is not supported.", nullptr},
        {"stride expression that names no tensor",
         [] {
             // The key of the second input entry is looked up as a tensor with data when the
             // stride entries are resolved; changing it leaves the rest of the subgraph valid.
             return with(mf::npu_model({1}),
                         [](mf::model& m) { m.extra->subgraphs[0].dotqevs[0].inputs[1].data_key = "gone"; });
         },
         false, "names no tensor {gone} with data", nullptr},
    };
    return table;
}

class loader_files : public ::testing::TestWithParam<load_case> {};

TEST_P(loader_files, load) {
    const load_case& c = GetParam();
    std::string file = c.file();
    // Capture starts before the load, so the messages of this load are in the log, and they are
    // printed when an expectation fails.
    log_capture log;
    graph_holder h;
    int rc = loader_load_model(h.g, file.data(), file.size());
    EXPECT_EQ(rc, c.loads ? 0 : -1) << log.text();
    if (*c.log) {
        EXPECT_TRUE(log.has(c.log)) << "missing \"" << c.log << "\" in:\n" << log.text();
    }
    if (!c.loads) {
        // A failing load must also log the loader's own halt line, in addition to the specific
        // text of the row.
        EXPECT_TRUE(log.has("[Engine][Loader]\tHalt when")) << log.text();
    }
    // The checks follow tensor and parameter pointers, so they are skipped when a load that should
    // have succeeded did not.
    if (c.check && rc == 0) c.check(h.g);
}

INSTANTIATE_TEST_SUITE_P(table, loader_files, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts only letters, digits and underscores in parameter names. The cast keeps
    // isalnum defined for characters that are negative as plain char.
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(loader, arguments_are_checked) {
    log_capture log;
    graph_holder h;
    std::string file = mf::encode(roi_model());
    EXPECT_EQ(loader_load_model(nullptr, file.data(), file.size()), -1);
    EXPECT_EQ(loader_load_model(h.g, nullptr, file.size()), -1);
    EXPECT_EQ(loader_load_model(h.g, file.data(), 0), -1);
    EXPECT_TRUE(log.has("Size of ONNX model proto is {0}."));
    // The rejected calls must leave the graph untouched, so it could still be used for a valid
    // load.
    EXPECT_EQ(h.g->tensor_count, 0u);
}

TEST(loader, graph_keeps_no_pointer_into_the_callers_buffer) {
    std::string file = mf::encode(mf::npu_model({1}));
    graph_holder h;
    ASSERT_EQ(loader_load_model(h.g, file.data(), file.size()), 0);
    const uint8_t* lo = reinterpret_cast<const uint8_t*>(file.data());
    // Tests each data pointer against the half-open range of the file buffer; tensors without data
    // have a null pointer and are passed over.
    for (uint32_t i = 0; i < h.g->tensor_count; ++i) {
        auto* d = static_cast<const uint8_t*>(h.g->tensors[i]->data);
        EXPECT_FALSE(d && d >= lo && d < lo + file.size()) << h.g->tensors[i]->name;
    }
    // The caller's image goes away; the blob and the parameters stay.
    std::fill(file.begin(), file.end(), '\xee');
    // The buffer was overwritten first, so a pointer that was kept would read 0xee where the
    // storage survives. Clearing and shrinking asks for the storage to be released, which lets a
    // sanitizer report such a read.
    file.clear();
    file.shrink_to_fit();
    EXPECT_EQ(tensor_bytes(tensor_named(h.g, "npu0_b1")), mf::npu_blob(1));
    EXPECT_EQ(tensor_bytes(tensor_named(h.g, "npu0_params")).size(), 64u);
}

TEST(loader, batches_one_eight_four_are_sorted_with_offset_inputs) {
    std::string file = mf::encode(mf::npu_model({1, 8, 4}));
    log_capture log;
    graph_holder h;
    ASSERT_EQ(loader_load_model(h.g, file.data(), file.size()), 0) << log.text();
    const engine_graph* g = h.g;
    const engine_node* n = node_named(g, "npu0");
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->op_type, ENGINE_OP_KESTRUM);
    auto* p = static_cast<const kestrum_params*>(n->params);
    ASSERT_EQ(p->batch_count, 3);
    // The file lists 1, 8, 4 and the entries must come out in falling order. Checking the blob
    // beside each batch shows that the contents moved together with the number.
    const int expect[] = {8, 4, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p->entries[i].batch, expect[i]);
        const engine_tensor* blob = graph_tensor(g, p->entries[i].blob_index);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(tensor_bytes(blob), mf::npu_blob(expect[i]));
        // Each entry keeps the stride entries of its own record.
        ASSERT_EQ(p->entries[i].stride_count, 1);
        EXPECT_STREQ(p->entries[i].strides[0].key, "images_stride");
        EXPECT_STREQ(p->entries[i].strides[0].expr, "h*w*c+16");
    }
    EXPECT_STREQ(p->shared_key, "params");
    EXPECT_STREQ(p->shared_tensor_name, "npu0_params");
    // The node's input, then one offset input per input and output it had.
    ASSERT_EQ(n->input_count, 3u);
    const char* offsets[] = {"images_offset", "logits_offset"};
    for (int i = 0; i < 2; ++i) {
        const engine_tensor* t = graph_tensor(g, n->inputs[1 + i]);
        EXPECT_STREQ(t->name, offsets[i]);
        EXPECT_EQ(t->role, ENGINE_ROLE_INPUT);
        EXPECT_EQ(t->dtype, ENGINE_DT_UINT32);
        EXPECT_EQ(t->dim_count, 1u);
        EXPECT_EQ(t->dims[0], 1);
        // Each offset tensor has a producer node with its own name, so it is fed like an input
        // although it does not count among the graph inputs below.
        EXPECT_STREQ(graph_node(g, t->producer)->name, offsets[i]);
    }
    EXPECT_EQ(g->input_count, 1u);  // offset tensors are not graph inputs
    // The modes are stored as 32-bit little-endian integers: here 2, and 0 for a model without
    // compression.
    EXPECT_EQ(extra_bytes(g, "extra_npu_mode"), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(extra_bytes(g, "extra_compress_mode"), std::string(4, '\0'));
    EXPECT_FALSE(extra_bytes(g, "extra_data").empty());
    EXPECT_EQ(extra_bytes(g, "morvane2_version"), std::string("2.4.1 0123abcd\0", 15));
}

TEST(loader, gzip_members_inflate_to_the_blob) {
    std::string file = mf::encode(mf::npu_model({1, 2}, true));
    graph_holder h;
    ASSERT_EQ(loader_load_model(h.g, file.data(), file.size()), 0);
    EXPECT_EQ(extra_bytes(h.g, "extra_compress_mode"), std::string("\x01\0\0\0", 4));
    auto* p = static_cast<const kestrum_params*>(node_named(h.g, "npu0")->params);
    for (int i = 0; i < 2; ++i) {
        // The loader keeps the blob in its compressed form. The reader has to ask for the inflated
        // size, provide a buffer of that size and then inflate into it, in this order.
        std::string member = tensor_bytes(graph_tensor(h.g, p->entries[i].blob_index));
        int64_t size = gzip_inflated_size(member.data(), member.size());
        ASSERT_EQ(size, static_cast<int64_t>(mf::npu_blob(p->entries[i].batch).size()));
        std::string out(static_cast<size_t>(size), '\0');
        ASSERT_EQ(gzip_inflate(member.data(), member.size(), out.data()), 0);
        EXPECT_EQ(out, mf::npu_blob(p->entries[i].batch));
    }
}

TEST(loader, gzip_headers_are_bounded_by_the_blob) {
    // The expected contents of the members that must inflate; the rejected ones are mostly cut or
    // patched from the same data.
    const std::string data = mf::npu_blob(1);
    struct gz_case {
        const char* name;
        std::string member;
        bool ok;
    };
    std::string plain = mf::gzip_member(data);
    // Encodes a length as the last four bytes of a gzip member, lowest byte first: 300 becomes 2c
    // 01 00 00.
    auto isize = [](size_t n) {
        std::string le(4, '\0');
        for (int i = 0; i < 4; ++i) le[i] = static_cast<char>(n >> (8 * i));
        return le;
    };
    // Sets four optional header parts at once, so the position of the deflate data depends on
    // skipping each of them correctly.
    std::string all = mf::gzip_member(data, {true, true, true, true});
    // Literals with zero bytes need their explicit length. In the FHCRC row the 10-byte header and
    // 2 checksum bytes leave 7 of 19 bytes, one too few for the 8-byte trailer. The truncated row
    // keeps a whole header and trailer, so just the missing deflate data can give it away.
    std::vector<gz_case> table = {
        {"plain", plain, true},
        {"every header field", all, true},
        {"bad magic", "\x1f\x8c" + plain.substr(2), false},
        {"reserved flag bits", plain.substr(0, 3) + "\x20" + plain.substr(4), false},
        {"nine bytes", plain.substr(0, 9), false},
        {"FEXTRA length past the end", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\xff\xff", 12) + std::string(8, '\0'),
         false},
        {"FNAME without its zero byte", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + std::string(12, 'n'), false},
        {"FCOMMENT without its zero byte", std::string("\x1f\x8b\x08\x10\0\0\0\0\0\x03", 10) + std::string(12, 'c'),
         false},
        {"FHCRC past the trailer", std::string("\x1f\x8b\x08\x02\0\0\0\0\0\x03\x01", 11) + std::string(8, '\0'), false},
        {"ISIZE larger than the data can give", plain.substr(0, plain.size() - 4) + "\xff\xff\xff\x7f", false},
        {"ISIZE one short", plain.substr(0, plain.size() - 4) + isize(data.size() - 1), false},
        {"truncated deflate data", plain.substr(0, 20) + plain.substr(plain.size() - 8), false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        int64_t size = gzip_inflated_size(c.member.data(), c.member.size());
        // A refused or zero size still gives a one-byte buffer, so data() is a valid pointer. For
        // other sizes the buffer is exact, which makes the row with ISIZE one short a test of the
        // output bound.
        std::vector<char> out(size > 0 ? static_cast<size_t>(size) : 1);
        // Either call may reject a member and both count as a failure, so the table does not fix
        // which of the two notices the defect.
        int rc = size >= 0 ? gzip_inflate(c.member.data(), c.member.size(), out.data()) : -1;
        EXPECT_EQ(rc == 0, c.ok);
        if (c.ok) {
            // The buffer has the reported size, so this compares the length as well as the
            // contents.
            EXPECT_EQ(std::string(out.data(), out.size()), data);
        }
    }
}

// Every prefix and one flipped bit per byte of a file that uses every pass: the loader fails or
// loads, and never reads outside the buffer (the sanitizer build runs this too).
TEST(loader, truncation_and_bit_flip_sweep) {
    // Merges the compressed NPU model with the RoiAlign model so that one file exercises blobs,
    // initializers, CPU parameters, metadata and the extra together.
    mf::model m = mf::npu_model({1, 4}, true);
    mf::model roi = roi_model();
    m.initializers.insert(m.initializers.end(), roi.initializers.begin(), roi.initializers.end());
    m.value_infos.insert(m.value_infos.end(), roi.value_infos.begin(), roi.value_infos.end());
    m.nodes.push_back(roi.nodes[0]);
    m.inputs.push_back("fm");
    m.inputs.push_back("batch");
    m.outputs.push_back("pooled");
    m.metadata = {{"note", "QUJD"}};
    const std::string file = mf::encode(m);
    {
        graph_holder h;
        // The intact file has to load first; otherwise the sweep would only exercise an early
        // failure.
        ASSERT_EQ(loader_load_model(h.g, file.data(), file.size()), 0);
    }
    size_t loaded = 0;
    for (size_t len = 1; len < file.size(); ++len) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len));  // exact-size copy
        graph_holder h;
        if (loader_load_model(h.g, cut.data(), cut.size()) == 0) loaded++;
    }
    // A prefix that ends between two protobuf fields is itself decodable, so some cuts may load.
    // The bound shows that most of them are rejected.
    EXPECT_LT(loaded, file.size() / 2);
    for (size_t at = 0; at < file.size(); ++at) {
        std::vector<uint8_t> flipped(file.begin(), file.end());
        // The bit moves with the position: byte 0 flips bit 0, byte 9 flips bit 1. This reaches
        // the eight bit positions across the file at the cost of one load per byte.
        flipped[at] ^= static_cast<uint8_t>(1u << (at % 8));
        graph_holder h;
        // The result is ignored because a flip inside blob data or a name can still give a
        // loadable model; the test is that the call returns.
        loader_load_model(h.g, flipped.data(), flipped.size());
    }
}

// A hostile file of many small entries loads in time linear in its size: 60000 tensors, each a
// graph input read by one NPU node that also reads one tensor 60000 times (name lookups, graph
// input lists, node input slots and consumer lists all grow with the file).
TEST(loader, many_entries_load_in_time_linear_in_the_file) {
    constexpr int n = 60000;
    mf::model m;
    m.value_infos.push_back({"shared", mf::UINT8, {1}});
    // One node collects two inputs per round of the loop, so it ends with 120000 inputs, half of
    // them the tensor shared.
    mf::node big{"npu0", "qev mode", {}, {"out"}, {{"qev_name", {}, {}, "npu0"}, {"version", 3, {}, {}}}};
    for (int i = 0; i < n; ++i) {
        std::string name = "t" + std::to_string(i);
        m.value_infos.push_back({name, mf::UINT8, {1}});
        m.inputs.push_back(name);
        big.inputs.push_back(name);
        big.inputs.push_back("shared");
    }
    m.value_infos.push_back({"out", mf::UINT8, {1}});
    // Adding shared brings the graph to 60001 inputs. With out there are 60002 tensors, the n + 2
    // printed at the end.
    m.inputs.push_back("shared");
    m.nodes.push_back(big);
    m.outputs = {"out"};
    const std::string file = mf::encode(m);
    graph_holder h;
    // Only the load is timed; building and encoding the model happens before. The steady clock
    // does not jump when the system time is set.
    auto start = std::chrono::steady_clock::now();
    int rc = loader_load_model(h.g, file.data(), file.size());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(rc, 0);
    // Quadratic growth took minutes here; linear takes well under a second (the bound only ends a
    // load that has hung).
    EXPECT_LT(took.count(), 60000) << file.size() << " bytes";
    std::printf("%d tensors and %d node inputs in %lld ms\n", n + 2, 2 * n, static_cast<long long>(took.count()));
}

}  // namespace
