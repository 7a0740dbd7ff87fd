// Compiled model file loader: decodes the model in a caller's buffer into an engine graph, with
// its metadata as extra tensors and the model extra's NPU subgraph descriptions. The loader
// copies what it keeps (names, initializer contents, metadata values): once it returns, the graph
// holds no pointer into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_core.h"

int loader_load_model(engine_graph* g, const void* buffer, size_t size);
int loader_add_extra_tensor(engine_graph* g, const char* name, const void* bytes, size_t size);

// Standard base64 alphabet with "=" padding; stops at the first "=" or character outside the
// alphabet. `out` holds at least len * 3 / 4 + 1 bytes. Returns the number of bytes written.
size_t base64_decode(const char* text, size_t len, uint8_t* out);

// One gzip member: the inflated size from its trailer, or -1 when the header or sizes are wrong.
int64_t gzip_inflated_size(const void* blob, size_t size);
// Inflates the member into `out` (gzip_inflated_size bytes); 0 or -1.
int gzip_inflate(const void* blob, size_t size, void* out);

// Maps an ONNX element type to an engine data type code; 0 for an unsupported one.
uint16_t loader_map_onnx_type(int32_t onnx_type);
