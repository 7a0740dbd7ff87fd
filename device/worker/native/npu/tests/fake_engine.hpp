#pragma once

// A recording stand-in of the card engine (ZV_ENGINE_*) and of the card memory calls the NPU
// handlers make (block lookup, map, unmap), for the handlers' package tests.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zv_engine_api.h"

namespace fake_engine {

struct buffer_copy {
    uint64_t phy;
    uint64_t vir;
    uint32_t size;
    std::vector<int32_t> strides;  // nStrideSize entries
    bool has_stride_array;
};

struct state {
    std::mutex mtx;
    std::vector<std::string> calls;  // engine calls in order
    ZV_S32 status = 0;               // result of every status call
    const ZV_CHAR* version = "2.11.0a";
    const ZV_CHAR* tools = "1.8.2";
    ZV_U32 affinity = 3;
    // what the last calls received
    std::string handle_name;
    ZV_U32 npu_set = 0;
    uint32_t batch = 0, parallel = 0;
    std::vector<buffer_copy> inputs, outputs;
    // the IO information every handle answers (group 0; group 1 when `groups` is 2)
    ZV_U32 groups = 1;
    std::vector<ZV_ENGINE_IOMETA_T> in_metas, out_metas;
    // card memory: allocated blocks [phy, phy + size)
    std::vector<std::pair<uint64_t, uint32_t>> blocks;
    int live_maps = 0;
    // a run waits here while `hold_runs` is set, a handle creation or a model type query (the
    // calls that read a model image) while `hold_reads` is set
    bool hold_runs = false, hold_reads = false;
    int running = 0, reading = 0;
    std::condition_variable cv;
};

state& get();
void reset();
bool called(const std::string& name);
// The stand-in's card byte at physical address `phy` (as its map call maps it).
uint8_t* card_at(uint64_t phy);

}  // namespace fake_engine
