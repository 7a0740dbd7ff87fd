// Arbitrary bytes as the slice data of a small picture through the software slice-data path:
// the CAVLC macroblock layer, residual blocks, run-length slots, PCM macroblocks, the control
// words, a corrupted-slice walk, and the slice-group maps of every type.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "h264_slice_data.h"

namespace {

constexpr ZV_U32 W = 4, H = 3, N = W * H;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 14)) return 0;
    std::vector<H264MbStorage> mbs(N);
    std::unique_ptr<H264MbLayer> layer(new H264MbLayer());
    std::unique_ptr<H264Dpb> dpb(new H264Dpb());
    std::vector<ZV_U32> ctrl(2 * N), mv(16 * N), intra(2 * N), rlc(H264_RLC_SLOT_WORDS * N), map(N);
    H264AsicBuff b{};
    b.mb_ctrl.virtual_address = ctrl.data();
    b.mv.virtual_address = mv.data();
    b.intra_pred.virtual_address = intra.data();
    b.rlc_data.virtual_address = rlc.data();
    b.pic_size_in_mbs = N;
    h264bsdInitMbNeighbours(mbs.data(), W, N);
    // the picture and slice from the first bytes
    H264PicParamSet pps{};
    pps.pic_init_qp = data[0] % 52;
    pps.constrained_intra_pred_flag = data[0] >> 7;
    pps.num_slice_groups = 1 + (data[1] & 1);
    pps.slice_group_map_type = (data[1] >> 1) % 7;
    pps.slice_group_change_direction_flag = (data[1] >> 4) & 1;
    pps.slice_group_change_rate = 1 + (data[2] % N);
    ZV_U32 runs[2] = {1u + (data[2] & 3), 1u + (data[2] >> 6)};
    ZV_U32 tl[1] = {data[3] % N}, br[1] = {(data[3] >> 4) % N};
    ZV_U32 ids[N];
    for (ZV_U32 i = 0; i < N; ++i) ids[i] = (data[3] >> (i % 8)) & 1;
    pps.run_length = runs;
    pps.top_left = tl;
    pps.bottom_right = br;
    pps.slice_group_id = ids;
    pps.pic_size_in_map_units = N;
    h264bsdDecodeSliceGroupMap(map.data(), &pps, data[2] >> 2, W, H);
    H264SliceHeader h{};
    h.slice_type = data[1] & 0x20 ? 2 : 0;
    h.num_ref_idx_l0_active = 1 + (data[1] >> 6);
    h.first_mb_in_slice = data[0] % N;
    h.redundant_pic_cnt = 0;
    H264SliceDataState st{};
    st.mb = mbs.data();
    st.pic_size_in_mbs = N;
    st.pic_width_in_mbs = W;
    st.slice_group_map = map.data();
    st.mb_layer = layer.get();
    st.dpb = dpb.get();
    st.pps = &pps;
    st.asic_buff = &b;
    std::vector<ZV_U8> bytes(data + 4, data + size);
    H264Stream s{};
    s.strm_buff_start = s.strm_curr_pos = bytes.data();
    s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(bytes.size());
    s.remove_emul3_byte = 1;
    // two slices over the same picture: the second meets decoded macroblocks
    for (int k = 0; k < 2; ++k) {
        if (h264bsdDecodeSliceData(&st, &s, &h) != 0) h264bsdMarkSliceCorrupted(&st, h.first_mb_in_slice);
        h.first_mb_in_slice = 0;
    }
    return 0;
}
