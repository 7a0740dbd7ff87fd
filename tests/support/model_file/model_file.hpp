// Test support: writes compiled model files (the model protobuf with graph, nodes, initializers,
// value infos, metadata and the model extra under "extra_data"), gzip members and base64 text.
// Everything is plain data so tests can describe a file and then break it on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quil::test::model_file {

// Protobuf wire writer.
class pb {
public:
    pb& varint(uint32_t field, uint64_t v);
    pb& fixed32(uint32_t field, uint32_t v);
    pb& f32(uint32_t field, float v);
    pb& bytes(uint32_t field, std::string_view v);
    pb& msg(uint32_t field, const pb& m) { return bytes(field, m.str()); }
    pb& packed_varints(uint32_t field, const std::vector<int64_t>& v);
    pb& packed_floats(uint32_t field, const std::vector<float>& v);
    pb& raw(std::string_view bytes);
    const std::string& str() const { return m_bytes; }

private:
    void key(uint32_t field, uint32_t wire);
    void put_varint(uint64_t v);
    std::string m_bytes = {};
};

// ONNX element types used by the tests.
enum onnx_type : int32_t { FLOAT = 1, UINT8 = 2, INT8 = 3, UINT16 = 4, INT16 = 5, INT32 = 6, INT64 = 7, UINT32 = 12 };

struct tensor {
    std::string name = {};
    std::optional<int32_t> data_type = UINT8;
    std::vector<int64_t> dims = {};
    std::optional<std::string> raw;  // raw_data
    std::vector<float> floats;       // float_data
    bool floats_packed = true;
};

struct value_info {
    std::string name = {};
    std::optional<int32_t> elem_type = FLOAT;
    std::vector<int64_t> dims = {};
    bool has_shape = true;
};

struct attribute {
    std::string name = {};
    std::optional<int64_t> i = {};
    std::optional<float> f = {};
    std::optional<std::string> s = {};
    std::vector<int64_t> ints = {};
    std::vector<float> floats = {};
};

struct node {
    std::string name = {};
    std::string op_type = {};
    std::vector<std::string> inputs = {};
    std::vector<std::string> outputs = {};
    std::vector<attribute> attrs = {};
};

struct qev_input {
    std::string name = {};
    int32_t type = 0;  // 0 shared parameters, 2 stride expression
    std::string data_key = {};
    bool as_expr_key = false;  // field 10 instead of 3
};

struct dotqev {
    std::string blob = {};
    int32_t batch = 1;
    std::vector<qev_input> inputs = {};
};

struct subgraph {
    std::string name = {};
    std::vector<dotqev> dotqevs = {};
};

struct tensor_extra {
    std::string name = {};
    uint32_t layout = 0;
    uint32_t color_space = 0;
    bool stride = false;
    int32_t group = 0;
};

struct model_extra {
    std::vector<tensor_extra> tensors = {};
    std::vector<subgraph> subgraphs = {};
    bool has_npu = false;
    uint32_t npu_mode = 0;
    uint32_t compress = 0;
};

struct model {
    std::optional<std::string> doc_string = {};
    std::vector<tensor> initializers = {};
    std::vector<value_info> value_infos = {};
    std::vector<std::string> inputs = {};
    std::vector<std::string> outputs = {};
    std::vector<node> nodes = {};
    std::vector<std::pair<std::string, std::string>> metadata;  // key, value text as stored (base64)
    std::optional<model_extra> extra;                           // written as metadata "extra_data"
};

std::string encode(const model& m);
std::string encode_extra(const model_extra& e);
std::string base64(std::string_view bytes);

struct gzip_options {
    bool fextra = false;
    bool fname = false;
    bool fcomment = false;
    bool fhcrc = false;
};
std::string gzip_member(std::string_view data, const gzip_options& opts = {});

template <typename T>
std::string bytes_of(const std::vector<T>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// The doc string the model compiler writes: "<18 chars><version>\n<16 chars><commit>".
std::string compiler_doc(const std::string& version, const std::string& commit);

// A compiled model of one NPU subgraph node "npu0" (input "images" [1,3,4,4] u8, output "logits"
// [1,10] fp32) with one blob per batch size, each blob an initializer "npu0_b<N>" (gzip members when
// `gzip`), the shared parameters "npu0_params", and the model extra describing them.
model npu_model(const std::vector<int>& batches, bool gzip = false);
// The NPU blob the model above carries for `batch` (before any gzip): the test blob writer's
// valid model named "npu0_b<batch>".
std::string npu_blob(int batch);

}  // namespace quil::test::model_file
