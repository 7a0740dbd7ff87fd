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
#include "dwl_ioctl.h"
#include "jpeg_dec.h"
#include "jpeg_dec_internal.h"
#include "jpeg_hw.h"
#include "ppu_cfg.h"
#include "vcdec.h"
#include "vdec_base.h"
#include "quil_dev.h"
#include "quil_test_media.hpp"
#include "vdec_card_suite.hpp"
#include "vdec_inputd.h"
#include "vdec_log.h"
#include "vdec_onefrm.h"
#include "vdec_time.h"
#include "zv_sys_api.h"

namespace media = quil::test::media;

namespace {

using zv::test::vdec_card_suite;
using bytes = std::vector<uint8_t>;

// The instance's output configuration: the three units, the core's default alignment.
ZV_S32 set_units(JpegDecContainer* dec, const PpUnitConfig* ext) {
    JpegDecConfig cfg{};
    std::memcpy(cfg.units, ext, sizeof(cfg.units));
    return JpegDecSetInfo(dec, &cfg);
}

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
            case 0xDD: {  // a restart interval (a scan may have its own)
                const ZV_S32 L = JpegStrmGet2Bytes(&s), ri = JpegStrmGet2Bytes(&s);
                if (L != 4 || ri < 0) return DEC_STRM_ERROR;
                d.frame.Ri = static_cast<ZV_U32>(ri);
                break;
            }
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
    ZV_U32 ri_count = 0;  // restart-interval offsets given (all 0: intervals without offset)
    ZV_U32 slice_mb_set = 0;  // slices of this many macroblock rows, each into the same buffer
    bool abandon = false;     // the sliced picture is given up after its first slice
    ZV_U32 dec_image_type = 0;  // 1: the thumbnail
    ZV_U32 chunk = 0;           // input in chunks of this many bytes, each at the stream buffer's start
    ZV_U32 com_capacity = 0;    // a comment record of this capacity given
    std::string com_want{};     // what it is to hold (empty: no comment)
    std::vector<ZV_U32> ri_offsets{};  // the restart intervals' offsets given (ri_count ignored)
    ZV_U32 cfg_align = 0, unit_align = 0;  // the configuration's and unit 0's alignment
    ZV_U32 want_stride = 0;                // the luma stride these give (0: not checked)
    std::vector<std::string> texts{};      // lines the case's calls log
    bool group_abort = false;              // the group's abort flag set during the case
};

std::mutex g_case_log_mtx;
std::vector<std::string> g_case_log;
bool case_logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_case_log_mtx);
    for (const std::string& l : g_case_log)
        if (l.find("] " + text) != std::string::npos) return true;
    return false;
}

// Decodes the cases in order on one instance in one card process: the JPEG in the stream buffer,
// the unit configured for the case's layout and crop, the picture into the caller's buffer.
// 0, or the failed check's line.
int decode_in_card(const std::vector<decode_case>& cases) {
    card_window win(k_strm, k_window);
    CARD_CHECK(win.ok());
    DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    JpegDecInitConfig cfg{k_grp, 0, 0, nullptr};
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
    ZV_U64 helper = 0;
    for (const decode_case& dc : cases) {
        std::fprintf(stderr, "case %s\n", dc.name.c_str());
        if (!dc.texts.empty()) {
            {
                std::lock_guard<std::mutex> lock(g_case_log_mtx);
                g_case_log.clear();
            }
            ZV_VdecLogSetTap([](ZV_S32, const ZV_CHAR* line) {
                std::lock_guard<std::mutex> lock(g_case_log_mtx);
                g_case_log.emplace_back(line);
            });
        }
        const ZV_U32 size = dc.chunk ? dc.chunk : static_cast<ZV_U32>((dc.jpg.size() + 4095) / 4096 * 4096);
        std::memset(win.at(k_strm), 0, size);
        std::memcpy(win.at(k_strm), dc.jpg.data(), std::min<size_t>(size, dc.jpg.size()));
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
        ext[0].align = dc.unit_align;
        JpegDecConfig cfg{};
        cfg.align = dc.cfg_align;
        std::memcpy(cfg.units, ext, sizeof(cfg.units));
        CARD_CHECK_EQ(JpegDecSetInfo(dec, &cfg), DEC_OK);
        // the helper buffer of the first configuration is kept by every later one
        CARD_CHECK(dec->pp_helper_buffer.bus_address != 0);
        if (helper == 0) helper = dec->pp_helper_buffer.bus_address;
        CARD_CHECK_EQ(dec->pp_helper_buffer.bus_address, helper);
        JpegDecInput in{};
        in.pp_frm_enabled[0] = 1;
        in.stream_buffer.virtual_address = win.at(k_strm);
        in.stream_buffer.bus_address = k_strm;
        in.stream_buffer.logical_size = size;
        in.stream_length = static_cast<ZV_U32>(dc.jpg.size());
        in.p_image_start = win.at(k_strm);
        static const ZV_U32 no_offsets[16] = {};
        in.ri_count = dc.ri_count;
        in.ri_array = dc.ri_count ? no_offsets : nullptr;
        if (!dc.ri_offsets.empty()) {
            in.ri_count = static_cast<ZV_U32>(dc.ri_offsets.size());
            in.ri_array = dc.ri_offsets.data();
        }
        if (dc.want != DEC_WAITING_FOR_BUFFER) {
            in.user_picture[0].virtual_address = win.at(k_pp);
            in.user_picture[0].bus_address = k_pp;
        }
        std::memset(win.at(k_pp), 0xAA, 0x100000);
        in.slice_mb_set = dc.slice_mb_set;
        in.dec_image_type = dc.dec_image_type;
        in.buffer_size = dc.chunk;
        static ZV_U8 com_buf[256];
        JpegUserData ud{};
        if (dc.com_capacity) {
            std::memset(com_buf, 0x5A, sizeof(com_buf));
            ud.capacity = dc.com_capacity;
            ud.data = com_buf;
            ud.valid = 1;  // cleared when the image has no comment
            in.user_data = &ud;
        }
        JpegDecOutput out{};
        // Slices: each call's rows, copied out of the one slice buffer, make up the picture.
        bytes whole_luma, whole_chroma;
        ZV_U32 luma_rows = 0, chroma_rows = 0, slices = 0;
        ZV_S32 rc;
        size_t fed = std::min<size_t>(size, dc.jpg.size());
        ZV_U32 chunks = 1;
        ZV_U64 before = 0, after = 0;
        CARD_CHECK_EQ(ZV_VdecClockGetTimeUs(&before), 0);
        if (dc.group_abort) CARD_CHECK_EQ(ZV_VdecGflagSet(k_grp, 1), 0);
        for (;;) {
            rc = JpegDecDecode(dec, &in, &out);
            if (dc.group_abort) CARD_CHECK_EQ(ZV_VdecGflagClear(k_grp, 1), 0);
            if (dc.chunk && rc == DEC_STRM_PROCESSED && dc.abandon) {  // given up: the next picture gets the core
                CARD_CHECK_EQ(JpegDecAbort(dec, 6), 0);
                CARD_CHECK_EQ(JpegDecAbortAfter(dec, 6), 0);
                rc = DEC_ABORTED;
                break;
            }
            if (dc.chunk && rc == DEC_STRM_PROCESSED && fed < dc.jpg.size()) {  // the next chunk
                const size_t n = std::min<size_t>(dc.chunk, dc.jpg.size() - fed);
                std::memset(win.at(k_strm), 0, dc.chunk);
                std::memcpy(win.at(k_strm), dc.jpg.data() + fed, n);
                fed += n;
                ++chunks;
                continue;
            }
            if (dc.slice_mb_set == 0 || (rc != DEC_SLICE_RDY && rc != DEC_PIC_RDY)) break;
            const JpegDecPicture& sp = out.pictures[0];
            ++slices;
            CARD_CHECK_EQ(sp.output_picture_y.bus_address, k_pp);
            const ZV_U32 L = static_cast<ZV_U32>(sp.output_picture_cb_cr.bus_address - k_pp);
            CARD_CHECK(L >= sp.pic_stride * sp.pic_height);
            CARD_CHECK(sp.pic_height <= dc.slice_mb_set * 16);
            if (rc == DEC_SLICE_RDY) CARD_CHECK_EQ(sp.pic_height, dc.slice_mb_set * 16);
            const uint8_t* sl = win.at(k_pp);
            whole_luma.insert(whole_luma.end(), sl, sl + static_cast<size_t>(sp.pic_stride) * sp.pic_height);
            const ZV_U32 crows = (sp.pic_height + 1) / 2;
            whole_chroma.insert(whole_chroma.end(), sl + L, sl + L + static_cast<size_t>(sp.pic_stride_ch) * crows);
            luma_rows += sp.pic_height;
            chroma_rows += crows;
            std::memset(win.at(k_pp), 0xAA, 0x100000);
            if (rc == DEC_PIC_RDY) break;
            if (dc.abandon) {  // the picture is given up: the next picture gets the core
                CARD_CHECK_EQ(JpegDecAbort(dec, 6), 0);
                CARD_CHECK_EQ(JpegDecAbortAfter(dec, 6), 0);
                rc = DEC_ABORTED;
                break;
            }
        }
        CARD_CHECK_EQ(rc, dc.want);
        if (!dc.texts.empty()) {
            ZV_VdecLogSetTap(nullptr);
            for (const std::string& t : dc.texts)
                if (!case_logged(t)) {
                    std::fprintf(stderr, "not logged: %s", t.c_str());
                    return 1;
                }
        }
        // the run's image carried the common bus and burst fields (JPEG's burst length 16)
        if (rc == DEC_PIC_RDY) {
            CARD_CHECK_EQ(GetDecRegister(dec->regs, 993), 16u);
            CARD_CHECK_EQ(GetDecRegister(dec->regs, 992), 2u);
            CARD_CHECK_EQ(GetDecRegister(dec->regs, 989), 1u);
        }
        CARD_CHECK_EQ(ZV_VdecClockGetTimeUs(&after), 0);
        // The wait for the picture's last run began within the (last) call; restart-interval
        // pieces spread over the cores are not waited for one by one (0).
        if (rc == DEC_PIC_RDY && !(dc.ri_offsets.size() > 1 && out.start_time_us == 0)) {
            CARD_CHECK(out.start_time_us >= before);
            CARD_CHECK(out.start_time_us <= after);
        }
        if (dc.com_capacity) {
            CARD_CHECK_EQ(ud.valid, dc.com_want.empty() ? 0u : 1u);
            if (!dc.com_want.empty()) {
                CARD_CHECK_EQ(ud.count, 1u);
                CARD_CHECK_EQ(ud.total, static_cast<ZV_U32>(dc.com_want.size()));
                CARD_CHECK_EQ(ud.length[0], ud.total);
                CARD_CHECK(std::memcmp(com_buf, dc.com_want.data(), dc.com_want.size()) == 0);
                for (ZV_U32 i = ud.total; i < dc.com_capacity; ++i) CARD_CHECK_EQ(com_buf[i], 0);
            }
            for (size_t i = dc.com_capacity; i < sizeof(com_buf); ++i) CARD_CHECK_EQ(com_buf[i], 0x5A);  // nothing past it
        }
        if (dc.chunk && rc == DEC_PIC_RDY) CARD_CHECK_EQ(chunks, (dc.jpg.size() + dc.chunk - 1) / dc.chunk);
        if (dc.want != DEC_PIC_RDY) continue;
        JpegDecPicture p = out.pictures[0];
        if (dc.slice_mb_set) {
            CARD_CHECK_EQ(slices, (luma_rows + dc.slice_mb_set * 16 - 1) / (dc.slice_mb_set * 16));
            p.pic_height = luma_rows;
            p.output_picture_y.virtual_address = whole_luma.data();
            p.output_picture_y.bus_address = k_pp;
            p.output_picture_cb_cr.virtual_address = whole_chroma.data();
            CARD_CHECK_EQ(chroma_rows, (luma_rows + 1) / 2);
        }
        CARD_CHECK_EQ(p.output_format, oc.l == lay::grey ? 46u : oc.l == lay::nv21 ? 67u : 23u);
        const media::picture want = expect_units(dc.ref, oc);
        CARD_CHECK_EQ(p.pic_width, static_cast<ZV_U32>(want.width));
        CARD_CHECK_EQ(p.pic_height, static_cast<ZV_U32>(want.height));
        if (dc.want_stride) CARD_CHECK_EQ(p.pic_stride, dc.want_stride);
        const uint8_t* luma = static_cast<const uint8_t*>(p.output_picture_y.virtual_address);
        const uint8_t* chroma = static_cast<const uint8_t*>(p.output_picture_cb_cr.virtual_address);
        if (!dc.slice_mb_set) CARD_CHECK(p.output_picture_y.bus_address == k_pp + (luma - win.at(k_pp)));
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
    info.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;  // frame mode
    info.enCodecType = PT_MJPEG;
    CARD_CHECK_EQ(ZV_Vdec_InputD_Create(&d, &info), 0);
    d.stRingBuf.disableRingBuf = 1;  // each packet in one piece
    DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    JpegDecInitConfig cfg{k_grp, 0, 0, nullptr};
    JpegDecContainer* dec = nullptr;
    CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
    PpUnitConfig ext[3] = {};
    for (ZV_U32 i = 0; i < 3; ++i) ext[i].ppu_id = i;
    ext[0].enabled = 1;
    CARD_CHECK_EQ(set_units(dec, ext), DEC_OK);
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

class vdec_jpeg_card : public vdec_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    switch_list switches() const override { return {{"mode", GetParam()}, {"timeout_ms", "2000"}}; }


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
                // planar, a plane per component, for pictures of one-component scans
                if (w.d.info.coding_type == 2 || w.d.info.coding_type == 4) {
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

// Cases run in register mode only: that mode's own, or the same in every mode.
class vdec_jpeg_card_register : public vdec_jpeg_card {};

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
                              {"progressive", opts(80, 64, 2, 2)}, {"progressive grey", opts(64, 48, 1, 1, true)},
                              {"4:1:1", opts(96, 48, 4, 1)},      {"scan per component", opts(96, 64, 2, 2)},
                              {"scan per component 4:2:2", opts(100, 50, 2, 1)},
                              {"scan per component restart", opts(96, 64, 2, 2)}};
    v[5].o.restart_rows = 1;
    v[6].o.progressive = true;
    v[7].o.progressive = true;
    v[9].o.scan_per_component = v[10].o.scan_per_component = v[11].o.scan_per_component = true;
    v[11].o.restart_rows = 1;  // a restart interval of its own in each scan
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

TEST_P(vdec_jpeg_card_register, a_large_picture_decodes) {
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
    // Restart intervals (four of a row each) with the caller's offsets: a count other than the
    // picture's is refused; the right count, or fewer than two, decodes the whole picture on one core.
    for (const auto& rc : {std::pair<ZV_U32, ZV_S32>{3, DEC_PARAM_ERROR}, {5, DEC_PARAM_ERROR}, {4, DEC_PIC_RDY}, {1, DEC_PIC_RDY}}) {
        decode_case dc;
        for (const decode_case& c : cases)
            if (c.name == "restart nv12") dc = c;
        ASSERT_FALSE(dc.name.empty());
        dc.name += " ri_count " + std::to_string(rc.first);
        dc.ri_count = rc.first;
        dc.want = rc.second;
        cases.push_back(dc);
    }
    EXPECT_EQ(on_vdec_card([&cases] { return decode_in_card(cases); }), 0);
}

// The instance's limits and cores come from the feature record of the card's build: the
// largest picture, progressive pictures, the slice size, the output through the post-processor
// and the cores that decode JPEG (a companion core without JPEG is not one of them).
TEST_P(vdec_jpeg_card, the_instance_takes_its_limits_from_the_feature_record) {
    struct row {
        const char* build;
        ZV_U32 max, prog, slice, cores;
    };
    const row rows[] = {{"0x1FBE", 8192, 1, 8100, 2}, {"0x1FA6", 4096, 0, 8100, 2}, {"0xFFFA", 8192, 1, 0x40000000, 1}};
    media::jpeg_options po = opts(80, 64, 2, 2);
    po.progressive = true;
    const bytes prog = jpeg_of(po);
    for (const row& r : rows) {
        SCOPED_TRACE(r.build);
        ASSERT_EQ(vdec_control("build_id", r.build), "ok");
        EXPECT_EQ(on_vdec_card([&] {
                      DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
                      DARUDEDWL* dwl = DWLInit(&rec);
                      CARD_CHECK(dwl);
                      JpegDecInitConfig cfg{k_grp, 0, 0, nullptr};
                      JpegDecContainer* dec = nullptr;
                      CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
                      CARD_CHECK_EQ(dec->hdr.max_width, r.max);
                      CARD_CHECK_EQ(dec->hdr.max_height, r.max);
                      CARD_CHECK_EQ(dec->hdr.max_pixels, r.max * r.max);
                      CARD_CHECK_EQ(dec->hdr.hw_feature.jpeg_prog_capable, r.prog);
                      CARD_CHECK_EQ(dec->max_slice_size, r.slice);
                      CARD_CHECK_EQ(dec->n_cores, 2u);
                      CARD_CHECK_EQ(dec->hdr.n_cores_available, r.cores);
                      CARD_CHECK_EQ(dec->pp_enabled, 1u);
                      card_window win(k_strm, k_window);
                      CARD_CHECK(win.ok());
                      std::memcpy(win.at(k_strm), prog.data(), prog.size());
                      JpegDecInput in{};
                      in.stream_buffer.virtual_address = win.at(k_strm);
                      in.stream_buffer.bus_address = k_strm;
                      in.stream_buffer.logical_size = static_cast<ZV_U32>((prog.size() + 4095) / 4096 * 4096);
                      in.stream_length = static_cast<ZV_U32>(prog.size());
                      in.p_image_start = win.at(k_strm);
                      JpegImageInfo info{};
                      CARD_CHECK_EQ(JpegDecGetInfo(dec, &in, &info), r.prog ? DEC_OK : DEC_FORMAT_NOT_SUPPORTED);
                      JpegDecRelease(dec);
                      CARD_CHECK_EQ(DWLRelease(dwl), 0);
                      return 0;
                  }),
                  0);
    }
}

// The output configuration: the luma stride of a 200-wide picture follows unit 0's alignment,
// or the configuration's when the unit's is 0, never below 16 bytes; the pixels stay the
// reference decoder's at every stride.
TEST_P(vdec_jpeg_card, set_info_aligns_the_output_rows) {
    const bytes jpg = jpeg_of(opts(200, 64, 2, 2));
    std::string err;
    const std::vector<media::picture> ref = media::reference_decode(media::codec::jpeg, jpg, &err);
    ASSERT_EQ(ref.size(), 1u) << err;
    struct row {
        ZV_U32 cfg_align, unit_align, stride;
    };
    const row rows[] = {{0, 0, 208}, {7, 0, 256}, {5, 0, 224}, {0, 2, 208}, {7, 2, 208}, {0, 6, 256}, {5, 8, 256}};
    std::vector<decode_case> cases;
    for (const row& r : rows) {
        decode_case dc;
        dc.name = "align " + std::to_string(r.cfg_align) + " unit " + std::to_string(r.unit_align);
        dc.jpg = jpg;
        dc.oc = {lay::nv12};
        dc.ref = ref[0];
        dc.cfg_align = r.cfg_align;
        dc.unit_align = r.unit_align;
        dc.want_stride = r.stride;
        cases.push_back(dc);
    }
    EXPECT_EQ(on_vdec_card([&cases] { return decode_in_card(cases); }), 0);
}

// Buffers for the thumbnail: with the thumbnail setting the buffer size is the thumbnail's (as
// for an image of its size), without it the image's.
TEST_P(vdec_jpeg_card_register, set_info_sizes_the_buffers_for_the_thumbnail) {
    media::jpeg_options o = opts(320, 240, 2, 2);
    o.thumb_width = 64;
    o.thumb_height = 48;
    const bytes jpg = jpeg_of(o), small = jpeg_of(opts(64, 48, 2, 2));
    EXPECT_EQ(on_vdec_card([&]() -> int {
                  card_window win(k_strm, k_window);
                  CARD_CHECK(win.ok());
                  DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
                  DARUDEDWL* dwl = DWLInit(&rec);
                  CARD_CHECK(dwl);
                  JpegDecInitConfig icfg{k_grp, 0, 0, nullptr};
                  JpegDecContainer* dec = nullptr;
                  CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &icfg), DEC_OK);
                  // the buffer size of `b` with the thumbnail setting `thumb`
                  auto size_of = [&](const bytes& b, ZV_U32 thumb, ZV_U32& size) -> int {
                      std::memcpy(win.at(k_strm), b.data(), b.size());
                      JpegDecConfig cfg{};
                      for (ZV_U32 i = 0; i < 3; ++i) cfg.units[i].ppu_id = i;
                      cfg.units[0].enabled = 1;
                      cfg.use_thumbnail_size = thumb;
                      CARD_CHECK_EQ(JpegDecSetInfo(dec, &cfg), DEC_OK);
                      JpegDecInput in{};
                      in.stream_buffer.virtual_address = win.at(k_strm);
                      in.stream_buffer.bus_address = k_strm;
                      in.stream_buffer.logical_size = static_cast<ZV_U32>((b.size() + 4095) / 4096 * 4096);
                      in.stream_length = static_cast<ZV_U32>(b.size());
                      in.p_image_start = win.at(k_strm);
                      JpegImageInfo ii{};
                      CARD_CHECK_EQ(JpegDecGetInfo(dec, &in, &ii), DEC_OK);
                      JpegDecBufferInfo bi{};
                      CARD_CHECK_EQ(JpegDecGetBufferInfo(dec, &bi), DEC_OK);
                      size = bi.next_buf_size;
                      return 0;
                  };
                  ZV_U32 image = 0, thumb = 0, plain = 0;
                  if (int rc = size_of(jpg, 0, image)) return rc;
                  if (int rc = size_of(jpg, 1, thumb)) return rc;
                  if (int rc = size_of(small, 0, plain)) return rc;
                  CARD_CHECK(image >= 320u * 240 * 3 / 2);
                  CARD_CHECK_EQ(thumb, plain);
                  CARD_CHECK(thumb < image);
                  JpegDecRelease(dec);
                  CARD_CHECK_EQ(DWLRelease(dwl), 0);
                  return 0;
              }),
              0);
}

// A unit layout beyond 32 bits gives no buffer size: the size computation fails and keeps the size
// it had instead of taking the failure value as a size.
TEST_P(vdec_jpeg_card_register, a_failed_unit_size_is_no_buffer_size) {
    EXPECT_EQ(on_vdec_card([&]() -> int {
                  DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
                  DARUDEDWL* dwl = DWLInit(&rec);
                  CARD_CHECK(dwl);
                  JpegDecInitConfig icfg{k_grp, 0, 0, nullptr};
                  JpegDecContainer* dec = nullptr;
                  CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &icfg), DEC_OK);
                  PpUnitIntConfig& u = dec->ppu_cfg[0];
                  u = PpUnitIntConfig{};
                  u.enabled = 1;
                  u.pixel_width = u.in_pixel_width = 8;
                  u.sub_x = u.sub_y = 2;
                  u.scale.enabled = 1;
                  u.scale.width = u.scale.height = 64;
                  u.ystride = u.cstride = 64;
                  JpegDecCalcPpBufferSize(dec);
                  CARD_CHECK_EQ(dec->buffer_size_valid, 1u);
                  const ZV_U32 good = dec->next_buf_size;
                  CARD_CHECK(good >= 64u * 64 * 3 / 2 && good != ZV_PPU_SIZE_FAILED);
                  u.scale.width = u.scale.height = u.ystride = u.cstride = 0x10000;
                  JpegDecCalcPpBufferSize(dec);
                  CARD_CHECK_EQ(dec->buffer_size_valid, 0u);
                  CARD_CHECK_EQ(dec->next_buf_size, good);
                  JpegDecRelease(dec);
                  CARD_CHECK_EQ(DWLRelease(dwl), 0);
                  return 0;
              }),
              0);
}

// A cleared end of stream or abort leaves no wake-up behind: the next read waits for what comes
// next (here a new end of stream) instead of ending at once with no picture.
TEST_P(vdec_jpeg_card_register, a_read_after_a_cleared_end_or_abort_waits_for_the_next) {
    EXPECT_EQ(on_vdec_card([]() -> int {
                  DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
                  DARUDEDWL* dwl = DWLInit(&rec);
                  CARD_CHECK(dwl);
                  JpegDecInitConfig cfg{k_grp, 0, 0, nullptr};
                  JpegDecContainer* dec = nullptr;
                  CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
                  // a read in a thread while the end of stream is pushed again: its answer
                  auto read_until_end = [&]() -> ZV_S32 {
                      std::atomic<ZV_S32> got{1000};
                      std::thread reader([&] {
                          JpegDecOutput o{};
                          got = JpegDecNextPicture(dec, &o, nullptr);
                      });
                      JpegDecEndOfStream(dec);
                      reader.join();
                      return got.load();
                  };
                  JpegDecOutput o{};
                  CARD_CHECK_EQ(JpegDecEndOfStream(dec), 0);
                  CARD_CHECK_EQ(JpegDecNextPicture(dec, &o, nullptr), DEC_END_OF_STREAM);
                  CARD_CHECK_EQ(JpegDecAbortAfter(dec, 1), 0);  // clears the end of stream
                  CARD_CHECK_EQ(dec->fb_list.posts, 0u);        // nothing left to wake a reader
                  CARD_CHECK_EQ(read_until_end(), DEC_END_OF_STREAM);
                  CARD_CHECK_EQ(JpegDecAbortAfter(dec, 1), 0);
                  CARD_CHECK_EQ(JpegDecAbort(dec, 3), 0);  // wakes the reader, keeps the list
                  CARD_CHECK_EQ(JpegDecNextPicture(dec, &o, nullptr), DEC_ABORTED);
                  CARD_CHECK_EQ(JpegDecAbortAfter(dec, 1), 0);
                  CARD_CHECK_EQ(dec->fb_list.posts, 0u);
                  CARD_CHECK_EQ(read_until_end(), DEC_END_OF_STREAM);
                  JpegDecRelease(dec);
                  CARD_CHECK_EQ(DWLRelease(dwl), 0);
                  return 0;
              }),
              0);
}

std::atomic<int> g_hooks{0};
std::atomic<ZV_U64> g_hook_words{0};
void count_hook(ZV_U64, ZV_U64 hook) {
    g_hooks.fetch_add(1);
    g_hook_words.fetch_add(hook);
}

// Picture-level multi-core: queued pictures return from the decode call while their cores run
// (the first two meet on the two cores); the reader gets them in order, each with the reference
// decoder's pixels once its core is done, and the hook tells of each input once. Without the
// hook every picture waits for its core.
TEST_P(vdec_jpeg_card, pictures_run_on_both_cores_while_the_call_returns) {
    const bytes jpgs[] = {jpeg_of(opts(96, 64, 2, 2)), jpeg_of(opts(64, 48, 2, 1)), jpeg_of(opts(128, 64, 1, 1, true)),
                          jpeg_of(opts(80, 48, 1, 1))};
    std::vector<media::picture> refs;
    for (const bytes& j : jpgs) {
        std::string err;
        const std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, j, &err);
        ASSERT_EQ(r.size(), 1u) << err;
        refs.push_back(r[0]);
    }
    constexpr ZV_U32 k_ring = 0x40000, k_slot = 0x10000, k_buf = 0x100000;
    auto run = [&](bool hook) -> int {
        g_hooks = 0;
        g_hook_words = 0;
        card_window win(k_strm, k_window);
        CARD_CHECK(win.ok());
        DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
        DARUDEDWL* dwl = DWLInit(&rec);
        CARD_CHECK(dwl);
        JpegDecInitConfig cfg{k_grp, 0, 1, hook ? count_hook : nullptr};
        JpegDecContainer* dec = nullptr;
        CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
        CARD_CHECK_EQ(dec->b_mc, hook ? 1u : 0u);
        PpUnitConfig ext[3] = {};
        for (ZV_U32 i = 0; i < 3; ++i) ext[i].ppu_id = i;
        ext[0].enabled = 1;
        ext[0].pp_filter = 1;
        ext[0].x_filter_param = ext[0].y_filter_param = 2;
        CARD_CHECK_EQ(set_units(dec, ext), DEC_OK);
        const ZV_U32 n = static_cast<ZV_U32>(refs.size());
        for (ZV_U32 i = 0; i < n; ++i) {  // every picture its own buffer
            DwlLinearBuf b{};
            b.bus_address = k_pp + i * k_buf;
            b.virtual_address = win.at(b.bus_address);
            b.size = b.logical_size = k_buf;
            std::memset(b.virtual_address, 0xAA, k_buf);
            CARD_CHECK_EQ(JpegDecAddBuffer(dec, &b), 0);
        }
        for (ZV_U32 i = 0; i < n; ++i) {  // each image at its own place in the ring
            std::memcpy(win.at(k_strm) + i * k_slot, jpgs[i].data(), jpgs[i].size());
            JpegDecInput in{};
            in.pp_frm_enabled[0] = 1;
            in.stream_buffer.virtual_address = win.at(k_strm);
            in.stream_buffer.bus_address = k_strm;
            in.stream_buffer.logical_size = k_ring;
            in.stream_length = static_cast<ZV_U32>(jpgs[i].size());
            in.p_image_start = win.at(k_strm) + i * k_slot;
            in.hook = i + 1;
            JpegDecOutput out{};
            CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
        }
        for (ZV_U32 i = 0; i < n; ++i) {
            JpegDecOutput got{};
            CARD_CHECK_EQ(JpegDecNextPicture(dec, &got, nullptr), DEC_PIC_RDY);
            const JpegDecPicture& p = got.pictures[0];
            const media::picture want = expect_units(refs[i], {lay::nv12});
            CARD_CHECK_EQ(p.pic_width, static_cast<ZV_U32>(want.width));
            CARD_CHECK_EQ(p.pic_height, static_cast<ZV_U32>(want.height));
            const uint8_t* luma = win.at(p.output_picture_y.bus_address);
            const uint8_t* chroma = win.at(p.output_picture_cb_cr.bus_address);
            for (int y = 0; y < want.height; ++y)
                CARD_CHECK(std::memcmp(luma + static_cast<size_t>(y) * p.pic_stride, &want.p8[0][static_cast<size_t>(y) * want.width],
                                       static_cast<size_t>(want.width)) == 0);
            for (int y = 0; y < want.plane_height(1); ++y)
                for (int x = 0; x < want.plane_width(1); ++x)
                    for (int k = 1; k < 3; ++k)
                        CARD_CHECK_EQ(chroma[static_cast<size_t>(y) * p.pic_stride_ch + 2 * x + k - 1],
                                      want.p8[k][static_cast<size_t>(y) * want.plane_width(k) + x]);
            CARD_CHECK_EQ(JpegDecPictureConsumed(dec, &got), DEC_OK);
        }
        CARD_CHECK_EQ(g_hooks.load(), hook ? static_cast<int>(n) : 0);
        CARD_CHECK_EQ(g_hook_words.load(), hook ? static_cast<ZV_U64>(n * (n + 1) / 2) : 0u);
        JpegDecRelease(dec);
        CARD_CHECK_EQ(DWLRelease(dwl), 0);
        return 0;
    };
    auto peak = [] {
        const std::string t = s_platform->node_control(1, "/dev/zv_vdec", "", "");
        const size_t at = t.find("jpeg_peak=");
        return at == std::string::npos ? std::string() : t.substr(at + 10, t.find(' ', at) - at - 10);
    };
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "jpeg_meet", "2"), "ok");
    EXPECT_EQ(on_vdec_card([&] { return run(true); }), 0);
    EXPECT_EQ(peak(), "2");
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "reset"), "ok");
    EXPECT_EQ(on_vdec_card([&] { return run(false); }), 0);
    EXPECT_EQ(peak(), "1");
}

// Picture-level multi-core, in a card process: one picture decoded while its core runs, then
// the end of stream. When the end of stream returns the hook has told of the input; the reader
// gets the picture with the reference luma, then the end of stream.
int end_of_stream_in_card(const bytes& jpg, const media::picture& want) {
    g_hooks = 0;
    g_hook_words = 0;
    card_window win(k_strm, k_window);
    CARD_CHECK(win.ok());
    DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    JpegDecInitConfig cfg{k_grp, 0, 1, count_hook};
    JpegDecContainer* dec = nullptr;
    CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
    CARD_CHECK_EQ(JpegDecMultiCore(dec), 1u);
    PpUnitConfig ext[3] = {};
    for (ZV_U32 i = 0; i < 3; ++i) ext[i].ppu_id = i;
    ext[0].enabled = 1;
    ext[0].pp_filter = 1;
    ext[0].x_filter_param = ext[0].y_filter_param = 2;
    CARD_CHECK_EQ(set_units(dec, ext), DEC_OK);
    DwlLinearBuf b{};
    b.bus_address = k_pp;
    b.virtual_address = win.at(k_pp);
    b.size = b.logical_size = 0x100000;
    CARD_CHECK_EQ(JpegDecAddBuffer(dec, &b), 0);
    std::memcpy(win.at(k_strm), jpg.data(), jpg.size());
    JpegDecInput in{};
    in.pp_frm_enabled[0] = 1;
    in.stream_buffer.virtual_address = win.at(k_strm);
    in.stream_buffer.bus_address = k_strm;
    in.stream_buffer.logical_size = 0x40000;
    in.stream_length = static_cast<ZV_U32>(jpg.size());
    in.p_image_start = win.at(k_strm);
    in.hook = 7;
    JpegDecOutput out{};
    CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
    CARD_CHECK_EQ(JpegDecEndOfStream(dec), 0);
    CARD_CHECK_EQ(g_hooks.load(), 1);  // the core is done and the input handed back
    CARD_CHECK_EQ(g_hook_words.load(), 7u);
    JpegDecOutput got{};
    CARD_CHECK_EQ(JpegDecNextPicture(dec, &got, nullptr), DEC_PIC_RDY);
    const JpegDecPicture& p = got.pictures[0];
    CARD_CHECK_EQ(p.pic_width, static_cast<ZV_U32>(want.width));
    const uint8_t* luma = win.at(p.output_picture_y.bus_address);
    for (int y = 0; y < want.height; ++y)
        CARD_CHECK(std::memcmp(luma + static_cast<size_t>(y) * p.pic_stride, &want.p8[0][static_cast<size_t>(y) * want.width],
                               static_cast<size_t>(want.width)) == 0);
    CARD_CHECK_EQ(JpegDecPictureConsumed(dec, &got), DEC_OK);
    JpegDecOutput none{};
    CARD_CHECK_EQ(JpegDecNextPicture(dec, &none, nullptr), DEC_END_OF_STREAM);
    JpegDecRelease(dec);
    CARD_CHECK_EQ(DWLRelease(dwl), 0);
    return 0;
}

// The end of stream waits for the pictures still on the cores: the one picture's run waits on
// its core for a partner that never comes, until the hardware time-out lets it go on, so the
// decode call returns long before the picture is done.
TEST_P(vdec_jpeg_card, the_end_of_stream_waits_for_the_pictures_on_the_cores) {
    const bytes jpg = jpeg_of(opts(96, 64, 2, 2));
    std::string err;
    const std::vector<media::picture> refs = media::reference_decode(media::codec::jpeg, jpg, &err);
    ASSERT_EQ(refs.size(), 1u) << err;
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "jpeg_meet", "1"), "ok");
    EXPECT_EQ(on_vdec_card([&] { return end_of_stream_in_card(jpg, refs[0]); }), 0);
}

// A picture handed back while a reset has aborted the buffer queue: the hand-back answers that
// it was aborted (not a failure) and leaves the buffer with the consumer; once the reset is over
// the same hand-back gives the buffer to the next picture.
TEST_P(vdec_jpeg_card_register, a_hand_back_during_a_reset_is_aborted_and_taken_after_it) {
    const bytes jpg = jpeg_of(opts(64, 48, 2, 2));
    EXPECT_EQ(on_vdec_card([&jpg]() -> int {
                  card_window win(k_strm, k_window);
                  CARD_CHECK(win.ok());
                  DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
                  DARUDEDWL* dwl = DWLInit(&rec);
                  CARD_CHECK(dwl);
                  JpegDecInitConfig cfg{k_grp, 0, 0, nullptr};
                  JpegDecContainer* dec = nullptr;
                  CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
                  PpUnitConfig ext[3] = {};
                  for (ZV_U32 i = 0; i < 3; ++i) ext[i].ppu_id = i;
                  ext[0].enabled = 1;
                  CARD_CHECK_EQ(set_units(dec, ext), DEC_OK);
                  DwlLinearBuf b{};
                  b.bus_address = k_pp;
                  b.virtual_address = win.at(k_pp);
                  b.size = b.logical_size = 0x100000;
                  CARD_CHECK_EQ(JpegDecAddBuffer(dec, &b), 0);
                  std::memcpy(win.at(k_strm), jpg.data(), jpg.size());
                  auto decode = [&]() -> ZV_S32 {
                      JpegDecInput in{};
                      in.pp_frm_enabled[0] = 1;
                      in.stream_buffer.virtual_address = win.at(k_strm);
                      in.stream_buffer.bus_address = k_strm;
                      in.stream_buffer.logical_size = 0x40000;
                      in.stream_length = static_cast<ZV_U32>(jpg.size());
                      in.p_image_start = win.at(k_strm);
                      JpegDecOutput out{};
                      return JpegDecDecode(dec, &in, &out);
                  };
                  CARD_CHECK_EQ(decode(), DEC_PIC_RDY);
                  JpegDecOutput got{};
                  CARD_CHECK_EQ(JpegDecNextPicture(dec, &got, nullptr), DEC_PIC_RDY);
                  CARD_CHECK_EQ(JpegDecFreeBuffers(dec), 0u);
                  CARD_CHECK_EQ(JpegDecAbort(dec, 7), 0);  // a group reset
                  CARD_CHECK_EQ(JpegDecPictureConsumed(dec, &got), DEC_ABORTED);
                  CARD_CHECK_EQ(JpegDecFreeBuffers(dec), 0u);
                  CARD_CHECK_EQ(JpegDecAbortAfter(dec, 7), 0);
                  CARD_CHECK_EQ(JpegDecPictureConsumed(dec, &got), DEC_OK);
                  CARD_CHECK_EQ(JpegDecFreeBuffers(dec), 1u);
                  CARD_CHECK_EQ(decode(), DEC_PIC_RDY);  // into the buffer given back
                  JpegDecRelease(dec);
                  CARD_CHECK_EQ(DWLRelease(dwl), 0);
                  return 0;
              }),
              0);
}

// The version and build queries: 1.1; software build 0x70003 with the JPEG client's ASIC id
// (the model's) and the hardware configuration the DWL reads for it.
TEST_P(vdec_jpeg_card_register, the_version_and_build_queries_name_the_jpeg_core) {
    EXPECT_EQ(on_vdec_card([]() -> int {
                  const JpegDecApiVersion v = JpegGetAPIVersion();
                  CARD_CHECK(v.major == 1 && v.minor == 1);
                  const JpegDecBuild b = JpegDecGetBuild();
                  CARD_CHECK_EQ(b.sw_build, 0x70003u);
                  CARD_CHECK_EQ(b.hw_build, 0x90011020u);  // the model's ASIC id
                  DecHwConfig want{};
                  DWLReadAsicConfig(&want, k_client);
                  CARD_CHECK(std::memcmp(&b.hw_config, &want, sizeof(want)) == 0);
                  const DecHwConfig zero{};
                  CARD_CHECK(std::memcmp(&b.hw_config, &zero, sizeof(zero)) != 0);  // read from the core
                  return 0;
              }),
              0);
}

// An external post-processor as a test double: what the decoder asked and handed it, in order
// ('q' query, 'c' config, 'e' end); at its config call it reads the picture from the planes it
// is given into `luma` and `chroma` (NV12 rows of the described width).
struct fake_pp {
    const card_window* win = nullptr;
    ZV_U32 own = 0;  // the query's answer
    std::string calls;
    JpegPpInput seen{};
    ZV_U32 state_at_config = 99;
    bytes luma, chroma;
};

void pp_query_cb(const ZV_VOID* pp, JpegPpQuery* q) {
    auto* f = static_cast<fake_pp*>(const_cast<ZV_VOID*>(pp));
    f->calls += 'q';
    q->own_output = f->own;
}

void pp_config_cb(const ZV_VOID* pp, JpegPpControl* ctl) {
    auto* f = static_cast<fake_pp*>(const_cast<ZV_VOID*>(pp));
    f->calls += 'c';
    f->seen = ctl->input;
    f->state_at_config = ctl->state;
    f->luma.clear();
    f->chroma.clear();
    const JpegPpInput& in = ctl->input;
    if (in.luma_bus == 0) return;
    for (ZV_U32 y = 0; y < in.height; ++y) {
        const uint8_t* l = f->win->at(in.luma_bus + static_cast<uint64_t>(y) * in.stride);
        f->luma.insert(f->luma.end(), l, l + in.width);
    }
    for (ZV_U32 y = 0; y < (in.height + 1) / 2; ++y) {
        const uint8_t* c = f->win->at(in.chroma_bus + static_cast<uint64_t>(y) * in.stride_ch);
        f->chroma.insert(f->chroma.end(), c, c + 2 * ((in.width + 1) / 2));
    }
}

void pp_end_cb(const ZV_VOID* pp) { static_cast<fake_pp*>(const_cast<ZV_VOID*>(pp))->calls += 'e'; }

// The reference picture as NV12 rows: luma, then interleaved chroma.
void nv12_of(const media::picture& m, bytes& luma, bytes& chroma) {
    luma.assign(m.p8[0].begin(), m.p8[0].begin() + static_cast<long>(m.width) * m.height);
    chroma.clear();
    for (int y = 0; y < m.plane_height(1); ++y)
        for (int x = 0; x < m.plane_width(1); ++x)
            for (int k = 1; k < 3; ++k) chroma.push_back(m.p8[k][static_cast<size_t>(y) * m.plane_width(k) + x]);
}

// The external post-processor hooks. Registration refusals (-1 bad argument or one registered
// already, -2 while the hardware runs). A post-processor that reads the decoder's output is
// asked before every run and gets the complete picture's planes, equal to the reference
// decoder's, between config and end; one that writes its own output is configured before the
// first run, the units then write nothing, and in slices it takes the whole picture at once;
// either way the picture is neither filled nor queued, and a queued buffer goes back for the
// next picture. A failed run ends a running
// post-processor. Unregistered, the decoder's own output path gives the reference pixels again.
TEST_P(vdec_jpeg_card, an_external_post_processor_takes_the_decoded_picture) {
    const bytes base = jpeg_of(opts(96, 64, 2, 2));
    media::jpeg_options po = opts(80, 64, 2, 2);
    po.progressive = true;
    const bytes prog = jpeg_of(po);
    std::string err;
    const std::vector<media::picture> rb = media::reference_decode(media::codec::jpeg, base, &err);
    const std::vector<media::picture> rp = media::reference_decode(media::codec::jpeg, prog, &err);
    ASSERT_TRUE(rb.size() == 1 && rp.size() == 1) << err;
    size_t scans = 0;
    for (size_t i = 0; i + 1 < prog.size(); ++i) scans += prog[i] == 0xFF && prog[i + 1] == 0xDA;
    ASSERT_GT(scans, 1u);
    bytes bad = base;
    size_t data = 0;
    for (size_t i = 0; i + 3 < bad.size() && data == 0; ++i)
        if (bad[i] == 0xFF && bad[i + 1] == 0xDA) data = i + 2 + ((static_cast<size_t>(bad[i + 2]) << 8) | bad[i + 3]);
    for (size_t i = data; i + 2 < bad.size(); ++i) bad[i] = 0xFE;
    EXPECT_EQ(on_vdec_card([&]() -> int {
                  card_window win(k_strm, k_window);
                  CARD_CHECK(win.ok());
                  DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
                  DARUDEDWL* dwl = DWLInit(&rec);
                  CARD_CHECK(dwl);
                  JpegDecInitConfig cfg{k_grp, 0, 0, nullptr};
                  JpegDecContainer* dec = nullptr;
                  CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
                  PpUnitConfig ext[3] = {};
                  for (ZV_U32 i = 0; i < 3; ++i) ext[i].ppu_id = i;
                  ext[0].enabled = 1;
                  ext[0].pp_filter = 1;
                  ext[0].x_filter_param = ext[0].y_filter_param = 2;
                  CARD_CHECK_EQ(set_units(dec, ext), DEC_OK);
                  fake_pp pp, other;
                  pp.win = &win;
                  // registration
                  CARD_CHECK_EQ(jpegRegisterPP(nullptr, &pp, pp_config_cb, pp_end_cb, pp_query_cb), -1);
                  CARD_CHECK_EQ(jpegRegisterPP(dec, nullptr, pp_config_cb, pp_end_cb, pp_query_cb), -1);
                  CARD_CHECK_EQ(jpegRegisterPP(dec, &pp, nullptr, pp_end_cb, pp_query_cb), -1);
                  CARD_CHECK_EQ(jpegRegisterPP(dec, &pp, pp_config_cb, nullptr, pp_query_cb), -1);
                  dec->asic_running = 1;
                  CARD_CHECK_EQ(jpegRegisterPP(dec, &pp, pp_config_cb, pp_end_cb, pp_query_cb), -2);
                  dec->asic_running = 0;
                  CARD_CHECK_EQ(jpegRegisterPP(dec, &pp, pp_config_cb, pp_end_cb, pp_query_cb), 0);
                  CARD_CHECK_EQ(jpegRegisterPP(dec, &other, pp_config_cb, pp_end_cb, pp_query_cb), -1);
                  CARD_CHECK_EQ(jpegUnregisterPP(dec, &other), -1);
                  CARD_CHECK_EQ(jpegUnregisterPP(nullptr, &pp), -1);
                  dec->asic_running = 1;
                  CARD_CHECK_EQ(jpegUnregisterPP(dec, &pp), -2);
                  dec->asic_running = 0;

                  auto input = [&](const bytes& jpg, bool caller_buffer) {
                      std::memset(win.at(k_strm), 0, 0x10000);
                      std::memcpy(win.at(k_strm), jpg.data(), jpg.size());
                      JpegDecInput in{};
                      in.pp_frm_enabled[0] = 1;
                      in.stream_buffer.virtual_address = win.at(k_strm);
                      in.stream_buffer.bus_address = k_strm;
                      in.stream_buffer.logical_size = 0x10000;
                      in.stream_length = static_cast<ZV_U32>(jpg.size());
                      in.p_image_start = win.at(k_strm);
                      if (caller_buffer) {
                          in.user_picture[0].virtual_address = win.at(k_pp);
                          in.user_picture[0].bus_address = k_pp;
                      }
                      return in;
                  };
                  auto same_as = [&](const fake_pp& f, const media::picture& ref) -> int {
                      bytes l, c;
                      nv12_of(ref, l, c);
                      CARD_CHECK_EQ(f.seen.width, static_cast<ZV_U32>(ref.width));
                      CARD_CHECK_EQ(f.seen.height, static_cast<ZV_U32>(ref.height));
                      CARD_CHECK(f.seen.crop_width == f.seen.width && f.seen.crop_height == f.seen.height);
                      CARD_CHECK(f.luma == l);
                      CARD_CHECK(f.chroma == c);
                      return 0;
                  };
                  auto untouched = [&] {
                      const uint8_t* b = win.at(k_pp);
                      return std::all_of(b, b + 96 * 64 * 3 / 2, [](uint8_t v) { return v == 0xAA; });
                  };
                  JpegDecOutput out{};
                  JpegDecInput in{};
                  // reads the decoder's output: baseline, one run
                  in = input(base, true);
                  std::memset(win.at(k_pp), 0xAA, 0x20000);
                  CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
                  CARD_CHECK(pp.calls == std::string("qce"));
                  CARD_CHECK_EQ(pp.state_at_config, static_cast<ZV_U32>(JPEG_PP_IDLE));
                  CARD_CHECK_EQ(dec->pp_control.state, static_cast<ZV_U32>(JPEG_PP_ENDED));
                  CARD_CHECK_EQ(pp.seen.luma_bus, k_pp + dec->ppu_cfg[0].luma_offset);
                  CARD_CHECK_EQ(pp.seen.chroma_bus, k_pp + dec->ppu_cfg[0].chroma_offset);
                  if (const int r = same_as(pp, rb[0])) return r;
                  CARD_CHECK_EQ(out.pictures[0].output_picture_y.bus_address, 0u);  // not filled
                  // progressive: asked before every scan's run, handed the picture once
                  pp.calls.clear();
                  in = input(prog, true);
                  CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
                  CARD_CHECK(pp.calls == std::string(scans, 'q') + "ce");
                  if (const int r = same_as(pp, rp[0])) return r;
                  // writes its own output: configured before the first run, the buffer untouched
                  pp.own = 1;
                  pp.calls.clear();
                  std::memset(win.at(k_pp), 0xAA, 0x20000);
                  CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
                  CARD_CHECK(pp.calls == "qc" + std::string(scans - 1, 'q') + "e");
                  CARD_CHECK(pp.seen.luma_bus == 0 && pp.seen.chroma_bus == 0);
                  CARD_CHECK(pp.seen.width == 80 && pp.seen.height == 64);
                  CARD_CHECK(untouched());
                  // a failed run ends the running post-processor
                  pp.calls.clear();
                  in = input(bad, true);
                  CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_STRM_ERROR);
                  CARD_CHECK(pp.calls == std::string("qce"));
                  CARD_CHECK_EQ(dec->pp_control.state, static_cast<ZV_U32>(JPEG_PP_ENDED));
                  // in slices it takes the whole picture in one run, the buffer untouched; a
                  // progressive picture still has no slices, nor a slice height above 255
                  pp.calls.clear();
                  in = input(base, true);
                  in.slice_mb_set = 2;
                  std::memset(win.at(k_pp), 0xAA, 0x20000);
                  CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
                  CARD_CHECK(pp.calls == std::string("qce"));
                  CARD_CHECK(pp.seen.width == 96 && pp.seen.height == 64);
                  CARD_CHECK(untouched());
                  CARD_CHECK_EQ(dec->slice_continue, 0u);
                  CARD_CHECK_EQ(out.pictures[0].output_picture_y.bus_address, 0u);
                  in = input(prog, true);
                  in.slice_mb_set = 2;
                  CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_SLICE_MODE_UNSUPPORTED);
                  in = input(base, true);
                  in.slice_mb_set = 256;
                  CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PARAM_ERROR);
                  // one that reads the decoder's output would find one slice in the buffer
                  pp.own = 0;
                  pp.calls.clear();
                  in = input(base, true);
                  in.slice_mb_set = 2;
                  CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PARAM_ERROR);
                  CARD_CHECK(pp.calls == std::string("q"));
                  // a queued buffer: nothing queued, the one buffer back for each next picture
                  DwlLinearBuf b{};
                  b.bus_address = k_pp + 0x100000;
                  b.virtual_address = win.at(b.bus_address);
                  b.size = b.logical_size = 0x100000;
                  CARD_CHECK_EQ(JpegDecAddBuffer(dec, &b), 0);
                  for (int i = 0; i < 3; ++i) {
                      pp.calls.clear();
                      in = input(base, false);
                      CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
                      CARD_CHECK(pp.calls == std::string("qce"));
                      CARD_CHECK(pp.seen.luma_bus >= b.bus_address && pp.seen.luma_bus < b.bus_address + b.size);
                      if (const int r = same_as(pp, rb[0])) return r;
                      CARD_CHECK_EQ(JpegDecQueuedPictures(dec), 0u);
                      CARD_CHECK_EQ(JpegDecFreeBuffers(dec), 1u);
                  }
                  // unregistered: the query callback stays but is not asked; the output is the decoder's again
                  CARD_CHECK_EQ(jpegUnregisterPP(dec, &pp), 0);
                  CARD_CHECK_EQ(jpegUnregisterPP(dec, &pp), -1);
                  pp.calls.clear();
                  in = input(base, true);
                  std::memset(win.at(k_pp), 0xAA, 0x20000);
                  CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
                  CARD_CHECK(pp.calls.empty());
                  const JpegDecPicture& p = out.pictures[0];
                  CARD_CHECK_EQ(p.output_picture_y.bus_address, k_pp);
                  CARD_CHECK_EQ(p.pic_width, 96u);
                  bytes l, c;
                  nv12_of(rb[0], l, c);
                  for (int y = 0; y < 64; ++y)
                      CARD_CHECK(std::memcmp(win.at(k_pp) + static_cast<size_t>(y) * p.pic_stride, &l[static_cast<size_t>(y) * 96], 96) == 0);
                  const uint8_t* ch = win.at(p.output_picture_cb_cr.bus_address);
                  for (int y = 0; y < 32; ++y)
                      CARD_CHECK(std::memcmp(ch + static_cast<size_t>(y) * p.pic_stride_ch, &c[static_cast<size_t>(y) * 96], 96) == 0);
                  // registered again with no query: it reads the decoder's output
                  CARD_CHECK_EQ(jpegRegisterPP(dec, &other, pp_config_cb, pp_end_cb, nullptr), 0);
                  other.win = &win;
                  in = input(base, true);
                  CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
                  CARD_CHECK(other.calls == std::string("ce"));
                  if (const int r = same_as(other, rb[0])) return r;
                  JpegDecRelease(dec);
                  CARD_CHECK_EQ(DWLRelease(dwl), 0);
                  return 0;
              }),
              0);
}

// The offsets of a JPEG's restart intervals from its start: 0 for the first, then where each
// later interval's data begins (or, `at_marker`, its restart marker).
std::vector<ZV_U32> restart_offsets(const bytes& jpg, bool at_marker = false) {
    size_t i = 0;
    while (i + 3 < jpg.size() && !(jpg[i] == 0xFF && jpg[i + 1] == 0xDA)) ++i;
    i += 2 + ((static_cast<size_t>(jpg[i + 2]) << 8) | jpg[i + 3]);
    std::vector<ZV_U32> off{0};
    for (; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] >= 0xD0 && jpg[i + 1] <= 0xD7) off.push_back(static_cast<ZV_U32>(at_marker ? i : i + 2));
    return off;
}

// A baseline picture of restart intervals with the caller's offsets is decoded interval by
// interval, two at a time on the two JPEG cores, into the reference decoder's picture: whole,
// cropped to some intervals, with a short last interval, an odd width, offsets at the markers and
// 17 intervals of a 1080p picture. Offsets outside the image are refused and the instance goes
// on. With one JPEG core the same pictures decode in one run each.
TEST_P(vdec_jpeg_card, restart_interval_pieces_on_two_cores_make_the_reference_picture) {
    struct row {
        const char* name;
        media::jpeg_options o;
        int rows;  // MCU rows per restart interval
        out_case oc;
        bool at_marker;
        unsigned pieces;  // the intervals the crop covers
    };
    const row rows[] = {
        {"4:2:0 nv12", opts(96, 64, 2, 2), 1, {lay::nv12}, false, 4},
        {"4:2:0 nv21 over intervals 2-4", opts(96, 128, 2, 2), 1, {lay::nv21, 8, 32, 64, 48}, false, 3},
        {"4:2:0 nv12 inside interval 1", opts(96, 192, 2, 2), 4, {lay::nv12, 0, 72, 96, 48}, false, 1},
        {"4:2:2 grey short last interval", opts(100, 50, 2, 1), 1, {lay::grey}, false, 7},
        {"4:4:4 nv12 offsets at the markers", opts(72, 48, 1, 1), 2, {lay::nv12}, true, 3},
        {"grey nv12", opts(72, 56, 1, 1, true), 1, {lay::nv12}, false, 7},
        {"1080p nv12", opts(1920, 1080, 2, 2), 4, {lay::nv12}, false, 17},
    };
    unsigned pieces = 0;
    for (const row& r : rows) pieces += r.pieces;
    std::vector<decode_case> cases;
    for (const row& r : rows) {
        media::jpeg_options o = r.o;
        o.restart_rows = r.rows;
        decode_case dc;
        dc.name = r.name;
        dc.jpg = jpeg_of(o);
        dc.oc = r.oc;
        std::string err;
        const std::vector<media::picture> ref = media::reference_decode(media::codec::jpeg, dc.jpg, &err);
        ASSERT_EQ(ref.size(), 1u) << r.name << ": " << err;
        dc.ref = ref[0];
        dc.ri_offsets = restart_offsets(dc.jpg, r.at_marker);
        ASSERT_GT(dc.ri_offsets.size(), 2u) << r.name;
        cases.push_back(dc);
    }
    decode_case past = cases[0];
    past.name = "an offset past the image";
    past.ri_offsets[2] = static_cast<ZV_U32>(past.jpg.size());
    past.want = DEC_PARAM_ERROR;
    cases.insert(cases.begin() + 1, past);
    auto stats = [] { return s_platform->node_control(1, "/dev/zv_vdec", "", ""); };
    auto field = [](const std::string& text, const std::string& key) {
        const size_t at = text.find(key + "=");
        return at == std::string::npos ? std::string() : text.substr(at + key.size() + 1, text.find(' ', at) - at - key.size() - 1);
    };
    // Two cores: the first two pieces meet on the cores, both cores take pieces.
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "jpeg_meet", "2"), "ok");
    EXPECT_EQ(on_vdec_card([&cases] { return decode_in_card(cases); }), 0);
    const std::string two = stats();
    EXPECT_EQ(field(two, "jpeg_peak"), "2") << two;
    unsigned core0 = 0, core1 = 0;
    EXPECT_EQ(std::sscanf(field(two, "jpeg_runs").c_str(), "%u,%u", &core0, &core1), 2) << two;
    EXPECT_GT(core0, 0u) << two;
    EXPECT_GT(core1, 0u) << two;
    EXPECT_EQ(core0 + core1, pieces) << two;  // the intervals outside a crop do not run
    // A piece whose core cannot be had ends the picture with DEC_HW_RESERVED; the next one decodes.
    const unsigned long refuse = std::string(GetParam()) == "cmdbuf" ? VCMD_IOCH_LINK_RUN_CMDBUF : DARUDEDEC_IOCH_DEC_RESERVE;
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "fail", std::to_string(refuse)), "ok");
    std::vector<decode_case> refused = {cases[0], cases[0]};
    refused[0].name = "no core for a piece";
    refused[0].want = DEC_HW_RESERVED;
    EXPECT_EQ(on_vdec_card([&refused] { return decode_in_card(refused); }), 0);
    // One core: one run per picture.
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "reset"), "ok");
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "jpeg_cores", "1"), "ok");
    cases.erase(cases.begin() + 1);  // the offsets are not read
    EXPECT_EQ(on_vdec_card([&cases] { return decode_in_card(cases); }), 0);
    const std::string one = stats();
    EXPECT_EQ(field(one, "jpeg_peak"), "1") << one;
    EXPECT_EQ(field(one, "jpeg_runs"), std::to_string(cases.size()) + ",0") << one;
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "jpeg_cores", "2"), "ok");
}

// Slice mode: a baseline picture decoded a few macroblock rows per call into one slice buffer
// (luma first, chroma at the slice's luma size) gives, slice after slice, the reference
// decoder's picture, also with a short last slice, cropped columns and restart intervals; the
// call refuses what slices cannot take; a picture given up after its first slice leaves the
// core free for the next one.
TEST_P(vdec_jpeg_card, slices_make_up_the_reference_picture) {
    auto ref_of = [](const bytes& jpg) {
        std::string err;
        std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, jpg, &err);
        EXPECT_EQ(r.size(), 1u) << err;
        return r.empty() ? media::picture{} : r[0];
    };
    media::jpeg_options rst = opts(96, 64, 2, 2);
    rst.restart_rows = 1;
    media::jpeg_options prog = opts(80, 64, 2, 2);
    prog.progressive = true;
    struct row {
        const char* name;
        media::jpeg_options o;
        out_case oc;
        ZV_U32 S;
        ZV_S32 want;
    };
    const row rows[] = {
        {"4:2:0 nv12 by one row", opts(96, 64, 2, 2), {lay::nv12}, 1, DEC_PIC_RDY},
        {"4:2:2 nv21 columns cropped, short last slice", opts(100, 50, 2, 1), {lay::nv21, 8, 0, 64, 50}, 2, DEC_PIC_RDY},
        {"grey by three rows", opts(72, 56, 1, 1, true), {lay::grey}, 3, DEC_PIC_RDY},
        {"4:4:4 nv12 by two rows", opts(72, 48, 1, 1), {lay::nv12}, 2, DEC_PIC_RDY},
        {"restart intervals by one row", rst, {lay::nv12}, 1, DEC_PIC_RDY},
        {"1920 x 1080 by four rows", opts(1920, 1080, 2, 2), {lay::nv12}, 4, DEC_PIC_RDY},
        {"progressive", prog, {lay::nv12}, 1, DEC_SLICE_MODE_UNSUPPORTED},
        {"more rows than the picture", opts(96, 64, 2, 2), {lay::nv12}, 5, DEC_PARAM_ERROR},
        {"256 rows", opts(96, 64, 2, 2), {lay::nv12}, 256, DEC_PARAM_ERROR},
        {"rows cropped", opts(96, 64, 2, 2), {lay::nv12, 0, 16, 96, 48}, 1, DEC_PARAM_ERROR},
        {"a whole picture after the refusals", opts(96, 64, 2, 2), {lay::nv12}, 0, DEC_PIC_RDY},
    };
    std::vector<decode_case> cases;
    for (const row& r : rows) {
        decode_case dc;
        dc.name = r.name;
        dc.jpg = jpeg_of(r.o);
        dc.oc = r.oc;
        dc.want = r.want;
        dc.slice_mb_set = r.S;
        if (r.want == DEC_PIC_RDY) dc.ref = ref_of(dc.jpg);
        cases.push_back(dc);
    }
    decode_case given_up = cases.front();
    given_up.name = "given up after its first slice";
    given_up.abandon = true;
    given_up.want = DEC_ABORTED;
    cases.insert(cases.begin() + 1, given_up);
    EXPECT_EQ(on_vdec_card([&cases] { return decode_in_card(cases); }), 0);
}

// Comments: the first COM segment of the image is copied into the caller's record, cut at its
// capacity (nothing written past it), a second one only skipped; an image without a comment
// clears the record's valid mark; the picture decodes as without comments.
TEST_P(vdec_jpeg_card, the_first_comment_goes_to_the_callers_record) {
    const bytes plain = jpeg_of(opts(96, 64, 2, 2));
    const std::string first = "the first comment, thirty-one!", second = "second";
    bytes jpg(plain.begin(), plain.begin() + 2);  // SOI, then the two comments
    for (const std::string& t : {first, second}) {
        const size_t L = t.size() + 2;
        const uint8_t head[4] = {0xFF, 0xFE, static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L)};
        jpg.insert(jpg.end(), head, head + 4);
        jpg.insert(jpg.end(), t.begin(), t.end());
    }
    jpg.insert(jpg.end(), plain.begin() + 2, plain.end());
    std::string err;
    const std::vector<media::picture> ref = media::reference_decode(media::codec::jpeg, plain, &err);
    ASSERT_EQ(ref.size(), 1u) << err;
    std::vector<decode_case> cases = {
        {"room for it", jpg, {lay::nv12}, DEC_PIC_RDY, ref[0]},
        {"cut at the capacity", jpg, {lay::nv12}, DEC_PIC_RDY, ref[0]},
        {"no comment", plain, {lay::nv12}, DEC_PIC_RDY, ref[0]},
    };
    cases[0].com_capacity = 64;
    cases[0].com_want = first;
    cases[1].com_capacity = 8;
    cases[1].com_want = first.substr(0, 8);
    cases[2].com_capacity = 64;
    EXPECT_EQ(on_vdec_card([&cases] { return decode_in_card(cases); }), 0);
}

// Input in chunks: an image larger than the stream buffer, fed one buffer at a time into its
// start, decodes across the chunks (each used-up chunk answered with DEC_STRM_PROCESSED, the last
// a short one) to the reference decoder's picture, a progressive one (scans whose headers lie
// in later chunks) too; chunk sizes off the 256-byte grid or below 5120 bytes are refused; a
// picture given up after its first chunk leaves the core free.
TEST_P(vdec_jpeg_card, input_in_chunks_decodes_across_them) {
    media::jpeg_options big = opts(640, 480, 2, 2);
    big.quality = 95;
    media::jpeg_options rst = opts(320, 240, 2, 1);
    rst.quality = 95;
    rst.restart_rows = 2;
    media::jpeg_options prog = opts(320, 240, 2, 2);
    prog.quality = 95;
    prog.progressive = true;
    auto ref_of = [](const bytes& b) {
        std::string err;
        std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, b, &err);
        EXPECT_EQ(r.size(), 1u) << err;
        return r.empty() ? media::picture{} : r[0];
    };
    const bytes a = jpeg_of(big), b = jpeg_of(rst), pj = jpeg_of(prog);
    ASSERT_GT(a.size(), 3u * 8192);
    ASSERT_GT(b.size(), 2u * 5120);
    ASSERT_GT(pj.size(), 5120u);
    // The progressive image shifted by an application segment after its SOI so that a chunk of
    // 5120 bytes ends among the marker segments between two of its scans.
    bytes pg;
    {
        std::vector<std::pair<size_t, size_t>> gaps;  // a scan's data end to the next scan header's end
        size_t data_end = 0;
        for (size_t i = 0; i + 3 < pj.size(); ++i) {
            if (pj[i] != 0xFF || pj[i + 1] != 0xDA) continue;
            const size_t hdr_end = i + 2 + ((static_cast<size_t>(pj[i + 2]) << 8) | pj[i + 3]);
            if (data_end) gaps.emplace_back(data_end, hdr_end);
            size_t k = hdr_end;
            while (k + 1 < pj.size() && !(pj[k] == 0xFF && pj[k + 1] != 0 && (pj[k + 1] < 0xD0 || pj[k + 1] > 0xD7))) ++k;
            data_end = k;
            i = k - 1;
        }
        size_t shift = 0;
        for (size_t d = 4; d < 5124 && shift == 0; ++d)
            for (size_t b = 5120; b < pj.size() + d && shift == 0; b += 5120)
                for (const auto& g : gaps)
                    if (g.first + d < b && b < g.second + d) shift = d;
        ASSERT_NE(shift, 0u);
        pg.assign(pj.begin(), pj.begin() + 2);
        pg.insert(pg.end(), {0xFF, 0xEF, static_cast<uint8_t>((shift - 2) >> 8), static_cast<uint8_t>(shift - 2)});
        pg.resize(shift + 2, 0);
        pg.insert(pg.end(), pj.begin() + 2, pj.end());
    }
    std::vector<decode_case> cases = {
        {"640 x 480 in chunks of 8192", a, {lay::nv12}, DEC_PIC_RDY, ref_of(a)},
        {"given up after its first chunk", a, {lay::nv12}, DEC_ABORTED, {}},
        {"4:2:2 restart intervals in chunks of 5120, cropped", b, {lay::nv21, 16, 8, 128, 96}, DEC_PIC_RDY, ref_of(b)},
        {"chunks of 5121", a, {lay::nv12}, DEC_INVALID_INPUT_BUFFER_SIZE, {}},
        {"chunks of 4096", a, {lay::nv12}, DEC_INVALID_INPUT_BUFFER_SIZE, {}},
        {"progressive in chunks", pj, {lay::nv12}, DEC_PIC_RDY, ref_of(pj)},
        {"progressive, a chunk ending between two scans", pg, {lay::nv12}, DEC_PIC_RDY, ref_of(pg)},
    };
    const ZV_U32 sizes[] = {8192, 8192, 5120, 5121, 4096, 5120, 5120};
    for (size_t i = 0; i < cases.size(); ++i) cases[i].chunk = sizes[i];
    cases[1].abandon = true;
    EXPECT_EQ(on_vdec_card([&cases] { return decode_in_card(cases); }), 0);
}

// The decode call's log lines for the marker walk, the run and its status (a table per case); a
// call while the group's abort flag is set ends at once, the next decodes.
TEST_P(vdec_jpeg_card, the_decode_call_logs_its_steps) {
    media::jpeg_options ri = opts(160, 96, 2, 2);
    ri.restart_rows = 2;
    media::jpeg_options prog = opts(320, 240, 2, 2);
    prog.quality = 95;
    prog.progressive = true;
    media::jpeg_options t1 = opts(160, 96, 2, 2), t2 = t1;  // thumbnails of two sizes, one after the other
    t1.thumb_width = 64;
    t1.thumb_height = 48;
    t2.thumb_width = 96;
    t2.thumb_height = 64;
    const bytes a = jpeg_of(ri), pj = jpeg_of(prog), th1 = jpeg_of(t1), th2 = jpeg_of(t2);
    bytes bad = a;  // codes no table holds
    size_t data = 0;
    for (size_t i = 0; i + 3 < bad.size() && data == 0; ++i)
        if (bad[i] == 0xFF && bad[i + 1] == 0xDA) data = i + 2 + ((static_cast<size_t>(bad[i + 2]) << 8) | bad[i + 3]);
    ASSERT_GT(data, 0u);
    for (size_t i = data; i + 2 < bad.size(); ++i) bad[i] = 0xFE;
    std::string err;
    const std::vector<media::picture> ra = media::reference_decode(media::codec::jpeg, a, &err),
                                      rp = media::reference_decode(media::codec::jpeg, pj, &err);
    ASSERT_EQ(ra.size(), 1u) << err;
    ASSERT_EQ(rp.size(), 1u) << err;
    const std::vector<media::picture> r1 = media::reference_decode(media::codec::jpeg, th1, &err),
                                      r2 = media::reference_decode(media::codec::jpeg, th2, &err);
    ASSERT_EQ(r1.size(), 1u) << err;
    ASSERT_EQ(r2.size(), 1u) << err;
    std::vector<decode_case> cases = {
        {"restart intervals", a, {lay::nv12}, DEC_PIC_RDY, ra[0]},
        {"progressive in chunks", pj, {lay::nv12}, DEC_PIC_RDY, rp[0]},
        {"codes no table holds", bad, {lay::nv12}, DEC_STRM_ERROR, {}},
        {"the group aborted", a, {lay::nv12}, DEC_ABORTED, {}},
        {"after the abort", a, {lay::nv12}, DEC_PIC_RDY, ra[0]},
        {"a thumbnail", th1, {lay::nv12}, DEC_PIC_RDY, r1[0]},
        {"a thumbnail of another size", th2, {lay::nv12}, DEC_PIC_RDY, r2[0]},
    };
    cases[0].texts = {"JpegDecDecode# not null parameter\n", "JpegDecDecode# JpegDecDecodeFrameHdr decode\n",
                      "JpegDecDecodeHuffmanTables dec\n", "JpegDecDecodeHuffmanTables stops\n",
                      "JpegDecDecode# JpegDecDecodeQuantTables dec\n", "JpegDecDecode# DRI\n",
                      "JpegDecDecodeScan dec\n", "JpegDecDecodeScan DEC_OK\n", "not bit_pos_in_byte\n",
                      "Stuffing bits deleted\n\n", "JpegDecDecode# Start HW init\n\n", "JpegDecInitHW successed \n\n",
                      "JpegDecDecode# DWL_HW_WAIT_OK\n", "JpegDecDecode# IMAGE READY\n", "JpegDecDecode# OK\n\n",
                      "JpegDecInitHW start\n", "INTERNAL: Set decoding mode: JPEG\n\n", "INTERNAL: Set input format\n\n",
                      "INTERNAL: Set stream position for HW\n\n", "INTERNAL: Set AC,DC,QP table base address\n\n",
                      "INTERNAL: Set stream last buffer bit\n\n", "JpegDecDecode# CLEAR interrupt\n",
                      "SCAN: Allocate residual buffer\n\n", "SCAN: Scan rlc data\n\n", "SCAN: MODE: 192\n\n",
                      "qtable0\n\n", "qtable1\n\n", "dc0\n\n", "ac0\n\n", "dc1\n\n", "ac1\n\n"};
    cases[1].chunk = 5120;
    cases[1].texts = {"JpegDecDecode# JPEGDEC_X170_IRQ_BUFFER_EMPTY/STREAM PROCESSED\n",
                      "JpegDecDecode# Continue HW decoding after input buffer has been loaded\n\n",
                      "INTERNAL BUFFER LOAD: Set stream length\n\n", "INTERNAL: Set PJPEG last scan flag\n\n",
                      "INTERNAL: Set coefficient buffer base address\n\n", "pp_instance: NULL\n", "SetDecRegister\n"};
    cases[2].texts = {"JPEGDEC_X170_IRQ_STREAM_ERROR\n", "dec_cont->pp_instance == NULL\n", "ERROR: DEC_STRM_ERROR\n"};
    cases[3].group_abort = true;
    cases[3].texts = {"VdGrp=" + std::to_string(k_grp) + ", GFLAG_ABORT\n"};
    cases[6].texts = {"JpegDecGetImageInfo# ERROR: p_image_info->output_height_thumb changed (MJPEG)\n",
                      "JpegDecGetImageInfo# ERROR: p_image_info->output_width_thumb changed (MJPEG)\n"};
    EXPECT_EQ(on_vdec_card([&cases] { return decode_in_card(cases); }), 0);
}

// The JPEG-coded thumbnail of a JFXX segment decodes at its own size to the reference decoder's
// picture of the embedded JPEG (whole and cropped); the image beside it still decodes as the
// image; a thumbnail is refused where there is none or it is not JPEG-coded, and in slices.
TEST_P(vdec_jpeg_card, the_thumbnail_decodes_at_its_own_size) {
    media::jpeg_options o = opts(320, 240, 2, 2);
    o.thumb_width = 64;
    o.thumb_height = 48;
    const bytes jpg = jpeg_of(o);
    size_t seg = 0;  // the JFXX segment
    for (size_t i = 0; i + 10 < jpg.size() && seg == 0; ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xE0 && std::memcmp(&jpg[i + 4], "JFXX", 5) == 0) seg = i;
    ASSERT_GT(seg, 0u);
    ASSERT_EQ(jpg[seg + 9], 0x10);
    const size_t seg_end = seg + 2 + ((static_cast<size_t>(jpg[seg + 2]) << 8) | jpg[seg + 3]);
    const bytes thumb(jpg.begin() + static_cast<long>(seg + 10), jpg.begin() + static_cast<long>(seg_end));
    auto ref_of = [](const bytes& b) {
        std::string err;
        std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, b, &err);
        EXPECT_EQ(r.size(), 1u) << err;
        return r.empty() ? media::picture{} : r[0];
    };
    const media::picture tref = ref_of(thumb), mref = ref_of(jpg);
    ASSERT_EQ(tref.width, 64);
    bytes uncoded = jpg;
    uncoded[seg + 9] = 0x11;  // a thumbnail of one byte per pixel
    size_t tsof = 0;  // the thumbnail's frame header
    for (size_t i = seg + 10; i + 9 < seg_end && tsof == 0; ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) tsof = i;
    ASSERT_GT(tsof, 0u);
    bytes no_height = jpg, no_width = jpg;  // a thumbnail of 0 lines, of 0 samples a line
    no_height[tsof + 5] = no_height[tsof + 6] = 0;
    no_width[tsof + 7] = no_width[tsof + 8] = 0;
    std::vector<decode_case> cases = {
        {"thumbnail nv12", jpg, {lay::nv12}, DEC_PIC_RDY, tref},
        {"thumbnail nv21 cropped", jpg, {lay::nv21, 8, 0, 48, 48}, DEC_PIC_RDY, tref},
        {"the image beside it", jpg, {lay::nv12}, DEC_PIC_RDY, mref},
        {"no thumbnail", jpeg_of(opts(96, 64, 2, 2)), {lay::nv12}, DEC_UNSUPPORTED, {}},
        {"thumbnail not JPEG-coded", uncoded, {lay::nv12}, DEC_UNSUPPORTED, {}},
        {"thumbnail of no lines", no_height, {lay::nv12}, DEC_UNSUPPORTED, {}},
        {"thumbnail of no samples a line", no_width, {lay::nv12}, DEC_UNSUPPORTED, {}},
        {"thumbnail in slices", jpg, {lay::nv12}, DEC_SLICE_MODE_UNSUPPORTED, {}},
    };
    for (decode_case& dc : cases) dc.dec_image_type = dc.name.rfind("thumbnail", 0) == 0 || dc.name == "no thumbnail";
    cases[cases.size() - 3].texts = {"JpegDecGetImageInfo# ERROR: p_image_info->output_height_thumb unsupported\n"};
    cases[cases.size() - 2].texts = {"JpegDecGetImageInfo# ERROR: p_image_info->output_width_thumb unsupported\n"};
    cases.back().slice_mb_set = 1;
    EXPECT_EQ(on_vdec_card([&cases] { return decode_in_card(cases); }), 0);
}

// Low-latency input: the decode call starts the core when only the headers and the first data
// bytes are in the stream buffer; the feeding thread writes the rest in pieces, announcing each
// (256-byte steps, mode 0) and then the end (mode 1); the run ends only then, and the picture
// equals the reference decoder's, a progressive one too (its later scans run once the end is
// marked). Command-buffer mode refuses such an instance.
TEST_P(vdec_jpeg_card, low_latency_input_decodes_as_the_data_arrives) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        media::jpeg_options o = opts(160, 96, 2, 2);
        o.quality = 95;
        o.progressive = progressive;
        const bytes jpg = jpeg_of(o);
        std::string err;
        const std::vector<media::picture> ref = media::reference_decode(media::codec::jpeg, jpg, &err);
        ASSERT_EQ(ref.size(), 1u) << err;
        size_t data = 0;  // the scan's data, after its header
        for (size_t i = 0; i + 3 < jpg.size() && data == 0; ++i)
            if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) data = i + 2 + ((static_cast<size_t>(jpg[i + 2]) << 8) | jpg[i + 3]);
        ASSERT_GT(data, 0u);
        ASSERT_GT(jpg.size(), data + 1200);
        const bool cmdbuf = std::string(GetParam()) == "cmdbuf";
        EXPECT_EQ(on_vdec_card([&]() -> int {
                      card_window win(k_strm, k_window);
                      CARD_CHECK(win.ok());
                      DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
                      DARUDEDWL* dwl = DWLInit(&rec);
                      CARD_CHECK(dwl);
                      JpegDecInitConfig cfg{k_grp, 1, 0, nullptr};
                      JpegDecContainer* dec = nullptr;
                      if (cmdbuf) {
                          CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_PARAM_ERROR);
                          CARD_CHECK(dec == nullptr);
                          CARD_CHECK_EQ(DWLRelease(dwl), 0);
                          return 0;
                      }
                      CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
                      PpUnitConfig ext[3] = {};
                      for (ZV_U32 i = 0; i < 3; ++i) ext[i].ppu_id = i;
                      ext[0].enabled = 1;
                      ext[0].pp_filter = 1;
                      ext[0].x_filter_param = ext[0].y_filter_param = 2;
                      CARD_CHECK_EQ(set_units(dec, ext), DEC_OK);
                      const ZV_U32 size = static_cast<ZV_U32>((jpg.size() + 4095) / 4096 * 4096);
                      std::memset(win.at(k_strm), 0, size);
                      size_t have = data + 100;
                      std::memcpy(win.at(k_strm), jpg.data(), have);
                      std::memset(win.at(k_pp), 0xAA, 0x100000);
                      JpegDecInput in{};
                      in.pp_frm_enabled[0] = 1;
                      in.stream_buffer.virtual_address = win.at(k_strm);
                      in.stream_buffer.bus_address = k_strm;
                      in.stream_buffer.logical_size = size;
                      in.stream_length = static_cast<ZV_U32>(jpg.size());
                      in.p_image_start = win.at(k_strm);
                      in.user_picture[0].virtual_address = win.at(k_pp);
                      in.user_picture[0].bus_address = k_pp;
                      JpegDecOutput out{};
                      std::atomic<int> rc{1000};
                      std::thread run([&] { rc.store(JpegDecDecode(dec, &in, &out)); });
                      struct joiner {  // a failed check still ends the run: the end announced, the thread joined
                          std::thread& t;
                          JpegDecContainer* d;
                          ~joiner() {
                              if (!t.joinable()) return;
                              JpegDecUpdateStreamLength(d, 1, k_strm + k_window / 2);
                              t.join();
                          }
                      } guard{run, dec};
                      // the updates begin once the decode call runs the core
                      for (int i = 0; i < 60000 && dec->ll_core.load() < 0; ++i)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      CARD_CHECK(dec->ll_core.load() >= 0);
                      // The core's stream base is the data start rounded down to 16 bytes: an update to
                      // 1000 bytes past it announces three steps, the end the remaining 232.
                      // (this update through the dispatch layer's slot)
                      const uint64_t base = (k_strm + data) & ~uint64_t{15};
                      VCDecDecoderWrapper lw{k_grp, -1, VCDEC_CODEC_JPEG, dec, VCDecJpegOps};
                      VCDecUpdateStreamLength(&lw, 0, base + 1000);
                      CARD_CHECK_EQ(dec->ll_hw_length, 768u);
                      have = static_cast<size_t>(base + 1000 - k_strm);
                      std::memcpy(win.at(k_strm) + data + 100, jpg.data() + data + 100, have - (data + 100));
                      JpegDecUpdateStreamLength(dec, 0, base + 1000);  // nothing new: the same length
                      CARD_CHECK_EQ(dec->ll_hw_length, 768u);
                      while (have < jpg.size()) {
                          const size_t n = std::min<size_t>(700, jpg.size() - have);
                          std::memcpy(win.at(k_strm) + have, jpg.data() + have, n);
                          have += n;
                          CARD_CHECK_EQ(rc.load(), 1000);  // the run waits for the end
                          JpegDecUpdateStreamLength(dec, have == jpg.size() ? 1 : 0, k_strm + have);
                      }
                      run.join();
                      CARD_CHECK_EQ(dec->ll_hw_length, static_cast<ZV_U32>(k_strm + jpg.size() - base));
                      CARD_CHECK_EQ(rc.load(), DEC_PIC_RDY);
                      const media::picture want = expect_units(ref[0], {lay::nv12});
                      const JpegDecPicture& p = out.pictures[0];
                      const uint8_t* luma = win.at(k_pp);
                      const uint8_t* chroma = static_cast<const uint8_t*>(p.output_picture_cb_cr.virtual_address);
                      for (int y = 0; y < want.height; ++y)
                          CARD_CHECK(std::memcmp(luma + static_cast<size_t>(y) * p.pic_stride,
                                                 &want.p8[0][static_cast<size_t>(y) * want.width], static_cast<size_t>(want.width)) == 0);
                      for (int k = 1; k < 3; ++k)
                          for (int y = 0; y < want.plane_height(k); ++y)
                              for (int x = 0; x < want.plane_width(k); ++x)
                                  CARD_CHECK_EQ(chroma[static_cast<size_t>(y) * p.pic_stride_ch + 2 * x + k - 1],
                                                want.p8[k][static_cast<size_t>(y) * want.plane_width(k) + x]);
                      JpegDecUpdateStreamLength(dec, 1, k_strm + jpg.size());  // no run: nothing happens
                      JpegDecRelease(dec);
                      CARD_CHECK_EQ(DWLRelease(dwl), 0);
                      return 0;
                  }),
                  0);
    }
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
TEST_P(vdec_jpeg_card_register, the_dispatch_layer_drives_the_jpeg_core) {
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
                  VCDecBufferStatus st{};
                  st.status = 2;
                  CARD_CHECK_EQ(ZV_VCDecSetBufferInfo(w, &st, 0), 0);  // the state is taken and dropped
                  CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_VCDecSetBufferInfo(nullptr, &st, 0)), 0x80080180u);  // the run error
                  CARD_CHECK_EQ(VCDecAbort(w, 0), 0);
                  VCDecRelease(w);
                  CARD_CHECK_EQ(DWLRelease(dwl), 0);
                  return 0;
              }),
              0);
}

// User pictures through the dispatch layer: each is handed out behind the pictures queued before
// it, marked as a user picture with the caller's planes, geometry and time stamp, and its
// hand-back leaves the instance's buffers alone; one not marked as inserted comes out all zero,
// a null one is refused.
TEST_P(vdec_jpeg_card, user_pictures_follow_the_queued_pictures) {
    const bytes jpg = jpeg_of(opts(80, 48, 2, 2));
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
                  auto* dec = static_cast<JpegDecContainer*>(w->inst);
                  DwlLinearBuf b{};
                  b.bus_address = k_pp;
                  b.virtual_address = win.at(k_pp);
                  b.size = b.logical_size = 0x100000;
                  CARD_CHECK_EQ(VCDecAddBuffer(w, &b, 0), DEC_OK);
                  const ZV_U32 ring = static_cast<ZV_U32>((jpg.size() + 4095) / 4096 * 4096);
                  std::memcpy(win.at(k_strm), jpg.data(), jpg.size());
                  DecInput in{};
                  in.stream = win.at(k_strm);
                  in.strm_len = static_cast<ZV_U32>(jpg.size());
                  in.ring_virt = win.at(k_strm);
                  in.ring_bus = k_strm;
                  in.ring_size = ring;
                  in.head.group = k_grp;
                  in.head.ppFrmEnabled[0] = 1;
                  DecOutput out{};
                  CARD_CHECK_EQ(VCDecDecode(w, &out, &in), DEC_PIC_RDY);
                  constexpr uint64_t k_user = k_pp + 0x200000;
                  DecPictureSet user{};
                  DecPicture& u = user.pictures[0];
                  u.luma.bus_address = k_user;
                  u.luma.virtual_address = win.at(k_user);
                  u.luma.BlkId = 0x77;
                  u.chroma.bus_address = k_user + 64 * 48;
                  u.pic_width = 64;
                  u.pic_height = 48;
                  u.pic_stride = u.pic_stride_ch = 64;
                  u.output_format = 23;
                  u.head.group = k_grp;
                  u.head.zv_ep.u64PTS = 4242;
                  u.bUsrPicFrm = u.bInsertUsrPic = 1;
                  CARD_CHECK_EQ(VCDecPushUsrPic(w, &user), 0);
                  DecPictureSet none{};
                  CARD_CHECK_EQ(VCDecPushUsrPic(w, &none), 0);
                  CARD_CHECK_EQ(VCDecPushUsrPic(w, nullptr), -1);
                  CARD_CHECK_EQ(VCDecEndOfStream(w), 0);
                  DecPictureSet got{};
                  CARD_CHECK_EQ(VCDecNextPicture(w, &got), DEC_PIC_RDY);  // the decoded picture first
                  CARD_CHECK_EQ(got.pictures[0].bUsrPicFrm, 0u);
                  CARD_CHECK_EQ(got.pictures[0].pic_width, 80u);
                  CARD_CHECK_EQ(got.pictures[0].luma.bus_address, k_pp);
                  CARD_CHECK_EQ(VCDecPictureConsumed(w, &got.pictures[0], 0), DEC_OK);
                  CARD_CHECK_EQ(JpegDecFreeBuffers(dec), 1u);
                  CARD_CHECK_EQ(VCDecNextPicture(w, &got), DEC_PIC_RDY);
                  const DecPicture& p = got.pictures[0];
                  CARD_CHECK_EQ(p.bUsrPicFrm, 1u);
                  CARD_CHECK_EQ(p.luma.bus_address, k_user);
                  CARD_CHECK_EQ(p.luma.BlkId, 0x77u);
                  CARD_CHECK_EQ(p.chroma.bus_address, k_user + 64 * 48);
                  CARD_CHECK(p.pic_width == 64 && p.pic_height == 48 && p.pic_stride == 64 && p.pic_stride_ch == 64);
                  CARD_CHECK_EQ(p.output_format, 23u);
                  CARD_CHECK_EQ(p.head.zv_ep.u64PTS, 4242u);
                  CARD_CHECK_EQ(p.head.ppFrmEnabled[0], 1u);
                  CARD_CHECK_EQ(VCDecPictureConsumed(w, &p, 0), DEC_OK);  // the caller's buffer: nothing given back
                  CARD_CHECK_EQ(JpegDecFreeBuffers(dec), 1u);
                  CARD_CHECK_EQ(VCDecNextPicture(w, &got), DEC_PIC_RDY);  // not inserted: all zero
                  CARD_CHECK(got.pictures[0].bUsrPicFrm == 0 && got.pictures[0].head.ppFrmEnabled[0] == 0 &&
                             got.pictures[0].luma.bus_address == 0 && got.pictures[0].pic_width == 0);
                  CARD_CHECK_EQ(VCDecNextPicture(w, &got), DEC_END_OF_STREAM);
                  VCDecRelease(w);
                  CARD_CHECK_EQ(DWLRelease(dwl), 0);
                  return 0;
              }),
              0);
}

// A stand-in H.264 core for the header extraction: its stream check reads `s_step` bytes a pass
// and answers `s_answer` once `s_passes` passes are done (0 before); releases are counted.
ZV_S32 s_answer = 4, s_passes = 1, s_calls = 0, s_releases = 0;
ZV_U32 s_step = 16;
int s_inst_word;
ZV_S32 stub_init(ZV_VOID** inst, const init_config* cfg) {
    *inst = &s_inst_word;
    return cfg->codec == VCDEC_CODEC_H264 && cfg->max_width == 8192 ? DEC_OK : DEC_PARAM_ERROR;
}
ZV_VOID stub_release(ZV_VOID*) { ++s_releases; }
ZV_S32 stub_check(ZV_VOID*, DecOutput* out, DecInput* in, DecSequenceInfo* info) {
    const ZV_U32 n = in->strm_len < s_step ? in->strm_len : s_step;
    out->strm_curr_pos = in->stream + n;
    out->data_left = in->strm_len - n;
    if (++s_calls < s_passes) return 0;
    info->pic_width = 320;
    info->pic_height = 240;
    info->sps_num_ref_frames = 3;
    info->num_of_ref_frames = 1;
    info->bit_depth_luma = 10;
    return s_answer;
}

// The header extraction: refusals before any codec is made, the stream check's answers over
// passes (headers, unsupported, the buffer used up, a pass that reads nothing), the instance
// released once each time; without an H.264 core in the library the answer is "not supported".
int hdrinfo_in_card() {
    static ZV_U8 data[64] = {0, 0, 0, 1, 0x67};
    ZV_VDEC_API_STREAM_T st{};
    st.pu8Addr = data;
    st.u32StreamPackLen = sizeof(data);
    auto* dwl = reinterpret_cast<DARUDEDWL*>(&s_inst_word);  // not read before a core is made
    ZV_VDEC_BITSTREAM_INFO_T bi{};
    CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_CdcDecExtractStreamHeaderInfo(0, nullptr, &st, static_cast<ZV_PAYLOAD_TYPE_E>(96), &bi)),
              0x80080110u);
    CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_CdcDecExtractStreamHeaderInfo(0, dwl, &st, static_cast<ZV_PAYLOAD_TYPE_E>(96), nullptr)),
              0x8008010Bu);
    CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_CdcDecExtractStreamHeaderInfo(0, dwl, &st, static_cast<ZV_PAYLOAD_TYPE_E>(1002), &bi)),
              0x80080114u);
    if (&VCDecH264Ops == nullptr) {
        CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_CdcDecExtractStreamHeaderInfo(0, dwl, &st, static_cast<ZV_PAYLOAD_TYPE_E>(96), &bi)),
                  0x80080114u);
    }
    VCDecCodecOps ops{};
    ops.Init = stub_init;
    ops.Release = stub_release;
    ops.StreamCheck = stub_check;
    CARD_CHECK_EQ(VCDecRegisterCodec(VCDEC_CODEC_H264, &ops), DEC_OK);
    struct check_case {
        ZV_S32 answer, passes;
        ZV_U32 step;
        ZV_U32 want;
        bool filled;
    };
    for (const check_case& c : {check_case{4, 1, 16, 0, true}, check_case{5, 3, 16, 0, true}, check_case{-8, 2, 16, 0x80080114u, false},
                                check_case{4, 9, 16, 0x80080181u, false}, check_case{4, 9, 0, 0x80080181u, false}}) {
        s_answer = c.answer;
        s_passes = c.passes;
        s_step = c.step;
        s_calls = s_releases = 0;
        bi = {};
        CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_CdcDecExtractStreamHeaderInfo(0, dwl, &st, static_cast<ZV_PAYLOAD_TYPE_E>(96), &bi)), c.want);
        CARD_CHECK_EQ(s_releases, 1);
        if (c.filled) {
            CARD_CHECK_EQ(s_calls, c.passes);
            CARD_CHECK(bi.u32Width == 320 && bi.u32Height == 240 && bi.u32RefFramesNum == 3 && bi.u32BitDepthY == 10 &&
                        bi.u32BitDepthC == 10);
        } else {
            CARD_CHECK_EQ(bi.u32Width, 0u);
        }
    }
    CARD_CHECK_EQ(VCDecRegisterCodec(VCDEC_CODEC_H264, nullptr), DEC_OK);
    return 0;
}

TEST_P(vdec_jpeg_card_register, header_extraction_answers_by_the_stream_check) {
    EXPECT_EQ(on_vdec_card(hdrinfo_in_card), 0);
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_jpeg_card, ::testing::Values("cmdbuf", "register"));
INSTANTIATE_TEST_SUITE_P(modes, vdec_jpeg_card_register, ::testing::Values("register"));

}  // namespace
