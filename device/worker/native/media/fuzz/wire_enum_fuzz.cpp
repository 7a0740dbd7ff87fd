// The worker's enumeration check on arbitrary record images: the first byte picks the element
// type, the rest is its image (zero-padded). An admitted image has its enumerations loaded as
// their enum types, which the sanitizer checks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "worker/native/media/fuzz/wire_enum_probe.hpp"

namespace probe = quil::worker::media::probe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t which = data[0] % probe::type_count;
    const size_t n = probe::size(which);
    std::vector<uint64_t> image((n + 7) / 8, 0);  // aligned as the worker's unpacked records
    std::memcpy(image.data(), data + 1, size - 1 < n ? size - 1 : n);
    probe::run(which, reinterpret_cast<const unsigned char*>(image.data()));
    return 0;
}
