// Test support: writes NPU model blobs (the compiled program of one NPU subgraph) in the
// FlatBuffers layout the driver and the NPU user library read, from a plain description.
//
//   auto m = quil::test::npu_blob::simple_model();   // valid: 1 input, 1 output, 2 segments
//   m.mcode->segments->at(0).eu_class = 5;           // make it what the test needs
//   std::vector<uint8_t> blob = quil::test::npu_blob::build(m);
//
// Every std::optional left empty is an absent slot (the reader sees its default); a present
// optional is written even when it holds the default value. Tables are written vtable first,
// then the table, then its children, with every scalar aligned to its width, so the output is a
// well-formed FlatBuffers buffer without file identifier or size prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quil::test::npu_blob {

// Root table slots as the readers use them.
enum root_slot : int { slot_target = 1, slot_io = 2, slot_model_type = 3, slot_wbts = 4, slot_mcode = 5,
                       slot_runtime = 6, slot_name = 8 };

struct tensor {  // Tensor: slot 0 name, slot 2 size, slot 3 flag
    std::optional<std::string> name;
    std::optional<uint64_t> size;
    std::optional<bool> flag;
};

struct segment {  // McodeSegment: slots 0..5
    std::optional<uint8_t> kind = 1;
    std::optional<uint8_t> eu_class = 0;
    std::optional<uint32_t> size;
    std::optional<uint32_t> offset;
    std::optional<bool> has_param;
    std::optional<uint32_t> param;
};

struct wbt {  // Wbt: slot 0 data, slot 1 name
    std::optional<std::vector<uint8_t>> data;
    std::optional<std::string> name;
};

struct map_entry {  // NameToIndex: slot 0 name, slot 1 index
    std::optional<std::string> name;
    std::optional<uint32_t> index;
};

struct chip_target {  // ChipTarget: slot 0 soc_type
    std::optional<uint8_t> soc_type = 2;
};

struct mcode {  // Mcode: slot 0 segments, slot 1 words
    std::optional<std::vector<segment>> segments = std::vector<segment>{};
    std::optional<std::vector<uint64_t>> words;
};

struct io_spec {  // IoSpec: slots 0..3
    std::optional<std::vector<tensor>> inputs;
    std::optional<std::vector<tensor>> outputs;
    std::optional<std::vector<tensor>> ring_buffers;
    std::optional<std::vector<tensor>> wbt_bindings;
};

struct runtime_spec {  // RuntimeSpec: slots 0..2
    std::optional<uint32_t> ocm_usage;
    std::optional<uint32_t> ocm_reserved_size;
    std::optional<std::vector<map_entry>> name_to_index;
};

struct model {  // DotQevModel
    std::optional<chip_target> target = chip_target{};
    std::optional<io_spec> io;
    std::optional<uint8_t> model_type;
    std::optional<std::vector<wbt>> wbts;
    std::optional<mcode> code = mcode{};
    std::optional<runtime_spec> runtime;
    std::optional<std::string> name;
    // Extra root slots written as u32 scalars (slot number, value), e.g. the ignored slots 0 and 7.
    std::vector<std::pair<int, uint32_t>> extra_u32;
};

// The blob of a model description.
std::vector<uint8_t> build(const model& m);

// A valid model: soc type 2, model type 1, name "simple", 64 words of code in two kind-1
// segments (potato words 0..31 with parameter 7, dma words 32..63), one ignored kind-0 segment,
// two weight sets of 16 bytes named "w0" and "w1", inputs "in0" (size 0x1000) and "in1" (size
// 0x2000, flag true), output "out0" (size 0x800), ring buffer "ring" (size 0x10000), weight
// binding "wbt", OCM usage 0x1000, reserved size 100, and the map {"ocm":1, "in0":2, "in1":3,
// "out0":4, "wbt":5, "ring":6}.
model simple_model();

}  // namespace quil::test::npu_blob
