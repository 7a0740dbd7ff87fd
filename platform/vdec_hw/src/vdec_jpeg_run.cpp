// The decoder model's JPEG core runs.
#include "vdec_jpeg_run.hpp"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dwl_ioctl.h"
#include "jpeg_regs.h"
#include "quil_emu/log.hpp"
#include "quil_vdec_hw.hpp"
#include "quil_vdec_jpeg_pixels.hpp"
#include "quil_vdec_pixel.hpp"
#include "vdec_jpeg_engine.hpp"

namespace quil::hw::vdec {

namespace jpeg_detail {
struct progressive_state {
    int width = 0, height = 0, fmt = 0;
    uint32_t seen = 0;  // one component per scan: the components gathered (bit per index)
    uint64_t plane_base[3] = {};  // output base programmed for each component's scans
    std::unique_ptr<vdec_hw::jpeg_progressive> pic;
};
// A baseline picture decoded in slices: the stream run it came from and the rows handed out.
struct slice_state {
    uint64_t base = 0, tables = 0;
    uint32_t bit = 0, len = 0, fmt = 0, width = 0, height = 0;
    uint32_t done = 0;  // picture rows of the slices run so far
    pixel::picture pic;
};
}  // namespace jpeg_detail

namespace {

constexpr const char* tag_name = "vdec-hw";
constexpr size_t k_table_mem_max = 888;  // the largest table layout (progressive)
constexpr uint32_t k_max_size = 8192;    // the core's largest picture side

bool in_ddr(uint64_t addr, uint64_t len) { return addr >= ddr_base && addr <= ddr_end && len <= ddr_end - addr; }

uint32_t reg(const uint32_t* r, JpegRegId id) { return JpegGetReg(r, id); }
uint64_t reg64(const uint32_t* r, JpegRegId hi, JpegRegId lo) {
    return (static_cast<uint64_t>(JpegGetReg(r, hi)) << 32) | JpegGetReg(r, lo);
}

// Sampling of component 0 by input format: grey, -, 4:2:0, 4:2:2, 4:4:4, 4:4:0, 4:1:1.
bool sampling(uint32_t fmt, int& nf, int& h, int& v) {
    static const int k_h[7] = {1, 0, 2, 2, 1, 1, 4}, k_v[7] = {1, 0, 2, 1, 1, 2, 1};
    if (fmt > 6 || fmt == 1) return false;
    nf = fmt == 0 ? 1 : 3;
    h = k_h[fmt];
    v = k_v[fmt];
    return true;
}

// A decoded picture as the post-processor takes it, into `pic` (its buffers reused): 4:2:0, each
// chroma sample the mean of the samples over its 2x2 luma pixels; a grey picture gets neutral
// chroma.
void to_420(const pixel::jpeg_pixels& p, pixel::picture& pic) {
    pic.width = p.width;
    pic.height = p.height;
    pic.depth = 8;
    pic.sub_y = 2;
    pic.plane[0].assign(p.plane[0].begin(), p.plane[0].end());
    for (int k = 1; k < 3; ++k) {
        const uint32_t w = pic.plane_width(k), h = pic.plane_height(k);
        const uint32_t sw = p.plane_width(k), sh = p.plane_height(k);
        if (!p.grey && p.sub_x == 2 && p.sub_y == 2 && sw == w && sh == h) {
            // each 2x2 luma block lies on one chroma sample: its mean is that sample
            pic.plane[k].assign(p.plane[k].begin(), p.plane[k].end());
            continue;
        }
        pic.plane[k].assign(static_cast<size_t>(w) * h, 128);
        if (p.grey) continue;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t sum = 0, n = 0, seen[4] = {}, ns = 0;
                for (uint32_t dy = 0; dy < 2; ++dy)
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        const uint32_t lx = 2 * x + dx, ly = 2 * y + dy;
                        if (lx >= p.width || ly >= p.height) continue;
                        const uint32_t cx = lx / p.sub_x, cy = ly / p.sub_y;
                        if (cx >= sw || cy >= sh) continue;
                        const uint32_t id = cy * sw + cx;
                        bool dup = false;
                        for (uint32_t i = 0; i < ns; ++i) dup = dup || seen[i] == id;
                        if (dup) continue;
                        seen[ns++] = id;
                        sum += p.plane[k][id];
                        ++n;
                    }
                if (n) pic.plane[k][static_cast<size_t>(y) * w + x] = static_cast<uint16_t>((sum + n / 2) / n);
            }
    }
}

// True when the unit takes the picture unscaled in an 8-bit YUV layout from 4:2:0 or grey
// samples (its chroma covering the luma crop as the post-processor's), within its strides: what
// write_8bit writes is then what the post-processor stage writes from the picture in 4:2:0.
bool writes_8bit(const pixel::jpeg_view& v, const pixel::unit& u) {
    using pixel::layout;
    if (u.fmt != layout::nv12 && u.fmt != layout::nv21 && u.fmt != layout::planar && u.fmt != layout::grey) return false;
    if (!v.grey && (v.sub_x != 2 || v.sub_y != 2)) return false;
    if (u.crop_w == 0 || u.crop_h == 0 || u.crop_x >= v.width || u.crop_y >= v.height || u.crop_w > v.width - u.crop_x ||
        u.crop_h > v.height - u.crop_y || u.out_w != u.crop_w || u.out_h != u.crop_h || u.luma == nullptr ||
        u.ystride < u.out_w)
        return false;
    if (u.fmt == layout::grey) return true;
    const uint32_t ccx = u.crop_x / 2, ccy = u.crop_y / 2;
    const uint32_t ccw = (u.crop_x + u.crop_w + 1) / 2 - ccx, cch = (u.crop_y + u.crop_h + 1) / 2 - ccy;
    if (ccw != (u.out_w + 1) / 2 || cch != (u.out_h + 1) / 2 || u.chroma == nullptr) return false;
    if (u.fmt == layout::planar) return u.chroma2 != nullptr && u.cstride >= ccw;
    return u.cstride >= 2 * ccw;
}

// The unit's planes from the picture's samples (a grey picture gets neutral chroma).
void write_8bit(const pixel::jpeg_view& v, const pixel::unit& u) {
    using pixel::layout;
    const uint32_t ow = u.out_w, oh = u.out_h;
    for (uint32_t row = 0; row < oh; ++row)
        std::memcpy(u.luma + static_cast<size_t>(row) * u.ystride, v.plane[0] + (u.crop_y + row) * v.stride[0] + u.crop_x, ow);
    if (u.fmt == layout::grey) return;
    const uint32_t ccx = u.crop_x / 2, ccy = u.crop_y / 2, ccw = (ow + 1) / 2, cch = (oh + 1) / 2;
    for (uint32_t row = 0; row < cch; ++row) {
        uint8_t* c = u.chroma + static_cast<size_t>(row) * u.cstride;
        if (v.grey) {
            std::memset(c, 128, u.fmt == layout::planar ? ccw : 2 * ccw);
            if (u.fmt == layout::planar) std::memset(u.chroma2 + static_cast<size_t>(row) * u.cstride, 128, ccw);
            continue;
        }
        const uint8_t* b = v.plane[1] + (ccy + row) * v.stride[1] + ccx;
        const uint8_t* r = v.plane[2] + (ccy + row) * v.stride[2] + ccx;
        if (u.fmt == layout::planar) {
            std::memcpy(c, b, ccw);
            std::memcpy(u.chroma2 + static_cast<size_t>(row) * u.cstride, r, ccw);
            continue;
        }
        const uint8_t* first = u.fmt == layout::nv21 ? r : b;
        const uint8_t* second = u.fmt == layout::nv21 ? b : r;
        for (uint32_t x = 0; x < ccw; ++x) {
            c[2 * x] = first[x];
            c[2 * x + 1] = second[x];
        }
    }
}

// The decoder's own planes: luma rows of `stride` bytes, then the chroma samples interleaved
// (Cb, Cr) in rows of 2 x stride / sub_x bytes at the chroma base.
uint32_t write_direct(const uint32_t* r, uint8_t* mem, const pixel::jpeg_pixels& p, uint32_t stride) {
    const uint64_t luma = reg64(r, JR_OUT_LUMA_HI, JR_OUT_LUMA_LO);
    const uint64_t chroma = reg64(r, JR_OUT_CHROMA_HI, JR_OUT_CHROMA_LO);
    const uint64_t lbytes = static_cast<uint64_t>(stride) * p.height;
    const uint32_t cstride = 2 * ((stride + p.sub_x - 1) / p.sub_x);
    const uint64_t cbytes = p.grey ? 0 : static_cast<uint64_t>(cstride) * p.plane_height(1);
    if (!in_ddr(luma, lbytes) || (cbytes && !in_ddr(chroma, cbytes))) return ZV_VDEC_STS_BUS_ERR;
    for (uint32_t y = 0; y < p.height; ++y)
        std::memcpy(mem + luma + static_cast<uint64_t>(y) * stride, &p.plane[0][static_cast<size_t>(y) * p.width], p.width);
    if (cbytes)
        for (uint32_t y = 0; y < p.plane_height(1); ++y) {
            uint8_t* row = mem + chroma + static_cast<uint64_t>(y) * cstride;
            const uint32_t w = p.plane_width(1);
            for (uint32_t x = 0; x < w; ++x) {
                row[2 * x] = p.plane[1][static_cast<size_t>(y) * w + x];
                row[2 * x + 1] = p.plane[2][static_cast<size_t>(y) * w + x];
            }
        }
    return 0;
}

// A progressive picture on the decoder's own planes: each component's plane (rows of its
// width in `out_w`) at the base its scans programmed; planes without a base are not written.
uint32_t write_planes(uint8_t* mem, const pixel::jpeg_pixels& p, const uint64_t* base, uint32_t out_w) {
    for (int k = 0; k < (p.grey ? 1 : 3); ++k) {
        if (base[k] == 0) continue;
        const uint32_t stride = (out_w + (k ? p.sub_x : 1) - 1) / (k ? p.sub_x : 1);
        if (!in_ddr(base[k], static_cast<uint64_t>(stride) * p.plane_height(k))) return ZV_VDEC_STS_BUS_ERR;
    }
    for (int k = 0; k < (p.grey ? 1 : 3); ++k) {
        if (base[k] == 0) continue;
        const uint32_t stride = (out_w + (k ? p.sub_x : 1) - 1) / (k ? p.sub_x : 1), w = p.plane_width(k);
        for (uint32_t y = 0; y < p.plane_height(k); ++y)
            std::memcpy(mem + base[k] + static_cast<uint64_t>(y) * stride, &p.plane[k][static_cast<size_t>(y) * w], w);
    }
    return 0;
}

// Restart-interval pieces: `ri` MCUs per interval over a width x height picture whose MCU is
// 8 h0 x 8 v0. When the data up to `end` holds k intervals of the picture's n and k < n, the run
// is the piece of interval n - k: `height` becomes that interval's rows and `end` the end of
// its data (its restart marker). False for data holding more intervals than the picture, or a
// later interval when intervals are not whole MCU rows.
bool piece_of(const uint8_t* data, uint32_t len, uint32_t ri, int h0, int v0, int width, int& height,
              uint32_t& end) {
    const uint32_t mcu_w = 8u * static_cast<uint32_t>(h0), mcu_h = 8u * static_cast<uint32_t>(v0);
    const uint32_t per_row = (static_cast<uint32_t>(width) + mcu_w - 1) / mcu_w;
    const uint32_t rows = (static_cast<uint32_t>(height) + mcu_h - 1) / mcu_h;
    const uint64_t n = (static_cast<uint64_t>(per_row) * rows + ri - 1) / ri;
    uint64_t k = 1;
    uint32_t first_rst = len;
    for (uint32_t i = 0; i + 1 < len; ++i)
        if (data[i] == 0xFF && data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7) {
            if (k == 1) first_rst = i;
            ++k;
            ++i;
        }
    if (k > n) return false;
    if (k == n) return true;  // the whole picture
    if (ri % per_row != 0) return false;
    const uint64_t q = static_cast<uint64_t>(ri / per_row) * mcu_h;  // picture rows per interval
    const uint64_t top = (n - k) * q;
    const uint64_t left = static_cast<uint64_t>(height) - top;
    height = static_cast<int>(left < q ? left : q);
    end = first_rst;
    return true;
}

}  // namespace

jpeg_core_model::jpeg_core_model() = default;
jpeg_core_model::~jpeg_core_model() = default;

bool jpeg_core_model::programmed(const volatile uint32_t* regs) {
    return JpegGetReg(regs, JR_TABLE_LO) != 0 || JpegGetReg(regs, JR_TABLE_HI) != 0;
}

uint32_t jpeg_core_model::run(volatile uint32_t* regs, uint8_t* mem, picture_output* units) {
    uint32_t r[window_bytes / 4];
    for (uint32_t i = 0; i < window_bytes / 4; ++i) r[i] = regs[i];
    const bool low_latency = reg(r, JR_LL_E) != 0;
    if (low_latency) {
        // The stream arrives while the run waits: it ends at the length the core announced last,
        // once the core marks the end (or stops the run). The bound only ends a core left waiting.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const uint32_t w[4] = {0, regs[1], 0, regs[3]};
            if (JpegGetReg(w, JR_DEC_E) == 0) return ZV_VDEC_STS_ABORT;
            if (JpegGetReg(w, JR_STRM_END) != 0) break;
            if (std::chrono::steady_clock::now() > give_up) {
                QUIL_EMU_LOG(warn, tag_name, "JPEG run: the end of a low-latency stream was never announced");
                return ZV_VDEC_STS_TIMEOUT;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (uint32_t i = 0; i < window_bytes / 4; ++i) r[i] = regs[i];
    }
    // A core stopped after a slice or a used-up input buffer goes on when started with that
    // status standing; a start with a cleared status is a new picture.
    const uint32_t standing = reg(r, JR_STATUS);
    int nf = 0, h0 = 1, v0 = 1;
    const uint32_t fmt = reg(r, JR_IN_FORMAT);
    auto stream_error = [&](const char* why) {
        QUIL_EMU_LOG(warn, tag_name, "JPEG run: {}", why);
        return ZV_VDEC_STS_ERROR;
    };
    if (!sampling(fmt, nf, h0, v0)) return stream_error("input format");
    // Geometry in macroblocks (this core has no 8-pixel size fields, which share word 4), less
    // the fill of a last 8-pixel column or row of blocks: an interleaved baseline picture has it
    // where its MCU is 8 pixels wide or high; progressive pictures and those of one component per
    // scan have it in every sampling (their one-component scans cover the component's blocks).
    const uint32_t out_w = ((reg(r, JR_WIDTH_EXT) << 9) | reg(r, JR_WIDTH_MB)) * 16;
    const uint32_t out_h = ((reg(r, JR_HEIGHT_EXT) << 8) | reg(r, JR_HEIGHT_MB)) * 16;
    if (out_w == 0 || out_h == 0 || out_w > k_max_size || out_h > k_max_size) return stream_error("picture size");
    int width = static_cast<int>(out_w), height = static_cast<int>(out_h);
    if (reg(r, JR_FILL_RIGHT)) width -= 8;
    if (reg(r, JR_FILL_BOTTOM)) height -= 8;
    // The entropy-coded data: from the start bit to the next marker other than a restart.
    const uint64_t base = reg64(r, JR_STRM_BASE_HI, JR_STRM_BASE_LO);
    uint32_t len = low_latency ? reg(r, JR_STRM_LEN) : reg(r, JR_STRM_BUF_LEN);
    if (len == 0) len = reg(r, JR_STRM_LEN);
    const uint32_t bit = reg(r, JR_STRM_BIT);
    const bool prog = reg(r, JR_PROG_E) != 0;
    const int q = static_cast<int>(reg(r, JR_QP_TABLES));
    // A colour baseline run with one quantisation table: a scan of one component (coding type 4),
    // gathered like a progressive picture's scans.
    const bool sequential = !prog && nf == 3 && q == 1;
    const uint64_t tables = reg64(r, JR_TABLE_HI, JR_TABLE_LO);
    const size_t table_len = prog ? k_table_mem_max : static_cast<size_t>(64 * (q < 1 ? 1 : q) + 2 * 162 + 2 * 12);
    if (!in_ddr(base, len) || !in_ddr(tables, table_len)) return ZV_VDEC_STS_BUS_ERR;
    if (bit % 8 != 0 || bit / 8 >= len) return stream_error("stream start");
    const uint8_t* data = mem + base + bit / 8;
    uint32_t n = len - bit / 8;
    // Input in chunks: a scan's data (of any coding) is gathered run by run while the core reports
    // its buffer empty (not the last buffer); the next run on this core goes on with the next chunk.
    // A picture's runs may come to either JPEG core: what they carry over is kept by the
    // picture's table memory.
    const uint64_t wkey = tables;
    std::vector<uint8_t> gathered;
    bool chunked = false;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_chunks.find(wkey);
        if (it != m_chunks.end()) {
            if (it->second.tables == tables && (standing & ZV_VDEC_STS_BUF_EMPTY) != 0) {
                gathered = std::move(it->second.ecs);
                chunked = true;
            }
            m_chunks.erase(it);
        }
    }
    if (chunked) {
        gathered.insert(gathered.end(), data, data + n);
        data = gathered.data();
        n = static_cast<uint32_t>(gathered.size());
    }
    uint32_t end = 0;
    bool found = false;
    for (uint32_t i = 0; i + 1 < n && !found; ++i) {
        if (data[i] != 0xFF) continue;
        const uint8_t m = data[i + 1];
        if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) continue;
        end = i;
        found = true;
    }
    if (!found) {  // the data ends before the scan does
        if (reg(r, JR_LAST_BUF) == 0) {
            if (!chunked) gathered.assign(data, data + n);
            std::lock_guard<std::mutex> lock(m_mtx);
            m_chunks[wkey] = jpeg_chunks{tables, std::move(gathered)};
        }
        return ZV_VDEC_STS_BUF_EMPTY;
    }
    const uint32_t ri = reg(r, JR_RST_E) ? reg(r, JR_RI) : 0;
    std::string err;
    const uint32_t slice_mb = prog || sequential ? 0 : reg(r, JR_SLICE_MB);
    const uint64_t key = tables;
    if (slice_mb == 0) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_slices.erase(key);  // a whole-picture run ends any picture left in slices
    } else {
        // The next slice of the picture this core stopped in, or the first of a new one.
        std::unique_ptr<jpeg_detail::slice_state> st;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            auto it = m_slices.find(key);
            if (it != m_slices.end()) {
                st = std::move(it->second);
                m_slices.erase(it);
            }
        }
        if (st && (standing == 0 || st->base != base || st->bit != bit || st->len != len || st->tables != tables || st->fmt != fmt ||
                   st->width != static_cast<uint32_t>(width) || st->height != static_cast<uint32_t>(height)))
            st.reset();
        if (!st) {
            vdec_hw::jpeg_run run;
            run.table_mem = mem + tables;
            run.table_len = table_len;
            run.regs = r;
            run.reg_words = window_bytes / 4;
            run.width = width;
            run.height = height;
            run.nf = nf;
            run.h[0] = h0;
            run.v[0] = v0;
            run.num_qp_tables = q;
            run.td[1] = static_cast<int>(reg(r, JR_DC1_SEL));
            run.td[2] = static_cast<int>(reg(r, JR_DC2_SEL));
            run.ta[1] = static_cast<int>(reg(r, JR_AC1_SEL));
            run.ta[2] = static_cast<int>(reg(r, JR_AC2_SEL));
            run.restart_interval = static_cast<int>(ri);
            run.ecs = data;
            run.ecs_len = end;
            const std::vector<uint8_t> sj = vdec_hw::rebuild_jpeg(run, &err);
            if (sj.empty()) return stream_error(err.c_str());
            pixel::jpeg_pixels spx;
            if (!pixel::decode_jpeg(sj.data(), sj.size(), spx, &err)) return stream_error(err.c_str());
            st = std::make_unique<jpeg_detail::slice_state>();
            st->base = base;
            st->tables = tables;
            st->bit = bit;
            st->len = len;
            st->fmt = fmt;
            st->width = static_cast<uint32_t>(width);
            st->height = static_cast<uint32_t>(height);
            to_420(spx, st->pic);
        }
        // Slices go through the post-processor units, each unit cropped to the slice by the core.
        if (reg(r, JR_OUT_DIS) == 0 || units == nullptr) return stream_error("slices without post-processor units");
        const int ust = units->write_units(regs, mem, st->pic);
        if (ust & ZV_VDEC_STS_BUS_ERR) return ZV_VDEC_STS_BUS_ERR;
        st->done += 16 * slice_mb;
        if (st->done >= out_h) return ZV_VDEC_STS_RDY | static_cast<uint32_t>(ust);
        std::lock_guard<std::mutex> lock(m_mtx);
        m_slices[key] = std::move(st);
        return ZV_VDEC_STS_RDY | JPEG_STS_SLICE_RDY;
    }
    std::vector<uint8_t> jpg;
    uint64_t planes[3] = {};
    if (!prog && !sequential) {
        // A restart-interval piece: data holding fewer intervals than the picture has starts at
        // a later interval; the run decodes that one interval as a picture of its rows, which
        // the units' crops (cut to the interval by the core) take.
        if (ri != 0 && !piece_of(data, end, ri, h0, v0, width, height, end)) return stream_error("restart-interval piece");
        vdec_hw::jpeg_run run;
        run.table_mem = mem + tables;
        run.table_len = table_len;
        run.regs = r;
        run.reg_words = window_bytes / 4;
        run.width = width;
        run.height = height;
        run.nf = nf;
        run.h[0] = h0;
        run.v[0] = v0;
        run.num_qp_tables = q;
        run.td[1] = static_cast<int>(reg(r, JR_DC1_SEL));
        run.td[2] = static_cast<int>(reg(r, JR_DC2_SEL));
        run.ta[1] = static_cast<int>(reg(r, JR_AC1_SEL));
        run.ta[2] = static_cast<int>(reg(r, JR_AC2_SEL));
        run.restart_interval = static_cast<int>(ri);
        run.ecs = data;
        run.ecs_len = end;
        jpg = vdec_hw::rebuild_jpeg(run, &err);
    } else {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto& st = m_prog[tables];
        const bool interleaved = !sequential && reg(r, JR_INTERLEAVED) != 0;
        const int comp = static_cast<int>(reg(r, JR_SCAN_COMP));
        if (sequential && comp > 2) {
            m_prog.erase(tables);
            return stream_error("scan component");
        }
        const int ss = static_cast<int>(reg(r, JR_SS)), ah = static_cast<int>(reg(r, JR_AH));
        // a new picture: a first scan, or (one component per scan) a component already gathered
        const bool first = sequential ? (!st || !st->pic->sequential() || (st->seen & (1u << comp)) != 0)
                                      : ss == 0 && ah == 0 && (interleaved || comp == 0);
        if (!st || first || st->pic->sequential() != sequential || st->width != width || st->height != height ||
            st->fmt != static_cast<int>(fmt)) {
            st = std::make_unique<jpeg_detail::progressive_state>();
            st->width = width;
            st->height = height;
            st->fmt = static_cast<int>(fmt);
            const int hh[3] = {h0, 1, 1}, vv[3] = {v0, 1, 1};
            st->pic = std::make_unique<vdec_hw::jpeg_progressive>(width, height, nf, hh, vv, static_cast<int>(ri),
                                                                  sequential);
        }
        if (sequential) st->seen |= 1u << comp;
        const uint64_t out = reg64(r, JR_OUT_LUMA_HI, JR_OUT_LUMA_LO);
        if (out != 0) st->plane_base[interleaved ? 0 : comp % 3] = out;
        vdec_hw::jpeg_scan_run sc;
        sc.table_mem = mem + tables;
        sc.table_len = table_len;
        sc.regs = r;
        sc.reg_words = window_bytes / 4;
        sc.ns = interleaved ? nf : 1;
        for (int k = 0; k < sc.ns; ++k) {
            sc.comp[k] = interleaved ? k : comp;
            static const JpegRegId k_dc[3] = {JR_PDC0, JR_PDC1, JR_PDC2};
            sc.td[k] = sequential ? 0 : static_cast<int>(reg(r, interleaved ? k_dc[k] : JR_PDC0));
            sc.ta[k] = interleaved || sequential ? 0 : static_cast<int>(reg(r, JR_PAC));
        }
        sc.ss = ss;
        sc.se = static_cast<int>(reg(r, JR_SE));
        sc.ah = ah;
        sc.al = static_cast<int>(reg(r, JR_AL));
        if (sequential) sc.restart_interval = static_cast<int>(ri);
        sc.ecs = data;
        sc.ecs_len = end;
        if (!st->pic->add_scan(sc, &err)) {
            m_prog.erase(tables);
            return stream_error(err.c_str());
        }
        if (!reg(r, JR_LAST_SCAN)) return ZV_VDEC_STS_RDY;  // the picture goes on with the next scan
        jpg = st->pic->finish();
        std::memcpy(planes, st->plane_base, sizeof(planes));
        m_prog.erase(tables);
    }
    if (jpg.empty()) return stream_error(err.c_str());
    pixel::jpeg_view view;
    if (!pixel::decode_jpeg_view(jpg.data(), jpg.size(), view, &err)) return stream_error(err.c_str());
    const bool raster = reg(r, JR_OUT_DIS) == 0;
    if (raster) {  // the decoder's own planes, then every enabled unit as well
        thread_local pixel::jpeg_pixels own;
        pixel::copy_pixels(view, own);
        const uint32_t st = prog || sequential ? write_planes(mem, own, planes, out_w) : write_direct(r, mem, own, out_w);
        if (st) return st;
    }
    if (units != nullptr) {
        // The units that take the picture unscaled in an 8-bit layout get its samples straight
        // from the decoded frame.
        thread_local std::vector<pixel::unit> us;  // its buffer reused
        const int ust = units->read_units(regs, mem, us);
        if (ust & ZV_VDEC_STS_BUS_ERR) return ZV_VDEC_STS_BUS_ERR;
        bool direct = true;
        for (const pixel::unit& u : us) direct = direct && writes_8bit(view, u);
        if (direct) {
            for (const pixel::unit& u : us) write_8bit(view, u);
            return ZV_VDEC_STS_RDY | static_cast<uint32_t>(ust);
        }
    }
    if (units == nullptr) return ZV_VDEC_STS_RDY;
    thread_local pixel::jpeg_pixels px;  // its buffers reused from picture to picture
    pixel::copy_pixels(view, px);
    // kept between pictures: fresh picture-sized buffers cost more in page faults than the copy
    thread_local pixel::picture pic;
    to_420(px, pic);
    const int st = units->write_units(regs, mem, pic);
    if (st & ZV_VDEC_STS_BUS_ERR) return ZV_VDEC_STS_BUS_ERR;
    return ZV_VDEC_STS_RDY | static_cast<uint32_t>(st);
}

}  // namespace quil::hw::vdec
