// Pictures through the whole hardware layer on an emulated card, in both driver modes: a card
// process programs each picture of a generated H.264 or HEVC stream field by field and its
// post-processor units through the unit configuration, buffer layout and register writers,
// runs it on the decoder model, and finds the reference decoder's pixels in every enabled
// unit: cropped, scaled (within a PSNR bound of libswscale's bilinear scaling) and in the
// programmed layout. An output address outside card DDR is a bus error; the `corrupt` switch
// ends a picture with the stream-error status. Run-length runs write a flat picture from their
// per-macroblock buffers without touching the streams; slices out of order are reported alone.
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

extern "C" {
#include <libswscale/swscale.h>
}

#include "card_check.hpp"
#include "dwl.h"
#include "h264_slice_units.hpp"
#include "ppu_cfg.h"
#include "ppu_fbc.h"
#include "quil_dev.h"
#include "quil_fbc.hpp"
#include "quil_test_media.hpp"
#include "regmap/regmap_ids.h"
#include "vdec_card_suite.hpp"
#include "vdec_log.h"
#include "vdec_strm_window.h"
#include "zv_sys_api.h"

namespace media = quil::test::media;

namespace {

using zv::test::vdec_card_suite;

constexpr uint64_t k_strm = 0x4C000000ull;    // card DDR no one else uses in this test
constexpr uint64_t k_raster = 0x4C400000ull;  // the decoder's own output raster
constexpr uint64_t k_pp = 0x4C800000ull;      // the post-processor units' buffer
constexpr uint64_t k_rlc = 0x4CC00000ull;     // run-length runs' buffers
constexpr uint64_t k_rlc_raster = 0x4CE00000ull;  // ... and their raster between a stream's pictures
constexpr size_t k_window = 0x1000000;        // 16 MiB from k_strm
constexpr ZV_U32 k_grp = 4;
constexpr int k_w = 96, k_h = 64;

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

// Three units off, each with the bilinear filter: the base the cases enable and shape.
void plain_units(PpUnitConfig ext[3]) {
    for (ZV_U32 i = 0; i < 3; ++i) {
        ext[i] = PpUnitConfig{};
        ext[i].ppu_id = i;
        ext[i].pp_filter = 1;
        ext[i].x_filter_param = ext[i].y_filter_param = 2;
    }
}

// Runs one picture of `image` in the driver's mode; the image then holds what the decoder wrote
// back. With `fbc`, the compression settings of those units go first (a driver request per unit
// in register mode, the buffer's compression words with command buffers). 0, or the failed
// step's line.
int run_image(ZV_U32 client, ZV_U32* image, const PpUnitIntConfig* fbc = nullptr) {
    DwlInitRecord rec{k_grp, ZV_ID_VDEC, client, -1, 0};
    DARUDEDWL* d = DWLInit(&rec);
    CARD_CHECK(d);
    if (!d->vcmd_used) {
        ZV_S32 core = -1;
        CARD_CHECK_EQ(DWLReserveHw(d, &core, client), 0);
        if (fbc) CARD_CHECK_EQ(ZV_DWL_PpFbcCfg_Glb(d, fbc, static_cast<ZV_U32>(core)), 0);
        DecRegsFlushToHw(d, core, image, 3);
        DWLEnableHw(d, core, 4, image[1] | 1u);
        CARD_CHECK_EQ(DWLWaitHwReady(d, core), 0);
        DecRegsRefreshFromHw(d, core, image, 3);
        CARD_CHECK_EQ(DWLReleaseHw(d, core), 0);
    } else {
        ZV_U32 id = 0;
        static ZV_U32 status[8];
        const int before = g_callbacks.load();
        CARD_CHECK_EQ(DWLReserveCmdBuf(d, client, 64, 64, &id, k_grp), 0);
        CARD_CHECK_EQ(DWLCmdBufSetRegs(d, id, image, status, 0), 0);
        CARD_CHECK_EQ(DWLSetIRQCallback(d, static_cast<ZV_S32>(id), on_done, status), 0);
        image[1] |= 1u;
        const ZV_U32 dbg[1] = {k_grp};
        FbcCmdWords words{};
        if (fbc) CARD_CHECK_EQ(ZV_PP_FbcCfg_Load(id, fbc, &words), 0);
        CARD_CHECK_EQ(DWLEnableCmdBuf(d, id, fbc ? words.word : nullptr, dbg), 0);
        CARD_CHECK_EQ(DWLWaitCmdBufReady(d, id, dbg), 0);
        for (int i = 0; i < 20000 && g_callbacks.load() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CARD_CHECK(g_callbacks.load() > before);
        CARD_CHECK_EQ(DWLReleaseCmdBuf(d, id), 0);
    }
    CARD_CHECK_EQ(DWLRelease(d), 0);
    return 0;
}

// A run's image of the test's picture size in decoding mode `mode` (12: HEVC, read as 10-bit
// words): the stream window of `size` bytes at k_strm read from `from` for `len` bytes, the raster
// at k_raster; every other register clear.
void stream_image(ZV_U32* image, ZV_U32 mode, ZV_U32 size, ZV_U32 from, ZV_U32 len) {
    std::memset(image, 0, ZV_VDEC_REG_WORDS * sizeof(ZV_U32));
    image[0] = ZV_VDEC_VCMD_HW_ID;
    SetDecRegister(image, VDF_DEC_MODE, mode);
    SetDecRegister(image, VDF_PIC_WIDTH_MB, k_w / 16);
    SetDecRegister(image, VDF_PIC_HEIGHT_MB, k_h / 16);
    SetStreamWindow(image, k_strm, size, from, len, mode == 12 ? STRM_LINEAR10 : STRM_LINEAR8);
    SetDecRegister(image, VDF_OUT_LUMA_LO, static_cast<ZV_U32>(k_raster));
    SetDecRegister(image, VDF_OUT_LUMA_HI, static_cast<ZV_U32>(k_raster >> 32));
}

// A run-length run's image of the test's picture size: the buffers control words, residual
// data, motion vectors and intra modes at `addr`, the raster at `raster`.
void set_rlc_image(ZV_U32* image, const uint64_t addr[4], uint64_t raster) {
    image[0] = ZV_VDEC_VCMD_HW_ID;
    SetDecRegister(image, VDF_DEC_MODE, 0);
    SetDecRegister(image, VDF_RLC_MODE, 1);
    SetDecRegister(image, VDF_PIC_WIDTH_MB, k_w / 16);
    SetDecRegister(image, VDF_PIC_HEIGHT_MB, k_h / 16);
    const ZV_U32 pairs[4][2] = {{VDF_RLC_CTRL_LO, 1238},
                                {VDF_STRM_END_LO, VDF_STRM_END_HI},
                                {VDF_RLC_MV_LO, VDF_RLC_MV_HI},
                                {VDF_RLC_INTRA_LO, VDF_RLC_INTRA_HI}};
    for (int k = 0; k < 4; ++k) {
        SetDecRegister(image, pairs[k][0], static_cast<ZV_U32>(addr[k]));
        SetDecRegister(image, pairs[k][1], static_cast<ZV_U32>(addr[k] >> 32));
    }
    SetDecRegister(image, VDF_STRM_LENGTH, 0);
    SetDecRegister(image, VDF_OUT_LUMA_LO, static_cast<ZV_U32>(raster));
    SetDecRegister(image, VDF_OUT_LUMA_HI, static_cast<ZV_U32>(raster >> 32));
}

// Control word 0 of an intra 16x16 macroblock, DC prediction, nothing coded: without neighbours
// (control word 1 zero) its samples are all 128.
constexpr ZV_U32 k_rlc_flat_word = 0xB014007Fu;

// The run-length buffers of the test's picture size, one after the other from k_rlc, every
// macroblock's control words `word0` and 0.
void rlc_buffers(uint64_t addr[4], const card_window& win, ZV_U32 word0 = k_rlc_flat_word) {
    const uint64_t mbs = (k_w / 16) * (k_h / 16);
    addr[0] = k_rlc;
    addr[1] = addr[0] + mbs * 8;
    addr[2] = addr[1] + mbs * 880;
    addr[3] = addr[2] + mbs * 64;
    auto* ctrl = reinterpret_cast<ZV_U32*>(win.at(k_rlc));
    for (uint64_t a = 0; a < mbs; ++a) {
        ctrl[2 * a] = word0;
        ctrl[2 * a + 1] = 0;
    }
}

bool all_of_value(const media::picture& p, int v) {
    for (int k = 0; k < 3; ++k)
        for (uint8_t s : p.p8[k])
            if (s != v) return false;
    return !p.p8[0].empty();
}

// The region of a 4:2:0 picture (even x, y) at `depth` bits (10-bit samples at 8 bits rounded
// to nearest).
media::picture crop(const media::picture& m, int x0, int y0, int w, int h, int depth) {
    media::picture c;
    c.width = w;
    c.height = h;
    c.depth = depth;
    for (int k = 0; k < 3; ++k) {
        const int cx = k ? x0 / 2 : x0, cy = k ? y0 / 2 : y0;
        for (int y = 0; y < c.plane_height(k); ++y)
            for (int x = 0; x < c.plane_width(k); ++x) {
                const int s = m.at(k, cx + x, cy + y);
                const int v = m.depth == depth ? s : std::min((s + 2) >> 2, 255);
                if (depth == 8) c.p8[k].push_back(static_cast<uint8_t>(v));
                else c.p16[k].push_back(static_cast<uint16_t>(v));
            }
    }
    return c;
}

media::picture grey_of(media::picture p) {
    p.grey = true;
    p.p8[1].clear();
    p.p8[2].clear();
    p.p16[1].clear();
    p.p16[2].clear();
    return p;
}

// libswscale's bilinear scaling of an 8-bit 4:2:0 picture.
media::picture sws_scale_ref(const media::picture& in, int ow, int oh) {
    SwsContext* s = sws_getContext(in.width, in.height, AV_PIX_FMT_YUV420P, ow, oh, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    media::picture out;
    out.width = ow;
    out.height = oh;
    for (int k = 0; k < 3; ++k) out.p8[k].resize(static_cast<size_t>(out.plane_width(k)) * out.plane_height(k));
    const uint8_t* src[3] = {in.p8[0].data(), in.p8[1].data(), in.p8[2].data()};
    const int sstr[3] = {in.plane_width(0), in.plane_width(1), in.plane_width(2)};
    uint8_t* dst[3] = {out.p8[0].data(), out.p8[1].data(), out.p8[2].data()};
    const int dstr[3] = {out.plane_width(0), out.plane_width(1), out.plane_width(2)};
    sws_scale(s, src, sstr, 0, in.height, dst, dstr);
    sws_freeContext(s);
    return out;
}

// libswscale's bilinear scaling of one 8-bit plane.
std::vector<uint8_t> upsample(const std::vector<uint8_t>& in, int w, int h, int ow, int oh) {
    SwsContext* s = sws_getContext(w, h, AV_PIX_FMT_GRAY8, ow, oh, AV_PIX_FMT_GRAY8, SWS_BILINEAR | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(ow) * oh);
    const uint8_t* src[1] = {in.data()};
    uint8_t* dst[1] = {out.data()};
    const int sstr[1] = {w}, dstr[1] = {ow};
    sws_scale(s, src, sstr, 0, h, dst, dstr);
    sws_freeContext(s);
    return out;
}

enum class lay { nv12, nv21, planar, grey, p010, packed10, rgb };

// One unit of a case: how the channel configures it and what it must hold.
struct unit_case {
    lay l = lay::nv12;
    int cx = 0, cy = 0, cw = 0, ch = 0;  // crop (0: the whole picture)
    int sw = 0, sh = 0;                  // scale (0: unscaled)
    bool cut8 = false;
    ZV_U32 stan = 0;
    uint64_t force_luma = 0;  // a luma address given in place of the unit's buffer
};

// Reads a YUV unit's output back as a picture.
media::picture read_unit(const card_window& win, uint64_t at, const PpUnitIntConfig& u, lay l, int depth) {
    media::picture m;
    m.width = static_cast<int>(u.scale.width);
    m.height = static_cast<int>(u.scale.height);
    m.depth = depth;
    m.grey = l == lay::grey;
    const uint8_t* luma = win.at(at);
    const uint8_t* chroma = luma + static_cast<size_t>(u.ystride) * u.scale.height;
    const uint8_t* cr = chroma + static_cast<size_t>(u.cstride) * ((u.scale.height + 1) / 2);
    for (int k = 0; k < (m.grey ? 1 : 3); ++k)
        for (int y = 0; y < m.plane_height(k); ++y)
            for (int x = 0; x < m.plane_width(k); ++x) {
                const uint8_t* lr = luma + static_cast<size_t>(y) * u.ystride;
                const uint8_t* c = chroma + static_cast<size_t>(y) * u.cstride;
                int v = 0;
                switch (l) {
                case lay::nv12: v = k == 0 ? lr[x] : c[2 * x + (k - 1)]; break;
                case lay::nv21: v = k == 0 ? lr[x] : c[2 * x + (2 - k)]; break;
                case lay::grey: v = lr[x]; break;
                case lay::planar: v = k == 0 ? lr[x] : (k == 1 ? c[x] : cr[static_cast<size_t>(y) * u.cstride + x]); break;
                case lay::p010: {
                    const uint8_t* p = k == 0 ? lr + 2 * x : c + 4 * x + 2 * (k - 1);
                    v = (p[0] | (p[1] << 8)) >> 6;
                    break;
                }
                case lay::packed10: {  // sample i in bits 10i.. of the row, little-endian bit order
                    const uint8_t* r = k == 0 ? lr : c;
                    const int bit = 10 * (k == 0 ? x : 2 * x + (k - 1));
                    v = ((r[bit / 8] | (r[bit / 8 + 1] << 8)) >> (bit % 8)) & 0x3FF;
                    break;
                }
                default: break;
                }
                if (depth == 8) m.p8[k].push_back(static_cast<uint8_t>(v));
                else m.p16[k].push_back(static_cast<uint16_t>(v));
            }
    return m;
}

// The reference conversion of one 8-bit sample triple with a row of the coefficient table.
void rgb_ref(int y, int cb, int cr, ZV_U32 stan, int out[3]) {
    const ZV_S32* c = pp_rgb_coeffs[stan];
    const bool limited = stan % 2 == 1;
    const double yy = (y - (limited ? 16 : 0)) * c[0] / 16384.0, u = cb - 128.0, v = cr - 128.0;
    const double rgb[3] = {yy + c[1] * v / 16384.0, yy - c[2] * v / 16384.0 - c[3] * u / 16384.0,
                           yy + c[4] * u / 16384.0};
    for (int k = 0; k < 3; ++k) out[k] = static_cast<int>(std::lround(std::min(255.0, std::max(0.0, rgb[k]))));
}

// Offset of the first slice of an access unit (at its start code, a leading zero included): the
// codec cores parse the parameter sets and hand the hardware the picture's slices.
size_t first_slice(const std::vector<uint8_t>& b, const media::access_unit& au, bool hevc) {
    for (size_t i = au.offset; i + 3 < au.offset + au.size; ++i) {
        if (!(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)) continue;
        const uint8_t h0 = b[i + 3];
        const bool vcl = hevc ? ((h0 >> 1) & 0x3f) < 32 : ((h0 & 0x1f) >= 1 && (h0 & 0x1f) <= 5);
        if (vcl) return (i > au.offset && b[i - 1] == 0) ? i - 1 : i;
    }
    return au.offset;
}

struct stream_case {
    const char* name;
    media::codec c;
    std::vector<unit_case> units;
};

class vdec_pixel_card : public vdec_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    switch_list switches() const override { return {{"mode", GetParam()}, {"timeout_ms", "2000"}}; }


    // Decodes every picture of the case's stream on the card and checks each unit. `status`
    // is the status every picture must end with; with a status other than ready the units are
    // not read.
    // With `raster` false, field 50 forbids the picture at the output address (the units are
    // still written). With `rlc_between`, a run-length run follows each picture.
    static int run_case(const stream_case& sc, ZV_U32 want_status = ZV_VDEC_STS_RDY, bool raster = true,
                        bool rlc_between = false) {
        media::options o;
        o.c = sc.c;
        o.width = k_w;
        o.height = k_h;
        o.frames = 3;  // I, P, P: decoding order is display order
        media::stream s = media::write_stream(o);
        // An end-of-stream unit ends the last picture (without it the data runs out first).
        if (sc.c == media::codec::h264) s.bytes.insert(s.bytes.end(), {0, 0, 0, 1, 0x0B});
        else s.bytes.insert(s.bytes.end(), {0, 0, 0, 1, 0x4A, 0x01});
        if (!s.ok()) {
            std::fprintf(stderr, "stream: %s\n", s.error.c_str());
            return 1;
        }
        std::string err;
        const std::vector<media::picture> ref = media::reference_decode(sc.c, s.bytes, &err);
        if (ref.size() != 3 || s.units.size() != 3) {
            std::fprintf(stderr, "reference: %s\n", err.c_str());
            return 1;
        }
        const int depth = sc.c == media::codec::hevc10 ? 10 : 8;
        const ZV_U32 mode = sc.c == media::codec::h264 ? 0 : 12;
        const ZV_U32 client = sc.c == media::codec::h264 ? 1 : 12;
        return on_vdec_card([&]() -> int {
            card_window win(k_strm, k_window);
            CARD_CHECK(win.ok());
            const ZV_U32 size = static_cast<ZV_U32>((s.bytes.size() + 4095) / 4096 * 4096);
            std::memset(win.at(k_strm), 0, size);
            std::memcpy(win.at(k_strm), s.bytes.data(), s.bytes.size());
            const DecHwFeatures* hw = nullptr;
            CARD_CHECK_EQ(DWLGetReleaseHwFeaturesByClientType(client, &hw), 0);
            CARD_CHECK(hw);
            // The channel's units, converted and checked for the stream's picture size.
            PpUnitConfig ext[3];
            plain_units(ext);
            for (size_t i = 0; i < 3; ++i) {
                if (i >= sc.units.size()) continue;
                const unit_case& uc = sc.units[i];
                PpUnitConfig& e = ext[i];
                e.enabled = 1;
                if (uc.cw) e.crop = {1, 1, static_cast<ZV_U32>(uc.cx), static_cast<ZV_U32>(uc.cy),
                                     static_cast<ZV_U32>(uc.cw), static_cast<ZV_U32>(uc.ch)};
                if (uc.sw) e.scale = {1, 0, 0, 0, static_cast<ZV_U32>(uc.sw), static_cast<ZV_U32>(uc.sh)};
                e.out_cut_8bits = uc.cut8 ? 1 : 0;
                e.cr_first = uc.l == lay::nv21;
                e.planar = uc.l == lay::planar;
                e.monochrome = uc.l == lay::grey;
                if (uc.l == lay::p010) e.out_p010 = 1;  // strides computed: two bytes a sample
                if (uc.l == lay::rgb) {
                    e.rgb = 1;
                    e.rgb_format = 84;
                    e.rgb_stan = uc.stan;
                    e.video_range = uc.stan % 2 == 0;
                }
            }
            PpUnitIntConfig units[3] = {};
            PpUnitSetIntConfig(units, ext, static_cast<ZV_U32>(depth), 1, 0, 1);
            CARD_CHECK_EQ(CheckPpUnitConfig(hw, k_w, k_h, 0, static_cast<ZV_U32>(depth), units), 0u);
            const ZV_U32 total = CalcPpUnitBufferSize(units, 0);
            CARD_CHECK(total != ZV_PPU_SIZE_FAILED && total < 0x400000u);
            for (size_t i = 0; i < sc.units.size(); ++i)
                units[i].pp_bus_address =
                    sc.units[i].force_luma ? sc.units[i].force_luma : k_pp + units[i].luma_offset;
            for (size_t f = 0; f < 3; ++f) {
                std::memset(win.at(k_pp), 0xAA, total);
                ZV_U32 image[ZV_VDEC_REG_WORDS];
                const size_t start = first_slice(s.bytes, s.units[f], mode == 12);
                stream_image(image, mode, size, static_cast<ZV_U32>(start),
                             static_cast<ZV_U32>(size - start));  // zeros after the stream
                const size_t raster_bytes = static_cast<size_t>(k_w) * k_h * 3 / 2 * depth / 8;
                if (!raster) {
                    SetDecRegister(image, VDF_OUT_WRITE_DIS, 1);
                    std::memset(win.at(k_raster), 0x55, raster_bytes);
                }
                PPSetRegs(image, hw, units, k_pp, 0, 0, (7ull << 32) | k_grp);
                if (const int rc = run_image(client, image)) return rc;
                CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), want_status);
                if (rlc_between) {
                    ZV_U32 rlc[ZV_VDEC_REG_WORDS] = {};
                    uint64_t addr[4];
                    rlc_buffers(addr, win);
                    set_rlc_image(rlc, addr, k_rlc_raster);
                    if (const int rc = run_image(client, rlc)) return rc;
                    CARD_CHECK_EQ(GetDecRegister(rlc, VDF_STATUS), ZV_VDEC_STS_RDY);
                }
                if (want_status != ZV_VDEC_STS_RDY) continue;
                CARD_CHECK_EQ(GetDecRegister(image, VDF_STRM_END_LO),
                              static_cast<ZV_U32>(k_strm + s.units[f].offset + s.units[f].size));
                // The raster at the output address: the whole picture at the stream's depth (10-bit
                // samples packed), in the room the codec cores reserve.
                if (!raster) {
                    const uint8_t* r = win.at(k_raster);
                    CARD_CHECK(std::all_of(r, r + raster_bytes, [](uint8_t b) { return b == 0x55; }));
                } else {
                    PpUnitIntConfig r{};
                    r.scale.width = k_w;
                    r.scale.height = k_h;
                    r.ystride = r.cstride = static_cast<ZV_U32>(k_w * depth / 8);
                    const media::picture got = read_unit(win, k_raster, r, depth > 8 ? lay::packed10 : lay::nv12, depth);
                    CARD_CHECK_EQ(media::checksum(got), media::checksum(ref[f]));
                }
                for (size_t i = 0; i < sc.units.size(); ++i) {
                    const unit_case& uc = sc.units[i];
                    const PpUnitIntConfig& u = units[i];
                    const int cw = uc.cw ? uc.cw : k_w, ch = uc.ch ? uc.ch : k_h;
                    const int out_depth = (uc.cut8 || depth == 8 || uc.l == lay::rgb) ? 8 : depth;
                    media::picture want = crop(ref[f], uc.cx, uc.cy, cw, ch, out_depth);
                    if (uc.l == lay::rgb) {
                        // The chroma is upsampled (bilinear) before the conversion; the
                        // reference upsamples it with libswscale.
                        const uint8_t* row0 = win.at(k_pp + u.luma_offset);
                        const std::vector<uint8_t> cb = upsample(want.p8[1], k_w / 2, k_h / 2, k_w, k_h);
                        const std::vector<uint8_t> cr = upsample(want.p8[2], k_w / 2, k_h / 2, k_w, k_h);
                        int worst = 0;
                        for (int y = 0; y < k_h; ++y)
                            for (int x = 0; x < k_w; ++x) {
                                int e[3];
                                const size_t i = static_cast<size_t>(y) * k_w + x;
                                rgb_ref(want.at(0, x, y), cb[i], cr[i], uc.stan, e);
                                const uint8_t* p = row0 + static_cast<size_t>(y) * u.ystride + 3 * x;
                                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p[k] - e[k]));
                            }
                        if (worst > 4) std::fprintf(stderr, "rgb: off by %d\n", worst);
                        CARD_CHECK(worst <= 4);
                        continue;
                    }
                    if (uc.l == lay::grey) want = grey_of(want);
                    const media::picture got = read_unit(win, k_pp + u.luma_offset, u, uc.l, out_depth);
                    if (uc.sw) {
                        const media::picture scaled = sws_scale_ref(want, uc.sw, uc.sh);
                        for (int k = 0; k < 3; ++k) CARD_CHECK(media::psnr(scaled, got, k) > 30.0);
                    } else {
                        CARD_CHECK_EQ(media::checksum(got), media::checksum(want));
                    }
                }
            }
            return 0;
        });
    }
};

// Cases run in register mode only: that mode's own, or the same in every mode.
class vdec_pixel_card_register : public vdec_pixel_card {};

TEST_P(vdec_pixel_card, h264_units_carry_the_reference_pixels) {
    EXPECT_EQ(run_case({"h264", media::codec::h264,
                        {{lay::nv12}, {lay::nv21, 16, 8, 48, 48}, {lay::planar, 32, 16, 64, 48}}}),
              0);
    EXPECT_EQ(run_case({"h264 grey and scaled", media::codec::h264,
                        {{lay::grey, 0, 0, 48, 48}, {lay::nv12, 0, 0, 0, 0, 48, 32}}}),
              0);
}

TEST_P(vdec_pixel_card, hevc_units_carry_the_reference_pixels) {
    EXPECT_EQ(run_case({"hevc", media::codec::hevc, {{lay::nv12, 0, 16, 96, 48}, {lay::planar}}}), 0);
    EXPECT_EQ(run_case({"hevc 10-bit", media::codec::hevc10,
                        {{lay::p010}, {lay::nv12, 0, 0, 0, 0, 0, 0, true}, {lay::grey, 16, 16, 48, 48, 0, 0, true}}}),
              0);
    EXPECT_EQ(run_case({"hevc 10-bit packed", media::codec::hevc10,
                        {{lay::packed10}, {lay::packed10, 16, 8, 64, 48}}}),
              0);
}

TEST_P(vdec_pixel_card, output_write_disabled_leaves_the_raster_and_fills_the_units) {
    EXPECT_EQ(run_case({"h264 units only", media::codec::h264, {{lay::nv12}, {lay::nv21, 16, 8, 48, 48}}},
                       ZV_VDEC_STS_RDY, false),
              0);
    EXPECT_EQ(run_case({"hevc 10-bit units only", media::codec::hevc10, {{lay::p010}}}, ZV_VDEC_STS_RDY, false), 0);
}

TEST_P(vdec_pixel_card_register, rgb_follows_the_programmed_coefficients) {
    EXPECT_EQ(run_case({"rgb 709 full", media::codec::h264, {{lay::rgb, 0, 0, 0, 0, 0, 0, false, 2}}}), 0);
    EXPECT_EQ(run_case({"rgb 601 limited", media::codec::h264, {{lay::rgb, 0, 0, 0, 0, 0, 0, false, 1}}}), 0);
}

TEST_P(vdec_pixel_card, an_output_outside_card_ddr_is_a_bus_error) {
    EXPECT_EQ(run_case({"outside", media::codec::h264, {{lay::nv12, 0, 0, 0, 0, 0, 0, false, 0, 0x20000000ull}}},
                       ZV_VDEC_STS_BUS_ERR),
              0);
    EXPECT_NE(s_platform->node_control(1, "/dev/zv_vdec", "").find("bus_errors="), std::string::npos);
}

TEST_P(vdec_pixel_card_register, corrupt_ends_the_next_picture_with_a_stream_error) {
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "corrupt", "3"), "ok");
    EXPECT_EQ(run_case({"corrupt", media::codec::h264, {{lay::nv12}}}, ZV_VDEC_STS_ERROR), 0);
    // Switched off again: pictures decode.
    EXPECT_EQ(run_case({"clean", media::codec::h264, {{lay::nv12}}}), 0);
}

// A run-length run reads no stream: its four buffers (each checked against card DDR for the
// picture's size) stand for it, and the picture their words give (here flat) goes to the raster
// and every enabled unit; the stream position stays. Words the core cannot decode are a stream
// error with nothing written. The rows switch cuts it short as any run.
TEST_P(vdec_pixel_card, run_length_runs_write_a_flat_picture) {
    struct Case {
        const char* what;
        int bad;          // the buffer whose address is replaced (-1: none)
        uint64_t addr;    // ... by this one
        bool write_dis;   // field 50: no raster
        int rows;         // the rows switch (-1: off)
        ZV_U32 want;
        ZV_U32 word0 = k_rlc_flat_word;  // every macroblock's control word 0
    };
    constexpr uint64_t k_last8 = 0xFFFFFFF8ull;  // the last 8 bytes of card DDR: no buffer fits
    const Case cases[] = {
        {"flat picture", -1, 0, false, -1, ZV_VDEC_STS_RDY},
        {"units only", -1, 0, true, -1, ZV_VDEC_STS_RDY},
        {"cut short by the rows switch", -1, 0, false, 2, ZV_VDEC_STS_ERROR},
        {"control words past the end of DDR", 0, k_last8, false, -1, ZV_VDEC_STS_BUS_ERR},
        {"residual data below DDR", 1, 0x20000000ull, false, -1, ZV_VDEC_STS_BUS_ERR},
        {"motion vectors above 4 GiB", 2, k_rlc | (1ull << 32), false, -1, ZV_VDEC_STS_BUS_ERR},
        {"intra modes past the end of DDR", 3, k_last8, false, -1, ZV_VDEC_STS_BUS_ERR},
        {"a QP above 51", -1, 0, false, -1, ZV_VDEC_STS_ERROR, 0xB01E007Fu},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "rows", std::to_string(c.rows)), "ok");
        EXPECT_EQ(on_vdec_card([&]() -> int {
                      card_window win(k_strm, k_window);
                      CARD_CHECK(win.ok());
                      const DecHwFeatures* hw = nullptr;
                      CARD_CHECK_EQ(DWLGetReleaseHwFeaturesByClientType(1, &hw), 0);
                      CARD_CHECK(hw);
                      PpUnitConfig ext[3];
                      plain_units(ext);
                      ext[0].enabled = 1;  // the whole picture, NV12
                      ext[1].enabled = 1;  // a crop, planar
                      ext[1].crop = {1, 1, 32, 16, 64, 48};
                      ext[1].planar = 1;
                      PpUnitIntConfig units[3] = {};
                      PpUnitSetIntConfig(units, ext, 8, 1, 0, 1);
                      CARD_CHECK_EQ(CheckPpUnitConfig(hw, k_w, k_h, 0, 8, units), 0u);
                      const ZV_U32 total = CalcPpUnitBufferSize(units, 0);
                      CARD_CHECK(total != ZV_PPU_SIZE_FAILED && total < 0x400000u);
                      for (int i = 0; i < 2; ++i) units[i].pp_bus_address = k_pp + units[i].luma_offset;
                      const size_t raster_bytes = static_cast<size_t>(k_w) * k_h * 3 / 2;
                      std::memset(win.at(k_pp), 0xAA, total);
                      std::memset(win.at(k_raster), 0x55, raster_bytes);
                      uint64_t addr[4];
                      rlc_buffers(addr, win, c.word0);
                      if (c.bad >= 0) addr[c.bad] = c.addr;
                      ZV_U32 image[ZV_VDEC_REG_WORDS] = {};
                      set_rlc_image(image, addr, k_raster);
                      if (c.write_dis) SetDecRegister(image, VDF_OUT_WRITE_DIS, 1);
                      PPSetRegs(image, hw, units, k_pp, 0, 0, (7ull << 32) | k_grp);
                      if (const int rc = run_image(1, image)) return rc;
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), c.want);
                      const uint8_t* r = win.at(k_raster);
                      const bool raster_untouched =
                          std::all_of(r, r + raster_bytes, [](uint8_t b) { return b == 0x55; });
                      if (c.want == ZV_VDEC_STS_BUS_ERR || c.word0 != k_rlc_flat_word) {
                          CARD_CHECK(raster_untouched);
                          const uint8_t* u = win.at(k_pp);
                          CARD_CHECK(std::all_of(u, u + total, [](uint8_t b) { return b == 0xAA; }));
                          return 0;
                      }
                      const ZV_U32 rows = c.rows >= 0 ? static_cast<ZV_U32>(c.rows) : k_h / 16;
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_DEC_ROWS), rows);
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_LAST_MB_ROW), rows);
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_STRM_END_LO), static_cast<ZV_U32>(addr[1]));
                      if (c.write_dis) {
                          CARD_CHECK(raster_untouched);
                      } else {
                          PpUnitIntConfig whole{};
                          whole.scale.width = k_w;
                          whole.scale.height = k_h;
                          whole.ystride = whole.cstride = k_w;
                          CARD_CHECK(all_of_value(read_unit(win, k_raster, whole, lay::nv12, 8), 128));
                      }
                      CARD_CHECK(all_of_value(read_unit(win, units[0].pp_bus_address, units[0], lay::nv12, 8), 128));
                      const media::picture part = read_unit(win, units[1].pp_bus_address, units[1], lay::planar, 8);
                      CARD_CHECK_EQ(part.width, 64);
                      CARD_CHECK(all_of_value(part, 128));
                      return 0;
                  }),
                  0)
            << c.what;
    }
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "rows", "-1"), "ok");
}

// Run-length runs between the pictures of a stream leave its decoding as it was: the next
// picture still finds its references.
TEST_P(vdec_pixel_card, run_length_runs_leave_the_streams_alone) {
    EXPECT_EQ(run_case({"h264 with run-length runs", media::codec::h264, {{lay::nv12}}}, ZV_VDEC_STS_RDY, true, true),
              0);
}

// Slices of one picture out of order (first_mb_in_slice below the slice's before it): the run
// reports that alone, consumes nothing (the position reached is the run's start) and writes
// nothing; slices in order are a picture as usual.
TEST_P(vdec_pixel_card, slices_out_of_order_are_reported_and_nothing_is_consumed) {
    struct Case {
        const char* what;
        std::vector<uint8_t> slices;
        bool aso;
    };
    const Case cases[] = {{"0, 20, 10", vdec_test::slices({0, 20, 10}), true},
                          {"0, 10, 20", vdec_test::slices({0, 10, 20}), false}};
    constexpr ZV_U32 k_start = 20;  // not where the stream address field points (8-byte aligned)
    for (const Case& c : cases) {
        EXPECT_EQ(on_vdec_card([&]() -> int {
                      card_window win(k_strm, k_window);
                      CARD_CHECK(win.ok());
                      // zeros to the start, the slices, an end-of-stream unit
                      const size_t eos = k_start + c.slices.size();
                      std::vector<uint8_t> b(eos + 5, 0);
                      std::copy(c.slices.begin(), c.slices.end(), b.begin() + k_start);
                      b[eos + 3] = 1;
                      b[eos + 4] = 0x0B;
                      const ZV_U32 size = 4096;
                      std::memset(win.at(k_strm), 0, size);
                      std::memcpy(win.at(k_strm), b.data(), b.size());
                      const size_t raster_bytes = static_cast<size_t>(k_w) * k_h * 3 / 2;
                      std::memset(win.at(k_raster), 0x55, raster_bytes);
                      ZV_U32 image[ZV_VDEC_REG_WORDS];
                      stream_image(image, 0, size, k_start, size - k_start);
                      if (const int rc = run_image(1, image)) return rc;
                      const ZV_U32 status = GetDecRegister(image, VDF_STATUS);
                      if (c.aso) {
                          CARD_CHECK_EQ(status, ZV_VDEC_STS_ASO);
                          CARD_CHECK_EQ(GetDecRegister(image, VDF_STRM_END_LO), static_cast<ZV_U32>(k_strm + k_start));
                          CARD_CHECK_EQ(GetDecRegister(image, VDF_DEC_ROWS), 0u);
                          const uint8_t* r = win.at(k_raster);
                          CARD_CHECK(std::all_of(r, r + raster_bytes, [](uint8_t v) { return v == 0x55; }));
                      } else {
                          CARD_CHECK((status & ZV_VDEC_STS_ASO) == 0);
                          CARD_CHECK_EQ(GetDecRegister(image, VDF_STRM_END_LO), static_cast<ZV_U32>(k_strm + eos));
                      }
                      return 0;
                  }),
                  0)
            << c.what;
    }
}

// A picture split over runs (NAL input: the first run's data ends before the picture's end):
// a slice of a later run that begins before the slice ahead of it is out of order as within one
// run (reported alone, nothing consumed); one that goes on after it is not.
TEST_P(vdec_pixel_card, slices_out_of_order_over_the_runs_of_a_picture_are_reported) {
    struct Case {
        const char* what;
        std::vector<uint8_t> first, second;
        bool aso;
    };
    const Case cases[] = {{"0, 20 then 10", vdec_test::slices({0, 20}), vdec_test::slices({10}), true},
                          {"0, 10 then 20", vdec_test::slices({0, 10}), vdec_test::slices({20}), false}};
    constexpr ZV_U32 k_start = 24;
    for (const Case& c : cases) {
        EXPECT_EQ(on_vdec_card([&]() -> int {
                      card_window win(k_strm, k_window);
                      CARD_CHECK(win.ok());
                      // zeros to the start, the first run's slices, the second's, an end-of-stream unit
                      const size_t second = k_start + c.first.size(), eos = second + c.second.size();
                      std::vector<uint8_t> b(eos + 5, 0);
                      std::copy(c.first.begin(), c.first.end(), b.begin() + k_start);
                      std::copy(c.second.begin(), c.second.end(), b.begin() + static_cast<long>(second));
                      b[eos + 3] = 1;
                      b[eos + 4] = 0x0B;
                      const ZV_U32 size = 4096;
                      std::memset(win.at(k_strm), 0, size);
                      std::memcpy(win.at(k_strm), b.data(), b.size());
                      const size_t raster_bytes = static_cast<size_t>(k_w) * k_h * 3 / 2;
                      std::memset(win.at(k_raster), 0x55, raster_bytes);
                      auto image_of = [&](ZV_U32 from, ZV_U32 len, ZV_U32* image) { stream_image(image, 0, size, from, len); };
                      ZV_U32 image[ZV_VDEC_REG_WORDS] = {};
                      image_of(k_start, static_cast<ZV_U32>(c.first.size()), image);
                      if (const int rc = run_image(1, image)) return rc;
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_BUF_EMPTY);
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_STRM_END_LO), static_cast<ZV_U32>(k_strm + second));
                      image_of(static_cast<ZV_U32>(second), static_cast<ZV_U32>(size - second), image);
                      if (const int rc = run_image(1, image)) return rc;
                      const ZV_U32 status = GetDecRegister(image, VDF_STATUS);
                      if (c.aso) {
                          CARD_CHECK_EQ(status, ZV_VDEC_STS_ASO);
                          CARD_CHECK_EQ(GetDecRegister(image, VDF_STRM_END_LO), static_cast<ZV_U32>(k_strm + second));
                          const uint8_t* r = win.at(k_raster);
                          CARD_CHECK(std::all_of(r, r + raster_bytes, [](uint8_t v) { return v == 0x55; }));
                      } else {
                          CARD_CHECK((status & ZV_VDEC_STS_ASO) == 0);
                          CARD_CHECK_EQ(GetDecRegister(image, VDF_STRM_END_LO), static_cast<ZV_U32>(k_strm + eos));
                      }
                      return 0;
                  }),
                  0)
            << c.what;
    }
}

// A whole picture the pixel engine cannot decode (the slices of a stream's second picture, with
// no parameter sets before them) ends with the stream-error status, consumed and nothing written,
// where it was reported ready over an output it had not written.
TEST_P(vdec_pixel_card, a_picture_the_pixel_engine_cannot_decode_ends_with_a_stream_error) {
    media::options o;
    o.c = media::codec::h264;
    o.width = k_w;
    o.height = k_h;
    o.frames = 2;
    const media::stream s = media::write_stream(o);
    ASSERT_TRUE(s.ok() && s.units.size() == 2u) << s.error;
    EXPECT_EQ(on_vdec_card([&]() -> int {
                  card_window win(k_strm, k_window);
                  CARD_CHECK(win.ok());
                  // the second picture's slices alone, then an end-of-stream unit
                  const size_t from = first_slice(s.bytes, s.units[1], false), to = s.units[1].offset + s.units[1].size;
                  std::vector<uint8_t> b(s.bytes.begin() + static_cast<long>(from), s.bytes.begin() + static_cast<long>(to));
                  b.insert(b.end(), {0, 0, 0, 1, 0x0B});
                  const ZV_U32 size = 4096 * static_cast<ZV_U32>((b.size() + 4095) / 4096);
                  std::memset(win.at(k_strm), 0, size);
                  std::memcpy(win.at(k_strm), b.data(), b.size());
                  const size_t raster_bytes = static_cast<size_t>(k_w) * k_h * 3 / 2;
                  std::memset(win.at(k_raster), 0x55, raster_bytes);
                  ZV_U32 image[ZV_VDEC_REG_WORDS];
                  stream_image(image, 0, size, 0, size);
                  if (const int rc = run_image(1, image)) return rc;
                  CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_ERROR);
                  CARD_CHECK_EQ(GetDecRegister(image, VDF_STRM_END_LO), static_cast<ZV_U32>(k_strm + (to - from)));
                  const uint8_t* r = win.at(k_raster);
                  CARD_CHECK(std::all_of(r, r + raster_bytes, [](uint8_t v) { return v == 0x55; }));
                  return 0;
              }),
              0);
}

// A picture is decoded only in the size and sampling its core is programmed for (field 63:
// 4:2:2): an engine that takes the stream's own parameter sets (ones the library refused)
// decodes a taller picture, or a 4:2:2 one on a core programmed for 4:2:0; its rows ran past the
// room reserved for the programmed picture, over the next buffer. Such a picture ends with the
// stream-error status and nothing written; as programmed it is written within its room.
TEST_P(vdec_pixel_card, a_picture_other_than_the_programmed_one_is_not_written) {
    struct row {
        int stream_h;
        bool stream_422, programmed_422, written;
    };
    const row rows[] = {{k_h, false, false, true},  {k_h, true, true, true},       {k_h, true, false, false},
                        {k_h, false, true, false},  {2 * k_h, false, false, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(k_w) + "x" + std::to_string(r.stream_h) + " stream of 4:2:" + (r.stream_422 ? "2" : "0") +
                     ", core 4:2:" + (r.programmed_422 ? "2" : "0"));
        media::h264_options o;
        o.width = k_w;
        o.height = r.stream_h;
        o.frames = 1;
        o.chroma422 = r.stream_422;
        const media::stream s = media::write_h264(o);
        ASSERT_TRUE(s.ok() && s.units.size() == 1u) << s.error;
        EXPECT_EQ(on_vdec_card([&]() -> int {
                      card_window win(k_strm, k_window);
                      CARD_CHECK(win.ok());
                      const ZV_U32 size = 4096 * static_cast<ZV_U32>((s.bytes.size() + 4095) / 4096);
                      std::memset(win.at(k_strm), 0, size);
                      std::memcpy(win.at(k_strm), s.bytes.data(), s.bytes.size());
                      const auto start = static_cast<ZV_U32>(first_slice(s.bytes, s.units[0], false));
                      // the programmed picture's room, and as much again after it
                      const size_t room = static_cast<size_t>(k_w) * k_h * (r.programmed_422 ? 2 : 3) / (r.programmed_422 ? 1 : 2);
                      std::memset(win.at(k_raster), 0x55, 2 * room);
                      ZV_U32 image[ZV_VDEC_REG_WORDS];
                      stream_image(image, 0, size, start, size - start);  // zeros after the stream
                      SetDecRegister(image, 63, r.programmed_422 ? 1 : 0);
                      if (const int rc = run_image(1, image)) return rc;
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), r.written ? ZV_VDEC_STS_RDY : ZV_VDEC_STS_ERROR);
                      const uint8_t* out = win.at(k_raster);
                      const auto untouched = [](const uint8_t* from, const uint8_t* to) {
                          return std::all_of(from, to, [](uint8_t v) { return v == 0x55; });
                      };
                      CARD_CHECK(untouched(out + room, out + 2 * room));
                      CARD_CHECK_EQ(untouched(out, out + room), !r.written);
                      return 0;
                  }),
                  0);
    }
}

// Rows `parity`, `parity` + 2, ... of an 8-bit picture (of each plane): one field of a frame.
media::picture field_of(const media::picture& f, int parity) {
    media::picture p;
    p.width = f.width;
    p.height = f.height / 2;
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < p.plane_height(k); ++y)
            for (int x = 0; x < p.plane_width(k); ++x) p.p8[k].push_back(static_cast<uint8_t>(f.at(k, x, 2 * y + parity)));
    return p;
}

// Field pictures programmed picture by picture (the stream writer makes progressive pictures, so
// each of its pictures stands for one field): the I picture as the top field and the P picture as
// the bottom field of a frame twice their height. The raster and each unit hold the top field on
// the even rows and the bottom field on the odd rows, a unit's crop halved for each field.
TEST_P(vdec_pixel_card, field_pictures_fill_alternate_rows) {
    for (const media::codec c : {media::codec::h264, media::codec::hevc}) {
        media::options o;
        o.c = c;
        o.width = k_w;
        o.height = k_h;
        o.frames = 2;
        media::stream s = media::write_stream(o);
        ASSERT_TRUE(s.ok()) << s.error;
        if (c == media::codec::h264) s.bytes.insert(s.bytes.end(), {0, 0, 0, 1, 0x0B});
        else s.bytes.insert(s.bytes.end(), {0, 0, 0, 1, 0x4A, 0x01});
        std::string err;
        const std::vector<media::picture> ref = media::reference_decode(c, s.bytes, &err);
        ASSERT_EQ(ref.size(), 2u) << err;
        ASSERT_EQ(s.units.size(), 2u);
        const bool hevc = c != media::codec::h264;
        EXPECT_EQ(on_vdec_card([&]() -> int {
            constexpr int fh = 2 * k_h;  // the frame
            card_window win(k_strm, k_window);
            CARD_CHECK(win.ok());
            const ZV_U32 size = static_cast<ZV_U32>((s.bytes.size() + 4095) / 4096 * 4096);
            std::memset(win.at(k_strm), 0, size);
            std::memcpy(win.at(k_strm), s.bytes.data(), s.bytes.size());
            const ZV_U32 client = hevc ? 12 : 1;
            const DecHwFeatures* hw = nullptr;
            CARD_CHECK_EQ(DWLGetReleaseHwFeaturesByClientType(client, &hw), 0);
            CARD_CHECK(hw);
            PpUnitConfig ext[3];
            plain_units(ext);
            ext[0].enabled = 1;                        // the whole frame, NV12
            ext[1].enabled = 1;                        // a crop of the frame, NV21
            ext[1].crop = {1, 1, 16, 16, 48, 64};
            ext[1].cr_first = 1;
            ext[2].enabled = 1;                        // the whole frame, planar
            ext[2].planar = 1;
            PpUnitIntConfig units[3] = {};
            PpUnitSetIntConfig(units, ext, 8, 1, 0, 1);
            CARD_CHECK_EQ(CheckPpUnitConfig(hw, k_w, fh, 0, 8, units), 0u);
            const ZV_U32 total = CalcPpUnitBufferSize(units, 0);
            CARD_CHECK(total != ZV_PPU_SIZE_FAILED && total < 0x400000u);
            for (int i = 0; i < 3; ++i) units[i].pp_bus_address = k_pp + units[i].luma_offset;
            std::memset(win.at(k_pp), 0xAA, total);
            std::memset(win.at(k_raster), 0x55, static_cast<size_t>(k_w) * fh * 3 / 2);
            for (int f = 0; f < 2; ++f) {
                const bool bottom = f == 1;
                ZV_U32 image[ZV_VDEC_REG_WORDS] = {};
                image[0] = ZV_VDEC_VCMD_HW_ID;
                SetDecRegister(image, VDF_DEC_MODE, hevc ? 12 : 0);
                SetDecRegister(image, VDF_PIC_WIDTH_MB, k_w / 16);
                SetDecRegister(image, VDF_PIC_HEIGHT_MB, fh / 16);
                SetDecRegister(image, VDF_FIELD_PIC, 1);
                SetDecRegister(image, VDF_REF_PARITY, bottom ? 0 : 1);  // the top-field flag
                const size_t start = first_slice(s.bytes, s.units[f], hevc);
                SetStreamWindow(image, k_strm, size, static_cast<ZV_U32>(start), static_cast<ZV_U32>(size - start),
                                hevc ? STRM_LINEAR10 : STRM_LINEAR8);
                const uint64_t out = k_raster + (bottom ? k_w : 0);  // a bottom field one row down
                SetDecRegister(image, VDF_OUT_LUMA_LO, static_cast<ZV_U32>(out));
                SetDecRegister(image, VDF_OUT_LUMA_HI, static_cast<ZV_U32>(out >> 32));
                PPSetRegs(image, hw, units, k_pp, 0, bottom ? 1 : 0, (7ull << 32) | k_grp);
                if (const int rc = run_image(client, image)) return rc;
                CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_RDY);
            }
            PpUnitIntConfig frame{};
            frame.scale.width = k_w;
            frame.scale.height = fh;
            frame.ystride = frame.cstride = k_w;
            const media::picture raster = read_unit(win, k_raster, frame, lay::nv12, 8);
            const media::picture whole = read_unit(win, k_pp + units[0].luma_offset, units[0], lay::nv12, 8);
            const media::picture part = read_unit(win, k_pp + units[1].luma_offset, units[1], lay::nv21, 8);
            const media::picture planar = read_unit(win, k_pp + units[2].luma_offset, units[2], lay::planar, 8);
            for (int f = 0; f < 2; ++f) {
                CARD_CHECK_EQ(media::checksum(field_of(raster, f)), media::checksum(ref[f]));
                CARD_CHECK_EQ(media::checksum(field_of(whole, f)), media::checksum(ref[f]));
                CARD_CHECK_EQ(media::checksum(field_of(part, f)), media::checksum(crop(ref[f], 16, 8, 48, 32, 8)));
                CARD_CHECK_EQ(media::checksum(field_of(planar, f)), media::checksum(ref[f]));
            }
            return 0;
        }),
                  0)
            << (hevc ? "hevc" : "h264");
    }
}

// A compressed (tiled 128x2, level 4) unit writes the reference picture in the shared compressed
// layout where the unit's compression settings put its planes, not at the addresses of its
// registers; an NV12 unit beside it is unaffected.
TEST_P(vdec_pixel_card, a_compressed_unit_follows_its_compression_settings) {
    media::options o;
    o.c = media::codec::h264;
    o.width = k_w;
    o.height = k_h;
    o.frames = 1;
    media::stream s = media::write_stream(o);
    ASSERT_TRUE(s.ok()) << s.error;
    s.bytes.insert(s.bytes.end(), {0, 0, 0, 1, 0x0B});
    std::string err;
    const std::vector<media::picture> ref = media::reference_decode(o.c, s.bytes, &err);
    ASSERT_EQ(ref.size(), 1u) << err;
    EXPECT_EQ(on_vdec_card([&]() -> int {
                  card_window win(k_strm, k_window);
                  CARD_CHECK(win.ok());
                  const ZV_U32 size = static_cast<ZV_U32>((s.bytes.size() + 4095) / 4096 * 4096);
                  std::memset(win.at(k_strm), 0, size);
                  std::memcpy(win.at(k_strm), s.bytes.data(), s.bytes.size());
                  const DecHwFeatures* hw = nullptr;
                  CARD_CHECK_EQ(DWLGetReleaseHwFeaturesByClientType(1, &hw), 0);
                  CARD_CHECK(hw);
                  PpUnitConfig ext[3];
                  plain_units(ext);
                  ext[0].enabled = ext[1].enabled = 1;
                  PpUnitIntConfig units[3] = {};
                  PpUnitSetIntConfig(units, ext, 8, 1, 0, 1);
                  CARD_CHECK_EQ(CheckPpUnitConfig(hw, k_w, k_h, 0, 8, units), 0u);
                  units[1].tiled_e = 1;  // unit 1 compressed
                  units[1].afbc_mode = 3;
                  units[1].zv_fbc_complevel = 4;
                  units[1].pixel_width = 8;
                  const ZV_U32 total = CalcPpUnitBufferSize(units, 0);
                  CARD_CHECK(total != ZV_PPU_SIZE_FAILED && total < 0x200000u);
                  for (int i = 0; i < 2; ++i) units[i].pp_bus_address = k_pp + units[i].luma_offset;
                  std::memset(win.at(k_pp), 0xAA, 0x400000);
                  ZV_U32 image[ZV_VDEC_REG_WORDS] = {};
                  image[0] = ZV_VDEC_VCMD_HW_ID;
                  SetDecRegister(image, VDF_DEC_MODE, 0);
                  SetDecRegister(image, VDF_PIC_WIDTH_MB, k_w / 16);
                  SetDecRegister(image, VDF_PIC_HEIGHT_MB, k_h / 16);
                  const size_t start = first_slice(s.bytes, s.units[0], false);
                  SetStreamWindow(image, k_strm, size, static_cast<ZV_U32>(start), static_cast<ZV_U32>(size - start),
                                  STRM_LINEAR8);
                  SetDecRegister(image, VDF_OUT_WRITE_DIS, 1);
                  PPSetRegs(image, hw, units, k_pp, 0, 0, (7ull << 32) | k_grp);
                  // The compression settings place the unit's planes 2 MiB further on.
                  PpUnitIntConfig moved[3];
                  std::memcpy(moved, units, sizeof(moved));
                  moved[1].pp_bus_address += 0x200000u;
                  if (const int rc = run_image(1, image, moved)) return rc;
                  CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_RDY);
                  const uint8_t* at = win.at(units[1].pp_bus_address + 0x200000u);
                  media::picture packed;
                  packed.width = k_w;
                  packed.height = k_h;
                  for (int k = 0; k < 2; ++k) {
                      quil::hw::fbc::plane fp;
                      fp.width = k_w;  // the interleaved chroma of half the rows: as wide as the luma
                      fp.rows = k == 0 ? k_h : k_h / 2;
                      fp.stride = k == 0 ? units[1].ystride : units[1].cstride;
                      fp.level = 4;
                      CARD_CHECK_EQ(quil::hw::fbc::bytes(fp), uint64_t{k == 0 ? units[1].luma_size : units[1].chroma_size});
                      std::vector<uint8_t> raster(static_cast<size_t>(k_w) * fp.rows);
                      CARD_CHECK(quil::hw::fbc::decode(fp, k == 0 ? at : at + units[1].luma_size, raster.data(), k_w));
                      for (size_t i = 0; i < raster.size(); ++i) {
                          if (k == 0) packed.p8[0].push_back(raster[i]);
                          else packed.p8[1 + i % 2].push_back(raster[i]);
                      }
                  }
                  for (int k = 0; k < 3; ++k) CARD_CHECK(media::psnr(ref[0], packed, k) > 35.0);
                  const uint8_t* reg = win.at(units[1].pp_bus_address);
                  CARD_CHECK(std::all_of(reg, reg + 8, [](uint8_t b) { return b == 0xAA; }));
                  const media::picture got = read_unit(win, units[0].pp_bus_address, units[0], lay::nv12, 8);
                  CARD_CHECK_EQ(media::checksum(got), media::checksum(ref[0]));
                  return 0;
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_pixel_card, ::testing::Values("cmdbuf", "register"));
INSTANTIATE_TEST_SUITE_P(modes, vdec_pixel_card_register, ::testing::Values("register"));

}  // namespace
