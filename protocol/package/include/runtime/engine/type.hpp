#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quil {
namespace pkg {
namespace runtime {
namespace engine {

// Engine call; the number of the `api` field of both engine heads and byte 2 of the frame head's
// type (api << 16 | 0x200). UNKNOWN names no call.
enum class API : uint8_t {
    INIT = 0,
    FINAL = 1,
    GET_NPU_TYPE = 2,
    GET_ENGINE_VERSION = 3,
    LOAD = 4,
    GET_VERSION = 5,
    GET_TYPE = 6,
    GET_USAGE = 7,
    UNLOAD = 8,
    CREATE_CONTEXT = 9,
    GET_INFO = 10,
    RUN = 11,
    SET_AFFINITY = 12,
    GET_AFFINITY = 13,
    UNKNOWN = 127,
};

// NPU working mode.
enum class NPU : uint8_t {
    DISABLE = 0,
    SPLIT = 1,
    LITTLE_BIG = 2,
    BIG_LITTLE = 3,
};

enum class MODEL : uint8_t {
    NPU1 = 0,
    NPU2 = 1,
    NPU3 = 2,
};

// Data layout of a model input or output. These numbers travel unchanged in Meta.layout.
enum class LAYOUT : uint8_t {
    NONE = 0,
    NHWC = 1,
    NCHW = 2,
};

// Element type of a model input or output. These numbers travel unchanged in Meta.format.
enum class FORMAT : uint8_t {
    NONE = 0,
    INT4 = 1,
    UINT4 = 2,
    INT8 = 3,
    UINT8 = 4,
    INT16 = 5,
    UINT16 = 6,
    INT32 = 7,
    UINT32 = 8,
    INT64 = 9,
    UINT64 = 10,
    FP4 = 11,
    FP8 = 12,
    FP16 = 13,
    BF16 = 14,
    FP32 = 15,
    FP64 = 16,
};

// Most input (and most output) buffers the card accepts in one run request.
constexpr size_t max_run_buffers = 1024;

// One IO buffer of a run, in card memory. `name` is not carried by the packages.
struct buffer {
    std::string name;
    uint64_t address;
    uint64_t size;
};

// The IO buffers of a run, in model order.
struct desc {
    std::vector<buffer> inputs;
    std::vector<buffer> outputs;
    size_t batch;
};

// One model input or output in one IO group.
struct io {
    uint64_t size;
    std::vector<uint64_t> shape;
    std::vector<uint64_t> stride;
};

// One model input or output: one `io` per IO group, in group order.
struct io_meta {
    std::string name;
    LAYOUT layout;
    FORMAT format;
    std::vector<io> groups;
};

// The IO description of a model.
struct meta {
    std::vector<io_meta> inputs;
    std::vector<io_meta> outputs;
};

}  // namespace engine
}  // namespace runtime
}  // namespace pkg
}  // namespace quil
