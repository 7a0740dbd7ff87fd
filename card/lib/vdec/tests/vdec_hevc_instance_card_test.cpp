// The HEVC decoder instance on an emulated card, in both driver modes: creation against the
// hardware's feature record with its refusals, the register image it starts from, multi-core
// and low-latency set-up, the output configuration and its changes while decoding, the
// hardware buffers, and release.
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
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

using zv::test::card_suite;
using zv::test::stat_value;

// Exercises creation, configuration and buffer allocation of decoder instances on the emulated
// card, once per driver mode. Each test hands a lambda to on_vdec_card and expects 0 back; inside
// it an instance is made with create(), its container is read or altered directly, the driver
// calls are made on it, and destroy() ends its life. Configuration needs an active sequence, so
// the bodies plant a local HevcSeqParamSet in storage.ps, which has to outlive the instance's use
// of it. Refusals are told apart by log text as well as by return code. The group number 5 goes
// into creation and is read back from the container as an inst_id.
constexpr ZV_U32 k_grp = 5;

using hevc_card::logged;
using hevc_card::tap;

// The active sequence a configuration is checked against (a 10-bit 4:2:0 picture).
HevcSeqParamSet make_sps(ZV_U32 w, ZV_U32 h, ZV_U32 depth) {
    // Value-initialised, so fields not set below are zero and a test sees just the features it
    // turns on.
    HevcSeqParamSet s{};
    s.pic_width = w;
    s.pic_height = h;
    s.bit_depth_luma = s.bit_depth_chroma = depth;
    s.chroma_format_idc = 1;
    // 2^6 gives 64x64 CTBs; the tile-column sizes checked in the hardware buffer test are rounded
    // to this block size.
    s.log2_ctb_size = 6;
    s.max_dpb_size = 4;
    return s;
}

// Builds an enabled channel scaled to w x h. Its align stays 0, which HevcDecSetInfo replaces by
// the configured exponent.
PpUnitConfig unit(ZV_U32 id, ZV_U32 w, ZV_U32 h) {
    PpUnitConfig u{};
    u.ppu_id = id;
    u.enabled = 1;
    // Mode 2 takes the output size from scale. The reset test also uses mode 0, which takes the
    // picture size, and mode 1, which is refused there.
    u.enOutputMode = 2;
    // The last two values land in scale.width and scale.height, the fields the reset test reads
    // back from the unit.
    u.scale = {1, 0, 0, 0, w, h};
    return u;
}

using hevc_card::destroy;
using hevc_card::Inst;
// Fixes the group, so the value compared with inst_id is the same one base_cfg() is built with.
Inst create(const HevcDecInitConfig& cfg) { return hevc_card::create(k_grp, cfg); }
HevcDecInitConfig base_cfg() { return hevc_card::base_cfg(k_grp); }

// Empty, since the shared fixture supplies the behaviour; the subclass gives the parameterised
// tests and their instantiation a suite name of their own.
class vdec_hevc_instance_card : public hevc_card::fixture {};

// Makes two instances in turn, a plain one and one with many options set, and compares container
// fields with register fields, because an option has to arrive in both places.
TEST_P(vdec_hevc_instance_card, init_takes_the_hardware_and_the_configuration) {
    // Read before the card body starts; the lambda captures just this bool, by value.
    const bool vcmd = cmdbuf();
    EXPECT_EQ(on_vdec_card([vcmd] {
                  Inst i = create(base_cfg());
                  CARD_CHECK_EQ(i.rc, 0);
                  HevcDecContainer* d = i.dec;
                  // A live container carries its own address as checksum, which is how
                  // HevcCheckInstance recognises it. A container copied to another address would
                  // fail this test.
                  CARD_CHECK(d && d->checksum == d);
                  CARD_CHECK_EQ(d->dec_stat, HEVCDEC_INITIALIZED);
                  CARD_CHECK_EQ(d->regs[0], ZV_VDEC_VCMD_HW_ID);
                  CARD_CHECK_EQ(GetDecRegister(d->regs, 28), HEVC_DEC_MODE);
                  CARD_CHECK_EQ(GetDecRegister(d->regs, 65), 1u);  // not low latency
                  CARD_CHECK_EQ(GetDecRegister(d->regs, 66), 0u);
                  CARD_CHECK_EQ(d->max_dec_pic_width, 8192u);
                  CARD_CHECK_EQ(d->main10_allowed, 1u);
                  CARD_CHECK_EQ(d->yuv422_allowed, 0u);
                  CARD_CHECK_EQ(d->vcmd_used, vcmd ? 1u : 0u);
                  CARD_CHECK_EQ(d->n_cores, 1u);
                  // No picture has been run yet, so the id still holds all ones, not 0.
                  CARD_CHECK_EQ(d->cmdbuf_id, 0xFFFFFFFFu);
                  CARD_CHECK_EQ(d->drop_error_pictures, 0u);
                  // An exponent: 4 means lines aligned to 1 << 4 = 16 bytes.
                  CARD_CHECK_EQ(d->align_log2, 4u);
                  CARD_CHECK_EQ(d->storage.dpb[1].zv_ep.inst_id, k_grp);
                  // The picture buffer points back into the container itself, a second reason why
                  // a container cannot simply be moved in memory.
                  CARD_CHECK(d->storage.dpb[0].fb_list == &d->fb_list);
                  CARD_CHECK_EQ(HevcCheckInstance(d), 0);
                  CARD_CHECK_EQ(destroy(i), 0);

                  // low latency, consume-all, I-only, dropping erroneous pictures, two cores
                  HevcDecInitConfig c = base_cfg();
                  // The three flags are set together, so each has to be decoded from its own bit
                  // without masking the others.
                  c.flags = HEVC_INIT_LOW_LATENCY | HEVC_INIT_CONSUME_ALL | HEVC_INIT_I_ONLY;
                  c.error_flags = HEVC_ERROR_FLAGS_DROP;
                  c.multi_core = 1;
                  c.cfg_option = 7;
                  Inst j = create(c);
                  CARD_CHECK_EQ(j.rc, 0);
                  d = j.dec;
                  CARD_CHECK_EQ(d->low_latency, 1u);
                  CARD_CHECK_EQ(d->low_latency_regs, 1u);
                  // Fields 65 and 66 swap with the mode: 1 and 0 for the plain instance above, 0
                  // and 1 in low latency.
                  CARD_CHECK_EQ(GetDecRegister(d->regs, 65), 0u);
                  CARD_CHECK_EQ(GetDecRegister(d->regs, 66), 1u);
                  CARD_CHECK_EQ(GetDecRegister(d->regs, 27), 0u);  // consume-all is no register in low latency
                  CARD_CHECK_EQ(d->consume_all_input, 1u);
                  CARD_CHECK_EQ(d->i_frame_only, 1u);
                  CARD_CHECK_EQ(d->drop_error_pictures, 1u);
                  CARD_CHECK_EQ(d->cfg_option_set, 1u);
                  CARD_CHECK_EQ(d->b_mc, 1u);
                  // The same card gave one core to the first instance; the second is counted from
                  // multi_core, not from the hardware alone.
                  CARD_CHECK_EQ(d->n_cores, 2u);
                  CARD_CHECK_EQ(d->n_cores_available, 2u);
                  CARD_CHECK_EQ(GetDecRegister(d->regs, 984), 1u);
                  CARD_CHECK_EQ(GetDecRegister(d->regs, 985), 1u);
                  // The core FIFO is checked in command-buffer mode alone. It starts filled with
                  // one entry per core, hence a count of 2 before any run.
                  if (vcmd) {
                      CARD_CHECK(d->cmdbuf_core_fifo != nullptr);
                      CARD_CHECK_EQ(FifoCount(d->cmdbuf_core_fifo), 2u);
                  }
                  CARD_CHECK_EQ(destroy(j), 0);
                  return 0;
              }),
              0);
}

// Switches the emulated card to builds that lack a feature and expects creation to fail with the
// matching code and log text, then covers null arguments and a container that was not initialised.
TEST_P(vdec_hevc_instance_card, init_refuses_what_the_hardware_lacks) {
    struct Case {
        const char* build;
        ZV_U32 compressor, ring;
        ZV_S32 rc;
        const char* text;
    };
    // The first row asks for no option and still fails, as HEVC itself is absent; each other row
    // turns on the single option its build lacks.
    const Case cases[] = {
        {"0x1FAA", 0, 0, DEC_FORMAT_NOT_SUPPORTED, "!hw_feature->hevc_support"},
        {"0x1FC1", 1, 0, DEC_PARAM_ERROR, "!hw_feature->rfc_support && dec_cfg->use_video_compressor"},
        {"0x1FA6", 0, 1, DEC_PARAM_ERROR, "!hw_feature->ring_buffer_support && dec_cfg->use_ringbuffer"},
    };
    for (const Case& k : cases) {
        // Asserted, because if the switch failed the case would run against the previous row's
        // hardware.
        ASSERT_EQ(sw("build_id", k.build), "ok");
        EXPECT_EQ(on_vdec_card([k] {
                      HevcDecInitConfig c = base_cfg();
                      c.use_video_compressor = k.compressor;
                      c.use_ringbuffer = k.ring;
                      Inst i = create(c);
                      CARD_CHECK_EQ(i.rc, k.rc);
                      // A refused creation hands out no container, and destroy() below must still
                      // return 0 for such an Inst.
                      CARD_CHECK(i.dec == nullptr);
                      CARD_CHECK(logged(k.text));
                      return destroy(i);
                  }),
                  0)
            << k.build;
    }
    // The loop leaves the last row's build selected, so another one is chosen before the argument
    // checks.
    ASSERT_EQ(sw("build_id", "0x1FBE"), "ok");
    EXPECT_EQ(on_vdec_card([] {
                  HevcDecInitConfig c = base_cfg();
                  HevcDecContainer* d = nullptr;
                  // &c only serves as some non-null pointer for the second argument. The null
                  // checks therefore have to come before any use of it as a DWL instance.
                  CARD_CHECK_EQ(HevcDecInit(nullptr, &c, &c), DEC_PARAM_ERROR);
                  CARD_CHECK_EQ(HevcDecInit(&d, nullptr, &c), DEC_PARAM_ERROR);
                  CARD_CHECK(logged("dwl == NULL"));
                  CARD_CHECK_EQ(HevcDecInit(&d, &c, nullptr), DEC_PARAM_ERROR);
                  CARD_CHECK(logged("dec_cfg == NULL"));
                  // a released or foreign record is refused by every operation
                  HevcDecContainer stranger{};
                  // The zeroed record has a null checksum, which differs from its own address, so
                  // it does not pass as an instance.
                  CARD_CHECK_EQ(HevcCheckInstance(&stranger), DEC_NOT_INITIALIZED);
                  HevcDecConfig cfg{};
                  CARD_CHECK_EQ(HevcDecSetInfo(&stranger, &cfg), DEC_NOT_INITIALIZED);
                  // The refusal is observed through the log line. A release that went ahead would
                  // tear down an object living on the stack.
                  HevcDecRelease(&stranger);
                  CARD_CHECK(logged("dec_cont->checksum != dec_cont"));
                  return 0;
              }),
              0);
}

// Walks HevcDecSetInfo through its preconditions in order: no sequence, no channel, two valid
// channels, the same again, and a crop outside the picture.
TEST_P(vdec_hevc_instance_card, set_info_configures_the_channels) {
    EXPECT_EQ(on_vdec_card([] {
                  Inst i = create(base_cfg());
                  CARD_CHECK_EQ(i.rc, 0);
                  HevcDecContainer* d = i.dec;
                  HevcDecConfig cfg{};
                  CARD_CHECK_EQ(HevcDecSetInfo(d, &cfg), DEC_PARAM_ERROR);  // no active sequence yet
                  HevcSeqParamSet sps = make_sps(1920, 1080, 10);
                  // The container keeps the address of this local, so the instance is destroyed in
                  // the return statement, while sps still exists.
                  d->storage.ps.active_sps = &sps;

                  // the output goes through the post-processor: no channel is refused
                  CARD_CHECK_EQ(HevcDecSetInfo(d, &cfg), DEC_PARAM_ERROR);
                  CARD_CHECK(logged("CheckPpUnitConfig failed!"));
                  CARD_CHECK_EQ(d->pp_enabled, 0u);
                  // The configuration is written back even though the call failed: align_log2 went
                  // in as 0 and comes out as 4.
                  CARD_CHECK_EQ(cfg.align_log2, 4u);  // raised to the hardware's minimum

                  cfg.ppu_cfg[0] = unit(0, 960, 540);
                  // Channel 1 is left out on purpose: units keep their index and are not packed
                  // together, as the enabled checks on 0 and 1 show.
                  cfg.ppu_cfg[2] = unit(2, 1920, 1080);
                  cfg.ppu_cfg[2].align = 6;
                  CARD_CHECK_EQ(HevcDecSetInfo(d, &cfg), 0);
                  CARD_CHECK_EQ(d->pp_enabled, 1u);
                  CARD_CHECK_EQ(d->storage.pp_enabled, 1u);
                  CARD_CHECK_EQ(d->ext_buffer_flags, 4u);
                  CARD_CHECK_EQ(cfg.ppu_cfg[0].align, 4u);  // 0 takes the configured exponent
                  CARD_CHECK_EQ(cfg.ppu_cfg[2].align, 6u);
                  CARD_CHECK_EQ(d->pp_units[0].enabled, 1u);
                  CARD_CHECK_EQ(d->pp_units[1].enabled, 0u);
                  // The loop covers the units left disabled too, so table memory does not depend
                  // on which channels are in use.
                  for (const DwlLinearBuf& b : d->pp_table_buf) {
                      CARD_CHECK(b.virtual_address != nullptr);
                      CARD_CHECK(b.size >= 0x880u);
                  }
                  CARD_CHECK_EQ(d->pp_units[0].lanczos_mem.bus_address, d->pp_table_buf[0].bus_address);
                  // Remembered to show that configuring again reuses the table memory; a fresh
                  // allocation would give another address.
                  const void* kept = d->pp_table_buf[0].virtual_address;
                  CARD_CHECK_EQ(HevcDecSetInfo(d, &cfg), 0);
                  CARD_CHECK(d->pp_table_buf[0].virtual_address == kept);  // allocated once

                  // a unit the hardware cannot make is refused
                  HevcDecConfig bad = cfg;
                  bad.ppu_cfg[1] = unit(1, 64, 64);
                  // 1856 + 128 = 1984, which is 64 beyond the picture width of 1920, while the
                  // output size of 64x64 alone would be acceptable.
                  bad.ppu_cfg[1].crop = {1, 1, 1856, 0, 128, 64};  // runs past the picture's right edge
                  // The same text was logged by the earlier refusal, so without clearing, the
                  // check below would pass on the old line.
                  hevc_card::clear_log();
                  CARD_CHECK_EQ(HevcDecSetInfo(d, &bad), DEC_PARAM_ERROR);
                  CARD_CHECK(logged("CheckPpUnitConfig failed!"));
                  return destroy(i);
              }),
              0);
}

// HevcDecReSetInfo works on the one channel named by its last argument. Every refusal here must
// leave the running unit as it was, since decoding goes on with it.
TEST_P(vdec_hevc_instance_card, reset_info_changes_one_channel_or_refuses) {
    EXPECT_EQ(on_vdec_card([] {
                  Inst i = create(base_cfg());
                  CARD_CHECK_EQ(i.rc, 0);
                  HevcDecContainer* d = i.dec;
                  HevcSeqParamSet sps = make_sps(1280, 720, 8);
                  d->storage.ps.active_sps = &sps;
                  HevcDecConfig cfg{};
                  cfg.ppu_cfg[0] = unit(0, 640, 360);
                  CARD_CHECK_EQ(HevcDecSetInfo(d, &cfg), 0);

                  struct Case {
                      ZV_U32 mode, w, h, tiled;
                      ZV_S32 rc;
                      const char* text;
                  };
                  // Each row breaks one rule. 641 is odd; 362 is even but not a multiple of 4,
                  // which matters with tiled_e 3; 2560 meets the alignment but is twice the
                  // picture width of 1280, and fails in the unit check.
                  const Case cases[] = {
                      {1, 640, 360, 0, DEC_PARAM_ERROR, "HevcDecReSetInfo not support ZV_VDEC_OUTPUT_CROP mode!"},
                      {2, 641, 360, 0, DEC_PARAM_ERROR, "Illegal scaling output parameters, need align to 2"},
                      {2, 640, 362, 3, DEC_PARAM_ERROR, "TILED128x2, height must align to 4."},
                      {2, 2560, 360, 0, DEC_PARAM_ERROR, "CheckNewPpUnitInfo failed!"},
                  };
                  for (const Case& k : cases) {
                      // Starts again from the accepted configuration, so a value refused in one
                      // row does not leak into the next.
                      HevcDecConfig c = cfg;
                      c.ppu_cfg[0].enOutputMode = k.mode;
                      c.ppu_cfg[0].scale.width = k.w;
                      c.ppu_cfg[0].scale.height = k.h;
                      c.ppu_cfg[0].tiled_e = k.tiled;
                      CARD_CHECK_EQ(HevcDecReSetInfo(d, &c, 0), k.rc);
                      CARD_CHECK(logged(k.text));
                      CARD_CHECK_EQ(d->pp_units[0].scale.width, 640u);  // unchanged
                  }
                  // a disabled channel is left alone
                  HevcDecConfig c = cfg;
                  // The odd width 321 would be refused on an enabled channel. It passes because
                  // channel 1 was off in HevcDecSetInfo, and the call does not switch it on.
                  c.ppu_cfg[1] = unit(1, 321, 240);
                  CARD_CHECK_EQ(HevcDecReSetInfo(d, &c, 1), 0);
                  CARD_CHECK_EQ(d->pp_units[1].enabled, 0u);
                  // mode 0 takes the picture size
                  c = cfg;
                  // scale still says 640x360 here; mode 0 ignores it and the unit ends up with
                  // 1280x720.
                  c.ppu_cfg[0].enOutputMode = 0;
                  CARD_CHECK_EQ(HevcDecReSetInfo(d, &c, 0), 0);
                  CARD_CHECK_EQ(d->pp_units[0].scale.width, 1280u);
                  CARD_CHECK_EQ(d->pp_units[0].scale.height, 720u);
                  // a channel whose external buffer is smaller than the new size needs
                  d->pp_ext_buf_size[0] = 640 * 360 * 3 / 2;
                  // The call that succeeded above now fails: 1280x720 needs 1280 * 720 * 3 / 2 =
                  // 1382400 bytes and the buffer has 345600.
                  CARD_CHECK_EQ(HevcDecReSetInfo(d, &c, 0), DEC_PARAM_ERROR);
                  CARD_CHECK(logged("CheckNewPp buffer size failed"));
                  // 320x180 needs 86400 bytes, so it fits the same buffer and the change is taken.
                  c.ppu_cfg[0] = unit(0, 320, 180);
                  CARD_CHECK_EQ(HevcDecReSetInfo(d, &c, 0), 0);
                  CARD_CHECK_EQ(d->pp_units[0].scale.width, 320u);
                  return destroy(i);
              }),
              0);
}

// Drives the two allocators directly, with sizes and tile counts written into the container by
// hand, so no stream has to be decoded first.
TEST_P(vdec_hevc_instance_card, hardware_buffers_follow_cores_tiles_and_compression) {
    EXPECT_EQ(on_vdec_card([] {
                  HevcDecInitConfig c = base_cfg();
                  c.multi_core = 1;
                  c.use_video_compressor = 1;
                  Inst i = create(c);
                  CARD_CHECK_EQ(i.rc, 0);
                  HevcDecContainer* d = i.dec;
                  HevcSeqParamSet sps = make_sps(256, 144, 8);
                  HevcPicParamSet pps{};
                  pps.num_tile_columns = pps.num_tile_rows = 1;
                  d->storage.ps.active_sps = &sps;
                  d->storage.ps.active_pps = &pps;
                  HevcAsicBuffers& ab = d->asic_buff;
                  // Chosen by hand so the request can be checked as a sum: 4560 + 1024 + 512 =
                  // 6096 bytes.
                  ab.cmp_tbl_luma_size = 1024;
                  ab.cmp_tbl_chroma_size = 512;

                  // the misc buffer from outside is asked for, with its size
                  d->ext_buffer_flags = HEVC_EXT_MISC_BUFFER;
                  // With the flag set the driver does not allocate; it records size and type for
                  // the caller and leaves misc empty.
                  CARD_CHECK_EQ(AllocateAsicBuffers(d, &ab), DEC_WAITING_FOR_BUFFER);
                  CARD_CHECK_EQ(d->next_buf_size, 4560u + 1024u + 512u);
                  CARD_CHECK_EQ(d->buf_type, HEVC_MISC_BUF_TYPE);
                  CARD_CHECK(ab.misc[0].virtual_address == nullptr);
                  // Clearing the flag makes the next call allocate the buffers itself.
                  d->ext_buffer_flags = 0;

                  CARD_CHECK_EQ(AllocateAsicBuffers(d, &ab), 0);
                  CARD_CHECK_EQ(ab.tile_info_offset, 1024u);
                  CARD_CHECK_EQ(ab.misc_size_offset, 4560u);
                  for (const DwlLinearBuf& m : ab.misc) {  // one per core, default tables in place
                      CARD_CHECK(m.virtual_address != nullptr);
                      const ZV_U8* t = static_cast<const ZV_U8*>(m.virtual_address) + 4560;
                      CARD_CHECK_EQ(t[2], 0x40);
                      CARD_CHECK_EQ(t[15], 0x81);
                      // Stored low byte first; 1024 equals cmp_tbl_luma_size, so the second block
                      // starts right after the luma table.
                      CARD_CHECK_EQ(t[16] | (t[17] << 8), 1024);  // the second block's offset
                  }
                  // A repeated call must keep the buffers; replacing them would lose the first
                  // ones.
                  const void* kept = ab.misc[1].virtual_address;
                  CARD_CHECK_EQ(AllocateAsicBuffers(d, &ab), 0);
                  CARD_CHECK(ab.misc[1].virtual_address == kept);

                  // one tile column: no tile-column buffer; four: one with its regions
                  CARD_CHECK_EQ(HevcAllocateTileColumnBuffer(d, 1), 0);
                  CARD_CHECK(ab.per_core[1].virtual_address == nullptr);
                  pps.tiles_enabled_flag = 1;
                  pps.num_tile_columns = 4;
                  CARD_CHECK_EQ(HevcAllocateTileColumnBuffer(d, 1), 0);
                  CARD_CHECK(ab.per_core[1].virtual_address != nullptr);
                  // Four tile columns have three inner edges, and the height of 144 rounds up to
                  // three 64-line CTB rows, 192 lines. That gives 576 lines, so r1 is 4608 and r2
                  // is 6912.
                  const ZV_U32 rows = 3 * 192;
                  CARD_CHECK_EQ(ab.tile_col[1].r1, 8 * rows);
                  CARD_CHECK_EQ(ab.tile_col[1].r2, 8 * rows + 4 * rows);
                  CARD_CHECK_EQ(ab.tile_col[1].r4, ab.tile_col[1].r3 + 4 * rows);  // compressor, 64-pixel CTBs
                  // r4 is the end of the last region, so the buffer has to reach at least that
                  // far.
                  CARD_CHECK(ab.per_core[1].size >= ab.tile_col[1].r4);
                  // Tile-column memory is made just for the core asked for, here index 1.
                  CARD_CHECK(ab.per_core[0].virtual_address == nullptr);
                  return destroy(i);
              }),
              0);
}

// Runs each test above twice, once per driver mode; the strings are the suite's parameter.
INSTANTIATE_TEST_SUITE_P(modes, vdec_hevc_instance_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
