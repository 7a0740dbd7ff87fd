// The H.264 core's run-length mode: macroblocks reconstructed from the control, residual,
// motion-vector and intra mode words (Baseline tools: frames, 4:2:0, 8 bits, P and I
// macroblocks), then deblocked in macroblock order.
#include "vdec_rlc.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace quil::hw::vdec::rlc {

namespace {

// Macroblock kinds of control word 0, bits 31..29.
enum kind : uint32_t { k_p16x16 = 0, k_p16x8 = 1, k_p8x16 = 2, k_p8x8 = 3, k_i4x4 = 4, k_i16x16 = 5, k_pcm = 6, k_skip = 7 };

// Both threshold tables are indexed by an averaged QP plus a slice offset, clipped to 0..51.
// Entries 0 to 15 are zero here and in k_beta, and filter_line compares with a strict less-than,
// so nothing is filtered at those indexes.
constexpr uint8_t k_alpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   4,   4,
                                 5,  6,  7,  8,  9,  10, 12, 13, 15,  17,  20,  22,  25,  28,  32,  36,  40,  45,
                                 50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t k_beta[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
                                6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Clipping limit of the normal filter: the row is the same index as for k_alpha, the column is bS
// - 1. Index 30 with bS 3 gives 2. There is no column for bS 4, which filter_line handles without
// this table.
constexpr uint8_t k_tc0[52][3] = {{0, 0, 0},  {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
                                  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
                                  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},
                                  {0, 1, 1},  {0, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 2},
                                  {1, 1, 2},  {1, 1, 2},  {1, 1, 2},   {1, 2, 3},   {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
                                  {2, 3, 4},  {2, 3, 4},  {3, 3, 5},   {3, 4, 6},   {3, 4, 6},   {4, 5, 7},   {4, 5, 8},
                                  {4, 6, 9},  {5, 7, 10}, {6, 8, 11},  {6, 8, 13},  {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
                                  {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};
// Maps a luma QP, after the chroma offset and clipping, to the chroma QP. It is the identity up to
// 29 and then flattens: 30 gives 29 and 51 gives 39.
constexpr uint8_t k_chroma_qp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                     18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
                                     34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
// Dequantisation factors by QP % 6 for the three position classes of a 4x4 block.
constexpr int k_dequant[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// Zig-zag scan: coefficient k at raster position y * 4 + x.
constexpr uint8_t k_zigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

inline int clip255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// The class is 0 when both coordinates are even, 1 when both are odd and 2 otherwise. Callers
// multiply by this factor and then shift left by QP / 6. With QP 28 the row is 4 and the shift 4,
// so level 3 at position 0 becomes 3 * 16 << 4 = 768.
int dequant_factor(int qp, int pos) {
    const int x = pos % 4, y = pos / 4;
    const int cls = (x % 2 == 0 && y % 2 == 0) ? 0 : (x % 2 == 1 && y % 2 == 1) ? 1 : 2;
    return k_dequant[qp % 6][cls];
}

// The 4x4 inverse transform of d (raster), added to the prediction in place.
void add_idct(const int d[16], uint8_t* dst, uint32_t stride) {
    // Rows go first into t, then columns. The halving shifts drop a bit, so swapping the two
    // passes could change low bits of the result and drift from what an encoder predicted.
    int t[16];
    for (int i = 0; i < 4; ++i) {
        const int* r = &d[4 * i];
        const int e0 = r[0] + r[2], e1 = r[0] - r[2], e2 = (r[1] >> 1) - r[3], e3 = r[1] + (r[3] >> 1);
        t[4 * i + 0] = e0 + e3;
        t[4 * i + 1] = e1 + e2;
        t[4 * i + 2] = e1 - e2;
        t[4 * i + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        const int g0 = t[j] + t[8 + j], g1 = t[j] - t[8 + j], g2 = (t[4 + j] >> 1) - t[12 + j], g3 = t[4 + j] + (t[12 + j] >> 1);
        const int h[4] = {g0 + g3, g1 + g2, g1 - g2, g0 - g3};
        for (int i = 0; i < 4; ++i) {
            // The transform carries a gain of 64, removed here with rounding. A block holding only
            // d[0] = 768 keeps 768 at each position, and (768 + 32) >> 6 adds 12 to each sample,
            // which is then clipped to 8 bits.
            uint8_t& s = dst[i * stride + j];
            s = static_cast<uint8_t>(clip255(s + ((h[i] + 32) >> 6)));
        }
    }
}

// The run-length values of a macroblock's slot, read in order.
struct values {
    // The slot is borrowed from the inputs and not copied. A single reader is passed through luma
    // and then chroma of a macroblock, so each stage has to consume exactly its own records for
    // the next one to start at the right value.
    const uint32_t* slot;
    uint32_t count, at = 0;
    bool ok = true;
    uint32_t next() {
        // Reading stops at the count given by the control word or at the end of the slot,
        // whichever is first. The failure is sticky: zeros are returned from then on, so callers
        // may read several records and test ok once at the end.
        if (at >= count || at >= 2 * k_residual_words) {
            ok = false;
            return 0;
        }
        const uint32_t w = slot[at / 2];
        // Two 16-bit values share a word, the upper half first: value 5 is the lower half of
        // slot[2].
        const uint32_t v = at % 2 == 0 ? w >> 16 : w & 0xFFFFu;
        ++at;
        return v;
    }
};

// One block record: its coefficients at positions `start` onwards of `max`, the levels in
// coefficient order (coeff[k] at position k); the count of non-zero coefficients.
int read_block(values& v, int start, int max, int coeff[16]) {
    // Cleared before any failure can return, so the caller's array is defined in each case and
    // positions skipped by runs read as zero.
    for (int k = 0; k < 16; ++k) coeff[k] = 0;
    const uint32_t header = v.next();
    const int tc = static_cast<int>(header >> 11);
    // The header's top five bits can say up to 31, more than a block can hold. An AC record has
    // start 1 and max 16, so at most 15 coefficients are accepted; a chroma DC record allows 4.
    if (tc > max - start) {
        v.ok = false;
        return 0;
    }
    if (header & 1u) v.next();  // the signs word: the levels carry their signs
    // One before the first position, because each step below adds the run of zeros plus one. From
    // start 0, the value 0x2FFF has run 2 and level field 0xFFF, so it puts -1 at position 2.
    int pos = start - 1;
    for (int k = 0; k < tc; ++k) {
        const uint32_t w = v.next();
        pos += 1 + static_cast<int>(w >> 12);
        if (pos >= max) {
            v.ok = false;
            return 0;
        }
        int level = static_cast<int>(w & 0xFFFu);
        // Sign extension of the 12-bit level: 0x800 becomes -2048 and 0xFFF becomes -1.
        if (level & 0x800) level -= 0x1000;
        coeff[pos] = level;
    }
    return tc;
}

// Luma displacement in quarter samples; chroma_sample reads the same numbers as eighths of a
// chroma sample.
struct mv_t {
    int x = 0, y = 0;
};
inline bool operator==(const mv_t& a, const mv_t& b) { return a.x == b.x && a.y == b.y; }

// What later macroblocks and the deblocking read of a macroblock.
struct mb_state {
    uint32_t kind = k_i16x16;
    bool intra = true;
    // Zero for PCM macroblocks, and this is the value deblock averages with the neighbour's QP.
    int qp = 0;
    uint32_t filter_idc = 0;
    int offset_a = 0, offset_b = 0;  // slice_alpha_c0_offset_div2, slice_beta_offset_div2
    bool same[4] = {};               // A, B, C, D exist and lie in the same slice
    // The 16 entries are set to -1 at the start of macroblock() and filled by inter(). Since -1
    // never equals a slot number, an intra neighbour cannot match in motion vector prediction.
    int ref[16];                     // per 4x4 block (raster): reference slot, -1 intra
    mv_t mv[16];
    // Used by strength() to choose bS 2. Blocks whose record is absent keep 0, and PCM sets 16
    // throughout.
    uint8_t nz[16] = {};             // non-zero coefficients of each luma 4x4 block (raster)
};

// A picture's planes while it is built: luma, Cb, Cr, 8 bits.
struct planes {
    uint32_t w = 0, h = 0;  // luma
    std::vector<uint8_t> y, cb, cr;
};

// Builds one picture in two passes over the same planes: prediction plus residual for all
// macroblocks, then deblocking. The mb_state array links them, serving first as the source of
// neighbouring motion and afterwards as the source of QPs, filter settings and edge strengths. One
// instance is meant for one picture, and the inputs must outlive it because only a reference is
// kept.
class engine {
public:
    engine(const inputs& in) : m_in(in), m_w(in.width_mbs), m_h(in.height_mbs) {
        m_p.w = 16 * m_w;
        m_p.h = 16 * m_h;
        m_p.y.assign(static_cast<size_t>(m_p.w) * m_p.h, 0);
        m_p.cb.assign(static_cast<size_t>(m_p.w / 2) * (m_p.h / 2), 0);
        m_p.cr = m_p.cb;
        // Sized once and never resized afterwards, so the pointers returned by neighbour() and the
        // references held during decoding stay valid.
        m_mb.resize(static_cast<size_t>(m_w) * m_h);
    }

    bool run(pixel::picture& out) {
        // Address order matters: intra prediction and motion vector prediction read the left and
        // upper macroblocks, which must already be complete. The first failure abandons the
        // picture.
        for (uint32_t a = 0; a < m_w * m_h; ++a)
            if (!macroblock(a)) return false;
        // Filtering waits until the whole picture is reconstructed, because intra prediction has
        // to see unfiltered samples. Deblocking inside the loop above would alter the edges that
        // later macroblocks predict from.
        for (uint32_t a = 0; a < m_w * m_h; ++a) deblock(a);
        out.width = m_p.w;
        out.height = m_p.h;
        out.depth = 8;
        out.sub_y = 2;
        const std::vector<uint8_t>* src[3] = {&m_p.y, &m_p.cb, &m_p.cr};
        for (int k = 0; k < 3; ++k) out.plane[k].assign(src[k]->begin(), src[k]->end());
        return true;
    }

private:
    // ---- neighbours ----
    // The macroblock at offset (dx, dy) macroblocks from `a` when the control word says it lies in
    // the slice (dx -1, 0: A; 0, -1: B; 1, -1: C; -1, -1: D), else null.
    const mb_state* neighbour(uint32_t a, int dx, int dy) const {
        const mb_state& m = m_mb[a];
        int which;
        if (dy == 0 && dx == -1) which = 0;
        else if (dy == -1 && dx == 0) which = 1;
        else if (dy == -1 && dx == 1) which = 2;
        else if (dy == -1 && dx == -1) which = 3;
        else return nullptr;
        // The flag decides before any index is computed. The range test below then keeps a flag
        // set at the picture's border from leaving the array or wrapping to another row; y needs
        // no upper test because dy is 0 or -1 here.
        if (!m.same[which]) return nullptr;
        const int x = static_cast<int>(a % m_w) + dx, y = static_cast<int>(a / m_w) + dy;
        if (x < 0 || y < 0 || x >= static_cast<int>(m_w)) return nullptr;
        return &m_mb[static_cast<size_t>(y) * m_w + x];
    }

    // ---- one macroblock ----
    bool macroblock(uint32_t a) {
        const uint32_t w0 = m_in.ctrl[2 * a], w1 = m_in.ctrl[2 * a + 1];
        mb_state& m = m_mb[a];
        m.kind = w0 >> 29;
        m.intra = m.kind == k_i4x4 || m.kind == k_i16x16 || m.kind == k_pcm;
        // The QP field is ignored for PCM, so the range check below cannot reject such a
        // macroblock through it.
        m.qp = m.kind == k_pcm ? 0 : static_cast<int>((w0 >> 15) & 0x3Fu);
        m.offset_a = static_cast<int>((w0 >> 11) & 0xFu);
        m.offset_b = static_cast<int>((w0 >> 7) & 0xFu);
        // The offsets are 4-bit two's complement: the field 0xE reads as 14 and becomes -2. They
        // are kept halved and doubled again when deblock() forms its indexes.
        if (m.offset_a & 8) m.offset_a -= 16;
        if (m.offset_b & 8) m.offset_b -= 16;
        m.filter_idc = (w1 >> 17) & 3u;
        // The bit order of the control word differs from the index order A, B, C, D that
        // neighbour() uses, hence the explicit assignments.
        m.same[0] = (w1 >> 28) & 1u;  // A
        m.same[1] = (w1 >> 30) & 1u;  // B
        m.same[2] = (w1 >> 29) & 1u;  // C
        m.same[3] = (w1 >> 31) & 1u;  // D
        for (int b = 0; b < 16; ++b) {
            m.ref[b] = -1;
            m.mv[b] = {};
            m.nz[b] = 0;
        }
        // The field has six bits and can hold 63, while the QP tables end at 51. Later indexing
        // relies on this check.
        if (m.qp > 51) return false;
        const uint32_t x = 16 * (a % m_w), y = 16 * (a / m_w);
        // PCM leaves before the value reader is made, since its slot holds plain samples for all
        // three planes and not run-length records.
        if (m.kind == k_pcm) return pcm(a, x, y);
        // The 9-bit count says how many 16-bit values are present. Zero means no residual at all,
        // and the later stages then read no records, not even the DC ones.
        values v{m_in.residual + static_cast<size_t>(a) * k_residual_words, (w1 >> 19) & 0x1FFu};
        const uint32_t not_coded = w0 & 0x3Fu;
        if (m.intra) {
            if (!intra(a, m, w0, w1, x, y, v, not_coded)) return false;
        } else {
            if (!inter(a, m, w0, x, y)) return false;
            if (!inter_residual(m, x, y, v, not_coded)) return false;
        }
        // Chroma comes last because its records follow the luma records in the slot and v
        // continues from where luma stopped. For P macroblocks inter() has already written the
        // chroma prediction, so only the residual remains to be added.
        return chroma(a, m, w0, w1, x, y, v, not_coded);
    }

    bool pcm(uint32_t a, uint32_t x, uint32_t y) {
        mb_state& m = m_mb[a];
        const uint32_t* slot = m_in.residual + static_cast<size_t>(a) * k_residual_words;
        // Samples are packed with the first one in the top byte of each word: sample 5 is slot[1]
        // >> 16, cut to 8 bits. The slot holds 256 luma samples, then 64 Cb from byte 256 and 64
        // Cr from byte 320.
        auto byte = [&](uint32_t i) { return static_cast<uint8_t>(slot[i / 4] >> (24 - 8 * (i % 4))); };
        for (uint32_t i = 0; i < 256; ++i) m_p.y[(y + i / 16) * m_p.w + x + i % 16] = byte(i);
        const uint32_t cw = m_p.w / 2;
        for (uint32_t i = 0; i < 64; ++i) {
            m_p.cb[(y / 2 + i / 8) * cw + x / 2 + i % 8] = byte(256 + i);
            m_p.cr[(y / 2 + i / 8) * cw + x / 2 + i % 8] = byte(320 + i);
        }
        for (uint8_t& n : m.nz) n = 16;
        return true;
    }

    // ---- intra ----
    // The samples around a 4x4 luma block at (bx, by) of the macroblock: top[0..7] (top-right
    // substituted where missing), left[0..3], the corner; which of them exist.
    struct edge4 {
        int top[8], left[4], corner = 0;
        bool has_top = false, has_left = false, has_corner = false;
    };
    edge4 luma_edge4(uint32_t mbx, uint32_t mby, int bx, int by, bool a_ok, bool b_ok, bool c_ok, bool d_ok) const {
        edge4 e;
        const int px = static_cast<int>(mbx) + 4 * bx, py = static_cast<int>(mby) + 4 * by;
        e.has_left = bx > 0 || a_ok;
        e.has_top = by > 0 || b_ok;
        // The corner sample belongs to a different macroblock depending on the block's place: this
        // one for inner blocks, D for the first block, A along the left column and B along the top
        // row. Each case therefore tests its own flag.
        e.has_corner = (bx > 0 && by > 0) || (bx == 0 && by == 0 && d_ok) || (bx == 0 && by > 0 && a_ok) ||
                       (by == 0 && bx > 0 && b_ok);
        // the upper-right block: in the macroblock above, above-right, or this one when decoded
        bool has_tr;
        // On the top row the first three blocks find their upper-right samples in the macroblock
        // above, the last one in the macroblock above and to the right.
        if (by == 0) has_tr = bx < 3 ? b_ok : c_ok;
        else if (bx == 3) has_tr = false;
        else {
            // Inside the macroblock the samples exist only if that block comes earlier in decoding
            // order. Block (1, 1) has index 3 and its upper-right neighbour (2, 0) index 4, so it
            // is missing; block (1, 2) has index 9 and its neighbour (2, 1) index 6, so it is
            // present.
            const int blk_cur = blk_index(bx, by), blk_tr = blk_index(bx + 1, by - 1);
            has_tr = blk_tr < blk_cur;
        }
        if (e.has_top) {
            for (int i = 0; i < 4; ++i) e.top[i] = m_p.y[(py - 1) * m_p.w + px + i];
            // A missing upper-right block is replaced by repeating the last sample above. This
            // must follow the loop before it, which fills top[3].
            for (int i = 4; i < 8; ++i) e.top[i] = has_tr ? m_p.y[(py - 1) * m_p.w + px + i] : e.top[3];
        }
        if (e.has_left)
            for (int i = 0; i < 4; ++i) e.left[i] = m_p.y[(py + i) * m_p.w + px - 1];
        if (e.has_corner) e.corner = m_p.y[(py - 1) * m_p.w + px - 1];
        return e;
    }
    // Inverse of raster_of: block (1, 3) gives 8 + 0 + 2 + 1 = 11, and raster_of(11) gives raster
    // index 13, which is x 1, y 3.
    static int blk_index(int bx, int by) { return 8 * (by / 2) + 4 * (bx / 2) + 2 * (by % 2) + (bx % 2); }

    // Fills out in raster order and fails when a mode needs edge samples that do not exist, or
    // when the mode number is above 8. Only DC, mode 2, works with whatever edges are there.
    static bool pred4x4(int mode, const edge4& e, int out[16]) {
        // Index -1 stands for the corner on both edges, so the diagonal modes can run their
        // filters across it without a special case.
        auto T = [&](int i) { return i < 0 ? e.corner : e.top[i]; };
        auto L = [&](int i) { return i < 0 ? e.corner : e.left[i]; };
        for (int yy = 0; yy < 4; ++yy) {
            for (int xx = 0; xx < 4; ++xx) {
                // Mid-grey is what DC yields when neither edge exists; the other modes overwrite
                // it or fail.
                int v = 128;
                switch (mode) {
                    case 0: if (!e.has_top) return false; v = T(xx); break;
                    case 1: if (!e.has_left) return false; v = L(yy); break;
                    case 2: {
                        int s = 0;
                        if (e.has_top && e.has_left) {
                            for (int i = 0; i < 4; ++i) s += T(i) + L(i);
                            v = (s + 4) >> 3;
                        } else if (e.has_left) {
                            for (int i = 0; i < 4; ++i) s += L(i);
                            v = (s + 2) >> 2;
                        } else if (e.has_top) {
                            for (int i = 0; i < 4; ++i) s += T(i);
                            v = (s + 2) >> 2;
                        }
                        break;
                    }
                    case 3:
                        if (!e.has_top) return false;
                        // The last sample would need T(8), which does not exist, so T(7) is
                        // counted again in its place: T(6) + 3 * T(7).
                        v = xx == 3 && yy == 3 ? (T(6) + 3 * T(7) + 2) >> 2
                                               : (T(xx + yy) + 2 * T(xx + yy + 1) + T(xx + yy + 2) + 2) >> 2;
                        break;
                    case 4:
                        if (!e.has_top || !e.has_left || !e.has_corner) return false;
                        if (xx > yy) v = (T(xx - yy - 2) + 2 * T(xx - yy - 1) + T(xx - yy) + 2) >> 2;
                        else if (xx < yy) v = (L(yy - xx - 2) + 2 * L(yy - xx - 1) + L(yy - xx) + 2) >> 2;
                        else v = (T(0) + 2 * e.corner + L(0) + 2) >> 2;
                        break;
                    case 5: {
                        if (!e.has_top || !e.has_left || !e.has_corner) return false;
                        const int z = 2 * xx - yy;
                        // z tells which edge the slanted line through the sample meets. Even
                        // values from 0 average two upper samples and odd positive ones filter
                        // three. At -1 the line passes the corner, and below that it runs into the
                        // left edge. For xx 0, yy 2, z is -2 and the samples are L(1), L(0) and
                        // the corner. Mode 6 is the same with the axes swapped.
                        if (z >= 0 && z % 2 == 0) v = (T(xx - (yy >> 1) - 1) + T(xx - (yy >> 1)) + 1) >> 1;
                        else if (z > 0) v = (T(xx - (yy >> 1) - 2) + 2 * T(xx - (yy >> 1) - 1) + T(xx - (yy >> 1)) + 2) >> 2;
                        else if (z == -1) v = (L(0) + 2 * e.corner + T(0) + 2) >> 2;
                        else v = (L(yy - 1) + 2 * L(yy - 2) + L(yy - 3) + 2) >> 2;
                        break;
                    }
                    case 6: {
                        if (!e.has_top || !e.has_left || !e.has_corner) return false;
                        const int z = 2 * yy - xx;
                        if (z >= 0 && z % 2 == 0) v = (L(yy - (xx >> 1) - 1) + L(yy - (xx >> 1)) + 1) >> 1;
                        else if (z > 0) v = (L(yy - (xx >> 1) - 2) + 2 * L(yy - (xx >> 1) - 1) + L(yy - (xx >> 1)) + 2) >> 2;
                        else if (z == -1) v = (L(0) + 2 * e.corner + T(0) + 2) >> 2;
                        else v = (T(xx - 1) + 2 * T(xx - 2) + T(xx - 3) + 2) >> 2;
                        break;
                    }
                    case 7:
                        if (!e.has_top) return false;
                        if (yy % 2 == 0) v = (T(xx + (yy >> 1)) + T(xx + (yy >> 1) + 1) + 1) >> 1;
                        else v = (T(xx + (yy >> 1)) + 2 * T(xx + (yy >> 1) + 1) + T(xx + (yy >> 1) + 2) + 2) >> 2;
                        break;
                    case 8: {
                        if (!e.has_left) return false;
                        const int z = xx + 2 * yy;
                        // z grows towards the bottom of the left edge. Up to 4 the filters stay
                        // within L(0..3); at 5 the last sample is counted three times, and beyond
                        // that the prediction is simply L(3), as nothing lower is available.
                        if (z < 5 && z % 2 == 0) v = (L(yy + (xx >> 1)) + L(yy + (xx >> 1) + 1) + 1) >> 1;
                        else if (z < 5) v = (L(yy + (xx >> 1)) + 2 * L(yy + (xx >> 1) + 1) + L(yy + (xx >> 1) + 2) + 2) >> 2;
                        else if (z == 5) v = (L(2) + 3 * L(3) + 2) >> 2;
                        else v = L(3);
                        break;
                    }
                    default: return false;
                }
                out[4 * yy + xx] = v;
            }
        }
        return true;
    }

    // The 16x16 prediction of mode (0 vertical, 1 horizontal, 2 DC, 3 plane).
    bool pred16(uint32_t x, uint32_t y, int mode, bool a_ok, bool b_ok, bool d_ok) {
        const uint32_t W = m_p.w;
        // These read the plane directly and are valid only when the matching flag is set, since at
        // the picture's border the index would lie outside the row or the plane. Each mode below
        // tests its flag before the first call.
        auto top = [&](int i) { return static_cast<int>(m_p.y[(y - 1) * W + x + i]); };
        auto left = [&](int i) { return static_cast<int>(m_p.y[(y + i) * W + x - 1]); };
        int pred[256];
        switch (mode) {
            case 0:
                if (!b_ok) return false;
                for (int i = 0; i < 256; ++i) pred[i] = top(i % 16);
                break;
            case 1:
                if (!a_ok) return false;
                for (int i = 0; i < 256; ++i) pred[i] = left(i / 16);
                break;
            case 2: {
                int s = 0, v = 128;
                if (a_ok && b_ok) {
                    for (int i = 0; i < 16; ++i) s += top(i) + left(i);
                    v = (s + 16) >> 5;
                } else if (a_ok) {
                    for (int i = 0; i < 16; ++i) s += left(i);
                    v = (s + 8) >> 4;
                } else if (b_ok) {
                    for (int i = 0; i < 16; ++i) s += top(i);
                    v = (s + 8) >> 4;
                }
                for (int& p : pred) p = v;
                break;
            }
            case 3: {
                if (!a_ok || !b_ok || !d_ok) return false;
                const int corner = m_p.y[(y - 1) * W + x - 1];
                auto T = [&](int i) { return i < 0 ? corner : top(i); };
                auto L = [&](int i) { return i < 0 ? corner : left(i); };
                int H = 0, V = 0;
                // Weighted differences taken symmetrically around the middle of each edge. At i =
                // 7 the index 6 - i is -1, which is the corner sample, so this mode needs D as
                // well as A and B.
                for (int i = 0; i < 8; ++i) {
                    H += (i + 1) * (T(8 + i) - T(6 - i));
                    V += (i + 1) * (L(8 + i) - L(6 - i));
                }
                const int A = 16 * (L(15) + T(15)), B = (5 * H + 32) >> 6, C = (5 * V + 32) >> 6;
                // On a flat edge of value 100, H and V are 0 and A is 3200, so each sample is
                // (3200 + 16) >> 5 = 100. Gradients can overshoot, hence the clip.
                for (int yy = 0; yy < 16; ++yy)
                    for (int xx = 0; xx < 16; ++xx) pred[16 * yy + xx] = clip255((A + B * (xx - 7) + C * (yy - 7) + 16) >> 5);
                break;
            }
            default: return false;
        }
        for (int i = 0; i < 256; ++i) m_p.y[(y + i / 16) * W + x + i % 16] = static_cast<uint8_t>(pred[i]);
        return true;
    }

    bool intra(uint32_t a, mb_state& m, uint32_t w0, uint32_t w1, uint32_t x, uint32_t y, values& v, uint32_t not_coded) {
        // Availability for intra prediction has its own bits for A, B and C, separate from the
        // slice flags in m.same that motion vector prediction uses. Only D is taken from the same
        // bit in both.
        const bool a_ok = (w0 >> 24) & 1u, b_ok = (w0 >> 23) & 1u, c_ok = (w0 >> 22) & 1u, d_ok = (w1 >> 31) & 1u;
        const bool any = ((w1 >> 19) & 0x1FFu) != 0;
        const uint32_t W = m_p.w;
        if (m.kind == k_i4x4) {
            const uint32_t modes[2] = {m_in.intra[2 * a], m_in.intra[2 * a + 1]};
            // the residual of the blocks in decoding order, read ahead
            int coeff[16][16] = {};
            // All records are read before any block is predicted, and a bad stream is rejected
            // before luma of this macroblock is written. Quarters marked as not coded have no
            // record, so their coefficients stay zero and the reader does not move.
            if (any) {
                for (int q = 0; q < 4; ++q) {
                    // Bits 5 down to 2 stand for the four 8x8 luma quarters, bits 1 and 0 for the
                    // AC of Cb and Cr. A set bit means the records are absent.
                    if (not_coded & (1u << (5 - q))) continue;
                    for (int b = 0; b < 4; ++b) {
                        const int blk = 4 * q + b;
                        const int tc = read_block(v, 0, 16, coeff[blk]);
                        m.nz[raster_of(blk)] = static_cast<uint8_t>(tc);
                    }
                }
            }
            if (!v.ok) return false;
            for (int blk = 0; blk < 16; ++blk) {
                const int bx = (blk / 4 % 2) * 2 + blk % 2, by = (blk / 4 / 2) * 2 + (blk % 4) / 2;
                // Eight 4-bit modes per word, block 0 in the top nibble: block 9 is in the second
                // word, shifted right by 24.
                const int mode = static_cast<int>((modes[blk / 8] >> (28 - 4 * (blk % 8))) & 0xFu);
                // Edges are fetched inside the loop because a block predicts from the finished
                // samples of earlier blocks. Prediction and residual of one block must both be
                // done before the next starts.
                const edge4 e = luma_edge4(x, y, bx, by, a_ok, b_ok, c_ok, d_ok);
                int pred[16];
                if (!pred4x4(mode, e, pred)) return false;
                uint8_t* dst = &m_p.y[(y + 4 * by) * W + x + 4 * bx];
                for (int i = 0; i < 16; ++i) dst[(i / 4) * W + i % 4] = static_cast<uint8_t>(pred[i]);
                int d[16] = {};
                bool coded = false;
                for (int k = 0; k < 16; ++k) {
                    if (!coeff[blk][k]) continue;
                    coded = true;
                    const int pos = k_zigzag[k];
                    // Coefficients arrive in zig-zag order, while the factor depends on the raster
                    // position. The multiplication binds tighter than the shift, so the product is
                    // scaled by a power of two that grows every six QP steps.
                    d[pos] = coeff[blk][k] * dequant_factor(m.qp, pos) << (m.qp / 6);
                }
                if (coded) add_idct(d, dst, W);
            }
            return true;
        }
        // Intra 16x16
        const int mode = static_cast<int>((w0 >> 27) & 3u);
        if (!pred16(x, y, mode, a_ok, b_ok, d_ok)) return false;
        int dc[16] = {}, ac[16][16] = {};
        if (any) {
            int c[16];
            // The DC record is present whenever the macroblock has any values, whatever the
            // not-coded bits say; those cover only the AC records. A failure here is caught by the
            // v.ok test after the AC records.
            read_block(v, 0, 16, c);
            int cm[16] = {};
            for (int k = 0; k < 16; ++k) cm[k_zigzag[k]] = c[k];
            // inverse Hadamard, then scaling
            int t[16], f[16];
            for (int i = 0; i < 4; ++i) {
                const int* r = &cm[4 * i];
                t[4 * i + 0] = r[0] + r[1] + r[2] + r[3];
                t[4 * i + 1] = r[0] + r[1] - r[2] - r[3];
                t[4 * i + 2] = r[0] - r[1] - r[2] + r[3];
                t[4 * i + 3] = r[0] - r[1] + r[2] - r[3];
            }
            for (int j = 0; j < 4; ++j) {
                f[j] = t[j] + t[4 + j] + t[8 + j] + t[12 + j];
                f[4 + j] = t[j] + t[4 + j] - t[8 + j] - t[12 + j];
                f[8 + j] = t[j] - t[4 + j] - t[8 + j] + t[12 + j];
                f[12 + j] = t[j] - t[4 + j] + t[8 + j] - t[12 + j];
            }
            // The 16 DC values carry extra gain from their own transform, so the scale shifts
            // right below QP 36 and left from there. With QP 28 the scale is 256 and qd is 4, so f
            // = 5 gives (1280 + 2) >> 2 = 320.
            const int scale = 16 * k_dequant[m.qp % 6][0], qd = m.qp / 6;
            for (int i = 0; i < 16; ++i)
                dc[i] = qd >= 6 ? (f[i] * scale) << (qd - 6) : (f[i] * scale + (1 << (5 - qd))) >> (6 - qd);
            for (int q = 0; q < 4; ++q) {
                if (not_coded & (1u << (5 - q))) continue;
                for (int b = 0; b < 4; ++b) {
                    const int blk = 4 * q + b;
                    const int tc = read_block(v, 1, 16, ac[blk]);
                    m.nz[raster_of(blk)] = static_cast<uint8_t>(tc);
                }
            }
            if (!v.ok) return false;
        }
        for (int blk = 0; blk < 16; ++blk) {
            const int r = raster_of(blk), bx = r % 4, by = r / 4;
            int d[16] = {};
            // dc is in raster order after the Hadamard step, while ac is indexed by decoding
            // order, so the two need different indexes. The DC is already scaled and must not pass
            // through the dequantisation below.
            d[0] = dc[r];
            bool coded = d[0] != 0;
            for (int k = 1; k < 16; ++k) {
                if (!ac[blk][k]) continue;
                coded = true;
                const int pos = k_zigzag[k];
                d[pos] = ac[blk][k] * dequant_factor(m.qp, pos) << (m.qp / 6);
            }
            if (coded) add_idct(d, &m_p.y[(y + 4 * by) * W + x + 4 * bx], W);
        }
        return true;
    }
    // Raster index (y4 * 4 + x4) of luma block blkIdx.
    static int raster_of(int blk) {
        const int bx = (blk / 4 % 2) * 2 + blk % 2, by = (blk / 4 / 2) * 2 + (blk % 4) / 2;
        return 4 * by + bx;
    }

    // ---- chroma ----
    bool chroma(uint32_t a, const mb_state& m, uint32_t w0, uint32_t w1, uint32_t x, uint32_t y, values& v,
                uint32_t not_coded) {
        const uint32_t cx = x / 2, cy = y / 2, CW = m_p.w / 2;
        if (m.intra) {
            const bool a_ok = (w0 >> 24) & 1u, b_ok = (w0 >> 23) & 1u, d_ok = (w1 >> 31) & 1u;
            const int mode = static_cast<int>((w0 >> 25) & 3u);
            for (int k = 0; k < 2; ++k)
                if (!pred_chroma(k == 0 ? m_p.cb : m_p.cr, cx, cy, mode, a_ok, b_ok, d_ok)) return false;
        }
        (void)a;
        // Returning here leaves the pure prediction in place. It also keeps the two DC records
        // from being read out of an empty slot, which would be reported as a failure.
        if (((w1 >> 19) & 0x1FFu) == 0) return true;
        int dc[2][4] = {};
        int ac[2][4][16] = {};
        for (int k = 0; k < 2; ++k) {
            int c[16];
            // Both DC records come first, Cb then Cr, followed by the AC records of each plane.
            // They are present even when the AC bits say not coded, so the two loops cannot be
            // merged.
            read_block(v, 0, 4, c);
            const int qpi = clip3(0, 51, m.qp + m_in.chroma_qp_offset[k]);
            const int qpc = k_chroma_qp[qpi];
            // A 2x2 Hadamard transform, with c[0..3] taken directly in raster order without a
            // zig-zag.
            const int f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3],
                              c[0] - c[1] - c[2] + c[3]};
            const int scale = 16 * k_dequant[qpc % 6][0];
            // For chroma QP 28 the scale is 16 * 16 = 256, and f = 3 gives (768 << 4) >> 5 = 384.
            for (int i = 0; i < 4; ++i) dc[k][i] = ((f[i] * scale) << (qpc / 6)) >> 5;
        }
        for (int k = 0; k < 2; ++k) {
            if (not_coded & (1u << (1 - k))) continue;
            for (int b = 0; b < 4; ++b) read_block(v, 1, 16, ac[k][b]);
        }
        if (!v.ok) return false;
        for (int k = 0; k < 2; ++k) {
            const int qpc = k_chroma_qp[clip3(0, 51, m.qp + m_in.chroma_qp_offset[k])];
            std::vector<uint8_t>& pl = k == 0 ? m_p.cb : m_p.cr;
            for (int b = 0; b < 4; ++b) {
                int d[16] = {};
                d[0] = dc[k][b];
                bool coded = d[0] != 0;
                for (int j = 1; j < 16; ++j) {
                    if (!ac[k][b][j]) continue;
                    coded = true;
                    const int pos = k_zigzag[j];
                    d[pos] = ac[k][b][j] * dequant_factor(qpc, pos) << (qpc / 6);
                }
                if (coded) add_idct(d, &pl[(cy + 4 * (b / 2)) * CW + cx + 4 * (b % 2)], CW);
            }
        }
        return true;
    }

    // Shared by Cb and Cr. The mode numbers differ from pred16: here 0 is DC, 1 horizontal, 2
    // vertical and 3 plane.
    bool pred_chroma(std::vector<uint8_t>& pl, uint32_t cx, uint32_t cy, int mode, bool a_ok, bool b_ok, bool d_ok) {
        const uint32_t CW = m_p.w / 2;
        auto top = [&](int i) { return static_cast<int>(pl[(cy - 1) * CW + cx + i]); };
        auto left = [&](int i) { return static_cast<int>(pl[(cy + i) * CW + cx - 1]); };
        int pred[64];
        switch (mode) {
            case 0:  // DC, per 4x4 block
                for (int b = 0; b < 4; ++b) {
                    const int bx = 4 * (b % 2), by = 4 * (b / 2);
                    int st = 0, sl = 0;
                    for (int i = 0; i < 4; ++i) {
                        if (b_ok) st += top(bx + i);
                        if (a_ok) sl += left(by + i);
                    }
                    int v = 128;
                    // The blocks on the diagonal average both edges when they can. The upper-right
                    // block prefers the samples above and the lower-left one those to the left,
                    // falling back to the other edge. With neither edge each block stays at 128.
                    if (b == 0 || b == 3) {
                        if (a_ok && b_ok) v = (st + sl + 4) >> 3;
                        else if (a_ok) v = (sl + 2) >> 2;
                        else if (b_ok) v = (st + 2) >> 2;
                    } else if (b == 1) {
                        if (b_ok) v = (st + 2) >> 2;
                        else if (a_ok) v = (sl + 2) >> 2;
                    } else {
                        if (a_ok) v = (sl + 2) >> 2;
                        else if (b_ok) v = (st + 2) >> 2;
                    }
                    for (int yy = 0; yy < 4; ++yy)
                        for (int xx = 0; xx < 4; ++xx) pred[8 * (by + yy) + bx + xx] = v;
                }
                break;
            case 1:
                if (!a_ok) return false;
                for (int i = 0; i < 64; ++i) pred[i] = left(i / 8);
                break;
            case 2:
                if (!b_ok) return false;
                for (int i = 0; i < 64; ++i) pred[i] = top(i % 8);
                break;
            case 3: {
                if (!a_ok || !b_ok || !d_ok) return false;
                const int corner = pl[(cy - 1) * CW + cx - 1];
                auto T = [&](int i) { return i < 0 ? corner : top(i); };
                auto L = [&](int i) { return i < 0 ? corner : left(i); };
                int H = 0, V = 0;
                for (int i = 0; i < 4; ++i) {
                    H += (i + 1) * (T(4 + i) - T(2 - i));
                    V += (i + 1) * (L(4 + i) - L(2 - i));
                }
                // The same scheme as the 16x16 plane mode with four differences per edge, where
                // index 2 - i reaches the corner at i = 3. The larger factor 34 makes up for the
                // shorter edge.
                const int A = 16 * (L(7) + T(7)), B = (34 * H + 32) >> 6, C = (34 * V + 32) >> 6;
                for (int yy = 0; yy < 8; ++yy)
                    for (int xx = 0; xx < 8; ++xx) pred[8 * yy + xx] = clip255((A + B * (xx - 3) + C * (yy - 3) + 16) >> 5);
                break;
            }
            default: return false;
        }
        for (int i = 0; i < 64; ++i) pl[(cy + i / 8) * CW + cx + i % 8] = static_cast<uint8_t>(pred[i]);
        return true;
    }

    // ---- inter ----
    struct nb_part {
        // Three states matter: unavailable, available without a reference (intra, ref -1), and
        // available with motion. The first two both have a zero vector, but only an unavailable C
        // is replaced by D in predict().
        bool available = false;
        int ref = -1;
        mv_t mv;
    };
    // The 4x4 block holding luma sample (px, py) relative to macroblock a, for motion vector
    // prediction: outside the macroblock in a neighbour of the slice, inside it when `done`.
    nb_part part_at(uint32_t a, const mb_state& cur, int px, int py, const bool done[16]) const {
        nb_part n;
        if (px >= 0 && px < 16 && py >= 0 && py < 16) {
            const int b = 4 * (py / 4) + px / 4;
            // A block of the current macroblock that has no vector yet counts as unavailable. Its
            // ref would still be the -1 of the reset, which would look like an intra block and
            // stop the fallback to D.
            if (!done[b]) return n;
            n.available = true;
            n.ref = cur.ref[b];
            n.mv = cur.mv[b];
            return n;
        }
        if (px >= 16 && py >= 0) return n;  // to the right: not decoded yet
        const int dx = px < 0 ? -1 : (px >= 16 ? 1 : 0), dy = py < 0 ? -1 : 0;
        const mb_state* m = neighbour(a, dx, dy);
        if (!m) return n;
        n.available = true;
        // Moves the position into the neighbour's own coordinates: px -1 becomes 15 and py -1
        // becomes 15, so the left neighbour is read in its right column and the upper one in its
        // bottom row.
        const int lx = px - 16 * dx, ly = py - 16 * dy;
        const int b = 4 * (ly / 4) + lx / 4;
        if (m->intra) return n;  // available, no reference
        n.ref = m->ref[b];
        n.mv = m->mv[b];
        return n;
    }

    // Median of three without sorting: for 4, 8 and 6 it is max(4, min(8, 6)) = 6.
    static int median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

    // The motion vector prediction of a partition at (px, py) of w x h samples with reference
    // `ref`; `shape` 1 16x8, 2 8x16 (their directional rules), else 0; `part` its index.
    mv_t predict(uint32_t a, const mb_state& cur, int px, int py, int w, int h, int ref, int shape, int part,
                 const bool done[16]) const {
        const nb_part A = part_at(a, cur, px - 1, py, done);
        const nb_part B = part_at(a, cur, px, py - 1, done);
        nb_part C = part_at(a, cur, px + w, py - 1, done);
        // D, the block above and to the left, stands in for C. For the lower half of a 16x8
        // macroblock C lies to the right and is not decoded, so this is the regular case there.
        if (!C.available) C = part_at(a, cur, px - 1, py - 1, done);
        (void)h;
        // The two-part shapes first try the neighbour on their own side: above for the upper half,
        // left for the lower half or the left half, above-right for the right half. Only if that
        // one uses another reference does the general rule below apply.
        if (shape == 1) {
            if (part == 0 && B.ref == ref) return B.mv;
            if (part == 1 && A.ref == ref) return A.mv;
        } else if (shape == 2) {
            if (part == 0 && A.ref == ref) return A.mv;
            if (part == 1 && C.ref == ref) return C.mv;
        }
        nb_part b = B, c = C;
        // With only the left neighbour present, as on the first row of a slice, its vector counts
        // for all three, so the median returns it unchanged.
        if (!B.available && !C.available && A.available) b = c = A;
        const int matches = (A.ref == ref) + (b.ref == ref) + (c.ref == ref);
        // A single neighbour with the same reference wins outright. With none, two or three
        // matches the median is taken, and missing or intra neighbours take part as zero vectors.
        if (matches == 1) {
            if (A.ref == ref) return A.mv;
            if (b.ref == ref) return b.mv;
            return c.mv;
        }
        return {median(A.mv.x, b.mv.x, c.mv.x), median(A.mv.y, b.mv.y, c.mv.y)};
    }

    bool inter(uint32_t a, mb_state& m, uint32_t w0, uint32_t x, uint32_t y) {
        const uint32_t* words = m_in.mv + static_cast<size_t>(a) * k_mv_words;
        uint32_t at = 0;
        bool done[16] = {};
        // Takes one word per partition, in the order the partitions are processed. The reference
        // slot is in bits 3..0, the vertical difference in 16..4 and the horizontal one in 31..17,
        // both signed: a vertical field of 0x1FFF becomes -1.
        auto take = [&](int* ref, mv_t* d) {
            const uint32_t w = words[at++];
            *ref = static_cast<int>(w & 0xFu);
            int mx = static_cast<int>(w >> 17), my = static_cast<int>((w >> 4) & 0x1FFFu);
            if (mx & 0x4000) mx -= 0x8000;
            if (my & 0x1000) my -= 0x2000;
            *d = {mx, my};
        };
        // a partition of w x h at (px, py): its motion vector is the prediction plus the difference
        auto partition = [&](int px, int py, int w, int h, int shape, int part) {
            int ref;
            mv_t d;
            take(&ref, &d);
            const mv_t p = predict(a, m, px, py, w, h, ref, shape, part, done);
            const mv_t mv{p.x + d.x, p.y + d.y};
            for (int yy = py / 4; yy < (py + h) / 4; ++yy)
                for (int xx = px / 4; xx < (px + w) / 4; ++xx) {
                    m.ref[4 * yy + xx] = ref;
                    m.mv[4 * yy + xx] = mv;
                    // Set only after the vector is stored. Later partitions of this macroblock
                    // depend on these marks to tell finished blocks from empty ones, so the calls
                    // below must keep their order.
                    done[4 * yy + xx] = true;
                }
        };
        switch (m.kind) {
            // A skipped macroblock still takes one word for its reference slot, but the vector
            // difference in it is ignored.
            case k_skip: {
                int ref;
                mv_t d;
                take(&ref, &d);
                const mb_state* A = neighbour(a, -1, 0);
                const mb_state* B = neighbour(a, 0, -1);
                mv_t mv;
                // The vector is zero when A or B is missing, or when either uses this reference
                // with a zero vector. Otherwise it is the ordinary 16x16 prediction. An intra
                // neighbour counts as present and, with ref -1, does not force zero.
                bool zero = !A || !B;
                if (!zero) {
                    const nb_part na = part_at(a, m, -1, 0, done), nb = part_at(a, m, 0, -1, done);
                    zero = (na.ref == ref && na.mv == mv_t{}) || (nb.ref == ref && nb.mv == mv_t{});
                }
                if (!zero) mv = predict(a, m, 0, 0, 16, 16, ref, 0, 0, done);
                for (int b = 0; b < 16; ++b) {
                    m.ref[b] = ref;
                    m.mv[b] = mv;
                }
                break;
            }
            case k_p16x16: partition(0, 0, 16, 16, 0, 0); break;
            case k_p16x8:
                partition(0, 0, 16, 8, 1, 0);
                partition(0, 8, 16, 8, 1, 1);
                break;
            case k_p8x16:
                partition(0, 0, 8, 16, 2, 0);
                partition(8, 0, 8, 16, 2, 1);
                break;
            case k_p8x8:
                for (int p = 0; p < 4; ++p) {
                    const int px = 8 * (p % 2), py = 8 * (p / 2);
                    // Two bits per 8x8 quarter, from bits 28..27 for the first down to 22..21 for
                    // the last. Intra macroblocks use the same area of the word for modes and
                    // availability, so it may be read this way only for this kind.
                    switch ((w0 >> (27 - 2 * p)) & 3u) {
                        case 0: partition(px, py, 8, 8, 0, 0); break;
                        case 1:
                            partition(px, py, 8, 4, 0, 0);
                            partition(px, py + 4, 8, 4, 0, 0);
                            break;
                        case 2:
                            partition(px, py, 4, 8, 0, 0);
                            partition(px + 4, py, 4, 8, 0, 0);
                            break;
                        default:
                            for (int s = 0; s < 4; ++s) partition(px + 4 * (s % 2), py + 4 * (s / 2), 4, 4, 0, 0);
                            break;
                    }
                }
                break;
            default: return false;
        }
        // Each slot used must have a picture before the first sample is fetched. The check covers
        // all 16 blocks, as quarters may use different slots.
        for (int b = 0; b < 16; ++b)
            if (m.ref[b] < 0 || m.ref[b] > 15 || !m_in.ref[m.ref[b]]) return false;
        // motion compensation, block by block
        const uint32_t W = m_p.w, CW = W / 2;
        // Prediction runs per 4x4 block whatever the partition size, which gives the same samples
        // because blocks of one partition share a vector. Each block also covers 2x2 samples in
        // both chroma planes.
        for (int b = 0; b < 16; ++b) {
            const int bx = 4 * (b % 4), by = 4 * (b / 4);
            const uint8_t* ref = m_in.ref[m.ref[b]];
            const mv_t mv = m.mv[b];
            for (int yy = 0; yy < 4; ++yy)
                for (int xx = 0; xx < 4; ++xx)
                    m_p.y[(y + by + yy) * W + x + bx + xx] = static_cast<uint8_t>(
                        luma_sample(ref, static_cast<int>(x) + bx + xx, static_cast<int>(y) + by + yy, mv));
            // In a reference picture the chroma follows directly after w * h bytes of luma, with
            // no padding between rows or planes.
            const uint8_t* cref = ref + static_cast<size_t>(m_p.w) * m_p.h;
            for (int yy = 0; yy < 2; ++yy)
                for (int xx = 0; xx < 2; ++xx) {
                    const int cxp = static_cast<int>(x / 2) + bx / 2 + xx, cyp = static_cast<int>(y / 2) + by / 2 + yy;
                    m_p.cb[cyp * CW + cxp] = static_cast<uint8_t>(chroma_sample(cref, 0, cxp, cyp, mv));
                    m_p.cr[cyp * CW + cxp] = static_cast<uint8_t>(chroma_sample(cref, 1, cxp, cyp, mv));
                }
        }
        return true;
    }

    // Coordinates outside the picture are clamped to the nearest border sample, so vectors may
    // point far outside and the six-tap filter needs no border cases of its own.
    int ref_luma(const uint8_t* ref, int x, int y) const {
        x = clip3(0, static_cast<int>(m_p.w) - 1, x);
        y = clip3(0, static_cast<int>(m_p.h) - 1, y);
        return ref[static_cast<size_t>(y) * m_p.w + x];
    }
    // The weights add up to 32, so one pass is scaled back by 5 bits and two passes by 10. A flat
    // area of 100 gives 3200, and (3200 + 16) >> 5 is 100 again.
    static int tap6(int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; }
    int half_h1(const uint8_t* r, int x, int y) const {  // between (x, y) and (x + 1, y), unscaled
        return tap6(ref_luma(r, x - 2, y), ref_luma(r, x - 1, y), ref_luma(r, x, y), ref_luma(r, x + 1, y),
                    ref_luma(r, x + 2, y), ref_luma(r, x + 3, y));
    }
    int half_v1(const uint8_t* r, int x, int y) const {  // between (x, y) and (x, y + 1), unscaled
        return tap6(ref_luma(r, x, y - 2), ref_luma(r, x, y - 1), ref_luma(r, x, y), ref_luma(r, x, y + 1),
                    ref_luma(r, x, y + 2), ref_luma(r, x, y + 3));
    }
    int half_h(const uint8_t* r, int x, int y) const { return clip255((half_h1(r, x, y) + 16) >> 5); }
    int half_v(const uint8_t* r, int x, int y) const { return clip255((half_v1(r, x, y) + 16) >> 5); }
    // Filters the unscaled, unclipped vertical results horizontally and rounds once at the end.
    // Using half_v here instead would round twice and give different samples.
    int centre(const uint8_t* r, int x, int y) const {
        const int j1 = tap6(half_v1(r, x - 2, y), half_v1(r, x - 1, y), half_v1(r, x, y), half_v1(r, x + 1, y),
                            half_v1(r, x + 2, y), half_v1(r, x + 3, y));
        return clip255((j1 + 512) >> 10);
    }
    int luma_sample(const uint8_t* r, int x, int y, const mv_t& mv) const {
        // Splits the vector into whole and quarter parts, also for negative values: -3 gives a
        // whole part of -1 and a fraction of 1, because -4 + 1 = -3.
        const int xi = x + (mv.x >> 2), yi = y + (mv.y >> 2), fx = mv.x & 3, fy = mv.y & 3;
        auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
        const int G = ref_luma(r, xi, yi);
        // The index is 4 * fx + fy, so fx 1, fy 2 is case 6. Whole and half positions are taken
        // directly, and quarter positions average the two nearest of them, rounding up.
        switch (4 * fx + fy) {
            case 0: return G;
            case 1: return avg(G, half_v(r, xi, yi));
            case 2: return half_v(r, xi, yi);
            case 3: return avg(half_v(r, xi, yi), ref_luma(r, xi, yi + 1));
            case 4: return avg(G, half_h(r, xi, yi));
            case 5: return avg(half_h(r, xi, yi), half_v(r, xi, yi));
            case 6: return avg(half_v(r, xi, yi), centre(r, xi, yi));
            case 7: return avg(half_v(r, xi, yi), half_h(r, xi, yi + 1));
            case 8: return half_h(r, xi, yi);
            case 9: return avg(half_h(r, xi, yi), centre(r, xi, yi));
            case 10: return centre(r, xi, yi);
            case 11: return avg(centre(r, xi, yi), half_h(r, xi, yi + 1));
            case 12: return avg(half_h(r, xi, yi), ref_luma(r, xi + 1, yi));
            case 13: return avg(half_h(r, xi, yi), half_v(r, xi + 1, yi));
            case 14: return avg(centre(r, xi, yi), half_v(r, xi + 1, yi));
            default: return avg(half_v(r, xi + 1, yi), half_h(r, xi, yi + 1));
        }
    }
    int chroma_sample(const uint8_t* cref, int k, int x, int y, const mv_t& mv) const {
        const int CW = static_cast<int>(m_p.w / 2), CH = static_cast<int>(m_p.h / 2);
        const int xi = x + (mv.x >> 3), yi = y + (mv.y >> 3), fx = mv.x & 7, fy = mv.y & 7;
        auto at = [&](int xx, int yy) {
            xx = clip3(0, CW - 1, xx);
            yy = clip3(0, CH - 1, yy);
            // The reference's chroma is interleaved: each row is as wide as a luma row, with Cb at
            // even bytes (k 0) and Cr at odd bytes (k 1). The planes being built keep them apart.
            return static_cast<int>(cref[static_cast<size_t>(yy) * m_p.w + 2 * xx + k]);
        };
        // Bilinear weights that add up to 64, hence the 32 for rounding and the shift by 6. With
        // fx 2 and fy 0 they are 48 and 16 on the two horizontal neighbours.
        return ((8 - fx) * (8 - fy) * at(xi, yi) + fx * (8 - fy) * at(xi + 1, yi) + (8 - fx) * fy * at(xi, yi + 1) +
                fx * fy * at(xi + 1, yi + 1) + 32) >>
               6;
    }

    bool inter_residual(mb_state& m, uint32_t x, uint32_t y, values& v, uint32_t not_coded) {
        // The macroblock address is rebuilt from the sample position to look at the value count.
        // With a count of 0 the nz entries stay 0, so strength() decides by motion alone.
        if (((m_in.ctrl[2 * (static_cast<size_t>(y / 16) * m_w + x / 16) + 1] >> 19) & 0x1FFu) == 0) return true;
        const uint32_t W = m_p.w;
        for (int q = 0; q < 4; ++q) {
            if (not_coded & (1u << (5 - q))) continue;
            for (int b = 0; b < 4; ++b) {
                const int blk = 4 * q + b, r = raster_of(blk);
                int c[16];
                const int tc = read_block(v, 0, 16, c);
                // Checked before anything is added, because prediction and residual share the
                // plane and a failed record returns incomplete coefficients.
                if (!v.ok) return false;
                m.nz[r] = static_cast<uint8_t>(tc);
                if (!tc) continue;
                int d[16] = {};
                for (int k = 0; k < 16; ++k)
                    if (c[k]) d[k_zigzag[k]] = c[k] * dequant_factor(m.qp, k_zigzag[k]) << (m.qp / 6);
                add_idct(d, &m_p.y[(y + 4 * (r / 4)) * W + x + 4 * (r % 4)], W);
            }
        }
        return v.ok;
    }

    // ---- deblocking ----
    // bS of the edge between 4x4 block bp of p and bq of q (raster indexes); `mb_edge` on a
    // macroblock edge.
    static int strength(const mb_state& p, int bp, const mb_state& q, int bq, bool mb_edge) {
        // The tests run from strongest to weakest and the first hit decides: intra, then
        // coefficients, then different references, then motion.
        if (p.intra || q.intra) return mb_edge ? 4 : 3;
        if (p.nz[bp] || q.nz[bq]) return 2;
        if (p.ref[bp] != q.ref[bq]) return 1;
        // Vectors are in quarter samples, so a difference of 4 is one whole luma sample in either
        // direction.
        if (std::abs(p.mv[bp].x - q.mv[bq].x) >= 4 || std::abs(p.mv[bp].y - q.mv[bq].y) >= 4) return 1;
        return 0;
    }

    // Filters one line of samples across an edge: s points at q0, `step` between samples.
    static void filter_line(uint8_t* s, int step, int bs, int alpha, int beta, int index_a, bool luma) {
        // Kept in locals because the writes below overwrite these positions, and each formula
        // needs the values from before this edge was filtered.
        const int p0 = s[-step], p1 = s[-2 * step], q0 = s[0], q1 = s[step];
        // A large step is taken for picture content and left alone; only small steps with smooth
        // sides are filtered. The comparisons are strict, so a threshold of 0 disables the edge.
        if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
        if (bs < 4) {
            // Needs bs in 1..3; the callers skip lines with 0.
            const int tc0 = k_tc0[index_a][bs - 1];
            int tc;
            int p2 = 0, q2 = 0, ap = 0, aq = 0;
            if (luma) {
                p2 = s[-3 * step];
                q2 = s[2 * step];
                ap = std::abs(p2 - p0);
                aq = std::abs(q2 - q0);
                tc = tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
            } else {
                tc = tc0 + 1;
            }
            // At index 30 with bS 2, alpha is 25, beta 8 and tc0 1. For a step from 60 to 68 with
            // flat sides tc is 3 and delta (32 - 8 + 4) >> 3 = 3, so p0 becomes 63 and q0 65. The
            // lines below then move p1 to 61 and q1 to 67.
            const int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
            s[-step] = static_cast<uint8_t>(clip255(p0 + delta));
            s[0] = static_cast<uint8_t>(clip255(q0 - delta));
            if (luma) {
                if (ap < beta) s[-2 * step] = static_cast<uint8_t>(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
                if (aq < beta) s[step] = static_cast<uint8_t>(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
            }
            return;
        }
        // Chroma changes only one sample on each side and reads two, even at the highest strength.
        if (!luma) {
            s[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            s[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
            return;
        }
        const int p2 = s[-3 * step], p3 = s[-4 * step], q2 = s[2 * step], q3 = s[3 * step];
        // The long filter is used only for small steps. With alpha 25 the limit is 6 + 2 = 8, so a
        // step of 8 from 60 to 68 falls back to the short one and gives 62 and 66. Each side then
        // also tests its own smoothness.
        const bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
        if (strong && std::abs(p2 - p0) < beta) {
            s[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            s[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
            s[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            s[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        }
        if (strong && std::abs(q2 - q0) < beta) {
            s[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            s[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
            s[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            s[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        }
    }

    // The edges of macroblock a: vertical luma edges, horizontal luma edges, then chroma.
    void deblock(uint32_t a) {
        const mb_state& q = m_mb[a];
        // The macroblock's own setting governs its left and top edges as well as the inner ones. A
        // neighbour with filtering off can therefore still have its samples changed from here.
        if (q.filter_idc == 1) return;
        const uint32_t mx = a % m_w, my = a / m_w;
        const mb_state* left = mx > 0 ? &m_mb[a - 1] : nullptr;
        const mb_state* top = my > 0 ? &m_mb[a - m_w] : nullptr;
        if (q.filter_idc == 2) {  // not across slice edges
            if (!q.same[0]) left = nullptr;
            if (!q.same[1]) top = nullptr;
        }
        const int W = static_cast<int>(m_p.w), CW = W / 2;
        // All vertical edges come before the horizontal ones, which work on samples already
        // filtered. Changing the order of directions, edges or macroblocks would change the
        // picture.
        for (int dir = 0; dir < 2; ++dir) {  // 0 vertical edges, 1 horizontal
            const mb_state* out = dir == 0 ? left : top;
            for (int e = 0; e < 4; ++e) {
                if (e == 0 && !out) continue;
                const mb_state& p = e == 0 ? *out : q;
                int bs[4];
                for (int k = 0; k < 4; ++k) {
                    const int bq = dir == 0 ? 4 * k + e : 4 * e + k;
                    // Finds the block on the other side of the edge. With k = 2, the left
                    // macroblock edge pairs block 11 of the neighbour with 8 here, the top edge
                    // pairs 14 with 2, and the inner vertical edge e = 1 pairs 8 with 9.
                    const int bp = e == 0 ? (dir == 0 ? 4 * k + 3 : 12 + k) : (dir == 0 ? bq - 1 : bq - 4);
                    bs[k] = strength(p, bp, q, bq, e == 0);
                }
                // The QP is the rounded mean of both sides, while the offsets come from the
                // current macroblock alone. On inner edges p and q are the same, so the mean is
                // simply its own QP.
                const int qp_av = (p.qp + q.qp + 1) >> 1;
                const int ia = clip3(0, 51, qp_av + 2 * q.offset_a), ib = clip3(0, 51, qp_av + 2 * q.offset_b);
                const int alpha = k_alpha[ia], beta = k_beta[ib];
                for (int i = 0; i < 16; ++i) {
                    const int k = i / 4;
                    if (!bs[k]) continue;
                    const int px = 16 * static_cast<int>(mx) + (dir == 0 ? 4 * e : i);
                    const int py = 16 * static_cast<int>(my) + (dir == 0 ? i : 4 * e);
                    filter_line(&m_p.y[static_cast<size_t>(py) * W + px], dir == 0 ? 1 : W, bs[k], alpha, beta, ia, true);
                }
                if (e % 2) continue;  // chroma edges at 0 and 4 of the 8x8 block
                for (int c = 0; c < 2; ++c) {
                    std::vector<uint8_t>& pl = c == 0 ? m_p.cb : m_p.cr;
                    // Each side's QP is mapped to chroma before averaging, separately for Cb and
                    // Cr. Mapping the averaged luma QP could give another index, since the table
                    // is not linear.
                    const int qpp = k_chroma_qp[clip3(0, 51, p.qp + m_in.chroma_qp_offset[c])];
                    const int qpq = k_chroma_qp[clip3(0, 51, q.qp + m_in.chroma_qp_offset[c])];
                    const int cav = (qpp + qpq + 1) >> 1;
                    const int ca = clip3(0, 51, cav + 2 * q.offset_a), cb = clip3(0, 51, cav + 2 * q.offset_b);
                    for (int i = 0; i < 8; ++i) {
                        // Chroma reuses the luma strengths: each covers four luma samples along
                        // the edge, which are two chroma samples.
                        const int k = i / 2;
                        if (!bs[k]) continue;
                        const int px = 8 * static_cast<int>(mx) + (dir == 0 ? 2 * e : i);
                        const int py = 8 * static_cast<int>(my) + (dir == 0 ? i : 2 * e);
                        filter_line(&pl[static_cast<size_t>(py) * CW + px], dir == 0 ? 1 : CW, bs[k], k_alpha[ca], k_beta[cb],
                                    ca, false);
                    }
                }
            }
        }
    }

    const inputs& m_in;
    uint32_t m_w, m_h;
    planes m_p;
    std::vector<mb_state> m_mb;
};

}  // namespace

// The word arrays must be present and the size non-zero, while reference pictures are tested only
// when a macroblock uses them, so an intra picture needs none.
bool reconstruct(const inputs& in, pixel::picture& out) {
    if (in.width_mbs == 0 || in.height_mbs == 0 || !in.ctrl || !in.residual || !in.mv || !in.intra) return false;
    engine e(in);
    // The result is built aside and moved over only on success, so the caller's picture is
    // unchanged after a failure.
    pixel::picture pic;
    if (!e.run(pic)) return false;
    out = std::move(pic);
    return true;
}

}  // namespace quil::hw::vdec::rlc
