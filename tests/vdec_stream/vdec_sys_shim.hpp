// The stream-side tests' stand-in for the card system library's memory calls.
#pragma once
#include <cstddef>
#include <string>

namespace vdec_shim {
extern std::string partition;  // what ZV_SYS_MemGetConfig answers
extern std::string last_name;  // the name of the last contiguous block
extern int fail_alloc;         // contiguous allocations still to fail
size_t live_blocks();
}  // namespace vdec_shim
