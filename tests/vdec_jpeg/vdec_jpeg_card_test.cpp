// JPEG pictures from a card process on the decoder model, in both driver modes: the card walks
// a JPEG of the stream writer with the JPEG core's header parsers, programs each scan's run
// (table memory, code-length counts, scan fields, stream position, output) and runs it on the
// JPEG core; the decoder's own planes or the post-processor units then hold the reference
// decoder's pixels. Progressive pictures complete at their last scan.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "dwl.h"
#include "jpeg_dec.h"
#include "jpeg_hw.h"
#include "ppu_cfg.h"
#include "vcdec.h"
#include "quil_dev.h"
#include "quil_test_media.hpp"
#include "vdec_inputd.h"
#include "vdec_log.h"
#include "vdec_onefrm.h"
#include "zv_sys_api.h"

namespace media = quil::test::media;

namespace {

using zv::test::card_suite;
using bytes = std::vector<uint8_t>;

constexpr uint64_t k_strm = 0x4C000000ull;  // card DDR no one else uses in this test
constexpr uint64_t k_tab = 0x4C400000ull;   // table memory
constexpr uint64_t k_out = 0x4C800000ull;   // the decoder's own planes (a 4096 x 4096 picture)
constexpr uint64_t k_pp = 0x4E400000ull;    // the post-processor units' buffer
constexpr uint64_t k_chroma = 0x1000000;   // the caller's chroma buffer, past a 4096 x 4096 luma plane
constexpr size_t k_window = 0x3C00000;  // up to the memory pool at 0x50000000
constexpr ZV_U32 k_grp = 5;
constexpr ZV_U32 k_client = 3;

class card_window {
public:
    card_window(uint64_t phys, size_t len) : m_len(len) {
        m_fd = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
        if (m_fd >= 0) m_ptr = quil_dev_mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, static_cast<off_t>(phys));
    }
    ~card_window() {
        if (m_ptr && m_ptr != MAP_FAILED) quil_dev_munmap(m_ptr, m_len);
        if (m_fd >= 0) quil_dev_close(m_fd);
    }
    bool ok() const { return m_ptr && m_ptr != MAP_FAILED; }
    uint8_t* at(uint64_t phys) const { return static_cast<uint8_t*>(m_ptr) + (phys - k_strm); }

private:
    int m_fd = -1;
    void* m_ptr = nullptr;
    size_t m_len;
};

std::atomic<int> g_callbacks{0};
void on_done(ZV_VOID*, ZV_S32) { g_callbacks.fetch_add(1); }

// Runs the image on the JPEG core: register mode writes words 2-575 and starts with word 1,
// then reads words 1-575 back; command-buffer mode binds the image. 0, or the failed line.
int run_image(ZV_U32* image) {
    DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* d = DWLInit(&rec);
    CARD_CHECK(d);
    if (!d->vcmd_used) {
        ZV_S32 core = -1;
        CARD_CHECK_EQ(DWLReserveHw(d, &core, k_client), 0);
        for (ZV_U32 w = 2; w < 576; ++w) DWLWriteReg(d, core, 4 * w, image[w]);
        DWLEnableHw(d, core, 4, image[1] | 1u);
        CARD_CHECK_EQ(DWLWaitHwReady(d, core), 0);
        for (ZV_U32 w = 1; w < 576; ++w) image[w] = DWLReadReg(d, core, 4 * w);
        CARD_CHECK_EQ(DWLReleaseHw(d, core), 0);
    } else {
        ZV_U32 id = 0;
        static ZV_U32 status[8];
        const int before = g_callbacks.load();
        CARD_CHECK_EQ(DWLReserveCmdBuf(d, k_client, 64, 64, &id, k_grp), 0);
        CARD_CHECK_EQ(DWLCmdBufSetRegs(d, id, image, status, 0), 0);
        CARD_CHECK_EQ(DWLSetIRQCallback(d, static_cast<ZV_S32>(id), on_done, status), 0);
        image[1] |= 1u;
        const ZV_U32 dbg[1] = {k_grp};
        CARD_CHECK_EQ(DWLEnableCmdBuf(d, id, nullptr, dbg), 0);
        CARD_CHECK_EQ(DWLWaitCmdBufReady(d, id, dbg), 0);
        for (int i = 0; i < 20000 && g_callbacks.load() == before; ++i)  // bound only: the callback follows the wait
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CARD_CHECK(g_callbacks.load() > before);
        CARD_CHECK_EQ(DWLReleaseCmdBuf(d, id), 0);
    }
    CARD_CHECK_EQ(DWLRelease(d), 0);
    return 0;
}

enum class lay { direct, nv12, nv21, grey };

struct out_case {
    lay l = lay::direct;
    int cx = 0, cy = 0, cw = 0, ch = 0;  // crop (0: the whole picture)
};

// The header side of one picture over the stream window, walked marker by marker.
struct walker {
    JpegHdrState d{};
    const uint8_t* base;
    size_t len;
    walker(const uint8_t* b, size_t n) : base(b), len(n) {
        JpegHwFeatures hw{};
        hw.jpeg_prog_capable = 1;
        hw.max_dec_pic_width = hw.max_dec_pic_height = 8192;
        JpegHdrInitLimits(&d, &hw, 4);
        d.n_cores_available = 1;
    }
    ~walker() { JpegDecClearStructs(&d, 0); }
    void at(size_t pos) {
        JpegStream& s = d.stream;
        s = JpegStream{};
        s.p_start_of_stream = s.p_ring_start = base;
        s.p_curr_pos = base + pos;
        s.read_bits = static_cast<ZV_U32>(8 * pos);
        s.ring_bus_address = k_strm;
        s.ring_size = s.stream_length = static_cast<ZV_U32>(len);
    }
    // The image information (restart interval, sizes) and then the walk from `pos` up to and
    // including the next scan header: DEC_OK with the stream at the scan's data, 1 at the end
    // of the image, or the parsers' failure.
    ZV_S32 next_scan(size_t pos) {
        if (pos == 0) {
            JpegHdrInput in{};
            in.stream_buffer.virtual_address = const_cast<uint8_t*>(base);
            in.stream_buffer.logical_size = static_cast<ZV_U32>(len);
            in.p_image_start = base;
            in.stream_length = static_cast<ZV_U32>(len);
            JpegImageInfo info{};
            const ZV_S32 rc = JpegDecGetImageInfo(&d, &in, &info);
            if (rc != DEC_OK) return rc;
        }
        at(pos);
        JpegStream& s = d.stream;
        bool dht = pos != 0;
        for (;;) {
            ZV_S32 c = JpegStrmGetByte(&s);
            if (c < 0) return DEC_STRM_ERROR;
            if (c != 0xFF) continue;
            do c = JpegStrmGetByte(&s);
            while (c == 0xFF);
            if (c < 0) return DEC_STRM_ERROR;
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
            case 0xDA:
                if (!dht) JpegDecDefaultHuffmanTables(&d);
                return JpegDecDecodeScanHdr(&d);
            case 0xD9:
                return 1;
            case 0xD8:
            case 0x00:
                break;
            default: {
                if (c >= 0xD0 && c <= 0xD7) break;
                const ZV_S32 L = JpegStrmGet2Bytes(&s);
                if (L < 2) return DEC_STRM_ERROR;
                s.in_app_segment = 1;
                if (JpegStrmFlushBits(&s, 8u * static_cast<ZV_U32>(L - 2)) != 0) return DEC_STRM_ERROR;
                s.in_app_segment = 0;
            }
            }
            if (r != DEC_OK) return r;
        }
    }
    // The end of the entropy-coded data from `pos`: the next marker other than a restart.
    size_t scan_end(size_t pos) const {
        size_t i = pos;
        while (i + 1 < len && !(base[i] == 0xFF && base[i + 1] != 0x00 && (base[i + 1] < 0xD0 || base[i + 1] > 0xD7))) ++i;
        return i;
    }
};

// The region of the reference picture a unit holds: 4:2:0, each chroma sample the rounded mean
// of the distinct samples over its 2x2 luma pixels (neutral for grey).
media::picture expect_units(const media::picture& m, const out_case& oc) {
    media::picture c;
    c.width = oc.cw ? oc.cw : m.width;
    c.height = oc.ch ? oc.ch : m.height;
    c.grey = oc.l == lay::grey;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) c.p8[0].push_back(static_cast<uint8_t>(m.at(0, oc.cx + x, oc.cy + y)));
    if (c.grey) return c;
    for (int k = 1; k < 3; ++k)
        for (int y = 0; y < c.plane_height(k); ++y)
            for (int x = 0; x < c.plane_width(k); ++x) {
                if (m.grey) {
                    c.p8[k].push_back(128);
                    continue;
                }
                int sum = 0, n = 0, seen[4], ns = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int lx = oc.cx + 2 * x + dx, ly = oc.cy + 2 * y + dy;
                        if (lx >= m.width || ly >= m.height) continue;
                        const int sx = lx / m.sub_x, sy = ly / m.sub_y, id = sy * m.plane_width(k) + sx;
                        bool dup = false;
                        for (int i = 0; i < ns; ++i) dup = dup || seen[i] == id;
                        if (dup) continue;
                        seen[ns++] = id;
                        sum += m.at(k, sx, sy);
                        ++n;
                    }
                c.p8[k].push_back(static_cast<uint8_t>(n ? (sum + n / 2) / n : 128));
            }
    return c;
}

// One picture through the decoder instance's decode call.
struct decode_case {
    std::string name;
    bytes jpg;
    out_case oc;
    ZV_S32 want = DEC_PIC_RDY;
    media::picture ref;  // filled for DEC_PIC_RDY
};

// Decodes the cases in order on one instance in one card process: the JPEG in the stream buffer,
// the unit configured for the case's layout and crop, the picture into the caller's buffer.
// 0, or the failed check's line.
int decode_in_card(const std::vector<decode_case>& cases) {
    card_window win(k_strm, k_window);
    CARD_CHECK(win.ok());
    DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    JpegDecInitConfig cfg{k_grp, 0, 0};
    JpegDecContainer* dec = nullptr;
    CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
    {  // an image start outside the stream buffer, or a length past it
        JpegDecInput in{};
        in.stream_buffer.virtual_address = win.at(k_strm);
        in.stream_buffer.bus_address = k_strm;
        in.stream_buffer.logical_size = 4096;
        in.stream_length = 100;
        in.p_image_start = win.at(k_strm) + 4096;
        JpegDecOutput out{};
        CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PARAM_ERROR);
        in.p_image_start = win.at(k_strm);
        in.stream_length = 4097;
        CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PARAM_ERROR);
    }
    for (const decode_case& dc : cases) {
        std::fprintf(stderr, "case %s\n", dc.name.c_str());
        const ZV_U32 size = static_cast<ZV_U32>((dc.jpg.size() + 4095) / 4096 * 4096);
        std::memset(win.at(k_strm), 0, size);
        std::memcpy(win.at(k_strm), dc.jpg.data(), dc.jpg.size());
        PpUnitConfig ext[3] = {};
        for (ZV_U32 i = 0; i < 3; ++i) ext[i].ppu_id = i;
        ext[0].enabled = 1;
        ext[0].pp_filter = 1;
        ext[0].x_filter_param = ext[0].y_filter_param = 2;
        const out_case& oc = dc.oc;
        if (oc.cw) ext[0].crop = {1, 1, static_cast<ZV_U32>(oc.cx), static_cast<ZV_U32>(oc.cy), static_cast<ZV_U32>(oc.cw),
                                  static_cast<ZV_U32>(oc.ch)};
        ext[0].cr_first = oc.l == lay::nv21;
        ext[0].monochrome = oc.l == lay::grey;
        CARD_CHECK_EQ(JpegDecSetInfo(dec, ext), DEC_OK);
        JpegDecInput in{};
        in.pp_frm_enabled[0] = 1;
        in.stream_buffer.virtual_address = win.at(k_strm);
        in.stream_buffer.bus_address = k_strm;
        in.stream_buffer.logical_size = size;
        in.stream_length = static_cast<ZV_U32>(dc.jpg.size());
        in.p_image_start = win.at(k_strm);
        if (dc.want != DEC_WAITING_FOR_BUFFER) {
            in.user_picture[0].virtual_address = win.at(k_pp);
            in.user_picture[0].bus_address = k_pp;
        }
        std::memset(win.at(k_pp), 0xAA, 0x100000);
        JpegDecOutput out{};
        CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), dc.want);
        if (dc.want != DEC_PIC_RDY) continue;
        const JpegDecPicture& p = out.pictures[0];
        CARD_CHECK_EQ(p.output_format, oc.l == lay::grey ? 46u : oc.l == lay::nv21 ? 67u : 23u);
        const media::picture want = expect_units(dc.ref, oc);
        CARD_CHECK_EQ(p.pic_width, static_cast<ZV_U32>(want.width));
        CARD_CHECK_EQ(p.pic_height, static_cast<ZV_U32>(want.height));
        const uint8_t* luma = static_cast<const uint8_t*>(p.output_picture_y.virtual_address);
        const uint8_t* chroma = static_cast<const uint8_t*>(p.output_picture_cb_cr.virtual_address);
        CARD_CHECK(p.output_picture_y.bus_address == k_pp + (luma - win.at(k_pp)));
        for (int y = 0; y < want.height; ++y)
            CARD_CHECK(std::memcmp(luma + static_cast<size_t>(y) * p.pic_stride, &want.p8[0][static_cast<size_t>(y) * want.width],
                                   static_cast<size_t>(want.width)) == 0);
        if (want.grey) continue;
        for (int k = 1; k < 3; ++k)
            for (int y = 0; y < want.plane_height(k); ++y)
                for (int x = 0; x < want.plane_width(k); ++x) {
                    const int off = oc.l == lay::nv21 ? 2 - k : k - 1;
                    CARD_CHECK_EQ(chroma[static_cast<size_t>(y) * p.pic_stride_ch + 2 * x + off],
                                  want.p8[k][static_cast<size_t>(y) * want.plane_width(k) + x]);
                }
    }
    JpegDecRelease(dec);
    CARD_CHECK_EQ(DWLRelease(dwl), 0);
    return 0;
}

// One picture through the adapter's one-frame decode.
struct onefrm_case {
    std::string name;
    bytes jpg;
    ZV_S32 fmt = 3;          // request format: 3 NV12, 4 NV21, 0 grey
    int cx = 0, cy = 0, cw = 0, ch = 0;  // crop request (0: the whole picture)
    ZV_S32 want = 0;
    media::picture ref;
};

std::atomic<int> g_inits{0};
void count_inits(ZV_S32, const ZV_CHAR* line) {
    if (std::strstr(line, "decOneShot init success!")) g_inits.fetch_add(1);
}

int onefrm_in_card(const std::vector<onefrm_case>& cases) {
    card_window win(k_strm, k_window);
    CARD_CHECK(win.ok());
    DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    ZV_VdecLogSetTap(count_inits);
    ZV_VDEC_DEC_ONE_FRM_T none{};
    CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_Vdec_DecOneFrm(165, &none, nullptr)), 0x80080110u);  // no device
    CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_Vdec_DecOneFrm(165, &none, dwl)), 0x8008010Bu);      // no stream
    for (const onefrm_case& oc : cases) {
        std::fprintf(stderr, "case %s\n", oc.name.c_str());
        const int inits = g_inits.load();
        std::memset(win.at(k_strm), 0, (oc.jpg.size() + 4095) / 4096 * 4096);
        std::memcpy(win.at(k_strm), oc.jpg.data(), oc.jpg.size());
        std::memset(win.at(k_pp), 0xAA, 0x800000);
        ZV_VDEC_DEC_ONE_FRM_T r{};
        r.stStream.pu8Addr = win.at(k_strm);
        r.stStream.u64PhyAddr = k_strm;
        r.stStream.u32StreamPackLen = static_cast<ZV_U32>(oc.jpg.size());
        r.stFrame.u64PhyAddr[0] = k_pp;
        r.stFrame.u64VirAddr[0] = reinterpret_cast<uintptr_t>(win.at(k_pp));
        r.stFrame.u64PhyAddr[1] = k_pp + k_chroma;
        r.stFrame.u64VirAddr[1] = reinterpret_cast<uintptr_t>(win.at(k_pp + k_chroma));
        r.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(oc.fmt);
        if (oc.cw) {
            r.enOutputMode = ZV_VDEC_OUTPUT_CROP;
            r.stFrame.s16CropX = static_cast<ZV_S16>(oc.cx);
            r.stFrame.s16CropY = static_cast<ZV_S16>(oc.cy);
            r.stFrame.s16CropWidth = static_cast<ZV_S16>(oc.cw);
            r.stFrame.s16CropHeight = static_cast<ZV_S16>(oc.ch);
        }
        CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_Vdec_DecOneFrm(165, &r, dwl)), static_cast<ZV_U32>(oc.want));
        if (oc.name == "after the stream error") CARD_CHECK_EQ(g_inits.load(), inits + 1);  // a new instance
        if (oc.want != 0) continue;
        const out_case o{oc.fmt == 0 ? lay::grey : oc.fmt == 4 ? lay::nv21 : lay::nv12, oc.cx, oc.cy, oc.cw, oc.ch};
        const media::picture want = expect_units(oc.ref, o);
        const ZV_VIDEO_FRAME_T& f = r.stFrame;
        CARD_CHECK_EQ(static_cast<ZV_S32>(f.enImgFormat), oc.fmt);
        CARD_CHECK_EQ(f.u32Width, static_cast<ZV_U32>(want.width));
        CARD_CHECK_EQ(f.u32Height, static_cast<ZV_U32>(want.height));
        CARD_CHECK_EQ(f.u32FrameSize, f.u32PicStride[0] * f.u32Height + f.u32PicStride[1] * f.u32Height / 2);
        const uint8_t* luma = win.at(k_pp);
        const uint8_t* chroma = win.at(k_pp + k_chroma);
        for (int y = 0; y < want.height; ++y)
            CARD_CHECK(std::memcmp(luma + static_cast<size_t>(y) * f.u32PicStride[0], &want.p8[0][static_cast<size_t>(y) * want.width],
                                   static_cast<size_t>(want.width)) == 0);
        if (want.grey) continue;
        for (int k = 1; k < 3; ++k)
            for (int y = 0; y < want.plane_height(k); ++y)
                for (int x = 0; x < want.plane_width(k); ++x)
                    CARD_CHECK_EQ(chroma[static_cast<size_t>(y) * f.u32PicStride[1] + 2 * x + (oc.fmt == 4 ? 2 - k : k - 1)],
                                  want.p8[k][static_cast<size_t>(y) * want.plane_width(k) + x]);
    }
    ZV_VDEC_ONEFRM_STAT_T st{};
    ZV_Vdec_DecOneFrmStat(&st);
    CARD_CHECK_EQ(st.u64StrmErrors, 1u);
    ZV_Vdec_DecOneFrm_Deinit();
    ZV_VdecLogSetTap(nullptr);
    CARD_CHECK_EQ(DWLRelease(dwl), 0);
    return 0;
}

// Writes the packets into a JPEG group's stream input one ahead of the reader, fetches, decodes
// and releases each; 0, or the failed check's line.
int mjpeg_in_card(const std::vector<bytes>& pkts, const std::vector<media::picture>& refs, ZV_U32 ring) {
    card_window win(k_strm, k_window);
    CARD_CHECK(win.ok());
    ZV_VDEC_INPUTD_T d{};
    ZV_VDEC_INPUTD_INFO_T info{};
    info.uInFifoDepth = 4;
    info.u32BufferSize = ring;
    info.u32ModId = ZV_ID_JDEC;
    info.VdGrp = k_grp;
    info.VdChn = -1;
    info.enInputMode = 1;  // frame mode
    info.enCodecType = 1002;
    CARD_CHECK_EQ(ZV_Vdec_InputD_Create(&d, &info), 0);
    d.stRingBuf.disableRingBuf = 1;  // each packet in one piece
    DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    JpegDecInitConfig cfg{k_grp, 0, 0};
    JpegDecContainer* dec = nullptr;
    CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
    PpUnitConfig ext[3] = {};
    for (ZV_U32 i = 0; i < 3; ++i) ext[i].ppu_id = i;
    ext[0].enabled = 1;
    CARD_CHECK_EQ(JpegDecSetInfo(dec, ext), DEC_OK);
    bool moved = false, back = false;
    const ZV_U8* last = nullptr;
    auto write = [&d, &pkts](size_t i) {
        ZV_VDEC_INPUT_DATA_T pkt{};
        pkt.stStream.pu8Addr = const_cast<ZV_U8*>(pkts[i].data());
        pkt.stStream.u32StreamPackLen = static_cast<ZV_U32>(pkts[i].size());
        return ZV_Vdec_InputD_Writing(&d, &pkt);
    };
    CARD_CHECK_EQ(write(0), 0);
    for (size_t i = 0; i < pkts.size(); ++i) {
        if (i + 1 < pkts.size()) CARD_CHECK_EQ(write(i + 1), 0);  // one packet ahead in the ring
        ZV_VDEC_INPUT_DATA_T* got = nullptr;
        CARD_CHECK_EQ(ZV_Vdec_InputD_Reading(&d, 1000, &got), 0);
        const ZV_VDEC_RINGBUF_T& rb = d.stRingBuf;
        if (last != nullptr) {
            moved = moved || got->stStream.pu8Addr > last;
            back = back || got->stStream.pu8Addr < last;
        }
        last = got->stStream.pu8Addr;
        JpegDecInput in{};
        in.pp_frm_enabled[0] = 1;
        in.stream_buffer.virtual_address = rb.rb_vira_start;
        in.stream_buffer.bus_address = rb.rb_phya_start;
        in.stream_buffer.logical_size = rb.rb_total_size;
        in.stream_length = got->stStream.u32StreamPackLen;
        in.p_image_start = got->stStream.pu8Addr;
        in.user_picture[0].virtual_address = win.at(k_pp);
        in.user_picture[0].bus_address = k_pp;
        JpegDecOutput out{};
        CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
        CARD_CHECK_EQ(ZV_Vdec_InputD_ReadMark(&d), 0);
        const media::picture want = expect_units(refs[i], {lay::nv12});
        const JpegDecPicture& p = out.pictures[0];
        const uint8_t* luma = static_cast<const uint8_t*>(p.output_picture_y.virtual_address);
        const uint8_t* chroma = static_cast<const uint8_t*>(p.output_picture_cb_cr.virtual_address);
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x)
                CARD_CHECK_EQ(luma[y * p.pic_stride + x], want.p8[0][y * want.width + x]);
        for (int k = 1; k < 3; ++k)
            for (int y = 0; y < want.plane_height(k); ++y)
                for (int x = 0; x < want.plane_width(k); ++x)
                    CARD_CHECK_EQ(chroma[y * p.pic_stride_ch + 2 * x + k - 1],
                                  want.p8[k][y * want.plane_width(k) + x]);
    }
    CARD_CHECK(moved && back);  // packets further on and back at the ring start
    JpegDecRelease(dec);
    CARD_CHECK_EQ(DWLRelease(dwl), 0);
    CARD_CHECK_EQ(ZV_Vdec_InputD_Destroy(&d), 0);
    return 0;
}

class vdec_jpeg_card : public card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    void SetUp() override {
        card_suite::SetUp();
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "reset"), "ok");
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "mode", GetParam()), "ok");
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "timeout_ms", "2000"), "ok");
    }
    void TearDown() override { s_platform->node_control(1, "/dev/zv_vdec", "reset"); }

    static int on_vdec_card(std::function<int()> fn) {
        return on_card([fn] {
            if (ZV_SYS_Init() != 0) return 200;
            const int rc = fn();
            ZV_SYS_Deinit();
            return rc;
        });
    }

    // Decodes `jpg` scan by scan on the card into the output of `oc` and compares it with the
    // reference decoder's picture. With `want_status` other than ready, the last run must end
    // with that status and the output is not read.
    static int run_case(const bytes& jpg, const out_case& oc, ZV_U32 want_status = ZV_VDEC_STS_RDY,
                        const bytes& damaged = {}) {
        std::string err;
        const std::vector<media::picture> ref = media::reference_decode(media::codec::jpeg, jpg, &err);
        if (ref.size() != 1) {
            std::fprintf(stderr, "reference: %s\n", err.c_str());
            return 1;
        }
        const bytes& fed = damaged.empty() ? jpg : damaged;
        return on_vdec_card([&]() -> int {
            card_window win(k_strm, k_window);
            CARD_CHECK(win.ok());
            const ZV_U32 size = static_cast<ZV_U32>((fed.size() + 4095) / 4096 * 4096);
            std::memset(win.at(k_strm), 0, size);
            std::memcpy(win.at(k_strm), fed.data(), fed.size());
            const DecHwFeatures* hw = nullptr;
            CARD_CHECK_EQ(DWLGetReleaseHwFeaturesByClientType(k_client, &hw), 0);
            walker w(win.at(k_strm), fed.size());
            const media::picture& m0 = ref[0];
            size_t pos = 0;
            ZV_U32 status = 0;
            PpUnitIntConfig units[3] = {};
            int runs = 0;
            for (;;) {
                const ZV_S32 rc = w.next_scan(pos);
                if (rc == 1) break;
                CARD_CHECK_EQ(rc, DEC_OK);
                const JpegFrameHeader& f = w.d.frame;
                const ZV_U32 ow = w.d.info.out_width, oh = w.d.info.out_height;
                ZV_U32 image[ZV_VDEC_REG_WORDS] = {};
                image[0] = ZV_VDEC_VCMD_HW_ID;
                if (oc.l != lay::direct) {
                    PpUnitConfig ext[3] = {};
                    for (ZV_U32 i = 0; i < 3; ++i) ext[i].ppu_id = i;
                    PpUnitConfig& e = ext[0];
                    e.enabled = 1;
                    e.pp_filter = 1;
                    e.x_filter_param = e.y_filter_param = 2;
                    if (oc.cw) e.crop = {1, 1, static_cast<ZV_U32>(oc.cx), static_cast<ZV_U32>(oc.cy),
                                         static_cast<ZV_U32>(oc.cw), static_cast<ZV_U32>(oc.ch)};
                    e.cr_first = oc.l == lay::nv21;
                    e.monochrome = oc.l == lay::grey;
                    PpUnitSetIntConfig(units, ext, 8, 1, 0, 1);
                    CARD_CHECK_EQ(CheckPpUnitConfig(hw, f.X, f.Y, 0, 8, units), 0u);
                    units[0].pp_bus_address = k_pp + units[0].luma_offset;
                    PPSetRegs(image, hw, units, k_pp, 0, 0, (11ull << 32) | k_grp);
                }
                JpegHwRun run{};
                run.hw.strm_align16 = 1;
                run.hw.addr64_support = 1;
                run.hw.dec_direct_output = oc.l == lay::direct ? 1 : 0;
                run.table_mem = win.at(k_tab);
                run.table_size = JPEG_TABLE_MEM_MAX;
                run.table_bus = k_tab;
                run.coeff_bus = k_tab + 0x10000;
                run.out_luma = k_out;
                run.out_chroma = k_out + static_cast<uint64_t>(ow) * oh;
                // a progressive picture's planes: one per component
                run.out_cr = run.out_chroma + static_cast<uint64_t>((ow + m0.sub_x - 1) / m0.sub_x) * ((oh + m0.sub_y - 1) / m0.sub_y);
                const size_t data = static_cast<size_t>(w.d.stream.p_curr_pos - w.base);
                CARD_CHECK_EQ(JpegDecProgramRun(&w.d, &run, image), DEC_OK);
                CARD_CHECK_EQ(run.last_buffer, 1u);
                if (const int r = run_image(image)) return r;
                status = JpegGetReg(image, JR_STATUS);
                ++runs;
                if (status != ZV_VDEC_STS_RDY) break;
                pos = w.scan_end(data);
            }
            CARD_CHECK(runs > 0);
            CARD_CHECK_EQ(status, want_status);
            if (want_status != ZV_VDEC_STS_RDY) return 0;
            const media::picture& m = ref[0];
            const ZV_U32 ow = w.d.info.out_width;
            if (oc.l == lay::direct) {
                for (int y = 0; y < m.height; ++y)
                    CARD_CHECK(std::memcmp(win.at(k_out) + static_cast<size_t>(y) * ow, &m.p8[0][static_cast<size_t>(y) * m.width], m.width) == 0);
                if (m.grey) return 0;
                const uint8_t* c = win.at(k_out + static_cast<uint64_t>(ow) * w.d.info.out_height);
                if (w.d.info.coding_type == 2) {  // planar, a plane per component
                    const size_t pw = (ow + m.sub_x - 1) / m.sub_x, ph = (w.d.info.out_height + m.sub_y - 1) / m.sub_y;
                    for (int k = 1; k < 3; ++k)
                        for (int y = 0; y < m.plane_height(k); ++y)
                            for (int x = 0; x < m.plane_width(k); ++x)
                                CARD_CHECK_EQ(c[(k - 1) * pw * ph + y * pw + x], static_cast<uint8_t>(m.at(k, x, y)));
                    return 0;
                }
                const size_t cstride = 2 * ((ow + m.sub_x - 1) / m.sub_x);
                for (int k = 1; k < 3; ++k)
                    for (int y = 0; y < m.plane_height(k); ++y)
                        for (int x = 0; x < m.plane_width(k); ++x)
                            CARD_CHECK_EQ(c[y * cstride + 2 * x + (k - 1)], static_cast<uint8_t>(m.at(k, x, y)));
                return 0;
            }
            const media::picture want = expect_units(m, oc);
            const PpUnitIntConfig& u = units[0];
            const uint8_t* luma = win.at(k_pp + u.luma_offset);
            const uint8_t* chroma = luma + static_cast<size_t>(u.ystride) * want.height;
            for (int y = 0; y < want.height; ++y)
                for (int x = 0; x < want.width; ++x) CARD_CHECK_EQ(luma[y * u.ystride + x], want.p8[0][y * want.width + x]);
            if (want.grey) return 0;
            for (int k = 1; k < 3; ++k)
                for (int y = 0; y < want.plane_height(k); ++y)
                    for (int x = 0; x < want.plane_width(k); ++x) {
                        const int off = oc.l == lay::nv21 ? 2 - k : k - 1;
                        CARD_CHECK_EQ(chroma[y * u.cstride + 2 * x + off], want.p8[k][y * want.plane_width(k) + x]);
                    }
            return 0;
        });
    }
};

media::jpeg_options opts(int w, int h, int sx, int sy, bool grey = false) {
    media::jpeg_options o;
    o.width = w;
    o.height = h;
    o.sub_x = sx;
    o.sub_y = sy;
    o.grey = grey;
    return o;
}

bytes jpeg_of(const media::jpeg_options& o) {
    const media::stream s = media::write_jpeg(o);
    EXPECT_TRUE(s.ok()) << s.error;
    return s.bytes;
}

struct variant {
    const char* name;
    media::jpeg_options o;
};

std::vector<variant> variants() {
    std::vector<variant> v = {{"4:2:0", opts(96, 64, 2, 2)},      {"4:2:2", opts(100, 50, 2, 1)},
                              {"4:4:4", opts(72, 48, 1, 1)},      {"4:4:0", opts(64, 64, 1, 2)},
                              {"grey", opts(72, 56, 1, 1, true)}, {"restart", opts(96, 64, 2, 2)},
                              {"progressive", opts(80, 64, 2, 2)}, {"progressive grey", opts(64, 48, 1, 1, true)}};
    v[5].o.restart_rows = 1;
    v[6].o.progressive = true;
    v[7].o.progressive = true;
    return v;
}

TEST_P(vdec_jpeg_card, own_planes_carry_the_reference_pixels) {
    for (const variant& v : variants()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(run_case(jpeg_of(v.o), {lay::direct}), 0);
    }
}

TEST_P(vdec_jpeg_card, units_carry_the_reference_pixels_cropped) {
    struct row {
        const char* name;
        media::jpeg_options o;
        out_case oc;
    };
    media::jpeg_options prog = opts(80, 64, 2, 2);
    prog.progressive = true;
    const row rows[] = {
        {"4:2:0 nv12", opts(96, 64, 2, 2), {lay::nv12}},
        {"4:2:0 nv21 cropped", opts(96, 64, 2, 2), {lay::nv21, 16, 8, 64, 48}},
        {"4:2:0 grey cropped", opts(96, 64, 2, 2), {lay::grey, 32, 16, 48, 48}},
        {"grey nv12", opts(72, 56, 1, 1, true), {lay::nv12}},
        {"progressive nv12 cropped", prog, {lay::nv12, 8, 8, 64, 48}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(run_case(jpeg_of(r.o), r.oc), 0);
    }
}

TEST_P(vdec_jpeg_card, a_large_picture_decodes) {
    if (std::string(GetParam()) != "register") GTEST_SKIP() << "the same in both modes";
    media::jpeg_options o = opts(4096, 4096, 2, 2);
    o.quality = 50;
    EXPECT_EQ(run_case(jpeg_of(o), {lay::direct}), 0);
}

TEST_P(vdec_jpeg_card, data_that_does_not_decode_is_a_stream_error) {
    const bytes good = jpeg_of(opts(64, 48, 2, 2));
    size_t data = 0;  // the scan's data, after its header
    for (size_t i = 0; i + 3 < good.size() && data == 0; ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xDA) data = i + 2 + ((static_cast<size_t>(good[i + 2]) << 8) | good[i + 3]);
    ASSERT_GT(data, 0u);
    // Entropy-coded data cut short: the data ends before the scan does.
    bytes cut(good.begin(), good.begin() + static_cast<long>(data + 40));
    EXPECT_EQ(run_case(good, {lay::direct}, ZV_VDEC_STS_BUF_EMPTY, cut), 0);
    // Codes no table holds.
    bytes bad = good;
    for (size_t i = data; i + 2 < bad.size(); ++i) bad[i] = 0xFE;
    EXPECT_EQ(run_case(good, {lay::direct}, ZV_VDEC_STS_ERROR, bad), 0);
    // The model's corrupt switch.
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "corrupt", "1"), "ok");
    EXPECT_EQ(run_case(good, {lay::direct}, ZV_VDEC_STS_ERROR), 0);
    EXPECT_EQ(run_case(good, {lay::direct}), 0);  // switched off again
}

// The decode call: every variant into NV12, NV21 and grey, whole and cropped, equals the
// reference decoder's picture; then the call's refusals and a stream error the instance survives.
TEST_P(vdec_jpeg_card, the_decode_call_gives_the_reference_pixels) {
    std::vector<decode_case> cases;
    const out_case outs[] = {{lay::nv12}, {lay::nv21, 8, 0, 48, 48}, {lay::grey}, {lay::nv12, 16, 0, 48, 48}};
    for (const variant& v : variants()) {
        const bytes jpg = jpeg_of(v.o);
        std::string err;
        const std::vector<media::picture> ref = media::reference_decode(media::codec::jpeg, jpg, &err);
        ASSERT_EQ(ref.size(), 1u) << v.name << ": " << err;
        for (const out_case& oc : outs) {
            decode_case dc;
            dc.name = std::string(v.name) + (oc.l == lay::nv21 ? " nv21" : oc.l == lay::grey ? " grey" : " nv12") +
                      (oc.cw ? " cropped" : "");
            dc.jpg = jpg;
            dc.oc = oc;
            dc.ref = ref[0];
            cases.push_back(dc);
        }
    }
    const bytes good = jpeg_of(opts(64, 48, 2, 2));
    bytes bad = good;
    size_t data = 0;
    for (size_t i = 0; i + 3 < bad.size() && data == 0; ++i)
        if (bad[i] == 0xFF && bad[i + 1] == 0xDA) data = i + 2 + ((static_cast<size_t>(bad[i + 2]) << 8) | bad[i + 3]);
    for (size_t i = data; i + 2 < bad.size(); ++i) bad[i] = 0xFE;
    bytes sof3 = good;
    for (size_t i = 0; i + 1 < sof3.size(); ++i)
        if (sof3[i] == 0xFF && sof3[i + 1] == 0xC0) sof3[i + 1] = 0xC3;
    decode_case no_buffer{"no output buffer", good, {lay::nv12}, DEC_WAITING_FOR_BUFFER, {}};
    decode_case corrupt{"corrupt", bad, {lay::nv12}, DEC_STRM_ERROR, {}};
    decode_case lossless{"lossless", sof3, {lay::nv12}, DEC_UNSUPPORTED, {}};
    decode_case after = cases.front();
    after.name = "after the stream error";
    cases.push_back(no_buffer);
    cases.push_back(corrupt);
    cases.push_back(after);
    cases.push_back(lossless);
    EXPECT_EQ(on_vdec_card([&cases] { return decode_in_card(cases); }), 0);
}

// The one-frame decode: variants into NV12, NV21 and grey, whole and cropped, in the caller's
// luma and chroma buffers with the reference decoder's pixels; a 4096 x 4096 picture; requests
// refused; a corrupt JPEG is a stream error and the next call makes a new instance.
TEST_P(vdec_jpeg_card, one_frame_decode_gives_the_reference_pixels) {
    std::vector<onefrm_case> cases;
    auto ref_of = [](const bytes& jpg) {
        std::string err;
        std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, jpg, &err);
        EXPECT_EQ(r.size(), 1u) << err;
        return r.empty() ? media::picture{} : r[0];
    };
    for (const variant& v : variants()) {
        const bytes jpg = jpeg_of(v.o);
        const media::picture ref = ref_of(jpg);
        cases.push_back({std::string(v.name) + " nv12", jpg, 3, 0, 0, 0, 0, 0, ref});
        cases.push_back({std::string(v.name) + " nv21 cropped", jpg, 4, 16, 0, 48, 48, 0, ref});
        cases.push_back({std::string(v.name) + " grey", jpg, 0, 0, 0, 0, 0, 0, ref});
    }
    media::jpeg_options big = opts(4096, 4096, 2, 2);
    big.quality = 50;
    const bytes large = jpeg_of(big);
    if (std::string(GetParam()) == "register") cases.push_back({"4096 x 4096", large, 3, 0, 0, 0, 0, 0, ref_of(large)});
    const bytes good = jpeg_of(opts(64, 48, 2, 2));
    const media::picture good_ref = ref_of(good);
    bytes bad = good;
    size_t data = 0;
    for (size_t i = 0; i + 3 < bad.size() && data == 0; ++i)
        if (bad[i] == 0xFF && bad[i + 1] == 0xDA) data = i + 2 + ((static_cast<size_t>(bad[i + 2]) << 8) | bad[i + 3]);
    for (size_t i = data; i + 2 < bad.size(); ++i) bad[i] = 0xFE;
    cases.push_back({"crop over range", good, 3, 16, 0, 56, 48, static_cast<ZV_S32>(0x8008010A), {}});
    cases.push_back({"rgb request", good, 84, 0, 0, 0, 0, static_cast<ZV_S32>(0x80080114), {}});
    cases.push_back({"40 x 40", jpeg_of(opts(40, 40, 2, 2)), 3, 0, 0, 0, 0, static_cast<ZV_S32>(0x80080114), {}});
    cases.push_back({"corrupt", bad, 3, 0, 0, 0, 0, static_cast<ZV_S32>(0x80080181), {}});
    cases.push_back({"after the stream error", good, 3, 0, 0, 0, 0, 0, good_ref});
    EXPECT_EQ(on_vdec_card([&cases] { return onefrm_in_card(cases); }), 0);
}

// MJPEG packets written into a JPEG group's stream input (a ring of a few packets, so later
// packets start further on or back at the ring start) are fetched, decoded from the ring by
// the decode call and released; each picture equals the reference decoder's.
TEST_P(vdec_jpeg_card, mjpeg_packets_from_a_stream_input) {
    std::vector<bytes> pkts;
    std::vector<media::picture> refs;
    for (int i = 0; i < 8; ++i) {
        media::jpeg_options o = opts(96, 64, 2, 2);
        o.index = i;
        o.quality = 60 + 4 * i;  // packets of different lengths
        pkts.push_back(jpeg_of(o));
        std::string err;
        const std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, pkts.back(), &err);
        ASSERT_EQ(r.size(), 1u) << err;
        refs.push_back(r[0]);
    }
    size_t most = 0;
    for (const bytes& b : pkts) most = std::max(most, b.size());
    const ZV_U32 ring = static_cast<ZV_U32>((most * 3 + 1023) / 1024 * 1024);  // room for two, not three
    EXPECT_EQ(on_vdec_card([&] { return mjpeg_in_card(pkts, refs, ring); }), 0);
}

// The JPEG core behind the dispatch layer: a wrapper of codec 11 gets the image's sizes from a
// stream check and from the record's stream description, refuses data that is no JPEG image and
// a size outside the core's limits, takes a unit configuration, and has no decode slot (the
// core decodes into the caller's buffers only).
TEST_P(vdec_jpeg_card, the_dispatch_layer_drives_the_jpeg_core) {
    if (std::string(GetParam()) != "register") GTEST_SKIP() << "no hardware run: the same in both modes";
    const bytes jpg = jpeg_of(opts(80, 48, 2, 2));
    const bytes small = jpeg_of(opts(32, 32, 2, 2));  // below the 48 x 48 the core takes
    EXPECT_EQ(on_vdec_card([&]() -> int {
                  card_window win(k_strm, k_window);
                  CARD_CHECK(win.ok());
                  DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
                  DARUDEDWL* dwl = DWLInit(&rec);
                  CARD_CHECK(dwl);
                  init_config ic{};
                  ic.group = k_grp;
                  ic.codec = VCDEC_CODEC_JPEG;
                  ic.dwl_inst = dwl;
                  ic.ppu_cfg[0].enabled = 1;
                  VCDecDecoderWrapper* w = nullptr;
                  CARD_CHECK_EQ(VCDecInit(&w, &ic), DEC_OK);
                  CARD_CHECK(w && w->inst);
                  struct check_case {
                      const bytes* data;
                      ZV_S32 want;
                      ZV_U32 w, h;
                  };
                  const bytes junk(256, 0x5A);
                  for (const check_case& c : {check_case{&jpg, DEC_OK, 80, 48}, check_case{&junk, DEC_STREAM_NOT_SUPPORTED, 0, 0},
                                              check_case{&small, DEC_STREAM_NOT_SUPPORTED, 0, 0}}) {
                      std::memset(win.at(k_strm), 0, (c.data->size() + 4095) / 4096 * 4096);
                      std::memcpy(win.at(k_strm), c.data->data(), c.data->size());
                      DecInput in{};
                      in.stream = win.at(k_strm);
                      in.strm_len = static_cast<ZV_U32>(c.data->size());
                      in.ring_virt = win.at(k_strm);
                      in.ring_bus = k_strm;
                      in.ring_size = static_cast<ZV_U32>((c.data->size() + 4095) / 4096 * 4096);
                      DecOutput out{};
                      out.data_left = 77;
                      DecSequenceInfo info{};
                      CARD_CHECK_EQ(VCDecStreamCheck(w, &out, &in, &info), c.want);
                      CARD_CHECK_EQ(out.data_left, 0u);
                      CARD_CHECK_EQ(info.pic_width, c.w);
                      CARD_CHECK_EQ(info.pic_height, c.h);
                      CARD_CHECK_EQ(info.crop_params.crop_out_width, c.w);
                  }
                  DecSequenceInfo info{};
                  info.jpeg_stream.stream = win.at(k_strm);
                  info.jpeg_stream.stream_bus = k_strm;
                  info.jpeg_stream.strm_len = static_cast<ZV_U32>(jpg.size());
                  std::memcpy(win.at(k_strm), jpg.data(), jpg.size());
                  CARD_CHECK_EQ(VCDecGetInfo(w, &info), DEC_OK);
                  CARD_CHECK_EQ(info.pic_width, 80u);
                  CARD_CHECK_EQ(info.pic_height, 48u);
                  CARD_CHECK(info.scaled_width >= 80u && info.scaled_width % 16 == 0);
                  CARD_CHECK_EQ(info.img_max_dec_width, 8192u);
                  dec_config dc{};
                  dc.ppu_cfg[0].enabled = 1;
                  dc.ppu_cfg[0].cr_first = 1;
                  CARD_CHECK_EQ(VCDecSetInfo(w, &dc), DEC_OK);
                  DecOutput out{};
                  DecInput in{};
                  CARD_CHECK_EQ(VCDecDecode(w, &out, &in), DEC_PARAM_ERROR);  // an empty slot
                  CARD_CHECK_EQ(VCDecAbort(w, 0), 0);
                  VCDecRelease(w);
                  CARD_CHECK_EQ(DWLRelease(dwl), 0);
                  return 0;
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_jpeg_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
