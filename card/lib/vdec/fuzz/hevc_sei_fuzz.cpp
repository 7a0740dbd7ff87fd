// Arbitrary bytes through the HEVC SEI parser (against SPS records with and without HRD and
// sub-picture parameters) and through the raw SEI extraction into a small caller buffer.
#include <cstdlib>
#include <cstring>

#include "hevc_fuzz_stream.h"

// One input drives two consumers of the same bytes. A copy of the stream goes through the SEI
// parser into a record taken from a pool allocated for this run, and then the original stream goes
// through the raw extraction into a 40-byte stack buffer. The parser looks up its SPS in a table
// whose first two entries are static records, filled on the first call and reused by later ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStream f(data, size);
    if (!f.ok()) return 0;
    HevcSetHeap([](ZV_U32 n) -> ZV_VOID* { return std::malloc(n); }, [](ZV_VOID* p) { std::free(p); });
    static HevcSeqParamSet sps[2];
    static bool ready = false;
    if (!ready) {
        for (int i = 0; i < 2; ++i) {
            HevcSeqParamSet& s = sps[i];
            std::memset(&s, 0, sizeof(s));
            s.max_pic_order_cnt_lsb = 256;
            s.vui_parameters_present_flag = 1;
            s.vui_parameters.vui_hrd_parameters_present_flag = 1;
            s.vui_parameters.frame_field_info_present_flag = static_cast<ZV_U32>(i);
            HevcHrdParameters& h = s.vui_parameters.hrd_parameters;
            h.nal_hrd_parameters_present_flag = 1;
            h.vcl_hrd_parameters_present_flag = static_cast<ZV_U32>(i);
            h.sub_pic_hrd_params_present_flag = static_cast<ZV_U32>(i);
            h.sub_pic_cpb_params_in_pic_timing_sei_flag = static_cast<ZV_U32>(i);
            h.du_cpb_removal_delay_increment_length = 8;
            h.dpb_output_delay_du_length = 8;
            h.initial_cpb_removal_delay_length = 24;
            h.au_cpb_removal_delay_length = 16;
            h.dpb_output_delay_length = 16;
            // Record 0 holds 0 and record 1 holds 3, which stands for one and four CPB entries
            // since the field stores the count minus one.
            h.cpb_cnt_minus1[0] = static_cast<ZV_U32>(i * 3);
            for (int j = 0; j < 32; ++j) {
                h.sub_hrd[0].bit_rate_value[j] = 1000;
                h.sub_hrd[0].cpb_size_value[j] = 100000;
            }
        }
        ready = true;
    }
    HevcSeqParamSet* table[HEVC_MAX_SPS] = {&sps[0], &sps[1]};
    HevcSeiParameters* pool[HEVC_MAX_SEI_RECORDS] = {};
    HevcSeiParameters* cur = nullptr;
    ZV_U32 count = 0;
    if (HevcAllocateSEIParameters(pool, &cur, &count, 0) == 0) {
        // Parsing works on a copy, so the extraction below still starts at the first byte of the
        // input.
        SwStreamData copy = f.s;
        HevcDecodeSEIParameters(&copy, f.mode & 7, cur, table);
        HevcResetSEIParameters(cur, 0, 1);
    }
    // Runs after a failed allocation too, which is why the pool and the count start out as zero.
    HevcFreeSEIParameters(pool, &count);
    ZV_U8 buf[40] = {0};
    HevcSeiStreamBuffer out{};
    std::memset(out.type_mask, 0xFF, sizeof(out.type_mask));
    out.data = buf;
    out.capacity = sizeof(buf);
    out.used = 1;
    HevcGetSEIStreamDatas(&f.s, &out);
    return 0;
}
