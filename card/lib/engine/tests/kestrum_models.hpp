// The NPU backend's tests: compiled model files of Kestrum nodes, written with the model file
// writer. A node "<name>" reads graph input in<k> and writes graph output out<k> (u8 tensors).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model_file.hpp"

namespace kestrum_models {

namespace mf = quil::test::model_file;

// An initializer holding `bytes` (a blob, parameters or an expression) with its value info.
inline void add_bytes(mf::model& m, const std::string& name, const std::string& bytes) {
    m.initializers.push_back({name, mf::UINT8, {static_cast<int64_t>(bytes.size())}, bytes, {}, true});
    m.value_infos.push_back({name, mf::UINT8, {static_cast<int64_t>(bytes.size())}});
}

// Node `name` from graph input `in` to graph output `out`, and their display records in `e`.
inline void add_node(mf::model& m, mf::model_extra& e, const std::string& name, const std::string& in,
                     const std::vector<int64_t>& in_dims, const std::string& out, const std::vector<int64_t>& out_dims) {
    m.value_infos.push_back({in, mf::UINT8, in_dims});
    m.value_infos.push_back({out, mf::UINT8, out_dims});
    m.inputs.push_back(in);
    m.outputs.push_back(out);
    m.nodes.push_back({name, "qev mode", {in}, {out}, {{"qev_name", {}, {}, name}, {"version", 3, {}, {}}}});
    e.tensors.push_back({in, 1, 3, false, 0});
    e.tensors.push_back({out, 2, 0, false, 1});
}

}  // namespace kestrum_models
