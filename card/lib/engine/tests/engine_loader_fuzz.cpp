// The model file loader on arbitrary bytes, with the gzip helpers on the same bytes.
#include <cstdint>
#include <vector>

#include "engine_core.h"
#include "engine_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine_graph* g = graph_create();
    loader_load_model(g, data, size);
    graph_free(g);
    int64_t inflated = gzip_inflated_size(data, size);
    if (inflated >= 0) {
        std::vector<uint8_t> out(static_cast<size_t>(inflated) + 1);
        gzip_inflate(data, size, out.data());
    }
    return 0;
}
