// The decoder's configuration (register 50, 56, fuse registers 57, 99, 100) and the feature
// table by hardware build id.
#include <cstring>

#include "dwl_internal.h"
#include "vdec_log.h"

using namespace zv::vdec::dwl;

namespace {

// Turns decoder registers and a hardware build id into two kinds of capability record. The compact
// rows below are expanded by make and with_jpeg into a table built on first use, and a build id
// that matches no row gets the record after the last one. The config readers map a register window
// and hand it to ReadCoreConfig, which decodes the fields and then lowers them by the fuses.
// DWLReadAsicConfig and DWLGetReleaseHwFeaturesByClientType keep their result per client type
// under ident_mutex, while the fuse and multi-core readers go to the hardware on each call.
struct columns {
    ZV_U32 build_id;
    ZV_U32 hevc, w7, w8, tiled, rfc, ring, low_latency, ppu, pp_w, pp_h, addr64;
};

// The starting point for make, and unchanged the record for an unknown build id. Words not set
// here are 0.
constexpr DecHwFeatures make_default() {
    DecHwFeatures f{};
    // An all-ones mask makes GetHwFeaturesByBuildId compare the full id; cleared bits would let
    // one record match a group of ids.
    f.word[1] = 0xFFFFFFFFu;
    for (int w = 30; w <= 37; ++w) f.word[w] = 0x1000;
    f.word[44] = f.word[45] = f.word[48] = f.word[49] = 0x1000;
    const int alt[] = {38, 39, 40, 41, 42, 43, 46, 47, 50, 51, 52, 53, 54, 55, 56, 57};
    // Even positions in alt take 1920 (0x780) and odd ones 1088 (0x440), so word 38 gets 1920 and
    // word 39 gets 1088. The order of the list therefore matters.
    for (int i = 0; i < 16; ++i) f.word[alt[i]] = (i % 2 == 0) ? 0x780 : 0x440;
    f.word[58] = f.word[59] = 0x8000;
    f.word[88] = 4;
    f.word[134] = f.word[154] = 1;
    f.word[156] = 8;
    f.word[119] = f.word[120] = f.word[123] = f.word[129] = 1;  // JPEG as in every build
    return f;
}

constexpr DecHwFeatures make(const columns& c) {
    DecHwFeatures f = make_default();
    f.word[0] = c.build_id;
    f.word[2] = c.hevc;
    f.word[3] = c.hevc;  // HEVC Main 10 wherever HEVC is decoded; no build decodes HEVC 4:2:2 (word 4)
    f.word[7] = c.w7;
    f.word[8] = c.w8;
    // Writes two words per step, from 30 and 31 up to 58 and 59, so the smaller default sizes
    // survive just in the fallback record.
    for (int w = 30; w <= 59; w += 2) {
        f.word[w] = 8192;
        f.word[w + 1] = 8192;
    }
    f.word[61] = c.addr64;
    f.word[63] = c.tiled;
    f.word[66] = f.word[67] = 1;
    f.word[70] = c.rfc;
    f.word[72] = c.ring;
    f.word[78] = c.low_latency;
    f.word[86] = c.ppu;
    f.word[87] = c.ppu ? 1 : 0;
    f.word[88] = 4;
    // Each group of words has six slots, one per post-processor unit, and slots past the build's
    // count are zeroed. With ppu = 3, words 89 to 91 get pp_w and 92 to 94 get 0; words 95 to 100
    // do the same with pp_h.
    for (ZV_U32 u = 0; u < 6; ++u) {
        const bool on = u < c.ppu;
        f.word[89 + u] = on ? c.pp_w : 0;
        f.word[95 + u] = on ? c.pp_h : 0;
        f.word[103 + u] = on ? 1 : 0;
        f.word[109 + u] = on ? 1 : 0;
        f.word[135 + u] = on ? 1 : 0;
        f.word[147 + u] = on ? 1 : 0;
    }
    f.word[118] = 1;
    f.word[126] = 1;
    f.word[153] = 3;
    f.word[155] = 1;
    // The JPEG core (words 119-129 from the default): 8192 x 8192 (words 58, 59), progressive,
    // output through the post-processor, 16-byte stream alignment; builds of the table below differ.
    return f;
}

// JPEG columns of the builds whose JPEG core differs: largest picture, progressive, large
// slices, a companion core and whether it decodes JPEG, the core writes its output directly.
struct jpeg_columns {
    ZV_U32 build_id, max_w, max_h, prog, large_slice, companion, companion_jpeg, direct;
};
constexpr jpeg_columns k_jpeg_columns[] = {
    {0x1FA6, 4096, 4096, 0, 0, 0, 0, 0},
    {0xFFFA, 8192, 8192, 1, 1, 1, 0, 0},
    {0xFFFB, 8192, 8192, 1, 0, 0, 0, 1},
};

// Has to run after make: it finds its row by word 0 and overwrites words make has filled. A build
// without a row comes back unchanged. For 0x1FA6 the largest picture falls from 8192 x 8192 to
// 4096 x 4096 and progressive from 1 to 0.
constexpr DecHwFeatures with_jpeg(DecHwFeatures f) {
    for (const jpeg_columns& j : k_jpeg_columns) {
        if (j.build_id != f.word[0]) continue;
        f.word[58] = j.max_w;
        f.word[59] = j.max_h;
        f.word[120] = j.prog;
        f.word[122] = j.large_slice;
        f.word[127] = j.companion;
        f.word[128] = j.companion_jpeg;
        f.word[125] = j.direct;
    }
    return f;
}

// Build ids in table order; the named columns of each record.
constexpr columns k_columns[DEC_HW_FEATURE_RECORDS] = {
    {0x1FBC, 1, 0, 1, 1, 1, 1, 1, 1, 8192, 8192, 1}, {0x1FC5, 1, 1, 1, 1, 1, 1, 1, 2, 8192, 8192, 1},
    {0x1FC4, 1, 1, 1, 1, 1, 1, 1, 2, 4096, 4096, 1}, {0x1FAA, 0, 1, 0, 0, 0, 1, 0, 1, 4096, 2304, 0},
    // The emulated card's decoder: H.264 up to High profile (word 7: 1 would be baseline only),
    // HEVC, three post-processor units, ring buffer, low latency, 64-bit addresses.
    {0x1FBE, 1, 3, 1, 1, 1, 1, 1, 3, 8192, 8192, 1},
    {0x1FBD, 0, 0, 0, 1, 1, 1, 1, 1, 8192, 4320, 1}, {0x1FBF, 1, 1, 1, 1, 1, 1, 1, 2, 8192, 8192, 1},
    {0x1FC1, 1, 1, 1, 1, 0, 1, 1, 2, 8192, 8192, 1}, {0x1FC0, 1, 1, 1, 1, 0, 1, 1, 1, 8192, 8192, 1},
    {0x1FB7, 1, 1, 0, 1, 1, 1, 0, 2, 4096, 4096, 1}, {0x1FB2, 0, 1, 0, 1, 0, 1, 1, 2, 8192, 8192, 1},
    {0x1FB1, 0, 0, 0, 1, 0, 1, 1, 2, 8192, 8192, 1}, {0x1FB6, 1, 1, 1, 1, 1, 1, 0, 1, 4096, 4096, 1},
    {0x1FBB, 1, 0, 1, 1, 1, 1, 1, 1, 8192, 8192, 1}, {0x1FAD, 1, 1, 0, 0, 0, 1, 0, 1, 4096, 2304, 0},
    {0x1FAF, 1, 1, 0, 1, 0, 1, 0, 1, 4096, 2304, 0}, {0x1FBA, 1, 1, 1, 1, 1, 1, 1, 2, 8192, 8192, 1},
    {0x1FB4, 1, 1, 0, 1, 1, 1, 0, 1, 4096, 4096, 1}, {0x1FB3, 1, 1, 0, 1, 0, 1, 0, 1, 4096, 4096, 1},
    {0x1FA6, 1, 1, 0, 0, 0, 0, 0, 1, 1920, 1088, 0}, {0x1FAE, 1, 1, 0, 1, 0, 1, 0, 1, 4096, 2304, 0},
    {0x1FA0, 0, 1, 0, 0, 0, 0, 0, 1, 1920, 1088, 0}, {0x1FA1, 1, 1, 0, 0, 0, 0, 0, 1, 1920, 1088, 0},
    {0x1FA4, 1, 1, 0, 0, 0, 0, 0, 1, 1920, 1088, 0}, {0x1FA7, 1, 1, 0, 0, 0, 1, 0, 1, 1920, 1088, 0},
    {0x1FA8, 1, 1, 0, 0, 0, 1, 0, 1, 4096, 2304, 0}, {0x1FA9, 1, 1, 0, 0, 0, 1, 0, 1, 4096, 2304, 0},
    {0x1F9F, 0, 1, 0, 0, 0, 0, 0, 1, 1920, 1088, 0}, {0xFFFA, 1, 3, 1, 1, 1, 1, 1, 5, 8192, 8192, 1},
    {0xFFFB, 1, 3, 1, 1, 1, 1, 1, 5, 8192, 8192, 1}, {0xFFFC, 1, 3, 1, 1, 1, 1, 1, 5, 8192, 8192, 1},
    {0xFFFD, 1, 3, 1, 1, 1, 1, 1, 5, 8192, 8192, 1}, {0xFFFE, 1, 3, 1, 1, 1, 1, 1, 5, 8192, 8192, 1},
    {0xFFFF, 1, 3, 1, 1, 1, 1, 1, 5, 8192, 8192, 1},
};

struct feature_table {
    DecHwFeatures rec[DEC_HW_FEATURE_RECORDS + 1];
};
feature_table build_table() {
    feature_table t{};
    for (int i = 0; i < DEC_HW_FEATURE_RECORDS; ++i) t.rec[i] = with_jpeg(make(k_columns[i]));
    t.rec[DEC_HW_FEATURE_RECORDS] = make_default();
    return t;
}
const feature_table& table() {
    // A local static is initialised once, thread-safely, on the first call, so the record pointers
    // handed out stay valid and the table can be read without a lock.
    static const feature_table t = build_table();
    return t;
}

// valid is kept apart from cfg because an all-zero cfg is also a cached result, the one a failed
// read leaves.
struct cfg_cache {
    ZV_U32 valid = 0;
    DecHwConfig cfg{};
};
cfg_cache s_cfg[DWL_CLIENT_TYPE_MAX + 1];
const DecHwFeatures* s_features[DWL_CLIENT_TYPE_MAX + 1];
ZV_U32 s_build_valid[DWL_CLIENT_TYPE_MAX + 1];
ZV_U32 s_build[DWL_CLIENT_TYPE_MAX + 1];

// Tests the limit bits from the widest down, so the widest one set wins: with bits 15 and 13 set
// the result is 1920, not 720.
ZV_U32 width_limit(ZV_U32 reg) {
    if (reg & (1u << 16)) return 4096;
    if (reg & (1u << 15)) return 1920;
    if (reg & (1u << 14)) return 1280;
    if (reg & (1u << 13)) return 720;
    if (reg & (1u << 12)) return 352;
    return 4096;  // no limit bit: the synthesis width stands
}

// Extracts bits hi to lo, both included, moved down to bit 0: bits(v, 27, 26) shifts by 26 and
// masks with 3. The field must be narrower than 32 bits, as a shift by the full width is
// undefined.
ZV_U32 bits(ZV_U32 v, int hi, int lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1); }

}  // namespace

extern "C" {

const DecHwFeatures* DWLHwFeatureTable(ZV_VOID) { return table().rec; }

// regs must point at register 0 of a window that reaches register 100. The record is cleared
// first, so a field that a branch leaves out reads 0.
ZV_VOID ReadCoreFuse(const volatile ZV_U32* regs, DecFuseStatus* fuse) {
    if (!regs || !fuse) return;
    std::memset(fuse, 0, sizeof(*fuse));
    fuse->fuse_bits = regs[57];
    fuse->width_limit = width_limit(regs[57]);
    // Bit 16 of register 100 decides whether the second fuse word in register 99 is consulted at
    // all, and bit 31 of register 99 whether its contents count. If it is consulted but does not
    // count, the second width limit is 0.
    if (regs[100] & (1u << 16)) {
        if (regs[99] & (1u << 31)) {
            fuse->fuse2_present = 1;
            fuse->fuse2_bits = regs[99];
            fuse->width_limit2 = width_limit(regs[99]);
        } else {
            fuse->fuse2_present = 0;
            fuse->width_limit2 = 0;
        }
    } else {
        fuse->fuse2_present = 1;  // no second fuse word: nothing restricted
        fuse->fuse2_bits = 0xFFFFFFFFu;
        fuse->width_limit2 = 0xFFFFFFFFu;
    }
}

// Decodes the registers first and applies the fuses second, so a fuse can take a feature away but
// not add one. It needs the same window as ReadCoreFuse; words without an assignment stay 0.
ZV_VOID ReadCoreConfig(const volatile ZV_U32* regs, DecHwConfig* out) {
    if (!regs || !out) return;
    std::memset(out, 0, sizeof(*out));
    VLOG_DBG("asic_id:0x%x", regs[0]);
    const ZV_U32 r50 = regs[50];
    ZV_U32* w = out->word;
    w[0] = bits(r50, 27, 26);
    w[1] = bits(r50, 29, 29);
    w[2] = bits(r50, 25, 24);
    w[3] = bits(r50, 30, 29);
    w[4] = bits(r50, 31, 31);
    // Bit 28 alone gives 1, bits 28 and 22 together give 2, and bit 22 alone gives 0.
    w[5] = (bits(r50, 28, 28) && bits(r50, 22, 22)) ? 2 : bits(r50, 28, 28);
    w[7] = bits(r50, 15, 0);
    w[8] = bits(regs[56], 15, 0);
    w[12] = bits(r50, 11, 11);
    w[13] = bits(r50, 20, 20);
    w[15] = bits(r50, 23, 23);
    w[16] = bits(r50, 24, 24);
    w[17] = bits(r50, 23, 23);
    w[19] = bits(r50, 22, 22);
    w[21] = bits(r50, 27, 26);
    w[22] = bits(r50, 21, 20);
    w[23] = bits(r50, 19, 19);
    w[24] = bits(r50, 13, 12);
    w[27] = bits(r50, 6, 6);
    w[28] = bits(r50, 5, 5);
    w[31] = bits(r50, 1, 1);
    DecFuseStatus fuse{};
    ReadCoreFuse(regs, &fuse);
    const ZV_U32 f = fuse.fuse_bits;
    auto fb = [f](int n) { return (f >> n) & 1u; };
    // A register width of 8192 under a limit of 1920 becomes 1920, while a width of 1280 stays.
    if (w[7] > fuse.width_limit) w[7] = fuse.width_limit;
    if (w[11] > fuse.width_limit2) w[11] = fuse.width_limit2;
    if (!fb(30)) w[0] = 0;
    if (!fb(23)) w[1] = 0;
    if (!fb(31)) w[2] = 0;
    if (!fb(25)) w[3] = 0;
    if (!fb(29)) w[4] = 0;
    // Fuse bit 27 gates the whole feature and bit 24 just the upper level: with 27 set and 24
    // clear, a 2 falls to 1 and a 1 is kept.
    if (!fb(27))
        w[5] = 0;
    else if (w[5] == 2 && !fb(24))
        w[5] = 1;
    if (!fb(28)) w[12] = 0;
    if (!fb(7)) w[13] = 0;
    if (!fb(26)) w[15] = 0;
    if (!fb(21)) w[16] = 0;
    if (!fb(20)) w[17] = 0;
    if (!fb(19)) w[19] = 0;
    if (!fb(22)) w[21] = 0;
    if (!fb(18)) w[22] = 0;
    if (!fb(20)) w[23] = 0;
    if (!fuse.fuse2_present) w[9] = 0;
    if ((w[10] & 0xFC000000u) && (fuse.fuse2_bits & 0x78000000u)) {
        const bool b24 = (w[10] >> 24) & 1u;
        if (((w[10] >> 25) & 1u) && !((fuse.fuse2_bits >> 30) & 1u)) w[10] &= ~((1u << 25) | 0xFFFFFFu);
        if (b24 && !((fuse.fuse2_bits >> 29) & 1u)) w[10] &= ~((1u << 24) | 0xFFFFFFu);
    }
}

// Copies out the cached config, probing the hardware on the first call for a client type. Without
// vcmd cores the registers are mapped at the core's own offset; with them, a copy of the registers
// is read from the status command buffer.
ZV_VOID DWLReadAsicConfig(DecHwConfig* out, ZV_U32 client_type) {
    if (!out || !client_ok(client_type)) return;
    std::lock_guard<std::recursive_mutex> lock(ident_mutex());
    cfg_cache& c = s_cfg[client_type];
    if (c.valid) {
        *out = c.cfg;
        return;
    }
    // Set before the probe, so the first attempt is final: if a step below fails, the zeroed
    // config is kept and later calls return it without trying the device again.
    c.valid = 1;
    std::memset(&c.cfg, 0, sizeof(c.cfg));
    int mem = open_mem();
    if (mem < 0) {
        VLOG_CR("failed to open /dev/mem");
        *out = c.cfg;
        return;
    }
    int fd = open_node(client_type);
    if (fd < 0) {
        *out = c.cfg;
        return;
    }
    SubsysRecord sub{};
    if (request(fd, DARUDEDEC_IOX_SUBSYS, &sub) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOX_SUBSYS failed");
        *out = c.cfg;
        return;
    }
    ZV_U64 base = 0;
    ZV_U32 size = 0;
    ZV_U64 word = 0;
    if (sub.vcmd_cores == 0) {
        ZV_U32 arg = client_type;
        int core = request(fd, DARUDEDEC_IOCG_CORE_ID, &arg);
        if (core < 0) {
            VLOG_CR("ioctl DARUDEDEC_IOCS_%s_reserve failed, %d", "DEC", core);
            *out = c.cfg;
            return;
        }
        // The variable carries the core number in and the register offset out.
        ZV_U64 off = static_cast<ZV_U64>(core);
        if (request(fd, DARUDEDEC_IOCGHWOFFSET, &off) < 0) {
            VLOG_CR("ioctl DARUDEDEC_IOCGHWOFFSET failed");
            *out = c.cfg;
            return;
        }
        IoSizeRecord io{0, static_cast<ZV_U32>(core), is_jpeg(client_type) ? 1u : 0u, 0};
        if (request(fd, DARUDEDEC_IOCGHWIOSIZE, &io) < 0) {
            VLOG_CR("ioctl DARUDEDEC_IOCGHWIOSIZE failed");
            *out = c.cfg;
            return;
        }
        base = off;
        size = io.size;
    } else {
        VcmdParamRecord p{};
        p.module_type = static_cast<ZV_U16>(is_jpeg(client_type) ? VCMD_MODULE_JPEG : VCMD_MODULE_DEC);
        CmdBufMemRecord m{};
        if (request(fd, DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER, &p) < 0 ||
            request(fd, DARUDE_VCMD_IOCH_GET_CMDBUF_PARAMETER, &m) < 0) {
            VLOG_CR("ioctl DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER failed");
            *out = c.cfg;
            return;
        }
        base = m.phy_status_cmdbuf_addr;
        size = m.status_cmdbuf_total_size;
        word = config_reg0_word(p, m);
    }
    // Register 100 is the highest one read, so 101 words must fit from the start word on: 404
    // bytes when word is 0. The sum is done in 64 bits and does not wrap at 32.
    if ((word + 101) * 4 > size) {
        VLOG_CR("register window of 0x%x bytes too small", size);
        *out = c.cfg;
        return;
    }
    mapping w = map_window(mem, base, size, false);
    if (!w.ok()) {
        VLOG_CR("__ZV_DWLSysMmapRegisters failed");
        *out = c.cfg;
        return;
    }
    // The cast comes before the addition, so word counts 32-bit registers, not bytes.
    ReadCoreConfig(static_cast<const volatile ZV_U32*>(w.ptr) + word, &c.cfg);
    unmap_window(w);
    *out = c.cfg;
}

ZV_VOID GetHwFeaturesByBuildId(ZV_U32 build_id, const DecHwFeatures** out) {
    if (!out) return;
    const DecHwFeatures* t = table().rec;
    for (int i = 0; i < DEC_HW_FEATURE_RECORDS; ++i) {
        if (t[i].word[0] == (build_id & t[i].word[1])) {
            *out = &t[i];
            return;
        }
    }
    *out = &t[DEC_HW_FEATURE_RECORDS];
}

// A return of 0 does not by itself mean a record was found: a bad client type also gives 0, with
// *out set to null, so callers have to check the pointer.
ZV_S32 DWLGetReleaseHwFeaturesByClientType(ZV_U32 client_type, const DecHwFeatures** out) {
    if (!out) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(out));
        return -1;
    }
    if (!client_ok(client_type)) {
        VLOG_ASSERT();
        *out = nullptr;
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(ident_mutex());
    // The separate flag lets a build id of 0 be cached like any other value.
    if (!s_build_valid[client_type]) {
        s_build[client_type] = DWLReadHwBuildID(client_type);
        s_build_valid[client_type] = 1;
    }
    if (!s_features[client_type]) GetHwFeaturesByBuildId(s_build[client_type], &s_features[client_type]);
    *out = s_features[client_type];
    return 0;
}

// No error is returned; after a failure the caller sees an all-zero record.
ZV_VOID DWLReadAsicFuseStatus(DecFuseStatus* out, ZV_U32 client_type) {
    if (!out) return;
    std::memset(out, 0, sizeof(*out));
    int mem = open_mem();
    int fd = open_node(client_type);
    if (mem < 0 || fd < 0) return;
    ZV_U64 off = 0;
    IoSizeRecord io{0, 0, is_jpeg(client_type) ? 1u : 0u, 0};
    if (request(fd, DARUDEDEC_IOCGHWOFFSET, &off) < 0 || request(fd, DARUDEDEC_IOCGHWIOSIZE, &io) < 0 ||
        io.size < 101 * 4)
        return;
    mapping w = map_window(mem, off, io.size, false);
    if (!w.ok()) return;
    ReadCoreFuse(static_cast<const volatile ZV_U32*>(w.ptr), out);
    unmap_window(w);
}

// out must have room for two records even when there is one core, since both are cleared up front.
ZV_VOID DWLReadMCAsicConfig(DecHwConfig* out, ZV_U32 client_type) {
    if (!out) return;
    std::memset(out, 0, 2 * sizeof(DecHwConfig));
    int mem = open_mem();
    int fd = open_node(client_type);
    if (mem < 0 || fd < 0) return;
    ZV_U32 cores = 0;
    ZV_U64 offsets[16] = {};
    if (request(fd, DARUDEDEC_IOC_MC_CORES, &cores) < 0 || request(fd, DARUDEDEC_IOC_MC_OFFSETS, offsets) < 0) return;
    if (cores > 2) {
        VLOG_ASSERT();
        cores = 2;
    }
    for (ZV_U32 i = 0; i < cores; ++i) {
        IoSizeRecord io{0, i, is_jpeg(client_type) ? 1u : 0u, 0};
        // A core that cannot be read is skipped without moving the others: out[1] still belongs to
        // core 1 while out[0] stays zero.
        if (request(fd, DARUDEDEC_IOCGHWIOSIZE, &io) < 0 || io.size < 101 * 4) continue;
        mapping w = map_window(mem, offsets[i], io.size, false);
        if (!w.ok()) continue;
        ReadCoreConfig(static_cast<const volatile ZV_U32*>(w.ptr), &out[i]);
        unmap_window(w);
    }
}

}  // extern "C"
