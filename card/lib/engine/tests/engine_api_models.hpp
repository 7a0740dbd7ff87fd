// Engine API tests: compiled model files of NPU subgraph nodes (one NPU blob per compiled batch,
// whose IO names are the node's tensors) and CPU operators, with IO groups from tensor extras.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model_file.hpp"
#include "quil_test_npu_blob.hpp"

namespace zv::engine_api_test {

namespace mf = quil::test::model_file;
namespace nb = quil::test::npu_blob;

struct io {
    std::string name;
    int32_t type = mf::UINT8;
    std::vector<int64_t> dims;
};

inline uint64_t bytes_of(const io& t) {
    uint64_t n = 1;
    for (int64_t d : t.dims) n *= static_cast<uint64_t>(d);
    int width = t.type == mf::FLOAT || t.type == mf::INT32 || t.type == mf::UINT32 ? 4
                : t.type == mf::UINT16 || t.type == mf::INT16                      ? 2
                                                                                   : 1;
    return n * static_cast<uint64_t>(width);
}

struct npu_node {
    std::string name;
    std::vector<io> inputs;
    std::vector<io> outputs;
    std::vector<int> batches = {1};
    uint8_t model_type = 0;
    int add = -1;          // echo compute adds this to every byte (-1: a plain copy)
    uint8_t eu_class = 0;  // class of the execution unit that runs the program (potato)
};

// The echo instruction of the NPU hardware model: runtime-vector slots and a byte count.
inline uint64_t echo_word(unsigned src_slot, unsigned dst_slot, uint64_t bytes) {
    return 0xECu | (uint64_t{src_slot & 0xfff} << 8) | (uint64_t{dst_slot & 0xfff} << 20) | (bytes << 32);
}

// The blob of `n` compiled for `batch`: its IO entries are the node's tensors, sized for the
// batch; its program writes output j from input j (input 0 when there are fewer inputs).
inline std::string npu_node_blob(const npu_node& n, int batch) {
    nb::model m;
    m.name = n.name + "_b" + std::to_string(batch);
    m.model_type = n.model_type;
    m.io = nb::io_spec{};
    m.io->inputs = std::vector<nb::tensor>{};
    m.io->outputs = std::vector<nb::tensor>{};
    m.io->wbt_bindings = std::vector<nb::tensor>{{"wbt", {}, {}}};
    m.wbts = std::vector<nb::wbt>{{std::vector<uint8_t>(32, 0x11), "w0"}};
    std::vector<nb::map_entry> map{{"ocm", 1}, {"wbt", 2}};
    uint32_t slot = 3;
    for (const io& t : n.inputs) {
        m.io->inputs->push_back(nb::tensor{t.name, bytes_of(t) * static_cast<uint64_t>(batch), {}});
        map.push_back({t.name, slot++});
    }
    std::vector<uint64_t> words;
    for (size_t j = 0; j < n.outputs.size(); ++j) {
        const io& t = n.outputs[j];
        m.io->outputs->push_back(nb::tensor{t.name, bytes_of(t) * static_cast<uint64_t>(batch), false});
        map.push_back({t.name, slot});
        unsigned src = 3 + static_cast<unsigned>(j < n.inputs.size() ? j : 0);
        words.push_back(echo_word(src, slot++, bytes_of(t) * static_cast<uint64_t>(batch)));
    }
    while (words.empty() || words.size() % 4) words.push_back(0);
    m.code->words = words;
    auto size = static_cast<uint32_t>(words.size());
    if (n.add >= 0)
        m.code->segments = std::vector<nb::segment>{{1, n.eu_class, size, 0, true, static_cast<uint32_t>(n.add)}};
    else
        m.code->segments = std::vector<nb::segment>{{1, n.eu_class, size, 0, false, {}}};
    m.runtime = nb::runtime_spec{256, 0, map};
    std::vector<uint8_t> blob = nb::build(m);
    return std::string(blob.begin(), blob.end());
}

struct model_spec {
    std::vector<npu_node> npu;
    std::vector<mf::node> cpu;              // CPU operator nodes, after the NPU nodes
    std::vector<io> values;                 // value infos of tensors the CPU nodes add
    std::vector<std::string> inputs;        // graph inputs and outputs, in order
    std::vector<std::string> outputs;
    std::vector<mf::tensor_extra> extras;   // IO groups and display properties
    std::string version = "2.4.1";          // empty: no compiler version
    std::vector<std::pair<std::string, std::string>> metadata;
    uint32_t compress = 0;  // the model extra's compression mode (the blobs are written as they are)
};

inline std::string model_file(const model_spec& s) {
    mf::model m;
    if (!s.version.empty()) m.doc_string = mf::compiler_doc(s.version, "0123abcd");
    mf::model_extra e;
    for (const npu_node& n : s.npu) {
        mf::subgraph sg{n.name, {}};
        std::vector<std::string> ins, outs;
        for (const io& t : n.inputs) {
            m.value_infos.push_back({t.name, t.type, t.dims});
            ins.push_back(t.name);
        }
        for (const io& t : n.outputs) {
            m.value_infos.push_back({t.name, t.type, t.dims});
            outs.push_back(t.name);
        }
        for (int b : n.batches) {
            std::string blob = npu_node_blob(n, b);
            std::string name = n.name + "_b" + std::to_string(b);
            m.initializers.push_back({name, mf::UINT8, {static_cast<int64_t>(blob.size())}, blob, {}, true});
            m.value_infos.push_back({name, mf::UINT8, {static_cast<int64_t>(blob.size())}});
            sg.dotqevs.push_back({name, b, {}});
        }
        m.nodes.push_back({n.name, "qev mode", ins, outs, {{"qev_name", {}, {}, n.name}, {"version", 3, {}, {}}}});
        e.subgraphs.push_back(sg);
    }
    for (const io& t : s.values) m.value_infos.push_back({t.name, t.type, t.dims});
    for (const mf::node& n : s.cpu) m.nodes.push_back(n);
    m.inputs = s.inputs;
    m.outputs = s.outputs;
    m.metadata = s.metadata;
    e.tensors = s.extras;
    e.has_npu = !s.npu.empty();
    e.npu_mode = s.npu.empty() ? 0 : s.npu[0].model_type;
    e.compress = s.compress;
    m.extra = e;
    return mf::encode(m);
}

// One NPU node "npu0": "images" u8 [1,2,4,8] to "logits" u8 [1,64] (plus `add` per byte),
// compiled for `batches`.
inline model_spec echo_model(std::vector<int> batches = {1}, int add = -1) {
    model_spec s;
    s.npu.push_back({"npu0", {{"images", mf::UINT8, {1, 2, 4, 8}}}, {{"logits", mf::UINT8, {1, 64}}}, batches, 0, add});
    s.inputs = {"images"};
    s.outputs = {"logits"};
    return s;
}

// A BevPoolV2 operator (bev[i][c] = depth[i] * feat[i][c]) over bev_rows rows whose feature input is
// made by an NPU echo node (feat = feat_in + 5) or is a graph input.
constexpr int bev_rows = 16;
inline model_spec bev_model(bool npu_fed) {
    model_spec s;
    const std::vector<int64_t> feat_dims{1, 1, 1, bev_rows, 2};
    if (npu_fed)
        s.npu.push_back({"npu0", {{"feat_in", mf::UINT8, feat_dims}}, {{"feat", mf::UINT8, feat_dims}}, {1}, 0, 5});
    else
        s.values.push_back({"feat", mf::UINT8, feat_dims});
    for (const char* rank : {"depth_rank", "feat_rank", "bev_rank"})
        s.values.push_back({rank, mf::INT32, {bev_rows}});
    s.values.push_back({"depth", mf::UINT8, {1, 1, 1, 1, bev_rows}});
    s.values.push_back({"points", mf::INT32, {1}});
    s.values.push_back({"bev", mf::UINT16, feat_dims});
    s.cpu.push_back({"bev0",
                     "ZvQuantizedBEVPoolV2",
                     {"depth", "feat", "depth_rank", "feat_rank", "bev_rank", "points"},
                     {"bev"},
                     {{"input_scales", {}, {}, {}, {}, {1.0f, 1.0f}},
                      {"output_scales", {}, {}, {}, {}, {1.0f}},
                      {"input_zeropoints", {}, {}, {}, {0, 0}},
                      {"output_zeropoints", {}, {}, {}, {0}},
                      {"bev_feat_shape", {}, {}, {}, feat_dims}}});
    s.inputs = {npu_fed ? "feat_in" : "feat", "depth", "depth_rank", "feat_rank", "bev_rank", "points"};
    s.outputs = {"bev"};
    return s;
}

}  // namespace zv::engine_api_test
