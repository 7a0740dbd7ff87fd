// Arbitrary bytes through the HEVC NAL header and the video, sequence and picture parameter set
// parsers, stored and activated as the top level does.
#include <cstdlib>
#include <cstring>

#include "hevc_decoder.h"
#include "hevc_fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStream f(data, size);
    if (!f.ok()) return 0;
    HevcSetHeap([](ZV_U32 n) -> ZV_VOID* { return std::malloc(n); }, [](ZV_VOID* p) { std::free(p); });
    static HevcParamStorage st;
    HevcInitParamStorage(&st);
    static HevcVideoParamSet vps;
    static HevcSeqParamSet sps;
    static HevcPicParamSet pps;
    // several NAL units in a row, each parsed by its type
    for (int n = 0; n < 8; ++n) {
        HevcNalUnit nal{};
        if (HevcDecodeNalUnit(&f.s, &nal) != 0) break;
        ZV_U32 vui_ok = 0;
        switch (nal.nal_unit_type % 4) {
            case 0:
                if (HevcDecodeVideoParamSet(&f.s, &vps) == 0) HevcStoreVideoParamSet(&st, &vps);
                break;
            case 1:
                if (HevcDecodeSeqParamSet(&f.s, &sps, &vui_ok) == 0) HevcStoreSeqParamSet(&st, &sps);
                break;
            case 2:
                if (HevcDecodePicParamSet(&f.s, &pps) == 0 && HevcPpsTilesValid(&st, &pps) == 0)
                    HevcStorePicParamSet(&st, &pps);
                break;
            default:
                HevcActivateParamSets(&st, nal.temporal_id * 9, nal.nal_unit_type & 1);
                break;
        }
        HevcRbspTrailingBits(&f.s);
        while (f.s.bit_pos_in_word != 0) SwFlushBits(&f.s, 1);
        if (HevcMoreRbspData(&f.s) == 0) break;
    }
    HevcValidParamSets(&st);
    HevcFreeParamSets(&st);

    // the stream check walks the same bytes as a byte stream, NAL unit by NAL unit
    static HevcDecContainer dec;
    dec.checksum = &dec;
    dec.max_dec_pic_width = 4096;
    dec.max_dec_pic_height = 2304;
    dec.main10_allowed = f.mode & 1;
    const ZV_U32 start = static_cast<ZV_U32>(f.s.strm_curr_pos - f.ring.data());
    HevcDecInput in{f.ring.data() + start, 0x1000, static_cast<ZV_U32>(f.ring.size()), f.ring.data(),
                    static_cast<ZV_U32>(f.ring.size()), f.s.is_rb, 0, {}, 0, 0, nullptr, nullptr, {}, nullptr};
    for (int guard = 0; guard < 64 && in.data_len > 0; ++guard) {
        HevcStreamPosition pos{};
        HevcStreamHeaderInfo info{};
        if (HevcStreamCheck(&dec, &in, &pos, &info) == DEC_STRM_ERROR || pos.data_left >= in.data_len) break;
        in.stream = pos.strm_curr_pos;
        in.data_len = pos.data_left;
    }
    return 0;
}
