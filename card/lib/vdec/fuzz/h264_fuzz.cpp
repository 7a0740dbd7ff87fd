// Arbitrary bytes through the H.264 parsers: NAL extraction (byte stream, NAL input and RLC
// mode, from a ring that wraps), NAL headers, parameter sets with storing and activation,
// SEI messages (parsed and raw) and slice headers against the active sets.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dwl.h"
#include "h264_params.h"
#include "h264_poc.h"
#include "h264_sei.h"
#include "h264_slice_header.h"
#include "h264_stream.h"

namespace {

// Takes one NAL unit per round: extract, parse by type, then step to the next. A null ring means
// linear input; otherwise data points into ring and positions wrap at ring_size. st and sei
// outlive the round, so a slice can activate sets stored by earlier units.
void walk(ZV_U8* data, ZV_U32 size, const ZV_U8* ring, ZV_U32 ring_size, ZV_U32 rlc, H264ParamStorage& st,
          H264SeiParameters& sei) {
    ZV_U32 detected = 0;
    ZV_U8* p = data;
    ZV_U32 left = size;
    for (int guard = 0; guard < 256 && left > 0; ++guard) {
        H264Stream s{};
        s.is_rb = ring ? 1 : 0;
        ZV_U32 read = 0;
        // Linear input passes the remaining bytes as the whole buffer, while a ring passes its
        // full extent so a unit can run past the end.
        const ZV_U32 r =
            h264bsdExtractNalUnit(p, left, ring ? ring : p, ring ? ring_size : left, &s, &read, rlc, &detected);
        H264NalUnit nal{};
        if (r == 0 && h264bsdDecodeNalUnit(&s, &nal) == 0) {
            switch (nal.nal_unit_type) {
            case 7:
            case 15: {
                H264SeqParamSet sps;
                if (h264bsdDecodeSeqParamSet(&s, &sps, nal.nal_unit_type == 15) == 0)
                    h264bsdStoreSeqParamSet(&st, &sps);
                else
                    h264bsdFreeSeqParamSet(&sps);
                break;
            }
            case 8: {
                H264PicParamSet pps;
                // The free below follows a successful store too, so st must not depend on memory
                // pps still owns by then.
                if (h264bsdDecodePicParamSet(&s, &pps) == 0) h264bsdStorePicParamSet(&st, &pps);
                h264bsdFreePicParamSet(&pps);
                break;
            }
            case 6: {
                // Parsing advances s, so the raw extraction gets a copy taken at the same starting
                // position.
                H264Stream copy = s;
                h264bsdDecodeSeiParameters(&s, &sei, st.sps);
                ZV_U8 out[96];
                H264SeiStreamData raw{};
                std::memset(raw.wanted, 0xFF, sizeof(raw.wanted));
                raw.buffer = out;
                raw.capacity = sizeof(out);
                h264bsdGetSEIStreamDatas(&copy, &raw);
                break;
            }
            case 1:
            case 5: {
                ZV_U32 pps_id = 0, type = 0, new_au = 0;
                H264AubState aub{};
                h264bsdCheckAccessUnitBoundary(&s, &nal, &st, &aub, 1, &new_au, rlc);
                if (h264bsdCheckPpsId(&s, &pps_id, &type) != 0) break;
                // Must succeed before the active sets are used below; a refused id ends this unit
                // only.
                if (h264bsdActivateParamSets(&st, pps_id, type, nal.nal_unit_type == 5) != 0) break;
                H264SliceHeader h;
                ZV_U32 flag = 0;
                h264bsdCheckPriorPicsFlag(&flag, &s, st.active_sps, st.active_pps);
                if (h264bsdDecodeSliceHeader(&s, &h, st.active_sps, st.active_pps, &nal) == 0) {
                    H264PocStorage poc{};
                    h264bsdDecodePicOrderCnt(&poc, st.active_sps, &h, &nal);
                }
                break;
            }
            default: break;
            }
        }
        // A zero read would never advance, and one above left would make the unsigned subtraction
        // below wrap.
        if (read == 0 || read > left) break;
        // The next NAL unit: the extraction searches for its start code; in a ring the position wraps.
        ZV_U32 step = read;
        if (!ring) {
            // With read 10 and the next start code 14 bytes after p, step is 14; with none, step
            // is left and the loop ends.
            if (const ZV_U8* next = h264FindStartCode(p + read, left - read)) step = static_cast<ZV_U32>(next - p);
            else step = left;
            p += step;
        } else {
            // In a ring of 9, offset 6 plus step 5 gives 11 % 9 = 2.
            p = const_cast<ZV_U8*>(ring) + (static_cast<ZV_U32>(p - ring) + step) % ring_size;
        }
        left -= step;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // At least one stream byte must follow the option byte, so n is never zero as a modulus.
    if (size < 2 || size > (1u << 16)) return 0;
    const ZV_U32 rlc = data[0] & 1;
    const ZV_U32 n = static_cast<ZV_U32>(size - 1);
    H264ParamStorage st;
    h264bsdInitParamStorage(&st, 0);
    H264SeiParameters sei{};
    std::vector<ZV_U8> linear(data + 1, data + size);
    walk(linear.data(), n, nullptr, 0, rlc, st, sei);
    // The same bytes in a ring, starting two thirds in, so reads wrap.
    std::vector<ZV_U8> ring(n);
    // For n = 9 start is 6: the first three bytes fill 6 to 8, the rest 0 to 5.
    const ZV_U32 start = n * 2 / 3;
    for (ZV_U32 i = 0; i < n; ++i) ring[(start + i) % n] = data[1 + i];
    // Sets stored by the linear pass are still in st here.
    walk(ring.data() + start, n, ring.data(), n, 0, st, sei);
    // Freed once, after both passes; sei began zeroed, so an unused buffer is null, which free
    // accepts.
    DWLfree(sei.reg.buffer);
    DWLfree(sei.unreg.buffer);
    h264bsdFreeParamStorage(&st);
    return 0;
}
