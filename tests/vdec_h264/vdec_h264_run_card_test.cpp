// H.264 pictures of the test stream writer run on the emulated card's decoder through the H.264
// core's run, in both driver modes: whole pictures equal the reference decoder's in
// post-processor unit 0 and the window moves to the next picture; a picture split by a
// buffer-empty stop is continued on the kept core; an abort before the reservation holds nothing.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "card_check.hpp"
#include "dwl.h"
#include "h264_run.h"
#include "h264_slice_header.h"
#include "h264_stream.h"
#include "ppu.h"
#include "quil_test_media.hpp"
#include "vdec_base.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

using zv::test::card_suite;
using zv::test::stat_value;
namespace media = quil::test::media;

constexpr ZV_U32 k_grp = 6;

// Guards g_log, since tap may be called on a thread other than the one that searches the log.
std::mutex g_log_mtx;
std::vector<std::string> g_log;
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_log_mtx);
    g_log.emplace_back(line);
}
// Searches everything logged since the process began, as nothing here empties the list; a needle
// has to be specific to the step it proves.
bool logged(const std::string& needle) {
    std::lock_guard<std::mutex> lock(g_log_mtx);
    for (const auto& l : g_log)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// The test parameter is the driver mode, written to the device's control node before each test, so
// every TEST_P body runs once per mode.
class vdec_h264_run_card : public card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    void SetUp() override {
        ZV_VdecLogSetTap(tap);
        card_suite::SetUp();
        // The reset goes first, so whatever it clears, the mode is written after it.
        ASSERT_EQ(sw("reset", ""), "ok");
        ASSERT_EQ(sw("mode", GetParam()), "ok");
    }
    void TearDown() override {
        sw("reset", "");
        // Whatever a test reserved on the device has to be given back by now; a count other than 0
        // fails the test even when its pictures were right.
        EXPECT_EQ(stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "holdings"), 0);
    }
    // Wraps fn in system start and stop on the card. The result 200 means the start failed and fn
    // never ran; otherwise fn's own result is passed on, with the stop done in either case.
    static int on_vdec_card(std::function<int()> fn) {
        return on_card([fn] {
            if (ZV_SYS_Init() != 0) return 200;
            const int rc = fn();
            ZV_SYS_Deinit();
            return rc;
        });
    }
    static std::string sw(const std::string& key, const std::string& value) {
        return s_platform->node_control(1, "/dev/zv_vdec", key, value);
    }
    bool cmdbuf() const { return std::string(GetParam()) == "cmdbuf"; }
};

// Unit 0's NV12 output as a picture.
media::picture read_nv12(const ZV_U8* luma, const PpUnitIntConfig& u) {
    media::picture m;
    m.width = static_cast<int>(u.scale.width);
    m.height = static_cast<int>(u.scale.height);
    // The chroma plane follows the luma rows directly, with ystride times the height as its
    // offset; ystride may exceed the visible width.
    const ZV_U8* chroma = luma + static_cast<size_t>(u.ystride) * u.scale.height;
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < m.plane_height(k); ++y)
            for (int x = 0; x < m.plane_width(k); ++x) {
                const ZV_U8* lr = luma + static_cast<size_t>(y) * u.ystride;
                const ZV_U8* c = chroma + static_cast<size_t>(y) * u.cstride;
                // NV12 interleaves the chroma samples: for x = 5, plane 1 reads c[10] and plane 2
                // reads c[11].
                m.p8[k].push_back(k == 0 ? lr[x] : c[2 * x + (k - 1)]);
            }
    return m;
}

// The parameter sets of `bytes` into `ps` with the core's parsers, the first picture's
// parameter sets activated; the offset of the first slice's start code, or 0 when none.
ZV_U32 parse_headers(std::vector<uint8_t>& bytes, H264ParamStorage* ps) {
    // Walks the units up to the first IDR slice. A parser failure also gives 0, which cannot be
    // mistaken for a result because the parameter sets have to come before the slice.
    ZV_U8* p = bytes.data();
    ZV_U32 left = static_cast<ZV_U32>(bytes.size());
    ZV_U32 detected = 0;
    while (left > 3) {
        H264Stream st{};
        st.zv_ep.inst_id = k_grp;
        ZV_U32 read = 0;
        if (h264bsdExtractNalUnit(p, left, p, left, &st, &read, 0, &detected) != 0) return 0;
        H264NalUnit nal{};
        if (h264bsdDecodeNalUnit(&st, &nal) != 0) return 0;
        if (nal.nal_unit_type == 7) {
            H264SeqParamSet sps;
            if (h264bsdDecodeSeqParamSet(&st, &sps, 0) != 0 || h264bsdStoreSeqParamSet(ps, &sps) != 0) return 0;
        } else if (nal.nal_unit_type == 8) {
            H264PicParamSet pps;
            if (h264bsdDecodePicParamSet(&st, &pps) != 0 || h264bsdStorePicParamSet(ps, &pps) != 0) return 0;
            h264bsdFreePicParamSet(&pps);
        } else if (nal.nal_unit_type == 5) {
            ZV_U32 pps_id = 0, type = 0;
            if (h264bsdCheckPpsId(&st, &pps_id, &type) != 0 || h264bsdActivateParamSets(ps, pps_id, type, 1) != 0)
                return 0;
            // p still stands at this unit's beginning, so the offset includes the start code.
            return static_cast<ZV_U32>(p - bytes.data());
        }
        const ZV_U8* next = h264FindStartCode(p + read, left - read);
        const ZV_U32 step = next ? static_cast<ZV_U32>(next - p) : left;
        p += step;
        left -= step;
    }
    return 0;
}

// The start code of the first slice at or after `from`.
ZV_U32 slice_at(const std::vector<uint8_t>& b, ZV_U32 from) {
    // Types 1 and 5 are slices, so parameter sets ahead of a slice are passed over. A four-byte
    // start code counts from its first zero: with 0 0 0 1 at 100 the match is at 101 and 100 is
    // returned, but never anything before from. When no slice follows, from itself comes back.
    for (ZV_U32 i = from; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && ((b[i + 3] & 0x1F) == 1 || (b[i + 3] & 0x1F) == 5))
            return i > from && b[i - 1] == 0 ? i - 1 : i;
    return from;
}

// A card-side instance with its stream in card memory and unit 0 writing the whole picture.
struct CardRun {
    DARUDEDWL* dwl = nullptr;
    H264DecHw* d = nullptr;
    // The decoder's asic.sps and asic.pps point to this storage's active sets, so it has to
    // outlive every run.
    H264ParamStorage ps{};
    // In order: the stream, unit 0's output, the decoded picture, and one table shared by all
    // units. close frees those that were allocated.
    DwlLinearBuf strm{}, out{}, cur{}, table{};
    const ZV_U8* buf = nullptr;
    ZV_U32 total = 0, first_slice = 0;

    // Prepares everything a run needs. The order matters: the headers give the picture size, the
    // unit configuration is derived with the active sets in place, and the output size comes from
    // that configuration.
    int open(std::vector<uint8_t> bytes) {
        ZV_VdecGflagInit(k_grp);
        DwlInitRecord rec{k_grp, ZV_ID_VDEC, H264_CLIENT_TYPE, -1, 0};
        dwl = DWLInit(&rec);
        CARD_CHECK(dwl != nullptr);
        d = new H264DecHw;
        CARD_CHECK_EQ(H264DecHwInit(d, dwl, k_grp), 0);
        h264bsdInitParamStorage(&ps, k_grp);
        first_slice = parse_headers(bytes, &ps);
        CARD_CHECK(first_slice > 0);
        d->asic.sps = ps.active_sps;
        d->asic.pps = ps.active_pps;
        d->asic.pic.pic_struct = H264_FRAME;  // the writer's pictures are frames
        CARD_CHECK_EQ(DWLMallocLinear(dwl, static_cast<ZV_U32>(bytes.size() + 64), &strm), 0);
        std::memcpy(strm.virtual_address, bytes.data(), bytes.size());
        buf = static_cast<const ZV_U8*>(strm.virtual_address);
        total = static_cast<ZV_U32>(bytes.size());
        // The CPU address and the bus address describe the same memory; the two have to move
        // together, as place does.
        d->hw_strm_buf = buf;
        d->hw_strm_buf_len = total;
        d->hw_strm_buf_bus = strm.bus_address;
        PpUnitConfig cfg[3] = {};
        cfg[0].enabled = 1;
        cfg[0].enOutputMode = 2;
        cfg[0].pp_filter = 1;
        cfg[0].x_filter_param = cfg[0].y_filter_param = 2;
        cfg[1].ppu_id = 1;
        cfg[2].ppu_id = 2;
        CARD_CHECK_EQ(H264DecHwSetPpUnits(d, cfg), 0);
        CARD_CHECK_EQ(d->asic.pp_enabled, 1u);
        // Set ahead of the allocation, which receives this descriptor and could not take the flag
        // into account later.
        table.mem_type |= 0x200;
        CARD_CHECK_EQ(DWLMallocLinear(dwl, 0x880, &table), 0);
        // Every unit gets the same table, the disabled ones too, so it is one allocation and is
        // freed once.
        for (PpUnitIntConfig& u : d->ppu_cfg) {
            u.lanczos_mem.virtual_address = reinterpret_cast<uintptr_t>(table.virtual_address);
            u.lanczos_mem.bus_address = table.bus_address;
            u.lanczos_mem.size = table.size;
        }
        const ZV_U32 size = CalcPpUnitBufferSize(d->ppu_cfg, 0);
        CARD_CHECK(size != ZV_PPU_SIZE_FAILED && size > 0);
        CARD_CHECK_EQ(DWLMallocLinear(dwl, size, &out), 0);
        // 384 bytes hold one 4:2:0 macroblock, 256 luma and 128 chroma. For 176x144 that is 11 * 9
        // = 99 macroblocks and 38016 bytes.
        const ZV_U32 mbs = ps.active_sps->pic_width_in_mbs * ps.active_sps->pic_height_in_mbs;
        CARD_CHECK_EQ(DWLMallocLinear(dwl, 384 * mbs, &cur), 0);
        // The decoder keeps the addresses of cur and out, which are members, so an opened CardRun
        // must not be copied or moved.
        d->asic.asic_buff.out_buffer = &cur;
        d->asic.asic_buff.pp_out[0] = &out;
        d->asic.asic_buff.ref_pic_list[0] = cur.bus_address;
        return 0;
    }
    // Opens a window of left bytes at offset at. The output is zeroed so that the picture of an
    // earlier run cannot pass the checksum, and the position update comes last, after all window
    // fields are set.
    void place(ZV_U32 at, ZV_U32 left) {
        d->hw_strm_curr = buf + at;
        d->hw_strm_curr_bus = strm.bus_address + at;
        d->hw_strm_left = left;
        std::memset(out.virtual_address, 0, out.size);
        h264StreamPosUpdate(d);
    }
    ZV_U32 pos() const { return static_cast<ZV_U32>(d->hw_strm_curr - buf); }
    uint32_t sum() const { return media::checksum(read_nv12(static_cast<const ZV_U8*>(out.virtual_address), d->ppu_cfg[0])); }
    int close() {
        // The decoder goes first, as it may still hold a core and uses the buffers. The dwl goes
        // last because freeing the buffers needs it.
        H264DecHwRelease(d);
        for (DwlLinearBuf* b : {&strm, &out, &cur, &table})
            if (b->virtual_address) DWLFreeLinear(dwl, b);
        h264bsdFreeParamStorage(&ps);
        delete d;
        CARD_CHECK_EQ(DWLRelease(dwl), 0);
        return 0;
    }
};

TEST_P(vdec_h264_run_card, pictures_run_on_the_decoder) {
    media::h264_options o;
    o.width = 176;
    o.height = 144;
    o.frames = 3;
    o.structure = media::h264_gop::i;
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_EQ(s.units.size(), 3u);
    std::string error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes, &error);
    ASSERT_EQ(ref.size(), 3u) << error;
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});  // end of stream: the last picture ends there
    // Only checksums go to the card side, where sum() computes the same checksum over unit 0's
    // output.
    const std::vector<uint32_t> want = {media::checksum(ref[0]), media::checksum(ref[1]), media::checksum(ref[2])};
    const ZV_U32 second = static_cast<ZV_U32>(s.units[1].offset), third = static_cast<ZV_U32>(s.units[2].offset);
    const bool vcmd = cmdbuf();
    EXPECT_EQ(on_vdec_card([bytes, want, second, third, vcmd] {
                  CardRun r;
                  if (r.open(bytes) != 0) return 1;
                  H264DecHw* d = r.d;
                  CARD_CHECK_EQ(d->vcmd_used, vcmd ? 1u : 0u);
                  // each picture from its first slice, as the decode call starts it: ready, the
                  // window at the next access unit, the core given back
                  const ZV_U32 starts[3] = {r.first_slice, slice_at(bytes, second), slice_at(bytes, third)};
                  // A picture ends where the next access unit begins, and the third one ends at
                  // the 8 bytes appended above. The starts come from slice_at instead, since an
                  // access unit may open with parameter sets.
                  const ZV_U32 ends[3] = {second, third, r.total - 8};
                  for (int n = 0; n < 3; ++n) {
                      r.place(starts[n], r.total - starts[n]);
                      CARD_CHECK_EQ(GetDecRegister(d->regs, 346), 1u);
                      // Overwrites the copies left by the previous picture; otherwise an old one
                      // would satisfy the comparison below.
                      for (DwlPpConfig& c : r.dwl->pp_config) std::memset(c.config, 0xEE, sizeof(c.config));
                      CARD_CHECK_EQ(H264RunAsic(d, &d->asic.asic_buff), H264_IRQ_READY);
                      // the core it ran on holds a copy of the units
                      bool copied = false;
                      // The test does not know which core ran the picture, so a match in any
                      // core's entry will do.
                      for (const DwlPpConfig& c : r.dwl->pp_config)
                          copied = copied || std::memcmp(c.config, d->ppu_cfg, sizeof(d->ppu_cfg)) == 0;
                      CARD_CHECK(copied);
                      CARD_CHECK_EQ(r.pos(), ends[n]);
                      CARD_CHECK_EQ(d->hw_strm_left, r.total - ends[n]);
                      CARD_CHECK_EQ(d->asic_running, 0u);
                      CARD_CHECK_EQ(d->hw_reserved, 0u);
                      CARD_CHECK_EQ(r.sum(), want[n]);
                  }
                  {
                      // a stream window outside card memory: a bus error, the core given back
                      r.place(starts[1], r.total - starts[1]);
                      // Spoils the bus address only, so the position has to be updated again; the
                      // CPU pointer still points into the stream.
                      d->hw_strm_curr_bus = 0xFFFFFFF0u;
                      h264StreamPosUpdate(d);
                      CARD_CHECK_EQ(H264RunAsic(d, &d->asic.asic_buff), H264_IRQ_BUS_ERROR);
                      CARD_CHECK_EQ(d->asic_running, 0u);
                      CARD_CHECK_EQ(d->hw_reserved, 0u);
                  }
                  if (!vcmd) {
                      // half the second picture: buffer empty, the core kept; the rest continues it
                      const ZV_U32 half = (third - starts[1]) / 2;
                      // The window ends in the middle of the picture, so the run uses up all its
                      // bytes and stops with the core still reserved.
                      r.place(starts[1], half);
                      CARD_CHECK_EQ(H264RunAsic(d, &d->asic.asic_buff), H264_IRQ_BUFFER_EMPTY);
                      CARD_CHECK_EQ(d->asic_running, 1u);
                      CARD_CHECK_EQ(d->hw_reserved, 1u);
                      CARD_CHECK_EQ(d->hw_strm_left, 0u);
                      CARD_CHECK_EQ(r.pos(), starts[1] + half);
                      // Only the length is renewed, because the position already stands at the
                      // first unread byte. place must not be called here: it would wipe the half
                      // already written.
                      d->hw_strm_left = r.total - (starts[1] + half);
                      CARD_CHECK_EQ(H264RunAsic(d, &d->asic.asic_buff), H264_IRQ_READY);
                      CARD_CHECK_EQ(d->asic_running, 0u);
                      CARD_CHECK_EQ(d->hw_reserved, 0u);
                      CARD_CHECK_EQ(r.pos(), third);
                      // The checksum covers the whole picture, so both halves must have landed in
                      // the same output.
                      CARD_CHECK_EQ(r.sum(), want[1]);
                      // a picture left waiting for stream: the release gives the core back
                      r.place(starts[1], half);
                      CARD_CHECK_EQ(H264RunAsic(d, &d->asic.asic_buff), H264_IRQ_BUFFER_EMPTY);
                      CARD_CHECK_EQ(d->hw_reserved, 1u);
                      // Closes with the core still reserved, so H264DecHwRelease has to give it
                      // back before DWLRelease is checked.
                      return r.close();
                  } else {
                      // an abort raised before the reservation: nothing is reserved
                      d->enContStatus = 30;
                      r.place(second, r.total - second);
                      CARD_CHECK_EQ(H264RunAsic(d, &d->asic.asic_buff), H264_RUN_RESERVE_FAILED);
                      CARD_CHECK_EQ(d->asic_running, 0u);
                      CARD_CHECK_EQ(d->hw_reserved, 0u);
                      CARD_CHECK_EQ(d->cmdbuf_id, 0xFFFFFFFFu);
                      // Shows that the run was refused because of the status set above and not for
                      // some other failure to reserve.
                      CARD_CHECK(logged("enContStatus:30"));
                      d->enContStatus = 0;
                  }
                  return r.close();
              }),
              0);
}

// These strings are both the values written to the mode control and what cmdbuf() compares with,
// so they have to change together.
INSTANTIATE_TEST_SUITE_P(modes, vdec_h264_run_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
