// HEVC pictures of the test stream writer run on the emulated card's decoder through the HEVC
// core's run, in both driver modes: a whole picture, a picture split by a buffer-empty stop and
// continued, an abort before the reservation.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "hevc_card_fixture.hpp"
#include "dwl.h"
#include "hevc_asic_buffers.h"
#include "hevc_instance.h"
#include "hevc_run.h"
#include "ppu.h"
#include "quil_test_media_hevc.hpp"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

using zv::test::card_suite;
using zv::test::stat_value;

constexpr ZV_U32 k_grp = 5;

using hevc_card::logged;
using hevc_card::tap;

using hevc_card::destroy;
using hevc_card::Inst;
Inst create(const HevcDecInitConfig& cfg) { return hevc_card::create(k_grp, cfg); }
HevcDecInitConfig base_cfg() { return hevc_card::base_cfg(k_grp); }

class vdec_hevc_run_card : public hevc_card::fixture {};

using hevc_card::card_ref_alloc;
using hevc_card::card_ref_free;

TEST_P(vdec_hevc_run_card, a_picture_runs_on_the_decoder) {
    quil::test::media::hevc_options o;
    o.width = 192;
    o.height = 144;
    o.frames = 2;
    o.gop = 1;
    const quil::test::media::hevc_stream s = quil::test::media::write_hevc(o);
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_GE(s.units.size(), 2u);
    const std::vector<uint8_t> bytes = s.bytes;
    const size_t second = s.units[1].offset;
    const bool vcmd = cmdbuf();
    EXPECT_EQ(on_vdec_card([bytes, second, vcmd] {
                  Inst i = create(base_cfg());
                  CARD_CHECK_EQ(i.rc, 0);
                  HevcDecContainer* d = i.dec;
                  HevcSetRefBufHooks(card_ref_alloc, card_ref_free);
                  DwlLinearBuf strm{};
                  CARD_CHECK_EQ(DWLMallocLinear(i.dwl, static_cast<ZV_U32>(bytes.size() + 64), &strm), 0);
                  std::memcpy(strm.virtual_address, bytes.data(), bytes.size());
                  auto* buf = static_cast<const ZV_U8*>(strm.virtual_address);
                  const ZV_U32 total = static_cast<ZV_U32>(bytes.size());
                  d->hw_strm_buf = buf;
                  d->hw_strm_buf_len = total;
                  d->hw_strm_buf_bus = strm.bus_address;
                  d->pp_enabled = 1;  // internal reference buffers
                  d->storage.pp_enabled = 1;

                  // headers, then the first picture's slices as the decode call meets them
                  ZV_U32 pos = 0;
                  ZV_S32 rc = HEVC_RDY;
                  for (int guard = 0; guard < 64 && rc != HEVC_PIC_RDY; ++guard) {
                      ZV_U32 rb = 0;
                      rc = HevcDecode(d, buf + pos, total - pos, 0, &rb);
                      if (rc == HEVC_HDRS_RDY) {
                          d->dpb_initialized = 0;
                          HevcCheckBufferRealloc(d, &d->storage);
                          CARD_CHECK_EQ(HevcAllocateSwResources(d->dwl, &d->storage, d, 0), 0);
                          continue;
                      }
                      if (rc != HEVC_PIC_RDY) pos += rb;
                  }
                  CARD_CHECK_EQ(rc, HEVC_PIC_RDY);
                  CARD_CHECK(d->storage.cur_image != nullptr);
                  CARD_CHECK_EQ(AllocateAsicBuffers(d, &d->asic_buff), 0);

                  auto place = [&](ZV_U32 at, ZV_U32 left) {
                      d->hw_strm_curr = buf + at;
                      d->hw_strm_curr_bus = strm.bus_address + at;
                      d->hw_strm_left = left;
                  };
                  // the whole picture: ready, the position at the next picture, the hardware given back
                  place(pos, total - pos);
                  HevcSetRegs(d);
                  CARD_CHECK_EQ(GetDecRegister(d->regs, 346), 1u);
                  CARD_CHECK_EQ(HevcRunAsic(d, &d->asic_buff), HEVC_IRQ_READY);
                  CARD_CHECK_EQ(static_cast<size_t>(d->hw_strm_curr - buf), second);
                  CARD_CHECK_EQ(d->hw_strm_left, total - static_cast<ZV_U32>(second));
                  CARD_CHECK_EQ(d->asic_running, 0u);
                  CARD_CHECK_EQ(d->enContStatus, 0u);

                  // half the picture: buffer empty, the picture kept on the hardware (the core
                  // stays reserved; a command buffer has ended and goes back); the rest continues it
                  const ZV_U32 half = (static_cast<ZV_U32>(second) - pos) / 2;
                  place(pos, half);
                  HevcSetRegs(d);
                  CARD_CHECK_EQ(HevcRunAsic(d, &d->asic_buff), HEVC_IRQ_BUFFER_EMPTY);
                  CARD_CHECK_EQ(d->asic_running, 1u);
                  CARD_CHECK_EQ(d->hw_strm_left, 0u);
                  CARD_CHECK_EQ(static_cast<size_t>(d->hw_strm_curr - buf), pos + half);
                  if (vcmd) {
                      CARD_CHECK_EQ(d->cmdbuf_id, 0xFFFFFFFFu);
                      CARD_CHECK_EQ(d->enContStatus, 0u);
                  }
                  d->hw_strm_left = total - (pos + half);
                  CARD_CHECK_EQ(HevcRunAsic(d, &d->asic_buff), HEVC_IRQ_READY);
                  CARD_CHECK_EQ(d->asic_running, 0u);
                  CARD_CHECK_EQ(static_cast<size_t>(d->hw_strm_curr - buf), second);
                  CARD_CHECK_EQ(d->enContStatus, 0u);
                  if (vcmd) {
                      // an abort raised before the reservation: nothing is reserved
                      d->enContStatus = 30;
                      place(pos, total - pos);
                      CARD_CHECK_EQ(HevcRunAsic(d, &d->asic_buff), HEVC_RUN_RESERVE_FAILED);
                      CARD_CHECK_EQ(d->asic_running, 0u);
                      CARD_CHECK_EQ(d->cmdbuf_id, 0xFFFFFFFFu);
                      CARD_CHECK(logged("enContStatus:30"));
                      d->enContStatus = 0;
                  }
                  d->hw_strm_buf = nullptr;
                  DWLFreeLinear(i.dwl, &strm);
                  HevcDecRelease(d);
                  i.dec = nullptr;
                  HevcSetRefBufHooks(nullptr, nullptr);
                  return destroy(i);
              }),
              0);
}

// Reads unit 0's NV12 or P010 output back as a picture.
quil::test::media::picture read_nv12(const ZV_U8* luma, const PpUnitIntConfig& u, int depth) {
    quil::test::media::picture m;
    m.width = static_cast<int>(u.scale.width);
    m.height = static_cast<int>(u.scale.height);
    m.depth = depth;
    const ZV_U8* chroma = luma + static_cast<size_t>(u.ystride) * u.scale.height;
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < m.plane_height(k); ++y)
            for (int x = 0; x < m.plane_width(k); ++x) {
                const ZV_U8* lr = luma + static_cast<size_t>(y) * u.ystride;
                const ZV_U8* c = chroma + static_cast<size_t>(y) * u.cstride;
                if (depth == 8) {
                    m.p8[k].push_back(k == 0 ? lr[x] : c[2 * x + (k - 1)]);
                } else {
                    const ZV_U8* q = k == 0 ? lr + 2 * x : c + 4 * x + 2 * (k - 1);
                    m.p16[k].push_back(static_cast<uint16_t>((q[0] | (q[1] << 8)) >> 6));
                }
            }
    return m;
}

// Every picture of a stream, in decoding order, through the run and post-processor unit 0
// (NV12, or P010 for 10 bits): the checksums of what the unit wrote, in decoding order.
// Pictures leaving the DPB are handed back at once.
int decode_all(const std::vector<uint8_t>& bytes, int depth, std::vector<uint32_t>* sums) {
    Inst i = create(base_cfg());
    CARD_CHECK_EQ(i.rc, 0);
    HevcDecContainer* d = i.dec;
    HevcSetRefBufHooks(card_ref_alloc, card_ref_free);
    DwlLinearBuf strm{};
    CARD_CHECK_EQ(DWLMallocLinear(i.dwl, static_cast<ZV_U32>(bytes.size() + 64), &strm), 0);
    std::memcpy(strm.virtual_address, bytes.data(), bytes.size());
    auto* buf = static_cast<const ZV_U8*>(strm.virtual_address);
    const ZV_U32 total = static_cast<ZV_U32>(bytes.size());
    d->hw_strm_buf = buf;
    d->hw_strm_buf_len = total;
    d->hw_strm_buf_bus = strm.bus_address;
    DwlLinearBuf out{};
    ZV_U32 pos = 0;
    bool configured = false;
    for (int guard = 0; guard < 4096 && pos < total; ++guard) {
        ZV_U32 rb = 0;
        const ZV_S32 rc = HevcDecode(d, buf + pos, total - pos, 0, &rb);
        if (rc == HEVC_HDRS_RDY) {
            if (!configured) {  // the channel's unit: the whole picture
                HevcDecConfig cfg{};
                PpUnitConfig& u = cfg.ppu_cfg[0];
                u.enabled = 1;
                u.enOutputMode = 2;
                u.pp_filter = 1;
                u.x_filter_param = u.y_filter_param = 2;
                if (depth > 8) {
                    u.out_p010 = 1;
                    u.ystride = u.cstride = 2 * 192;
                }
                cfg.ppu_cfg[1].ppu_id = 1;
                cfg.ppu_cfg[2].ppu_id = 2;
                CARD_CHECK_EQ(HevcDecSetInfo(d, &cfg), 0);
                configured = true;
                const ZV_U32 size = CalcPpUnitBufferSize(d->pp_units, 0);
                CARD_CHECK(size != ZV_PPU_SIZE_FAILED && size > 0);
                CARD_CHECK_EQ(DWLMallocLinear(i.dwl, size, &out), 0);
            }
            d->dpb_initialized = 0;
            HevcCheckBufferRealloc(d, &d->storage);
            CARD_CHECK_EQ(HevcAllocateSwResources(d->dwl, &d->storage, d, 0), 0);
            CARD_CHECK_EQ(AllocateAsicBuffers(d, &d->asic_buff), 0);
            continue;
        }
        if (rc != HEVC_PIC_RDY) {
            CARD_CHECK(rb > 0);
            pos += rb;
            continue;
        }
        std::memset(out.virtual_address, 0, out.size);
        d->storage.cur_pp_buffers[0] = &out;
        d->asic_buff.out_pp_buffer[0] = &out;
        d->hw_strm_curr = buf + pos;
        d->hw_strm_curr_bus = strm.bus_address + pos;
        d->hw_strm_left = total - pos;
        HevcSetRegs(d);
        const ZV_U32 st = HevcRunAsic(d, &d->asic_buff);
        if (st != HEVC_IRQ_READY)
            std::fprintf(stderr, "picture %zu at %u of %u: status 0x%x\n", sums->size(), pos, total, st);
        CARD_CHECK_EQ(st, HEVC_IRQ_READY);
        sums->push_back(quil::test::media::checksum(
            read_nv12(static_cast<const ZV_U8*>(out.virtual_address), d->pp_units[0], depth)));
        pos = static_cast<ZV_U32>(d->hw_strm_curr - buf);
        while (HevcDpbOutPicture* o = HevcNextOutputPicture(&d->storage)) ClearOutput(&d->fb_list, o->mem_idx);
    }
    HevcFlushBuffer(&d->storage);
    while (HevcDpbOutPicture* o = HevcNextOutputPicture(&d->storage)) ClearOutput(&d->fb_list, o->mem_idx);
    d->storage.cur_pp_buffers[0] = nullptr;
    d->asic_buff.out_pp_buffer[0] = nullptr;
    if (out.virtual_address) DWLFreeLinear(i.dwl, &out);
    d->hw_strm_buf = nullptr;
    DWLFreeLinear(i.dwl, &strm);
    HevcDecRelease(d);
    i.dec = nullptr;
    HevcSetRefBufHooks(nullptr, nullptr);
    return destroy(i);
}

// Streams of the writer decoded picture by picture: each picture the unit wrote is the reference
// decoder's picture of the same display index.
TEST_P(vdec_hevc_run_card, every_picture_is_the_reference_decoders) {
    struct Case {
        const char* what;
        int depth, gop, bframes, slices;
        bool wpp;
    };
    const Case cases[] = {
        {"intra only", 8, 1, 0, 1, false},
        {"IPB pyramid", 8, 0, 3, 1, false},
        {"10-bit IPB", 10, 0, 1, 1, false},
        {"slices with WPP", 8, 0, 0, 3, true},
    };
    for (const Case& k : cases) {
        quil::test::media::hevc_options o;
        o.width = 192;
        o.height = 144;
        o.frames = 5;
        o.depth = k.depth;
        o.gop = k.gop;
        o.bframes = k.bframes;
        o.slices = k.slices;
        o.wpp = k.wpp;
        const quil::test::media::hevc_stream s = quil::test::media::write_hevc(o);
        ASSERT_TRUE(s.ok()) << k.what << ": " << s.error;
        std::string error;
        const auto ref = quil::test::media::reference_decode(
            k.depth == 8 ? quil::test::media::codec::hevc : quil::test::media::codec::hevc10, s.bytes, &error);
        ASSERT_EQ(ref.size(), s.units.size()) << k.what << ": " << error;
        std::vector<uint32_t> want;
        for (int index : s.display_index) want.push_back(quil::test::media::checksum(ref[static_cast<size_t>(index)]));
        std::vector<uint8_t> bytes = s.bytes;
        bytes.insert(bytes.end(), {0, 0, 1, 0x48, 0x01, 0, 0, 0, 0});  // end of sequence (and padding): the last picture ends there
        const int depth = k.depth;
        EXPECT_EQ(on_vdec_card([bytes, depth, want] {
                      std::vector<uint32_t> got;
                      if (decode_all(bytes, depth, &got) != 0) return 1;
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) {
                          if (got[n] != want[n]) std::fprintf(stderr, "picture %zu differs\n", n);
                          CARD_CHECK_EQ(got[n], want[n]);
                      }
                      return 0;
                  }),
                  0)
            << k.what;
    }
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_hevc_run_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
