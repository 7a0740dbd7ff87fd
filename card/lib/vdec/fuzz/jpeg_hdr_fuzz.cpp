// Arbitrary bytes through the JPEG image scan, the image information walk (whole and as a
// ring that wraps), the decode call's marker parsers up to the first scan and the table writers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "jpeg_hdr.h"
#include "vdec_jpeg_scan.h"

namespace {
#include "jpeg_seed.inc"
}  // namespace

namespace {

// Each input is run as given and then once more laid over an embedded seed picture, so that some
// inputs get past the first headers. For either buffer, run_one scans for images, reads the image
// information from flat and from wrapped memory, and then hands the same decoder state to parse.
// That function walks the markers, dispatches each to its header routine and writes the hardware
// tables at a scan header. It stops at the end of the data, at the first error or after 4096
// turns, where a skipped byte costs a turn as well.
void parse(JpegHdrState& d, const ZV_U8* p, ZV_U32 n) {
    JpegStream& s = d.stream;
    s = JpegStream{};
    s.p_start_of_stream = s.p_curr_pos = s.p_ring_start = p;
    s.ring_size = s.stream_length = n;
    bool dht = false;
    for (int guard = 0; guard < 4096; ++guard) {
        ZV_S32 c = JpegStrmGetByte(&s);
        if (c < 0) return;
        if (c != 0xFF) continue;
        // A marker may be preceded by any number of 0xFF fill bytes, so the code is the first byte
        // that differs.
        do c = JpegStrmGetByte(&s);
        while (c == 0xFF);
        if (c < 0) return;
        ZV_S32 r = DEC_OK;
        switch (c) {
        case 0xC0:
        case 0xC1:
        case 0xC2:
            d.frame.coding_marker = static_cast<ZV_U32>(c);
            d.info.coding_type = c == 0xC0 ? 1 : c == 0xC1 ? 3 : 2;
            r = JpegDecDecodeFrameHdr(&d);
            break;
        case 0xC4:
            dht = true;
            r = JpegDecDecodeHuffmanTables(&d);
            break;
        case 0xDB:
            r = JpegDecDecodeQuantTables(&d);
            break;
        case 0xDA: {
            // A stream without its own Huffman segment before the scan gets the default tables,
            // because the table writers below need some.
            if (!dht) JpegDecDefaultHuffmanTables(&d);
            if (JpegDecDecodeScanHdr(&d) != DEC_OK) return;
            static ZV_U8 mem[JPEG_TABLE_MEM_MAX];
            static ZV_U32 regs[768];
            // The marker cases above store only 1, 2 or 3, so the branch for 4 is reached only if
            // a header routine changes the type.
            if (d.info.coding_type == 2 || d.info.coding_type == 3)
                JpegDecWriteTablesProgressive(&d, mem, sizeof(mem));
            else if (d.info.coding_type == 4)
                JpegDecWriteTablesNonInterleaved(&d, mem, sizeof(mem));
            else
                JpegDecWriteTables(&d, mem, sizeof(mem));
            JpegDecWriteLenBits(&d, regs);
            continue;  // later scans of a progressive picture
        }
        case 0xD8:
        case 0xD9:
        case 0x00:
            break;
        default: {
            // The segment length counts its own two bytes: a length of 16 leaves 14 bytes to skip,
            // and less than 2 is malformed.
            const ZV_S32 L = JpegStrmGet2Bytes(&s);
            if (L < 2) return;
            s.in_app_segment = 1;
            if (JpegStrmFlushBits(&s, 8u * static_cast<ZV_U32>(L - 2)) != 0) return;
            s.in_app_segment = 0;
        }
        }
        if (r != DEC_OK) return;
    }
}

}  // namespace

namespace {

void run_one(const std::vector<ZV_U8>& buf);

}  // namespace

// The input as it is, and laid over a seed picture (first byte: seed and offset).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    run_one(std::vector<ZV_U8>(data, data + size));
    const bool prog = data[0] & 1;
    const ZV_U8* seed = prog ? k_seed_progressive : k_seed_baseline;
    const size_t seed_len = prog ? sizeof(k_seed_progressive) : sizeof(k_seed_baseline);
    std::vector<ZV_U8> over(seed, seed + seed_len);
    // Bytes 1 and 2 form a big-endian offset reduced to the seed's length, so 0x01 0x00 means
    // offset 256 in a longer seed.
    const size_t at = size > 2 ? ((static_cast<size_t>(data[1]) << 8 | data[2]) % seed_len) : 0;
    // The overlay stops at the end of the seed and never lengthens it.
    for (size_t k = 3; k < size && at + k - 3 < over.size(); ++k) over[at + k - 3] = data[k];
    // Keeps at + 1 bytes, so the last byte left is the first overlaid one, data[3].
    if (size > 3 && (data[0] & 2)) over.resize(at + 1);  // cut after the overlay start
    run_one(over);
    return 0;
}

namespace {

void run_one(const std::vector<ZV_U8>& input) {
    const ZV_U32 n = static_cast<ZV_U32>(input.size());
    std::vector<ZV_U8> buf(input);  // exactly sized: overreads show
    ZV_VDEC_GRP_OBJ_T grp{};
    ZV_U32 pos = 0, len = 0;
    ZV_Vdec_JpegImageCount(&grp, buf.data(), n, &pos, buf.data(), n);
    ZV_Vdec_JpegImageNext(buf.data(), n, &len, buf.data(), n);

    JpegHwFeatures hw{};
    hw.jpeg_prog_capable = 1;
    hw.max_dec_pic_width = 4096;
    hw.max_dec_pic_height = 4096;
    JpegHdrState d{};
    JpegHdrInitLimits(&d, &hw, 4);
    d.n_cores_available = 2;
    JpegImageInfo info{};
    JpegHdrInput in{};
    in.stream_buffer.virtual_address = buf.data();
    in.stream_buffer.logical_size = n;
    in.p_image_start = buf.data();
    in.stream_length = n;
    JpegDecGetImageInfo(&d, &in, &info);
    JpegImageInfoCheck(&info);
    // the same bytes as a ring that starts in its middle
    const ZV_U32 cut = n / 2;
    // With n = 5 the cut is 2: the first three bytes land at ring[2] to ring[4] and the last two
    // at ring[0] and ring[1].
    std::vector<ZV_U8> ring(n);
    std::memcpy(ring.data() + cut, buf.data(), n - cut);
    std::memcpy(ring.data(), buf.data() + (n - cut), cut);
    in.stream_buffer.virtual_address = ring.data();
    in.p_image_start = ring.data() + cut;
    JpegDecGetImageInfo(&d, &in, &info);
    ZV_Vdec_JpegImageCount(&grp, ring.data() + cut, n, &pos, ring.data(), n);

    parse(d, buf.data(), n);
    JpegDecClearStructs(&d, 1);
    JpegDecClearStructs(&d, 0);
}

}  // namespace
