// The driver's blob reader on arbitrary bytes: raw input (first byte even), or the input XORed
// over a valid blob from the test writer (first byte odd), so the mutations reach deep fields.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "npu_model_blob.h"
#include "quil_test_npu_blob.hpp"

extern "C" {
int32_t g_npu_log_level = 4;  // every log line is formatted: a string read past its end shows up
void npu_log_print(int, const char* fmt, ...) {
    char line[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
}
}

namespace {

void read_all(const uint8_t* data, uint32_t size) {
    npu_blob_info_t info;
    npu_blob_opts_t opts{NPU_BLOB_SOC_TYPE, 0, static_cast<int>(size & 1), size * 3u};
    if (npu_model_blob_parse(data, size, &opts, &info) == 0) {
        for (uint32_t i = 0; i < info.wbt_num; ++i) {
            const uint8_t* d = nullptr;
            uint32_t len = 0;
            if (npu_model_blob_wbt(&info, i, &d, &len, nullptr, nullptr) == 0 && d && len)
                (void)*(volatile const uint8_t*)(d + len - 1);
        }
        for (uint32_t i = 0; i < info.io_num; ++i) {
            npu_blob_io_t io;
            if (npu_model_blob_io(&info, i, &io) == 0 && io.name) (void)*(volatile const char*)(io.name + io.name_len);
        }
        for (uint32_t i = 0; i < info.seg_num; ++i)
            (void)npu_model_blob_word(&info, info.seg[i].offset + info.seg[i].size - 1);
    }
    uint32_t type = 0;
    (void)model_get_dot_qev_type(data, size, &type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    if ((data[0] & 1) == 0) {
        std::vector<uint8_t> copy(data + 1, data + size);  // exact size: overreads are caught
        read_all(copy.data(), static_cast<uint32_t>(copy.size()));
        return 0;
    }
    static const std::vector<uint8_t> base = quil::test::npu_blob::build(quil::test::npu_blob::simple_model());
    std::vector<uint8_t> blob(base);
    for (size_t i = 1; i < size && i - 1 < blob.size(); ++i) blob[i - 1] ^= data[i];
    if (size - 1 < blob.size() && (data[0] & 2)) blob.resize(size - 1);  // truncations too
    read_all(blob.data(), static_cast<uint32_t>(blob.size()));
    return 0;
}
