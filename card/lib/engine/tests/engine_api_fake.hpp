// State of the API tests' stand-in NPU user library and NPU device (engine_api_fake.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zv::engine_api_test {

struct fake_run {
    std::string node;
    uint32_t node_batch;   // the NPU node's run batch
    uint32_t parallel;
    uint32_t graph_batch;  // the exec graph's run batch
};

struct fake_npu {
    uint32_t mode = 1;
    int inits = 0;
    int32_t init_status = 0;    // answer of the next initialisations
    int device_status = 0;      // answer of the device registration
    bool fail_runs = false;
    uint32_t blob_type = 0;     // model type of every blob
    uint32_t next_handle = 1;
    std::map<uint32_t, uint32_t> handle_type;
    std::map<uint32_t, uint32_t> affinity;
    std::set<uint32_t> live;    // driver handles not destroyed
    std::vector<std::string> calls;
    std::vector<fake_run> runs;

    void reset() { *this = fake_npu{}; }
};

fake_npu& fake();

}  // namespace zv::engine_api_test
