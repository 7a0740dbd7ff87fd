// gzip members (one member per NPU blob): header checks bounded by the blob, raw inflation.
#include <zlib.h>

#include <cstring>
#include <initializer_list>

#include "engine_loader.h"

namespace {

constexpr uint8_t k_ftext = 1, k_fhcrc = 2, k_fextra = 4, k_fname = 8, k_fcomment = 16;
constexpr size_t k_header = 10, k_trailer = 8;
// Deflate never expands more than about 1032:1; a larger ISIZE is a malformed trailer.
constexpr uint64_t k_max_ratio = 1032;

// Offset of the deflate data, or 0 when the header does not fit the blob.
size_t deflate_start(const uint8_t* b, size_t size) {
    if (!b || size <= 9 || size < k_header + k_trailer) return 0;
    if (b[0] != 0x1f || b[1] != 0x8b || b[2] != 8 || (b[3] & 0xe0) != 0) return 0;
    uint8_t flags = b[3];
    (void)k_ftext;
    size_t end = size - k_trailer;  // header fields must end before the trailer
    size_t at = k_header;
    if (flags & k_fextra) {
        if (size < 12 || at + 2 > end) return 0;
        size_t xlen = b[at] | (static_cast<size_t>(b[at + 1]) << 8);
        at += 2;
        if (xlen > end - at) return 0;
        at += xlen;
    }
    for (uint8_t f : {k_fname, k_fcomment}) {
        if (!(flags & f)) continue;
        const void* zero = at < end ? std::memchr(b + at, 0, end - at) : nullptr;
        if (!zero) return 0;
        at = static_cast<size_t>(static_cast<const uint8_t*>(zero) - b) + 1;
    }
    if (flags & k_fhcrc) {
        if (at + 2 > end) return 0;
        at += 2;
    }
    return at;
}

}  // namespace

int64_t gzip_inflated_size(const void* blob, size_t size) {
    auto* b = static_cast<const uint8_t*>(blob);
    size_t start = deflate_start(b, size);
    if (start == 0) return -1;
    const uint8_t* t = b + size - 4;
    uint64_t isize = t[0] | (uint64_t{t[1]} << 8) | (uint64_t{t[2]} << 16) | (uint64_t{t[3]} << 24);
    if (isize > (size - start) * k_max_ratio + 64) return -1;
    return static_cast<int64_t>(isize);
}

int gzip_inflate(const void* blob, size_t size, void* out) {
    int64_t isize = gzip_inflated_size(blob, size);
    if (isize < 0 || (isize > 0 && !out)) return -1;
    auto* b = static_cast<const uint8_t*>(blob);
    size_t start = deflate_start(b, size);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return -1;
    z.next_in = const_cast<Bytef*>(b + start);
    z.avail_in = static_cast<uInt>(size - k_trailer - start);
    uint8_t spare = 0;
    z.next_out = isize > 0 ? static_cast<Bytef*>(out) : &spare;
    z.avail_out = static_cast<uInt>(isize);
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.total_out == static_cast<uLong>(isize);
    inflateEnd(&z);
    return ok ? 0 : -1;
}
