// The decoder model's picture output over the pixel engine.
#include "vdec_output.hpp"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "dwl_ioctl.h"
#include "quil_emu/log.hpp"
#include "quil_vdec_hw.hpp"
#include "regmap/regmap_ids.h"
#include "vdec_nal_units.hpp"

#if QUIL_VDEC_PIXEL
#include "quil_vdec_pixel.hpp"
#endif

namespace quil::hw::vdec {

#if !QUIL_VDEC_PIXEL

std::unique_ptr<picture_output> picture_output::create() { return nullptr; }

#else

namespace {

struct field {
    uint32_t word, width, shift;
};
constexpr field k_fields[] = {
#define VDEC_REG_FIELD(id, word, width, shift, writable) {word, width, shift},
#include "regmap/regmap.def"
#undef VDEC_REG_FIELD
};

uint32_t get(const volatile uint32_t* regs, uint32_t id, uint32_t unit = 0) {
    const field& f = k_fields[id];
    if (f.word == 0) return 0;
    const uint32_t m = f.width >= 32 ? 0xFFFFFFFFu : ((1u << f.width) - 1);
    return (regs[f.word + 64 * unit] >> f.shift) & m;
}
uint64_t get64(const volatile uint32_t* regs, uint32_t lo, uint32_t hi, uint32_t unit = 0) {
    return get(regs, lo, unit) | (static_cast<uint64_t>(get(regs, hi, unit)) << 32);
}

bool in_ddr(uint64_t addr, uint64_t len) { return addr >= ddr_base && addr <= ddr_end && len <= ddr_end - addr; }

constexpr uint32_t k_crop_align_shift = 1;  // the emulated decoder's feature record
constexpr uint32_t k_fld_chroma_422 = 63;    // an H.264 run of 4:2:2 sampling (4:2:0 when clear)
constexpr size_t k_max_streams = 8;         // decoder contexts kept, least recently used dropped

constexpr uint32_t k_scan_back = 16384;     // bytes before a picture searched for its parameter sets
constexpr size_t k_kept_sets = 16;          // runs' parameter sets (each run's alike once) kept for a field counter
constexpr uint32_t k_skipped_scan = 8u << 20;  // bytes between two runs searched for pictures decoded elsewhere

// A parameter set's NAL header (the bytes after the start code): forbidden bit clear, and a
// reference H.264 set or a base-layer HEVC set with a temporal id.
bool param_set(uint32_t mode, uint8_t h0, uint8_t h1) {
    if (h0 & 0x80) return false;
    if (mode == 12) {
        const uint32_t t = (h0 >> 1) & 0x3f;
        return (t == 32 || t == 33 || t == 34) && (h0 & 1) == 0 && (h1 & 0xF8) == 0 && (h1 & 7) != 0;
    }
    const uint32_t t = h0 & 0x1f;
    return (t == 7 || t == 8) && (h0 & 0x60) != 0;
}

enum class unit_read { ok, unsupported, outside };

// A sequence-level set (H.264 SPS or subset SPS; HEVC VPS or SPS): a new stream may begin there.
bool sequence_set(uint32_t mode, uint8_t h0) {
    if (mode == 12) {
        const uint32_t t = (h0 >> 1) & 0x3f;
        return t == 32 || t == 33;
    }
    const uint32_t t = h0 & 0x1f;
    return t == 7 || t == 15;
}

bool vcl(uint32_t mode, uint8_t h0) {
    if (mode == 12) return ((h0 >> 1) & 0x3f) < 32;
    const uint32_t t = h0 & 0x1f;
    return t >= 1 && t <= 5;
}

// A unit as its registers program it for a picture of `depth` bits; `field`: the picture is one
// field of the unit's frame (`bottom`: the bottom one); `fbc`: the unit's compression settings,
// when kept. Formats 0, 4 and 7 write the picture at its own depth (a 10-bit picture packed at 10
// bits), 3, 6 and 9 at 8 bits; 12 and 13 are the 4:2:2 semi-planar layout at 8 bits.
unit_read unit_of(const volatile uint32_t* regs, uint32_t n, uint8_t* mem, uint32_t depth, bool field, bool bottom,
                  const compression* fbc, pixel::unit& u) {
    using pixel::layout;
    uint64_t addr[3] = {0, 0, 0};
    const uint32_t fmt = get(regs, VDF_PPU_OUT_FORMAT, n), tiled = get(regs, VDF_PPU_TILED_E, n);
    const uint32_t afbc = get(regs, VDF_PPU_AFBC_MODE, n), cr_first = get(regs, VDF_PPU_CR_FIRST, n);
    const uint32_t rgb_planar = get(regs, VDF_PPU_RGB_PLANAR, n), code = get(regs, VDF_PPU_RGB_CODE, n);
    u.crop_x = get(regs, VDF_PPU_CROP_X, n) << k_crop_align_shift;
    u.crop_y = get(regs, VDF_PPU_CROP_Y, n) << k_crop_align_shift;
    u.crop_w = get(regs, VDF_PPU_CROP_W, n) << k_crop_align_shift;
    u.crop_h = get(regs, VDF_PPU_CROP_H, n) << k_crop_align_shift;
    u.out_w = get(regs, VDF_PPU_SCALE_W, n);
    u.out_h = get(regs, VDF_PPU_SCALE_H, n);
    u.ystride = get(regs, VDF_PPU_YSTRIDE, n);
    u.cstride = get(regs, VDF_PPU_CSTRIDE, n);
    addr[0] = get64(regs, VDF_PPU_LUMA_LO, VDF_PPU_LUMA_HI, n);
    addr[1] = get64(regs, VDF_PPU_CHROMA_LO, VDF_PPU_CHROMA_HI, n);
    if (fmt == 11) {
        // The coefficients programmed select the standard.
        const int32_t c[5] = {static_cast<int32_t>(get(regs, VDF_PP_RGB_C0)),
                              static_cast<int32_t>(get(regs, VDF_PP_RGB_C1)),
                              static_cast<int32_t>(get(regs, VDF_PP_RGB_C2)),
                              static_cast<int32_t>(get(regs, VDF_PP_RGB_C3)),
                              static_cast<int32_t>(get(regs, VDF_PP_RGB_C4))};
        bool found = false;
        for (uint32_t s = 0; s < 6 && !found; ++s) {
            const pixel::rgb_coeffs& k = pixel::k_rgb_coeffs[s];
            if (k.c0 == c[0] && k.c1 == c[1] && k.c2 == c[2] && k.c3 == c[3] && k.c4 == c[4]) {
                u.rgb_stan = s;
                found = true;
            }
        }
        if (!found) return unit_read::unsupported;
        if (rgb_planar && code == 1) {
            u.fmt = layout::rgb_planar;  // planes R, G, B at registers 2, 1, 0 for this code
            addr[0] = get64(regs, VDF_PPU_PLANE2_LO, VDF_PPU_PLANE2_HI, n);
            addr[1] = get64(regs, VDF_PPU_PLANE1_LO, VDF_PPU_PLANE1_HI, n);
            addr[2] = get64(regs, VDF_PPU_PLANE0_LO, VDF_PPU_PLANE0_HI, n);
        } else if (!rgb_planar && code == 0) {
            u.fmt = layout::rgb;
        } else {
            return unit_read::unsupported;
        }
    } else if (tiled && afbc == 3) {
        u.fmt = layout::tiled128x2;
        if (fbc && fbc->luma) {  // the compressed planes go where the compression settings say
            addr[0] = fbc->luma;
            addr[1] = fbc->chroma;
        }
        u.fbc_level = fbc ? fbc->level : 0;  // none kept: the unit is refused
        if (fmt != 0 && fmt != 1 && fmt != 3) return unit_read::unsupported;  // colour, 8 or 10 bits
        u.fbc_depth = fmt == 1 ? 10 : 8;
        u.ystride <<= 3;  // the stride registers of compressed units hold stride >> 3
        u.cstride <<= 3;
    } else if (tiled) {
        u.fmt = layout::tiled4x4;
        u.ystride <<= 3;
        u.cstride <<= 3;
    } else if (fmt == 4 || fmt == 6) {
        u.fmt = fmt == 4 && depth > 8 ? layout::grey10 : layout::grey;
    } else if (fmt == 7 || fmt == 9) {
        u.fmt = fmt == 7 && depth > 8 ? layout::planar10 : layout::planar;
        addr[2] = addr[1] + static_cast<uint64_t>(u.cstride) * ((u.out_h + 1) / 2);
    } else if (fmt == 0 && depth > 8) {
        u.fmt = cr_first ? layout::packed10_vu : layout::packed10;
    } else if (fmt == 0 || fmt == 3) {
        u.fmt = cr_first ? layout::nv21 : layout::nv12;
    } else if (fmt == 1 && !cr_first) {
        u.fmt = layout::p010;
    } else if (fmt == 12 || fmt == 13) {
        u.fmt = layout::nv16;
    } else {
        return unit_read::unsupported;
    }
    if (field) {
        // A field picture fills every other row of the unit's frame: half the crop rows and
        // output rows at twice the strides. A bottom field starts a row down: the unit moves its
        // planes by a row, but for planar RGB, whose plane addresses come with that row.
        if (bottom && u.fmt != layout::rgb_planar) {
            addr[0] += u.ystride;
            addr[1] += u.cstride;
            if (addr[2]) addr[2] += u.cstride;
        }
        u.crop_y /= 2;
        u.crop_h /= 2;
        u.out_h /= 2;
        u.ystride *= 2;
        u.cstride *= 2;
    }
    uint64_t bytes[3];
    pixel::plane_bytes(u, bytes);
    for (int k = 0; k < 3; ++k)
        if (bytes[k] && !in_ddr(addr[k], bytes[k])) return unit_read::outside;
    u.luma = mem + addr[0];
    u.chroma = bytes[1] ? mem + addr[1] : nullptr;
    u.chroma2 = bytes[2] ? mem + addr[2] : nullptr;
    return unit_read::ok;
}

class av_output final : public picture_output {
public:
    int run(volatile uint32_t* regs, uint8_t* mem, run_info& r, const compression* fbc) override {
        const uint64_t first = r.base + r.start;
        // The list is held only to find the stream; the stream's own lock is held while its
        // picture decodes and is written, so pictures of other streams run meanwhile.
        std::shared_ptr<stream> sp;
        bool given_up = false;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            sp = stream_of(r, first, mem, given_up);
        }
        if (!sp->dec) return -1;
        stream& s = *sp;
        const std::lock_guard<std::mutex> run_lock(s.run);
        bool pending;
        uint64_t next;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            pending = s.pending;
            next = s.next;
        }
        // not where the last run stopped: a picture left unfinished there was given up
        if (given_up) s.dec->drop_pending();
        // the slices' order is kept over the runs of a picture: one that begins before the slice
        // ahead of it (past the first macroblock: the next picture's start) is out of order
        std::vector<int64_t> mbs;
        if (r.mode == 0) slice_first_mbs(mem, r, mbs);
        if (!pending) {
            s.last_mb = -1;
            s.pic_first = first;
        }
        if (pending && !mbs.empty() && mbs.front() > 0 && mbs.front() < s.last_mb) {
            // the picture is given up: what its earlier runs fed the decoder context goes, and
            // its data from its first run on counts as not decoded here (the pictures decoded
            // elsewhere before the next run are searched for from there); the picture counter
            // took those runs' data and takes the stream's from here on
            s.dec->drop_pending();
            s.given_up_at = s.pic_first;
            s.counter_from = next;
            std::lock_guard<std::mutex> lock(m_mtx);
            s.pending = false;
            r.aso = true;
            return 0;
        }
        if (!mbs.empty()) s.last_mb = mbs.back();
        std::vector<uint8_t>& data = s.data;
        data.clear();
        if (!pending) {  // not in the middle of a picture
            s.bare = !r.start_code;
            if (s.bare) {
                feed_bare_param_sets(s, next, mem, r, data);
            } else {
                feed_out_of_order(s, s.given_up_at ? s.given_up_at : next, mem, r);
                feed_param_sets(s, next, mem, r, data);
            }
            s.given_up_at = 0;
        }
        s.fresh = false;
        const size_t sets = data.size();
        // A bare NAL unit gets the start code the engine reads; data that goes on with a
        // start-coded unit a buffer-empty stop cut gets none.
        if (!r.start_code && s.bare) data.insert(data.end(), {0, 0, 1});
        const uint64_t from = r.start, n = r.consumed;
        if (r.ring && from + n > r.size) {  // wraps at the window's end
            data.insert(data.end(), mem + r.base + from, mem + r.base + r.size);
            data.insert(data.end(), mem + r.base, mem + r.base + (from + n - r.size));
        } else {
            data.insert(data.end(), mem + r.base + from, mem + r.base + from + n);
        }
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            s.next = r.base + (r.ring ? (r.start + static_cast<uint64_t>(r.consumed)) % r.size : r.start + r.consumed);
            s.end = r.base + r.size;
        }
        // An H.264 field picture is decoded into its frame's buffer, the other field's rows too:
        // the field's own rows are the picture written.
        const bool field = r.mode == 0 && get(regs, VDF_FIELD_PIC) != 0;
        const bool bottom = get(regs, VDF_REF_PARITY) == 0;  // field 45: the top-field flag
        if (r.mode == 0 && !pending) {
            catch_up_counter(s, mem, r);
            if (s.counter && !field) s.counter->begin_frame();
        }
        if (r.mode == 0 && count_picture(s, data, sets, pending, field, bottom, r.end_found) && !r.end_found)
            r.counted_end = true;
        pixel::picture& pic = s.pic;
        const int rc = s.dec->run(data.data(), data.size(), r.end_found || r.counted_end, field, pic);
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            s.pending = rc == 0;
        }
        if (rc == 0) return 0;  // the picture goes on in the next run
        if (rc < 0) return -1;
        if (field && 2 * pic.height > 16 * get(regs, VDF_PIC_HEIGHT_MB)) keep_field(pic, bottom);
        if (!as_programmed(regs, pic, field)) return -1;
        return write(regs, mem, pic, true, fbc);
    }
    int write_units(const volatile uint32_t* regs, uint8_t* mem, const pixel::picture& pic) override {
        return write(regs, mem, pic, false);
    }
    int read_units(const volatile uint32_t* regs, uint8_t* mem, std::vector<pixel::unit>& out) const override {
        out.clear();
        const uint32_t mask = get(regs, VDF_PP_UNITS_E);
        int status = 0;
        for (uint32_t n = 0; n < 3; ++n) {
            if (!(mask & (1u << n))) continue;
            pixel::unit u;
            const unit_read got = unit_of(regs, n, mem, 8, false, false, nullptr, u);
            if (got == unit_read::outside) return ZV_VDEC_STS_BUS_ERR;
            if (got == unit_read::unsupported) status |= ZV_VDEC_STS_ERROR;
            else out.push_back(u);
        }
        return status;
    }
    int write_decoded(const volatile uint32_t* regs, uint8_t* mem, const pixel::picture& pic,
                      const compression* fbc) override {
        return write(regs, mem, pic, true, fbc);
    }
    void forget() override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_streams.clear();
    }
    void drop(uint64_t addr, uint64_t len) override {
        const auto in = [addr, len](uint64_t a) { return a >= addr && a - addr < len; };
        std::lock_guard<std::mutex> lock(m_mtx);
        m_streams.remove_if([&](const std::shared_ptr<stream>& s) { return in(s->next) || (s->end > 0 && in(s->end - 1)); });
    }
    size_t streams() const override {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_streams.size();
    }

private:
    // A stream's decoder context. `next`, `end`, `pending` and `mode` are read and written under
    // the list's lock (the search reads them); the rest belongs to the run holding `run`.
    struct stream {
        uint64_t next = 0;  // card address after the last run's data
        uint64_t end = 0;   // card address of the last run's window end
        uint32_t mode = 0;
        bool pending = false;  // a picture split over runs goes on
        std::mutex run;
        bool fresh = true;
        bool bare = false;     // the picture's NAL units come without start codes
        std::unique_ptr<pixel::picture_decoder> dec;
        int64_t last_mb = -1;  // H.264: first_mb_in_slice of the last slice of the picture under way
        uint64_t pic_first = 0;  // card address of the data of that picture's first run
        uint64_t given_up_at = 0;   // that address, of a picture given up for its slice order
        uint64_t counter_from = 0;  // card address up to which the counter took the stream, when behind
        // H.264 from its first field picture on, or its first frame picture split over runs:
        // where a picture ends by its macroblock count
        std::unique_ptr<pixel::field_counter> counter;
        std::list<std::vector<uint8_t>> sets;  // the parameter sets fed, newest last, for a counter
        std::vector<uint8_t> data;  // the run's input, its buffer kept between runs
        pixel::picture pic;         // the picture decoded, its planes kept between pictures
    };

    // True when the card bytes [from, to) are whole NAL units that belong to no picture and
    // begin no sequence (SEI, access unit delimiters, picture parameter sets, filler): the
    // decoder read them itself and started the core at the picture's first slice after them.
    static bool side_units_only(const uint8_t* mem, uint32_t mode, uint64_t from, uint64_t to) {
        if (to <= from || to - from > k_scan_back || !in_ddr(from, to - from)) return false;
        const uint8_t* p = mem + from;
        const uint32_t n = static_cast<uint32_t>(to - from);
        uint32_t i = 0;
        while (i < n && p[i] == 0) ++i;  // zero bytes before the first start code
        if (i < 2 || i >= n || p[i] != 1) return false;
        for (uint32_t k = 2; k + 1 < n; ++k) {
            if (!(p[k - 2] == 0 && p[k - 1] == 0 && p[k] == 1)) continue;
            const uint8_t h0 = p[k + 1];
            if ((h0 & 0x80) || vcl(mode, h0) || sequence_set(mode, h0)) return false;
        }
        return true;
    }

    // The stream a run belongs to (m_mtx held): the one whose data it continues (directly, or
    // past NAL units outside any picture: an access unit given alone, its slice after an SEI),
    // else the one whose window ends where this one does (a stream buffer read picture by
    // picture) and that has no picture split over runs (`given_up`: it had one, which the caller
    // drops from its decoder), else a new one.
    std::shared_ptr<stream> stream_of(const run_info& r, uint64_t first, const uint8_t* mem, bool& given_up) {
        auto pick = [&](auto match) -> std::shared_ptr<stream> {
            for (auto it = m_streams.begin(); it != m_streams.end(); ++it)
                if ((*it)->mode == r.mode && match(**it)) {
                    m_streams.splice(m_streams.begin(), m_streams, it);
                    return m_streams.front();
                }
            return nullptr;
        };
        if (auto s = pick([&](const stream& s) { return s.next == first; })) return s;
        if (auto s = pick([&](const stream& s) {
                return !s.pending && s.next < first && side_units_only(mem, r.mode, s.next, first);
            }))
            return s;
        if (auto s = pick([&](const stream& s) { return s.end == r.base + r.size; })) {
            given_up = s->pending;
            s->pending = false;
            return s;
        }
        if (m_streams.size() >= k_max_streams) m_streams.pop_back();
        auto s = std::make_shared<stream>();
        s->mode = r.mode;
        s->dec = pixel::picture_decoder::create(r.mode);
        m_streams.push_front(s);
        return s;
    }

    // The parameter sets before the picture: those after the previous picture's slices, or for
    // a new stream every one found. Scanned from the previous run's end (`next`) (when the picture follows
    // it closely) or up to k_scan_back bytes back in card DDR (not before a ring window's start,
    // so parameter sets before the ring's end are not found for a picture at its start).
    static void feed_param_sets(const stream& s, uint64_t next, const uint8_t* mem, const run_info& r,
                                std::vector<uint8_t>& out) {
        const uint64_t first = r.base + r.start;
        uint64_t from = first - std::min<uint64_t>(k_scan_back, first - ddr_base);
        if (r.ring || r.start >= 16) from = std::max(from, r.base);  // a ring window (offset 1362): from its start
        if (!s.fresh && next <= first && first - next <= k_scan_back) from = next;
        if (first - from < 4) return;
        const uint8_t* p = mem + from;
        const uint32_t end = static_cast<uint32_t>(first - from);
        std::vector<std::pair<uint32_t, uint32_t>> sets, all;
        uint32_t i = 0;
        while (i + 3 < end) {
            if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) {
                ++i;
                continue;
            }
            uint32_t j = i + 3;
            while (j + 2 < end && !(p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1)) ++j;
            if (j + 2 >= end) j = end;
            const uint8_t h0 = p[i + 3], h1 = i + 4 < end ? p[i + 4] : 0;
            if (param_set(s.mode, h0, h1)) {
                sets.emplace_back(i, j);
                all.emplace_back(i, j);
            } else if (vcl(s.mode, h0)) {
                sets.clear();
            }
            i = j;
        }
        for (const auto& [a, b] : (sets.empty() && s.fresh) ? all : sets) {
            out.push_back(0);
            out.insert(out.end(), p + a, p + b);
        }
    }

    // first_mb_in_slice of the H.264 slice whose header byte is at p[0] (n bytes), or -1.
    static int64_t first_mb_of(const uint8_t* p, uint32_t n) {
        uint64_t bit = 8;
        auto read1 = [&]() -> int {
            if (bit / 8 >= n) return -1;
            const int v = (p[bit / 8] >> (7 - bit % 8)) & 1;
            ++bit;
            return v;
        };
        int zeros = 0, b;
        while ((b = read1()) == 0)
            if (++zeros > 16) return -1;
        if (b < 0) return -1;
        uint64_t v = 0;
        for (int i = 0; i < zeros; ++i) {
            if ((b = read1()) < 0) return -1;
            v = (v << 1) | static_cast<uint64_t>(b);
        }
        return static_cast<int64_t>((1ull << zeros) - 1 + v);
    }

    // first_mb_in_slice of each H.264 slice whose header lies in the run's data, in order (a
    // bare unit's header is its first byte).
    static void slice_first_mbs(const uint8_t* mem, const run_info& r, std::vector<int64_t>& out) {
        if (r.size == 0) return;
        const uint64_t n = r.consumed;
        auto at = [&](uint64_t i) { return mem[r.base + (r.start + i) % r.size]; };
        auto header = [&](uint64_t h) {
            const uint32_t type = at(h) & 0x1fu;
            if (type != 1 && type != 5) return;
            uint8_t b[12] = {};
            uint32_t k = 0;
            for (; k < sizeof(b) && h + k < n; ++k) b[k] = at(h + k);
            const int64_t mb = first_mb_of(b, k);
            if (mb >= 0) out.push_back(mb);
        };
        if (!r.start_code) {
            if (n > 1) header(0);
            return;
        }
        if (r.start + n <= r.size) {  // not wrapping: the start codes found in place
            const uint8_t* p = mem + r.base + r.start;
            for (uint64_t i = 0; i + 3 < n;) {
                const void* one = std::memchr(p + i + 2, 1, static_cast<size_t>(n - 1 - (i + 2)));
                if (!one) break;
                const uint64_t k = static_cast<uint64_t>(static_cast<const uint8_t*>(one) - p);  // p[k] == 1, k + 1 < n
                if (p[k - 1] == 0 && p[k - 2] == 0) {
                    header(k + 1);
                    i = k + 1;
                } else {
                    i = k - 1;
                }
            }
            return;
        }
        for (uint64_t i = 0; i + 3 < n; ++i)
            if (at(i) == 0 && at(i + 1) == 0 && at(i + 2) == 1) {
                header(i + 3);
                i += 2;
            }
    }

    // Pictures of the stream whose slices come in arbitrary order, which the core decoded in
    // run-length mode, lie between the previous run's data and this run's: the decoder context
    // takes them too, their slices in order, so that the pictures referring to them decode as
    // the stream says. Other pictures there (ones the library did not decode) stay out.
    static void feed_out_of_order(stream& s, uint64_t next, const uint8_t* mem, const run_info& r) {
        const uint64_t first = r.base + r.start;
        if (s.fresh || r.mode != 0 || next >= first || first - next > k_skipped_scan || !in_ddr(next, first - next))
            return;
        const uint8_t* p = mem + next;
        const uint32_t n = static_cast<uint32_t>(first - next);
        struct slice {
            uint32_t begin, end;
            int64_t first_mb;
        };
        std::vector<slice> pic;
        pixel::picture scratch;
        std::vector<uint8_t> data;
        auto flush = [&]() {
            bool ordered = true;
            for (size_t k = 1; k < pic.size(); ++k) ordered = ordered && pic[k].first_mb > pic[k - 1].first_mb;
            if (!ordered) {
                std::stable_sort(pic.begin(), pic.end(), [](const slice& a, const slice& b) { return a.first_mb < b.first_mb; });
                data.clear();
                for (const slice& u : pic) {
                    data.insert(data.end(), {0, 0, 0, 1});
                    data.insert(data.end(), p + u.begin, p + u.end);
                }
                s.dec->run(data.data(), data.size(), true, false, scratch);
            }
            pic.clear();
        };
        uint32_t i = 0;
        while (i + 3 < n) {
            if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) {
                ++i;
                continue;
            }
            const uint32_t begin = i + 3;
            uint32_t j = begin;
            while (j + 2 < n && !(p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1)) ++j;
            if (j + 2 >= n) j = n;
            uint32_t end = j;
            while (end > begin + 1 && p[end - 1] == 0) --end;  // the next start code's leading zeros
            const uint32_t type = p[begin] & 0x1fu;
            if (type == 1 || type == 5) {
                const int64_t mb = first_mb_of(p + begin, end - begin);
                bool seen = false;
                for (const slice& u : pic) seen = seen || u.first_mb == mb;
                if (mb < 0 || (!pic.empty() && (mb == 0 || seen))) flush();
                if (mb >= 0) pic.push_back({begin, end, mb});
            } else {
                flush();
            }
            i = j;
        }
        flush();
    }

    // Bare NAL input: the parameter sets given as units of their own since the previous run's
    // data, or for a new stream (or when those bytes are not whole units) the last sequence
    // parameter set (HEVC: video parameter set) up to k_scan_back bytes back with the units that
    // follow it up to the picture.
    static void feed_bare_param_sets(const stream& s, uint64_t next, const uint8_t* mem, const run_info& r,
                                     std::vector<uint8_t>& out) {
        const uint64_t first = r.base + r.start;
        const bool hevc = s.mode == 12;
        const auto split = hevc ? split_hevc_units : split_h264_units;
        std::vector<nal_span> units;
        const bool after_last = !s.fresh && next <= first;
        if (!(after_last && first - next <= k_scan_back && split(mem, next, first, units))) {
            uint64_t from = first - std::min<uint64_t>(k_scan_back, first - ddr_base);
            if (r.ring || r.start >= 16) from = std::max(from, r.base);
            if (after_last) from = std::max(from, next);
            if (hevc) last_hevc_param_sets(mem, from, first, units);
            else last_h264_param_sets(mem, from, first, units);
        }
        for (const nal_span& u : units) {
            if (hevc ? (u.type < 32 || u.type > 34) : (u.type != 7 && u.type != 8)) continue;
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), mem + u.begin, mem + u.end);
        }
    }

    // The stream's units between where the picture counter stopped (a picture given up for its
    // slice order) and this run's data (when they follow in card DDR: not after a wrap or a new
    // stream at the window's start): the counter takes them, the given-up picture's later slices
    // and pictures decoded elsewhere, so that the pictures it counts refer to theirs.
    static void catch_up_counter(stream& s, const uint8_t* mem, const run_info& r) {
        const uint64_t from = s.counter_from, first = r.base + r.start;
        s.counter_from = 0;
        if (!s.counter || !r.start_code || from == 0 || from >= first || first - from > k_skipped_scan ||
            !in_ddr(from, first - from))
            return;
        s.counter->feed(mem + from, static_cast<size_t>(first - from));
    }

    // Feeds an H.264 run's data (`sets` bytes of parameter sets first) to the stream's picture
    // counter, which starts with the stream's first field picture that the core begins, or its
    // first frame picture whose data does not hold its end (NAL input); true when the data
    // completed the field the core decodes (`bottom`: the bottom one) or the frame. A unit that a
    // buffer-empty stop cut decodes there as far as it goes, and the rest that the next run
    // brings, before any start code, is passed over: a slice's macroblocks do not depend on the
    // slices before it.
    static bool count_picture(stream& s, const std::vector<uint8_t>& data, size_t sets, bool pending, bool field,
                              bool bottom, bool end_found) {
        if (sets > 0) {  // kept once, as the newest (a stream repeats its sets)
            std::vector<uint8_t> u(data.begin(), data.begin() + static_cast<ptrdiff_t>(sets));
            s.sets.remove(u);
            s.sets.push_back(std::move(u));
            if (s.sets.size() > k_kept_sets) s.sets.pop_front();
        }
        size_t at = 0;
        if (!s.counter) {
            if ((!field && end_found) || pending || !(s.counter = pixel::field_counter::create())) return false;
            for (const std::vector<uint8_t>& u : s.sets) s.counter->feed(u.data(), u.size());
            at = sets;  // this run's sets are the newest kept
        }
        const unsigned done = s.counter->feed(data.data() + at, data.size() - at);
        return (done & (field ? (bottom ? 2u : 1u) : 4u)) != 0;
    }

    // Rows `bottom`, `bottom` + 2, ... of each plane of a frame: one of its fields.
    static void keep_field(pixel::picture& pic, bool bottom) {
        const uint32_t parity = bottom ? 1 : 0;
        if (pic.is_lent()) {
            const uint32_t height = (pic.height + 1 - parity) / 2;
            pixel::picture f;
            f.height = height;
            f.sub_y = pic.sub_y;
            bool inside = true;  // every row of the field lies in the frame's planes
            for (int k = 0; k < 3; ++k)
                inside = inside && (f.plane_height(k) == 0 || 2 * (f.plane_height(k) - 1) + parity < pic.plane_height(k));
            if (inside) {  // the field's rows lent as the frame's are, every other one
                for (int k = 0; k < 3; ++k) {
                    pic.lent[k] += parity * pic.lent_stride[k];
                    pic.lent_stride[k] *= 2;
                }
                pic.height = height;
                return;
            }
            pixel::picture own;
            pixel::owned(pic, own);
            pic = std::move(own);
        }
        pixel::picture f;
        f.width = pic.width;
        f.height = (pic.height + 1 - parity) / 2;
        f.depth = pic.depth;
        f.sub_y = pic.sub_y;
        for (int k = 0; k < 3; ++k) {
            const uint32_t w = pic.plane_width(k), h = pic.plane_height(k), rows = f.plane_height(k);
            for (uint32_t y = 0; y < rows && 2 * y + parity < h; ++y) {
                const auto from = pic.plane[k].begin() + static_cast<ptrdiff_t>((2 * y + parity) * w);
                f.plane[k].insert(f.plane[k].end(), from, from + w);
            }
            f.plane[k].resize(static_cast<size_t>(w) * rows);
        }
        pic = std::move(f);
    }

    // Whether the engine decoded the picture the H.264 core's registers program (HEVC's name no
    // size here): one it decoded larger or in another chroma sampling, by parameter sets in the
    // stream that the library refused, is not decoded, as its rows would run past the buffers
    // sized for the programmed picture.
    static bool as_programmed(const volatile uint32_t* regs, const pixel::picture& pic, bool field) {
        const uint32_t w_mb = get(regs, VDF_PIC_WIDTH_MB), h_mb = get(regs, VDF_PIC_HEIGHT_MB);
        if (w_mb == 0 || h_mb == 0) return true;
        const bool larger = pic.width > 16ull * w_mb || uint64_t{pic.height} * (field ? 2 : 1) > 16ull * h_mb;
        const bool c422 = get(regs, k_fld_chroma_422) != 0;
        if (!larger && (pic.sub_y == 1) == c422) return true;
        QUIL_EMU_LOG(warn, "vdec-hw", "a {}x{} picture of 4:2:{} decoded on a core programmed for {}x{} of 4:2:{}: not written",
                     pic.width, pic.height, pic.sub_y == 1 ? 2 : 0, 16 * w_mb, 16 * h_mb, c422 ? 2 : 0);
        return false;
    }

    // The raster at the output address and every enabled unit; nothing is written when a
    // plane lies outside card DDR.
    static int write(const volatile uint32_t* regs, uint8_t* mem, const pixel::picture& pic, bool raster = true,
                     const compression* fbc = nullptr) {
        struct job {
            pixel::unit u;
        };
        std::vector<job> jobs;
        const uint64_t luma = get(regs, VDF_OUT_WRITE_DIS) ? 0 : get64(regs, VDF_OUT_LUMA_LO, VDF_OUT_LUMA_HI);
        const uint32_t w_mb = get(regs, VDF_PIC_WIDTH_MB);
        // A field picture (field 39): the picture decoded is one field of the frame of the
        // programmed size, written to every other row; the core gives a bottom field's output
        // one row down (its chroma follows the frame's luma plane from there).
        // Not for the JPEG core's units: its map has other fields on that word.
        const bool field = raster && get(regs, VDF_FIELD_PIC) != 0;
        const bool bottom = field && get(regs, VDF_REF_PARITY) == 0;  // field 45: the top-field flag
        if (luma && raster) {
            // The raster at the stream's depth in the room the codec cores reserve for it: rows
            // of 16 x w_mb samples of 8 or 10 bits (a 10-bit picture packed), the chroma plane
            // (half or full height) after the luma plane.
            pixel::unit u;
            u.crop_w = u.out_w = pic.width;
            u.crop_h = u.out_h = pic.height;
            const bool deep = pic.depth > 8, full = pic.sub_y == 1;
            u.fmt = deep ? (full ? pixel::layout::packed10_422 : pixel::layout::packed10)
                         : (full ? pixel::layout::nv16 : pixel::layout::nv12);
            const uint32_t stride = w_mb * 16 * pic.depth / 8;
            u.ystride = u.cstride = field ? 2 * stride : stride;
            uint64_t bytes[3];
            pixel::plane_bytes(u, bytes);
            const uint64_t chroma = luma + static_cast<uint64_t>(stride) * get(regs, VDF_PIC_HEIGHT_MB) * 16;
            if (!in_ddr(luma, bytes[0]) || !in_ddr(chroma, bytes[1])) return ZV_VDEC_STS_BUS_ERR;
            u.luma = mem + luma;
            u.chroma = mem + chroma;
            jobs.push_back({u});
        }
        const uint32_t mask = get(regs, VDF_PP_UNITS_E);
        uint32_t status = 0;
        for (uint32_t n = 0; n < 3; ++n) {
            if (!(mask & (1u << n))) continue;
            pixel::unit u;
            const unit_read got = unit_of(regs, n, mem, pic.depth, field, bottom, fbc ? &fbc[n] : nullptr, u);
            if (got == unit_read::outside) return ZV_VDEC_STS_BUS_ERR;
            if (got == unit_read::unsupported) {  // a layout the engine does not write: nothing written
                status |= ZV_VDEC_STS_ERROR;
                continue;
            }
            jobs.push_back({u});
        }
        for (const job& j : jobs)
            if (pixel::render(pic, j.u) != pixel::ok) status |= ZV_VDEC_STS_ERROR;
        return static_cast<int>(status);
    }

    mutable std::mutex m_mtx;  // the list, and the fields of its streams that the search reads
    std::list<std::shared_ptr<stream>> m_streams;
};

}  // namespace

std::unique_ptr<picture_output> picture_output::create() { return std::make_unique<av_output>(); }

#endif

}  // namespace quil::hw::vdec
