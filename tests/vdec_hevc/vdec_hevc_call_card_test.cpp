// HEVC streams of the test stream writer decoded on the emulated card's decoder through the
// decode call, their pictures taken from the output queue and handed back, in both driver modes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "hevc_card_fixture.hpp"
#include "dwl.h"
#include "dwl_ioctl.h"
#include "dwl_queue.h"
#include "hevc_buffers.h"
#include "hevc_dec_call.h"
#include "hevc_instance.h"
#include "hevc_usrpic.h"
#include "ppu.h"
#include "quil_test_media_hevc.hpp"
#include "vdec_base.h"
#include "vdec_log.h"
#include "zv_sys_api.h"
// the dispatch layer's queue-state record shares its name with the raster buffer manager's
#define VCDecBufferStatus DispatchBufferStatus
#include "vcdec.h"
#undef VCDecBufferStatus

namespace {

using zv::test::card_suite;
using zv::test::stat_value;

constexpr ZV_U32 k_grp = 6;

using hevc_card::logged;
using hevc_card::tap;

using hevc_card::destroy;
using hevc_card::Inst;
Inst create(const HevcDecInitConfig& cfg) { return hevc_card::create(k_grp, cfg); }
HevcDecInitConfig base_cfg() { return hevc_card::base_cfg(k_grp); }

class vdec_hevc_call_card : public hevc_card::fixture {};

using hevc_card::card_ref_alloc;
using hevc_card::card_ref_free;


// The channel's output pool: buffers in card memory given to the raster buffer manager.
struct Pool {
    std::vector<DwlLinearBuf> bufs;
};

// Unit 0 writing the whole picture as NV12 or P010.
HevcDecConfig unit0_config(int depth, ZV_U32 width) {
    HevcDecConfig cfg{};
    PpUnitConfig& u = cfg.ppu_cfg[0];
    u.enabled = 1;
    u.enOutputMode = 2;
    u.pp_filter = 1;
    u.x_filter_param = u.y_filter_param = 2;
    if (depth > 8) {
        u.out_p010 = 1;
        u.ystride = u.cstride = 2 * width;
    }
    cfg.ppu_cfg[1].ppu_id = 1;
    cfg.ppu_cfg[2].ppu_id = 2;
    return cfg;
}

// Reads channel 0 of an output record back as a picture (NV12 or P010).
quil::test::media::picture read_channel(const HevcChannelPicture& ch, int depth) {
    quil::test::media::picture m;
    m.width = static_cast<int>(ch.pic_width);
    m.height = static_cast<int>(ch.pic_height);
    m.depth = depth;
    auto* luma = static_cast<const ZV_U8*>(ch.output.virtual_address);
    auto* chroma = reinterpret_cast<const ZV_U8*>(ch.output_picture_chroma);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < m.plane_height(k); ++y)
            for (int x = 0; x < m.plane_width(k); ++x) {
                const ZV_U8* lr = luma + static_cast<size_t>(y) * ch.pic_stride;
                const ZV_U8* c = chroma + static_cast<size_t>(y) * ch.pic_stride_ch;
                if (depth == 8) {
                    m.p8[k].push_back(k == 0 ? lr[x] : c[2 * x + (k - 1)]);
                } else {
                    const ZV_U8* q = k == 0 ? lr + 2 * x : c + 4 * x + 2 * (k - 1);
                    m.p16[k].push_back(static_cast<uint16_t>((q[0] | (q[1] << 8)) >> 6));
                }
            }
    return m;
}

// Takes every queued picture: its checksum (in output order), its sequence number, and the
// channel's buffer handed back. Never waits: only pictures already queued are taken.
int drain(HevcDecContainer* d, int depth, std::vector<uint32_t>* sums, std::vector<uint64_t>* seq,
          std::vector<uint32_t>* corrupt = nullptr) {
    for (int guard = 0; guard < 64 && !IsOutputEmpty(&d->fb_list); ++guard) {
        HevcDecPicture pic{};
        const ZV_S32 rc = HevcDecNextPicture(d, &pic);
        if (rc == DEC_FLUSHED) continue;
        CARD_CHECK_EQ(rc, DEC_PIC_RDY);
        CARD_CHECK_EQ(pic.pp_output, 1u);
        CARD_CHECK(pic.channel[0].output.virtual_address != nullptr);
        CARD_CHECK_EQ(pic.output_picture_bus, pic.channel[0].output.bus_address);
        sums->push_back(quil::test::media::checksum(read_channel(pic.channel[0], depth)));
        seq->push_back(pic.zv_ep.u64SeqNum);
        if (corrupt) corrupt->push_back(pic.is_corrupted);
        // the output side's part: the channel has shown the picture
        DwlLinearBuf shown = pic.channel[0].output;
        VCDecBufferStatus done{&shown, 0};
        CARD_CHECK_EQ(RbmSetIQStatus(d->storage.raster_buffer_mgr, &done, 0), 0);
        CARD_CHECK_EQ(HevcDecPictureConsumed(d, &pic, 0), DEC_OK);
        CARD_CHECK_EQ(HevcDecPictureConsumed(d, &pic, 3), DEC_UNSUPPORTED);
    }
    return 0;
}

// The group's reset on the core: abort, reset after the abort, clear the abort. A picture the
// consumer holds across it is given back afterwards, as the output side does.
int reset_holding_a_picture(HevcDecContainer* d) {
    HevcDecPicture held{};
    const bool holding = !IsOutputEmpty(&d->fb_list) && HevcDecNextPicture(d, &held) == DEC_PIC_RDY;
    CARD_CHECK_EQ(HevcDecAbort(d, 7), 0);
    CARD_CHECK_EQ(HevcDecAbortAfter(d, 1), 0);
    CARD_CHECK_EQ(HevcExistAbortState(d), 0);
    CARD_CHECK(IsOutputEmpty(&d->fb_list));  // nothing decoded before the reset is handed out
    if (holding) {
        CARD_CHECK_EQ(ZV_HevcDecSetBufferInfo(d, &held.channel[0].output, 0, 0), 0);
        CARD_CHECK_EQ(HevcDecPictureConsumed(d, &held, 0), DEC_OK);
    }
    return 0;
}

// A whole stream through the decode call, one input per call from where the last one stopped,
// the buffers set up when the headers are ready; then the end of stream. The checksums of the
// pictures taken, in output order. With reset_at >= 0 the decoder is reset once that many
// pictures are decoded, and the stream is decoded again from its start.
// How a stream is fed besides the defaults: `cfg` replaces the base configuration; with `stops`
// the hardware may stop with its buffer empty (a picture cut off by the end of the data;
// counted there); the first `dropped` decoded pictures are expected not to leave; `ends` (the end of each
// access unit) gives one access unit an input.
struct Feed {
    const HevcDecInitConfig* cfg = nullptr;
    int* stops = nullptr;
    int dropped = 0;
    std::vector<ZV_U32> ends;
    std::vector<uint32_t>* corrupt = nullptr;  // receives each picture's corrupted mark
    bool lenient = false;                      // damaged data: any result, the rest dropped when stuck
    HevcRefBufAlloc alloc = card_ref_alloc;    // the DPB's buffers
    std::function<int(HevcDecContainer*)> at_end;  // runs once the stream has ended, before release
};

int decode_stream(const std::vector<uint8_t>& bytes, int depth, ZV_U32 width, std::vector<uint32_t>* sums,
                  int reset_at = -1, const Feed& feed = Feed{}) {
    const HevcDecInitConfig* cfg = feed.cfg;
    int* stops = feed.stops;
    Inst i = create(cfg ? *cfg : base_cfg());
    CARD_CHECK_EQ(i.rc, 0);
    HevcDecContainer* d = i.dec;
    HevcSetRefBufHooks(feed.alloc, card_ref_free);
    DwlLinearBuf strm{};
    CARD_CHECK_EQ(DWLMallocLinear(i.dwl, static_cast<ZV_U32>(bytes.size() + 64), &strm), 0);
    std::memcpy(strm.virtual_address, bytes.data(), bytes.size());
    auto* buf = static_cast<const ZV_U8*>(strm.virtual_address);
    const ZV_U32 total = static_cast<ZV_U32>(bytes.size());
    Pool pool;
    pool.bufs.resize(10);
    std::vector<uint64_t> seq;

    HevcDecInput in{};
    in.buffer = buf;
    in.buff_size = total;
    in.buffer_bus_address = strm.bus_address;
    in.zv_ep.ppFrmEnabled[0] = 1;
    HevcDecOutput out{};
    ZV_U32 pos = 0;
    ZV_U64 next_seq = 1;
    bool configured = false;
    int pictures = 0;
    int no_buffer = 0;
    for (int guard = 0; guard < 1024 && pos < total; ++guard) {
        in.stream = buf + pos;
        in.stream_bus_address = strm.bus_address + pos;
        in.data_len = total - pos;
        for (const ZV_U32 e : feed.ends)
            if (e > pos) {
                in.data_len = std::min(e, total) - pos;
                in.input_flags = HEVC_INPUT_PICTURE_END;  // frame input: the data ends with the picture
                break;
            }
        in.zv_ep.u64SeqNum = next_seq;
        in.zv_ep.stTransmit.u64PTS = next_seq * 40;
        const ZV_S32 rc = HevcDecDecode(d, &in, &out);
        if (rc == DEC_HDRS_RDY) {
            CARD_CHECK(out.data_left > 0 && out.data_left <= in.data_len);  // the slice that activated them comes again
            pos = pos + in.data_len - out.data_left;
            if (!configured) {
                HevcDecConfig cfg = unit0_config(depth, width);
                CARD_CHECK_EQ(HevcDecSetInfo(d, &cfg), 0);
                const ZV_U32 size = CalcPpUnitBufferSize(d->pp_units, 0);
                CARD_CHECK(size != ZV_PPU_SIZE_FAILED && size > 0);
                RasterBufferParams p{};
                p.count = static_cast<ZV_U32>(pool.bufs.size());
                p.raster_size = size;
                p.flags = 2;
                VdecOwnerInfo o{};
                o.stModInfo.enModId = ZV_ID_VDEC;
                o.stModInfo.s32GrpId = static_cast<ZV_S32>(k_grp);
                d->storage.raster_buffer_mgr = RbmInit(&p, &o);
                CARD_CHECK(d->storage.raster_buffer_mgr != nullptr);
                for (size_t n = 0; n < pool.bufs.size(); ++n) {
                    DwlLinearBuf& b = pool.bufs[n];
                    CARD_CHECK_EQ(DWLMallocLinear(i.dwl, size, &b), 0);
                    if (b.BlkId == 0) b.BlkId = 0x5E000000u + static_cast<ZV_U32>(n);
                    CARD_CHECK_EQ(RbmAddPpBuffer(d->storage.raster_buffer_mgr, &b, nullptr, 0), 0u);
                }
                configured = true;
            }
            continue;
        }
        if (rc == DEC_BUF_EMPTY && stops) {
            CARD_CHECK_EQ(out.data_left, 0u);
            ++*stops;
            pos = total;
            continue;
        }
        if (feed.lenient && rc != DEC_PIC_DECODED && rc != DEC_STRM_PROCESSED) {
            const ZV_U32 used = in.data_len - std::min(out.data_left, in.data_len);
            pos = used == 0 ? total : pos + used;  // nothing taken: the rest is given up
            if (drain(d, depth, sums, &seq, feed.corrupt) != 0) return 1;
            continue;
        }
        // every buffer is held by a picture still on the other core or not yet handed on: the
        // pictures ready are taken and the same input comes again once a buffer is free (the
        // retries only end a hung decoder)
        if (rc == DEC_NO_DECODING_BUFFER && ++no_buffer < 30000) {
            if (drain(d, depth, sums, &seq, feed.corrupt) != 0) return 1;
            --guard;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // an input that only held a RASL picture not to be shown is skipped
        const bool taken = rc == DEC_PIC_DECODED || rc == DEC_STRM_PROCESSED || rc == DEC_NONREF_PIC_SKIPPED;
        if (!taken) std::fprintf(stderr, "decode call: %d\n", rc);
        CARD_CHECK(taken);
        if (rc == DEC_PIC_DECODED) {
            ++pictures;
            ++next_seq;
        }
        if (rc == DEC_PIC_DECODED && pictures == reset_at) {
            if (reset_holding_a_picture(d) != 0) return 1;
            reset_at = -1;
            sums->clear();
            seq.clear();
            pos = 0;
            next_seq = 1;
            pictures = 0;
            continue;
        }
        CARD_CHECK(out.data_left < in.data_len || rc == DEC_PIC_DECODED);
        CARD_CHECK_EQ(out.strm_curr_pos, in.stream + (in.data_len - out.data_left));
        CARD_CHECK_EQ(out.strm_curr_bus_address, in.stream_bus_address + (in.data_len - out.data_left));
        pos = pos + in.data_len - out.data_left;
        if (drain(d, depth, sums, &seq, feed.corrupt) != 0) return 1;
    }
    CARD_CHECK_EQ(pos, total);
    CARD_CHECK_EQ(HevcDecEndOfStream(d), DEC_OK);
    CARD_CHECK_EQ(HevcDecEndOfStream(d), DEC_OK);  // a second end of stream does nothing
    if (drain(d, depth, sums, &seq, feed.corrupt) != 0) return 1;
    HevcDecPicture pic{};
    CARD_CHECK_EQ(HevcDecNextPicture(d, &pic), DEC_END_OF_STREAM);  // once, without waiting
    ZV_S32 last = DEC_FLUSHED;
    for (int guard = 0; guard < 4 && last == DEC_FLUSHED; ++guard) last = HevcDecNextPicture(d, &pic);
    CARD_CHECK_EQ(last, 0);  // the end-of-stream marker
    if (feed.at_end && feed.at_end(d) != 0) return 1;
    if (!feed.lenient) {
        CARD_CHECK_EQ(static_cast<int>(sums->size()), pictures - feed.dropped);
        // every picture carries the frame tag of the input it came from
        std::vector<uint64_t> sorted = seq;
        std::sort(sorted.begin(), sorted.end());
        for (size_t n = 0; n < sorted.size(); ++n) CARD_CHECK_EQ(sorted[n], n + 1 + static_cast<size_t>(feed.dropped));
    }

    // refusals at the entry
    CARD_CHECK_EQ(HevcDecDecode(d, &in, nullptr), DEC_PARAM_ERROR);
    in.data_len = 0;
    CARD_CHECK_EQ(HevcDecDecode(d, &in, &out), DEC_PARAM_ERROR);
    in.data_len = 16;
    in.buffer_bus_address = strm.bus_address + 8;
    CARD_CHECK_EQ(HevcDecDecode(d, &in, &out), DEC_PARAM_ERROR);
    CARD_CHECK_EQ(HevcDecNextPicture(d, nullptr), DEC_PARAM_ERROR);
    CARD_CHECK_EQ(HevcDecPictureConsumed(d, nullptr, 0), DEC_PARAM_ERROR);
    HevcDecPicture none{};
    CARD_CHECK_EQ(HevcDecPictureConsumed(d, &none, 0), DEC_PARAM_ERROR);  // no buffer

    d->hw_strm_buf = nullptr;
    HevcDecRelease(d);
    i.dec = nullptr;
    for (DwlLinearBuf& b : pool.bufs)
        if (b.virtual_address) DWLFreeLinear(i.dwl, &b);
    DWLFreeLinear(i.dwl, &strm);
    HevcSetRefBufHooks(nullptr, nullptr);
    return destroy(i);
}

// Streams of the writer through the decode call: every picture taken from the output queue is
// the reference decoder's picture, in display order.
TEST_P(vdec_hevc_call_card, pictures_leave_in_display_order_with_the_reference_pixels) {
    struct Case {
        const char* what;
        int depth, gop, bframes;
    };
    const Case cases[] = {
        {"intra only", 8, 1, 0},
        {"IPB pyramid", 8, 0, 3},
        {"10-bit IPB", 10, 0, 1},
    };
    for (const Case& k : cases) {
        quil::test::media::hevc_options o;
        o.width = 192;
        o.height = 144;
        o.frames = 5;
        o.depth = k.depth;
        o.gop = k.gop;
        o.bframes = k.bframes;
        const quil::test::media::hevc_stream s = quil::test::media::write_hevc(o);
        ASSERT_TRUE(s.ok()) << k.what << ": " << s.error;
        std::string error;
        const auto ref = quil::test::media::reference_decode(
            k.depth == 8 ? quil::test::media::codec::hevc : quil::test::media::codec::hevc10, s.bytes, &error);
        ASSERT_EQ(ref.size(), s.units.size()) << k.what << ": " << error;
        std::vector<uint32_t> want;
        for (const auto& p : ref) want.push_back(quil::test::media::checksum(p));
        std::vector<uint8_t> bytes = s.bytes;
        bytes.insert(bytes.end(), {0, 0, 1, 0x48, 0x01, 0, 0, 0, 0});  // end of sequence: the last picture ends there
        const int depth = k.depth;
        EXPECT_EQ(on_vdec_card([bytes, depth, want] {
                      std::vector<uint32_t> got;
                      if (decode_stream(bytes, depth, 192, &got) != 0) return 1;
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

// Inputs reported consumed through the multi-core callback.
std::atomic<int> g_consumed{0};
ZV_VOID count_consumed(const ZV_U8*, ZV_VOID*) { ++g_consumed; }

// The parameter-set NAL units (VPS, SPS, PPS) of bytes [at, end), with their start codes.
std::vector<uint8_t> parameter_sets(const std::vector<uint8_t>& b, size_t at, size_t end) {
    std::vector<uint8_t> out;
    std::vector<size_t> starts;
    for (size_t i = at; i + 3 < end; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k) {
        const uint32_t type = (b[starts[k] + 3] >> 1) & 0x3F;
        if (type < 32 || type > 34) continue;
        const size_t stop = k + 1 < starts.size() ? starts[k + 1] : end;
        out.insert(out.end(), b.begin() + static_cast<long>(starts[k]), b.begin() + static_cast<long>(stop));
    }
    return out;
}

// Writer streams of every tool through the decode call, in both driver modes, on one core or
// two: every picture taken from the output queue is the reference decoder's picture, in display
// order (or in decoding order when asked). A stream may start at a CRA picture (its RASL
// pictures are not shown, as by the reference decoder). On two cores each access unit is one
// input (the hardware takes the whole input) and the next picture starts while the one before
// still decodes on the other core (the model's first run waits for a second one); given the whole
// stream in one input, the core moves on by each picture's access unit.
TEST_P(vdec_hevc_call_card, writer_streams_decode_to_the_reference_on_one_or_two_cores) {
    struct Case {
        const char* what;
        int depth, gop, bframes, slices;
        bool wpp, tools, open_gop, from_cra, decode_order, two_cores;
        bool one_input = false;  // two cores: the whole stream in one input, split by the core
    };
    const Case cases[] = {
        {"slices with WPP", 8, 0, 2, 3, true, false, false, false, false, false},
        {"scaling lists, SAO, sign hiding, transform skip", 8, 0, 1, 1, false, true, false, false, false, false},
        {"open GOP started at a CRA", 8, 4, 3, 1, false, false, true, true, false, false},
        {"open GOP through its CRA pictures", 8, 4, 3, 1, false, false, true, false, false, false},
        {"IPB pyramid in decoding order", 8, 0, 3, 1, false, false, false, false, true, false},
        {"IPB pyramid on two cores", 8, 0, 3, 1, false, false, false, false, false, true},
        {"10-bit slices with WPP on two cores", 10, 0, 1, 2, true, false, false, false, false, true},
        {"open GOP started at a CRA on two cores", 8, 4, 3, 1, false, false, true, true, false, true},
        {"IPB pyramid with slices on two cores, in one input", 8, 0, 3, 2, true, false, false, false, false, true, true},
    };
    for (const Case& k : cases) {
        quil::test::media::hevc_options o;
        o.width = 192;
        o.height = 144;
        o.frames = k.open_gop ? 13 : 9;
        o.depth = k.depth;
        o.gop = k.gop;
        o.bframes = k.bframes;
        o.slices = k.slices;
        o.wpp = k.wpp;
        o.open_gop = k.open_gop;
        o.scaling_lists = o.sao = o.sign_hiding = o.transform_skip = k.tools;
        const quil::test::media::hevc_stream s = quil::test::media::write_hevc(o);
        ASSERT_TRUE(s.ok()) << k.what << ": " << s.error;
        // the access units fed, in decoding order, with their display index
        std::vector<uint8_t> bytes;
        std::vector<ZV_U32> ends;
        std::vector<int> display;
        size_t first = 0;
        if (k.from_cra) {
            for (size_t u = 1; u < s.units.size() && !first; ++u)
                if (s.units[u].key) first = u;
            ASSERT_GT(first, 0u) << k.what << ": no second intra picture";
            const size_t at = s.units[first].offset;
            if (parameter_sets(s.bytes, at, at + s.units[first].size).empty())
                bytes = parameter_sets(s.bytes, s.units[0].offset, s.units[0].offset + s.units[0].size);
        }
        for (size_t u = first; u < s.units.size(); ++u) {
            const auto& a = s.units[u];
            bytes.insert(bytes.end(), s.bytes.begin() + static_cast<long>(a.offset),
                         s.bytes.begin() + static_cast<long>(a.offset + a.size));
            ends.push_back(static_cast<ZV_U32>(bytes.size()));
            display.push_back(s.display_index[u]);
        }
        bytes.insert(bytes.end(), {0, 0, 1, 0x48, 0x01, 0, 0, 0, 0});
        ends.back() = static_cast<ZV_U32>(bytes.size());
        std::string error;
        const auto ref = quil::test::media::reference_decode(
            k.depth == 8 ? quil::test::media::codec::hevc : quil::test::media::codec::hevc10, bytes, &error);
        ASSERT_FALSE(ref.empty()) << k.what << ": " << error;
        if (!k.from_cra) {
            ASSERT_EQ(ref.size(), s.units.size()) << k.what;
        } else {
            ASSERT_LT(ref.size(), s.units.size() - first) << k.what << ": the CRA has no RASL picture";
        }
        std::vector<uint32_t> want;
        for (const auto& p : ref) want.push_back(quil::test::media::checksum(p));
        if (k.decode_order) {
            std::vector<uint32_t> by_decode;
            for (const int d : display) by_decode.push_back(want[static_cast<size_t>(d)]);
            want = by_decode;
        }
        ASSERT_EQ(sw("video_meet", k.two_cores ? "1" : "0"), "ok");
        const int depth = k.depth;
        const Case c = k;
        EXPECT_EQ(on_vdec_card([bytes, ends, depth, want, c] {
                      HevcDecInitConfig cfg = base_cfg();
                      cfg.no_output_reordering = c.decode_order ? 1 : 0;
                      cfg.multi_core = c.two_cores ? 1 : 0;
                      cfg.stream_consumed_callback = count_consumed;
                      Feed f;
                      f.cfg = &cfg;
                      if (c.two_cores && !c.one_input) f.ends = ends;
                      std::vector<uint32_t> got;
                      if (decode_stream(bytes, depth, 192, &got, -1, f) != 0) return 1;
                      // each input once (the last one's end of sequence goes with its picture)
                      if (c.two_cores) CARD_CHECK_EQ(g_consumed.load(), c.one_input ? 1 : static_cast<int>(ends.size()));
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) {
                          if (got[n] != want[n]) std::fprintf(stderr, "%s: picture %zu differs\n", c.what, n);
                          CARD_CHECK_EQ(got[n], want[n]);
                      }
                      return 0;
                  }),
                  0)
            << k.what;
        if (k.two_cores) {
            EXPECT_EQ(stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "video_peak"), 2) << k.what;
        }
        ASSERT_EQ(sw("reset", ""), "ok");
        ASSERT_EQ(sw("mode", GetParam()), "ok");
        ASSERT_EQ(sw("cores", "2"), "ok");
    }
}

// The dispatch layer's HEVC slots over the neutral records, a whole stream from VCDecInit to
// VCDecRelease at 8 and 10 bits: the stream check, the sequence information (one bit depth in
// both fields), the buffer protocol with its third count, the stream positions, the frame heads
// carried to the pictures, the channel pictures (out of the codec, luma size by the picture-size
// rule, the chroma plane found from its bus address, the reference pixels), the queue states
// through SetBufferInfo and the hand-backs.
TEST_P(vdec_hevc_call_card, the_dispatch_layer_converts_the_records_of_a_whole_stream) {
    for (const int depth : {8, 10}) {
        quil::test::media::hevc_options o;
        o.width = 192;
        o.height = 144;
        o.frames = 3;
        o.depth = depth;
        o.bframes = 0;
        const quil::test::media::hevc_stream s = quil::test::media::write_hevc(o);
        ASSERT_TRUE(s.ok()) << s.error;
        std::string error;
        const auto ref = quil::test::media::reference_decode(
            depth == 8 ? quil::test::media::codec::hevc : quil::test::media::codec::hevc10, s.bytes, &error);
        ASSERT_EQ(ref.size(), 3u) << error;
        std::vector<uint32_t> want;
        for (const auto& p : ref) want.push_back(quil::test::media::checksum(p));
        std::vector<uint8_t> bytes = s.bytes;
        bytes.insert(bytes.end(), {0, 0, 1, 0x48, 0x01, 0, 0, 0, 0});
        EXPECT_EQ(on_vdec_card([bytes, depth, want] {
                      ZV_VdecGflagInit(k_grp);
                      DwlInitRecord rec{k_grp, ZV_ID_VDEC, HEVC_CLIENT_TYPE, -1, 0};
                      DARUDEDWL* dwl = DWLInit(&rec);
                      CARD_CHECK(dwl != nullptr);
                      HevcSetRefBufHooks(card_ref_alloc, card_ref_free);
                      init_config ic{};
                      ic.group = k_grp;
                      ic.device_handle = -1;
                      ic.dwl_inst = dwl;
                      ic.codec = VCDEC_CODEC_HEVC;
                      ic.output_order = 1;  // decode order: each picture leaves after its input
                      VCDecDecoderWrapper* w = nullptr;
                      CARD_CHECK_EQ(VCDecInit(&w, &ic), DEC_OK);
                      CARD_CHECK(w != nullptr && w->inst != nullptr);
                      auto* d = static_cast<HevcDecContainer*>(w->inst);

                      const ZV_U32 total = static_cast<ZV_U32>(bytes.size());
                      DwlLinearBuf strm{};
                      CARD_CHECK_EQ(DWLMallocLinear(dwl, total + 64, &strm), 0);
                      auto* base = static_cast<ZV_U8*>(strm.virtual_address);
                      std::memcpy(base, bytes.data(), total);
                      std::vector<DwlLinearBuf> pool;
                      std::vector<uint32_t> sums;
                      DecInput in{};
                      in.head.group = k_grp;
                      in.head.ppFrmEnabled[0] = 1;
                      in.ring_virt = base;
                      in.ring_bus = strm.bus_address;
                      in.ring_size = total + 64;
                      ZV_U32 pos = 0, inputs = 0, headers = 0;
                      // The stream check over the stream from its start: unit by unit up to the sequence header,
                      // the position's bus address from the ring's, the sequence size and depth.
                      {
                          DecOutput co{};
                          DecSequenceInfo info;
                          std::memset(&info, 0, sizeof(info));
                          co.strm_curr_pos = base;
                          co.data_left = total;
                          ZV_S32 crc = 0;
                          for (int guard = 0; guard < 16; ++guard) {
                              in.stream = co.strm_curr_pos;
                              in.strm_len = co.data_left;
                              crc = VCDecStreamCheck(w, &co, &in, &info);
                              CARD_CHECK(co.data_left < in.strm_len);
                              CARD_CHECK_EQ(co.strm_curr_bus_address,
                                            strm.bus_address + static_cast<ZV_U64>(co.strm_curr_pos - base));
                              CARD_CHECK_EQ(co.strm_curr_pos + co.data_left, base + total);
                              if (crc == DEC_HDRS_RDY || crc == 5) break;
                          }
                          CARD_CHECK(crc == DEC_HDRS_RDY || crc == 5);
                          CARD_CHECK(info.pic_width >= 192u && info.pic_height >= 144u);
                          CARD_CHECK_EQ(info.crop_params.crop_out_width, 192u);
                          CARD_CHECK_EQ(info.crop_params.crop_out_height, 144u);
                          CARD_CHECK_EQ(info.bit_depth_luma, static_cast<ZV_U32>(depth));
                          CARD_CHECK_EQ(info.bit_depth_chroma, static_cast<ZV_U32>(depth));
                          CARD_CHECK_EQ(info.further[0], 0u);  // no tiles
                      }
                      auto tell = [&](const DecPicture& p, ZV_U32 status) {
                          DispatchBufferStatus st{};
                          st.status = status;
                          st.buf = p.luma;
                          return ZV_VCDecSetBufferInfo(w, &st, 0);
                      };
                      auto take = [&]() -> int {
                          for (int guard = 0; guard < 16 && !IsOutputEmpty(&d->fb_list); ++guard) {
                              DecPictureSet set;
                              std::memset(&set, 0x5A, sizeof(set));
                              const ZV_S32 rc = VCDecNextPicture(w, &set);
                              if (rc == DEC_FLUSHED) continue;
                              CARD_CHECK_EQ(rc, DEC_PIC_RDY);
                              const DecPicture& p = set.pictures[0];
                              const size_t n = sums.size();
                              CARD_CHECK_EQ(p.head.group, k_grp);
                              CARD_CHECK_EQ(p.head.zv_ep.u64PTS, 40u * (n + 1));
                              CARD_CHECK_EQ(p.head.zv_ep.u64PrivateData, 0x2000u + n);
                              CARD_CHECK_EQ(p.head.ppFrmEnabled[0], 1u);
                              CARD_CHECK_EQ(p.pic_width, 192u);
                              CARD_CHECK_EQ(p.pic_height, 144u);
                              CARD_CHECK_EQ(p.bit_depth_luma, static_cast<ZV_U32>(depth));
                              CARD_CHECK_EQ(p.bit_depth_chroma, static_cast<ZV_U32>(depth));
                              CARD_CHECK_EQ(p.luma.BlkStatus, 5u);  // out of the codec
                              CARD_CHECK_EQ(p.luma.size, p.pic_stride * p.pic_height);
                              CARD_CHECK(p.chroma.bus_address >= p.luma.bus_address + p.luma.size);
                              CARD_CHECK_EQ(static_cast<const ZV_U8*>(p.chroma.virtual_address),
                                            static_cast<const ZV_U8*>(p.luma.virtual_address) +
                                                (p.chroma.bus_address - p.luma.bus_address));
                              for (ZV_U32 c = 1; c < 3; ++c) CARD_CHECK_EQ(set.pictures[c].luma.bus_address, 0u);
                              HevcChannelPicture ch{};
                              ch.pic_width = p.pic_width;
                              ch.pic_height = p.pic_height;
                              ch.pic_stride = p.pic_stride;
                              ch.pic_stride_ch = p.pic_stride_ch;
                              ch.output = p.luma;
                              ch.output_picture_chroma =
                                  static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(p.chroma.virtual_address));
                              sums.push_back(quil::test::media::checksum(read_channel(ch, depth)));
                              // the output side's queue states, then the hand-back
                              for (const ZV_U32 st : {2u, 3u, 4u, 0u}) CARD_CHECK_EQ(tell(p, st), 0);
                              CARD_CHECK_EQ(VCDecPictureConsumed(w, &p, 0), DEC_OK);
                          }
                          return 0;
                      };
                      for (int guard = 0; guard < 256 && pos < total; ++guard) {
                          in.stream = base + pos;
                          in.strm_len = total - pos;
                          in.head.zv_ep.u64PTS = 40u * (inputs + 1);
                          in.head.zv_ep.u64PrivateData = 0x2000u + inputs;
                          DecOutput out{};
                          const ZV_S32 rc = VCDecDecode(w, &out, &in);
                          CARD_CHECK(out.data_left <= in.strm_len);
                          if (rc == DEC_WAITING_FOR_BUFFER) {
                              for (int b = 0; b < 64; ++b) {
                                  DecBufferInfo bi;
                                  std::memset(&bi, 0x5A, sizeof(bi));
                                  const ZV_S32 brc = VCDecGetBufferInfo(w, &bi, 0);
                                  CARD_CHECK(bi.buf_extra != 0x5A5A5A5Au);  // the third count is filled
                                  if (brc == DEC_OK) break;
                                  CARD_CHECK_EQ(brc, DEC_WAITING_FOR_BUFFER);
                                  if (bi.buf_to_free.bus_address) continue;
                                  CARD_CHECK(bi.next_buf_size > 0 && bi.buf_num > 0);
                                  DwlLinearBuf nb{};
                                  CARD_CHECK_EQ(DWLMallocLinear(dwl, bi.next_buf_size, &nb), 0);
                                  if (nb.BlkId == 0) nb.BlkId = 0x5E000000u + static_cast<ZV_U32>(pool.size());
                                  pool.push_back(nb);
                                  const ZV_S32 arc = VCDecAddBuffer(w, &nb, 0);
                                  CARD_CHECK(arc == DEC_OK || arc == DEC_WAITING_FOR_BUFFER);
                              }
                              continue;
                          }
                          CARD_CHECK_EQ(out.strm_curr_pos, base + pos + (in.strm_len - out.data_left));
                          CARD_CHECK_EQ(out.strm_curr_bus_address,
                                        strm.bus_address + pos + (in.strm_len - out.data_left));
                          pos += in.strm_len - out.data_left;
                          if (rc == DEC_HDRS_RDY) {
                              ++headers;
                              DecSequenceInfo info;
                              std::memset(&info, 0x5A, sizeof(info));
                              CARD_CHECK_EQ(VCDecGetInfo(w, &info), DEC_OK);
                              CARD_CHECK_EQ(info.crop_params.crop_out_width, 192u);
                              CARD_CHECK_EQ(info.crop_params.crop_out_height, 144u);
                              CARD_CHECK(info.pic_width >= 192u && info.pic_height >= 144u);
                              CARD_CHECK_EQ(info.bit_depth_luma, static_cast<ZV_U32>(depth));
                              CARD_CHECK_EQ(info.bit_depth_chroma, static_cast<ZV_U32>(depth));
                              CARD_CHECK_EQ(info.chroma_format_idc, 1u);
                              CARD_CHECK_EQ(info.is_mono_chrome, 0u);
                              dec_config dc{};
                              const HevcDecConfig hc = unit0_config(depth, 192);
                              for (int c = 0; c < 3; ++c) dc.ppu_cfg[c] = hc.ppu_cfg[c];
                              CARD_CHECK_EQ(VCDecSetInfo(w, &dc), DEC_OK);
                              continue;
                          }
                          if (rc == DEC_PIC_DECODED) ++inputs;
                          if (rc != DEC_PIC_DECODED && rc != DEC_STRM_PROCESSED)
                              std::fprintf(stderr, "decode: %d\n", rc);
                          CARD_CHECK(rc == DEC_PIC_DECODED || rc == DEC_STRM_PROCESSED);
                          if (take() != 0) return 1;
                      }
                      CARD_CHECK_EQ(headers, 1u);
                      CARD_CHECK_EQ(inputs, 3u);
                      CARD_CHECK_EQ(VCDecEndOfStream(w), DEC_OK);
                      if (take() != 0) return 1;
                      CARD_CHECK_EQ(sums.size(), want.size());
                      for (size_t n = 0; n < sums.size(); ++n) CARD_CHECK_EQ(sums[n], want[n]);
                      VCDecRelease(w);
                      for (DwlLinearBuf& b : pool) DWLFreeLinear(dwl, &b);
                      DWLFreeLinear(dwl, &strm);
                      HevcSetRefBufHooks(nullptr, nullptr);
                      CARD_CHECK_EQ(DWLRelease(dwl), 0);
                      return 0;
                  }),
                  0)
            << depth << " bits";
    }
}

// A reset in the middle of a stream drops what was decoded and queued; the same stream then
// decodes from its start to the reference pictures with the same channel buffers, on one core
// and on two.
TEST_P(vdec_hevc_call_card, a_reset_mid_stream_decodes_the_stream_again_to_the_reference) {
    quil::test::media::hevc_options o;
    o.width = 192;
    o.height = 144;
    o.frames = 8;
    o.bframes = 3;
    const quil::test::media::hevc_stream s = quil::test::media::write_hevc(o);
    ASSERT_TRUE(s.ok()) << s.error;
    std::string error;
    const auto ref = quil::test::media::reference_decode(quil::test::media::codec::hevc, s.bytes, &error);
    ASSERT_EQ(ref.size(), s.units.size()) << error;
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(quil::test::media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x48, 0x01, 0, 0, 0, 0});
    std::vector<ZV_U32> ends;
    for (const auto& u : s.units) ends.push_back(static_cast<ZV_U32>(u.offset + u.size));
    ends.back() = static_cast<ZV_U32>(bytes.size());
    // on two cores the reset comes while pictures are still on the hardware
    for (const bool two_cores : {false, true})
        for (const int reset_at : {1, 4}) {
            // long runs: the picture started last is still on its core when the reset comes
            ASSERT_EQ(sw("delay_us", two_cores ? "20000" : "200"), "ok");
            EXPECT_EQ(on_vdec_card([bytes, want, reset_at, two_cores, ends] {
                          HevcDecInitConfig cfg = base_cfg();
                          cfg.multi_core = two_cores ? 1 : 0;
                          Feed f;
                          f.cfg = &cfg;
                          if (two_cores) f.ends = ends;
                          std::vector<uint32_t> got;
                          if (decode_stream(bytes, 8, 192, &got, reset_at, f) != 0) return 1;
                          CARD_CHECK_EQ(got.size(), want.size());
                          for (size_t n = 0; n < got.size(); ++n) CARD_CHECK_EQ(got[n], want[n]);
                          return 0;
                      }),
                      0)
                << "reset after " << reset_at << " pictures" << (two_cores ? ", two cores" : "");
        }
}

// A picture that cannot be finished does not leave: the last one cut off by the end of the
// data (the hardware stops with its buffer empty, then the stream ends), or one the hardware
// refuses while failed pictures are dropped. The others leave equal to the reference.
TEST_P(vdec_hevc_call_card, an_unfinished_or_refused_picture_does_not_leave) {
    quil::test::media::hevc_options o;
    o.width = 192;
    o.height = 144;
    o.frames = 4;
    o.gop = 1;
    const quil::test::media::hevc_stream s = quil::test::media::write_hevc(o);
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_EQ(s.units.size(), 4u);
    std::string error;
    const auto ref = quil::test::media::reference_decode(quil::test::media::codec::hevc, s.bytes, &error);
    ASSERT_EQ(ref.size(), s.units.size()) << error;
    std::vector<uint32_t> sums;
    for (const auto& p : ref) sums.push_back(quil::test::media::checksum(p));
    const std::vector<uint8_t> eos = {0, 0, 1, 0x48, 0x01, 0, 0, 0, 0};

    struct Case {
        const char* what;
        bool cut;  // else the first picture is refused by the hardware
    };
    for (const Case k : {Case{"the last picture cut off", true}, Case{"a refused picture dropped", false}}) {
        std::vector<uint8_t> bytes = s.bytes;
        std::vector<uint32_t> want = sums;
        if (k.cut) {
            bytes.resize(s.units[3].offset + s.units[3].size / 2);
            want.pop_back();
        } else {
            bytes.insert(bytes.end(), eos.begin(), eos.end());
            want.erase(want.begin());
            ASSERT_EQ(sw("corrupt", "1"), "ok");
        }
        const bool cut = k.cut;
        std::vector<ZV_U32> ends;  // refused: an access unit a call, as the whole input goes with a failure
        if (!cut)
            for (const auto& u : s.units) ends.push_back(static_cast<ZV_U32>(u.offset + u.size));
        EXPECT_EQ(on_vdec_card([bytes, want, cut, ends] {
                      HevcDecInitConfig cfg = base_cfg();
                      if (!cut) cfg.error_flags = HEVC_ERROR_FLAGS_DROP;
                      std::vector<uint32_t> got;
                      int stops = 0;
                      Feed f;
                      f.cfg = &cfg;
                      f.stops = &stops;
                      f.dropped = cut ? 0 : 1;
                      f.ends = ends;
                      if (decode_stream(bytes, 8, 192, &got, -1, f) != 0) return 1;
                      CARD_CHECK_EQ(stops, cut ? 1 : 0);
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) CARD_CHECK_EQ(got[n], want[n]);
                      return 0;
                  }),
                  0)
            << k.what;
        ASSERT_EQ(sw("corrupt", "0"), "ok");
    }
}

// A picture the hardware ends with a stream error leaves marked corrupted (the decoding goes on
// and the pictures after it equal the reference, on one core and on two, where the mark comes
// from the ready callback), and so do one it ends with a bus error on two cores and one whose
// run gets no core or command buffer there (DEC_HW_RESERVED), each input given up once; a
// stream damaged in every picture after the first is decoded to its end without a crash, in one
// input.
TEST_P(vdec_hevc_call_card, corrupt_pictures_are_counted_and_decoding_goes_on) {
    quil::test::media::hevc_options o;
    o.width = 192;
    o.height = 144;
    o.frames = 7;
    o.gop = 1;  // intra only: a corrupt picture is nobody's reference
    const quil::test::media::hevc_stream s = quil::test::media::write_hevc(o);
    ASSERT_TRUE(s.ok()) << s.error;
    std::string error;
    const auto ref = quil::test::media::reference_decode(quil::test::media::codec::hevc, s.bytes, &error);
    ASSERT_EQ(ref.size(), s.units.size()) << error;
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(quil::test::media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x48, 0x01, 0, 0, 0, 0});
    std::vector<ZV_U32> ends;
    for (const auto& u : s.units) ends.push_back(static_cast<ZV_U32>(u.offset + u.size));
    ends.back() = static_cast<ZV_U32>(bytes.size());
    const std::string refuse = std::to_string(std::string(GetParam()) == "cmdbuf" ? VCMD_IOCH_RESERVE_CMDBUF : DARUDEDEC_IOCH_DEC_RESERVE);
    struct Case {
        const char* what;
        const char* fault;  // the switch that fails the first picture, and its value
        std::string value;
        bool two_cores;
    };
    for (const Case& k : {Case{"stream error, one core", "corrupt", "1", false},
                          Case{"stream error, two cores", "corrupt", "1", true},
                          Case{"bus error, two cores", "bus_error", "1", true},
                          Case{"no core, two cores", "fail", refuse, true}}) {
        ASSERT_EQ(sw(k.fault, k.value), "ok");
        const bool two_cores = k.two_cores;
        const bool refused = std::string(k.fault) == "fail";
        EXPECT_EQ(on_vdec_card([bytes, want, ends, two_cores, refused] {
                      HevcDecInitConfig cfg = base_cfg();
                      cfg.multi_core = two_cores ? 1 : 0;
                      cfg.stream_consumed_callback = count_consumed;
                      g_consumed = 0;
                      std::vector<uint32_t> got, corrupt;
                      Feed f;
                      f.cfg = &cfg;
                      f.corrupt = &corrupt;
                      f.ends = ends;  // an access unit a call: a failed picture takes its whole input
                      f.lenient = refused;  // the call answers DEC_HW_RESERVED
                      if (decode_stream(bytes, 8, 192, &got, -1, f) != 0) return 1;
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < corrupt.size(); ++n) CARD_CHECK_EQ(corrupt[n], n == 0 ? 1u : 0u);
                      for (size_t n = 1; n < want.size(); ++n) CARD_CHECK_EQ(got[n], want[n]);
                      if (two_cores) CARD_CHECK_EQ(g_consumed.load(), static_cast<int>(ends.size()));
                      return 0;
                  }),
                  0)
            << k.what;
        ASSERT_EQ(sw("reset", ""), "ok");
        ASSERT_EQ(sw("mode", GetParam()), "ok");
        ASSERT_EQ(sw("cores", "2"), "ok");
    }
    // bytes flipped in the middle of every picture after the first
    for (size_t u = 1; u < s.units.size(); ++u) bytes[s.units[u].offset + s.units[u].size / 2] ^= 0x5A;
    EXPECT_EQ(on_vdec_card([bytes] {
                  std::vector<uint32_t> got;
                  Feed f;
                  f.lenient = true;
                  if (decode_stream(bytes, 8, 192, &got, -1, f) != 0) return 1;
                  CARD_CHECK(got.size() >= 1 && got.size() <= 7);
                  return 0;
              }),
              0);
}

// DPB buffers from card memory, filled with a pattern first: what the hardware and the ready
// callback leave in them shows against it.
constexpr ZV_U8 k_fill = 0xA5;
ZV_S32 patterned_ref_alloc(const ZV_VOID* dwl, ZV_U32 size, DwlLinearBuf* b, ZV_U32 flags) {
    const ZV_S32 rc = card_ref_alloc(dwl, size, b, flags);
    if (rc == 0 && b->virtual_address) std::memset(b->virtual_address, k_fill, b->size);
    return rc;
}

// On two cores the ready callback checks each written picture's decoded-rows mark, which the
// hardware leaves in the 32 bytes before the picture's status area: a ready picture whose mark
// falls short of its height has the mark made invalid (all 0xFF) and the check logged, and
// still leaves as a good picture; a failed picture's mark is made invalid as well.
TEST_P(vdec_hevc_call_card, the_ready_callback_checks_each_pictures_decoded_rows_mark) {
    quil::test::media::hevc_options o;
    o.width = 192;
    o.height = 144;
    o.frames = 5;
    o.gop = 1;  // intra only: a failed picture is nobody's reference
    const quil::test::media::hevc_stream s = quil::test::media::write_hevc(o);
    ASSERT_TRUE(s.ok()) << s.error;
    std::string error;
    const auto ref = quil::test::media::reference_decode(quil::test::media::codec::hevc, s.bytes, &error);
    ASSERT_EQ(ref.size(), s.units.size()) << error;
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(quil::test::media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x48, 0x01, 0, 0, 0, 0});
    std::vector<ZV_U32> ends;
    for (const auto& u : s.units) ends.push_back(static_cast<ZV_U32>(u.offset + u.size));
    ends.back() = static_cast<ZV_U32>(bytes.size());
    enum class mark { height, invalid };
    struct Case {
        const char* what;
        const char* rows;    // the model's rows switch (-1: all)
        const char* status;  // the model's status switch (0: as computed)
        mark left;           // what every decoded buffer holds before its status area
        bool logged, corrupt;
    };
    const Case cases[] = {
        {"whole pictures", "-1", "0", mark::height, false, false},
        {"one row, reported ready", "1", "1", mark::invalid, true, false},
        {"one row, reported as failed", "1", "0", mark::invalid, false, true},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(sw("rows", k.rows), "ok");
        ASSERT_EQ(sw("status", k.status), "ok");
        const Case c = k;
        EXPECT_EQ(on_vdec_card([bytes, want, ends, c] {
                      hevc_card::clear_log();
                      HevcDecInitConfig cfg = base_cfg();
                      cfg.multi_core = 1;
                      std::vector<uint32_t> got, corrupt;
                      Feed f;
                      f.cfg = &cfg;
                      f.corrupt = &corrupt;
                      f.ends = ends;
                      f.alloc = patterned_ref_alloc;
                      int decoded = 0;
                      f.at_end = [&decoded, c](HevcDecContainer* d) {
                          const HevcDpb& dpb = d->storage.dpb[0];
                          CARD_CHECK(dpb.dir_mv_offset >= 32);
                          for (ZV_U32 i = 0; i < dpb.tot_buffers; ++i) {
                              const DwlLinearBuf& b = dpb.pic_buffers[i];
                              CARD_CHECK(b.virtual_address && dpb.dir_mv_offset <= b.size);
                              const ZV_U8* m = static_cast<const ZV_U8*>(b.virtual_address) + dpb.dir_mv_offset - 32;
                              if (std::all_of(m, m + 32, [](ZV_U8 v) { return v == k_fill; })) continue;  // never decoded into
                              ++decoded;
                              if (c.left == mark::height) {
                                  CARD_CHECK_EQ(m[0] | (m[1] << 8), 144);
                                  CARD_CHECK(std::all_of(m + 2, m + 32, [](ZV_U8 v) { return v == k_fill; }));
                              } else {
                                  CARD_CHECK(std::all_of(m, m + 32, [](ZV_U8 v) { return v == 0xFF; }));
                              }
                          }
                          return 0;
                      };
                      if (decode_stream(bytes, 8, 192, &got, -1, f) != 0) return 1;
                      CARD_CHECK(decoded > 0);
                      CARD_CHECK_EQ(got.size(), want.size());
                      CARD_CHECK_EQ(corrupt.size(), want.size());
                      for (size_t n = 0; n < corrupt.size(); ++n) CARD_CHECK_EQ(corrupt[n], c.corrupt ? 1u : 0u);
                      if (!c.corrupt)
                          for (size_t n = 0; n < want.size(); ++n) CARD_CHECK_EQ(got[n], want[n]);
                      CARD_CHECK_EQ(logged("[MCValidateRefPicStatus]"), c.logged);
                      return 0;
                  }),
                  0)
            << k.what;
    }
    ASSERT_EQ(sw("rows", "-1"), "ok");
    ASSERT_EQ(sw("status", "0"), "ok");
}

// The end of the first slice header of an access unit: the parameter sets and the slice
// header the decode call parses before the hardware runs (the first VCL NAL unit + 48 bytes).
size_t parsed_head(const std::vector<uint8_t>& b, size_t at, size_t end) {
    for (size_t i = at; i + 3 < end; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && ((b[i + 3] >> 1) & 0x3F) < 32)
            return std::min(end, i + 3 + 48);
    return end;
}

// The stream state record the writer side hands in: enabled, the length written, the last chunk.
void set_stream_state(ZV_U32 length, bool last) {
    ZV_U8 rec[48] = {};
    const ZV_U32 on = 1, l = last ? 1 : 0;
    std::memcpy(rec, &on, 4);
    std::memcpy(rec + 4, &length, 4);
    std::memcpy(rec + 40, &l, 4);
    HevcDecSetStreamBufState(rec);
}

// The window the writer side's data goes to now (as HevcDecUpdateStreamLength chooses it): with
// one core the instance's, with two the oldest running picture's that lacks its last chunk.
bool fed_window(HevcDecContainer* d, HevcLlWindow* out) {
    pthread_mutex_lock(&d->ll_mutex);
    const HevcLlWindow* best = nullptr;
    if (d->b_mc)
        for (const HevcMcContext& c : d->mc_ctx)
            if (c.ll.active && !c.ll.last_seen && (!best || static_cast<ZV_S32>(c.ll.seq - best->seq) < 0)) best = &c.ll;
    if (!best && d->ll.active && !d->ll.last_seen) best = &d->ll;
    if (best) *out = *best;
    pthread_mutex_unlock(&d->ll_mutex);
    return best != nullptr;
}

struct LowLatency {
    ZV_U32 piece = 100;
    bool two_cores = false;
    int abort_at = -1;  // the access unit aborted half written; the stream then decodes again
};

// Low-latency input: each access unit is one decode call that starts with only its parameter
// sets and slice header written; a writer thread writes the rest in `piece`-byte pieces once the
// picture is on the hardware, announcing each with HevcDecUpdateStreamLength (the last one
// marked). The checksums of the pictures in output order. With `abort_at` the decoder is
// aborted while that access unit's picture waits for its second half, is reset, and the whole
// stream is fed again.
int decode_low_latency(const std::vector<uint8_t>& bytes, const std::vector<ZV_U32>& ends, const LowLatency& o,
                       std::vector<uint32_t>* sums) {
    HevcDecInitConfig cfg = base_cfg();
    cfg.flags |= HEVC_INIT_LOW_LATENCY;
    cfg.multi_core = o.two_cores ? 1 : 0;
    Inst i = create(cfg);
    CARD_CHECK_EQ(i.rc, 0);
    HevcDecContainer* d = i.dec;
    CARD_CHECK_EQ(d->low_latency, 1u);
    CARD_CHECK_EQ(d->b_mc, o.two_cores ? 1u : 0u);
    HevcSetRefBufHooks(card_ref_alloc, card_ref_free);
    const ZV_U32 total = static_cast<ZV_U32>(bytes.size());
    DwlLinearBuf strm{};
    CARD_CHECK_EQ(DWLMallocLinear(i.dwl, total + 64, &strm), 0);
    auto* buf = static_cast<ZV_U8*>(strm.virtual_address);
    std::memset(buf, 0, total + 64);  // nothing of the stream is there yet
    Pool pool;
    pool.bufs.resize(10);
    std::vector<uint64_t> seq;
    HevcDecInput in{};
    in.buffer = buf;
    in.buff_size = total;
    in.buffer_bus_address = strm.bus_address;
    in.zv_ep.ppFrmEnabled[0] = 1;
    HevcDecOutput out{};
    bool configured = false;
    int pictures = 0;
    ZV_U32 from = 0;
    int abort_at = o.abort_at;
    std::atomic<int> announced_live{0};  // pieces announced while the picture's core waited for them
    for (size_t u = 0; u < ends.size(); ++u) {
        const ZV_U32 end = ends[u];
        const ZV_U32 head = static_cast<ZV_U32>(parsed_head(bytes, from, end));
        const bool aborting = static_cast<int>(u) == abort_at;
        set_stream_state(head, false);
        std::memcpy(buf + from, bytes.data() + from, head - from);
        std::atomic<bool> stop{false};
        std::atomic<ZV_S32> abort_rc{-1};
        std::thread writer([&] {
            // until the picture's low-latency window is open (the run has programmed it)
            HevcLlWindow w{};
            while (!fed_window(d, &w) && !stop.load()) std::this_thread::yield();
            const ZV_U32 until = aborting ? head + (end - head) / 2 : end;
            for (ZV_U32 at = head; at < until;) {
                const ZV_U32 n = std::min(o.piece, until - at);
                std::memcpy(buf + at, bytes.data() + at, n);
                at += n;
                const bool last = at == end;
                if (last) set_stream_state(end, true);
                if (fed_window(d, &w)) ++announced_live;
                HevcDecUpdateStreamLength(d, last ? 1 : 0, static_cast<ZV_U32>(strm.bus_address + at));
            }
            if (!aborting) return;
            // the picture runs on what it was told and waits for more: the abort ends it
            while (!stop.load() && !(fed_window(d, &w) && w.core_started && !w.first)) std::this_thread::yield();
            abort_rc = HevcDecAbort(d, 7);
        });
        ZV_U32 pos = from;
        ZV_S32 rc = 0;
        for (int guard = 0; guard < 16 && pos < end; ++guard) {
            in.stream = buf + pos;
            in.stream_bus_address = strm.bus_address + pos;
            in.data_len = end - pos;
            in.zv_ep.u64SeqNum = u + 1;
            in.zv_ep.stTransmit.u64PTS = (u + 1) * 40;
            rc = HevcDecDecode(d, &in, &out);
            if (rc == DEC_HDRS_RDY && !configured) {
                HevcDecConfig c = unit0_config(8, 192);
                CARD_CHECK_EQ(HevcDecSetInfo(d, &c), 0);
                const ZV_U32 size = CalcPpUnitBufferSize(d->pp_units, 0);
                RasterBufferParams p{};
                p.count = static_cast<ZV_U32>(pool.bufs.size());
                p.raster_size = size;
                p.flags = 2;
                VdecOwnerInfo ow{};
                ow.stModInfo.enModId = ZV_ID_VDEC;
                ow.stModInfo.s32GrpId = static_cast<ZV_S32>(k_grp);
                d->storage.raster_buffer_mgr = RbmInit(&p, &ow);
                CARD_CHECK(d->storage.raster_buffer_mgr != nullptr);
                for (size_t n = 0; n < pool.bufs.size(); ++n) {
                    DwlLinearBuf& b = pool.bufs[n];
                    CARD_CHECK_EQ(DWLMallocLinear(i.dwl, size, &b), 0);
                    if (b.BlkId == 0) b.BlkId = 0x5E000000u + static_cast<ZV_U32>(n);
                    CARD_CHECK_EQ(RbmAddPpBuffer(d->storage.raster_buffer_mgr, &b, nullptr, 0), 0u);
                }
                configured = true;
            }
            if (aborting) {
                if (rc == DEC_HDRS_RDY || rc == DEC_STRM_PROCESSED) {
                    pos = pos + in.data_len - out.data_left;
                    continue;
                }
                break;  // the call the abort ended, whatever it answers
            }
            if (rc != DEC_HDRS_RDY && rc != DEC_PIC_DECODED && rc != DEC_STRM_PROCESSED) break;
            pos = pos + in.data_len - out.data_left;
            if (rc == DEC_PIC_DECODED) ++pictures;
            if (drain(d, 8, sums, &seq) != 0) {
                stop = true;
                writer.join();
                return 1;
            }
        }
        stop = true;
        writer.join();
        if (aborting) {
            CARD_CHECK_EQ(abort_rc.load(), 0);
            // reset after the abort: the cores are back; what the aborted call queued is taken
            // and given back, and the stream is fed again from its start
            CARD_CHECK_EQ(HevcDecAbortAfter(d, 1), 0);
            CARD_CHECK_EQ(d->mc_pending, 0u);
            CARD_CHECK_EQ(HevcExistAbortState(d), 0);
            std::vector<uint32_t> dropped;
            if (drain(d, 8, &dropped, &seq) != 0) return 1;
            sums->clear();
            seq.clear();
            pictures = 0;
            abort_at = -1;
            from = 0;
            std::memset(buf, 0, total + 64);
            u = static_cast<size_t>(-1);
            continue;
        }
        if (pos != end) std::fprintf(stderr, "access unit %zu: decode call %d, %u of %u bytes\n", u, rc, pos - from, end - from);
        CARD_CHECK_EQ(pos, end);
        from = end;
    }
    CARD_CHECK_EQ(HevcDecEndOfStream(d), DEC_OK);
    if (drain(d, 8, sums, &seq) != 0) return 1;
    CARD_CHECK_EQ(static_cast<int>(sums->size()), pictures);
    CARD_CHECK(announced_live.load() > 0);  // the core did read a stream that grew
    set_stream_state(0, false);
    HevcDecRelease(d);
    i.dec = nullptr;
    for (DwlLinearBuf& b : pool.bufs)
        if (b.virtual_address) DWLFreeLinear(i.dwl, &b);
    DWLFreeLinear(i.dwl, &strm);
    HevcSetRefBufHooks(nullptr, nullptr);
    return destroy(i);
}

// A stream fed in pieces while the hardware decodes (low-latency input) decodes to the
// reference pictures, in display order: in both driver modes (the writer side's lengths reach a
// command buffer through the driver, queued or running), on one core and on two (each picture
// has its own window; the next one is fed while the one before still holds its core). Without
// the end of sequence after it, the last picture's end is known only from the end mark. An
// abort while a picture waits for data ends it; the stream then decodes again from its start.
TEST_P(vdec_hevc_call_card, a_stream_fed_in_pieces_in_low_latency_decodes_to_the_reference) {
    quil::test::media::hevc_options opt;
    opt.width = 192;
    opt.height = 144;
    opt.frames = 5;
    opt.bframes = 1;
    const quil::test::media::hevc_stream s = quil::test::media::write_hevc(opt);
    ASSERT_TRUE(s.ok()) << s.error;
    std::string error;
    const auto ref = quil::test::media::reference_decode(quil::test::media::codec::hevc, s.bytes, &error);
    ASSERT_EQ(ref.size(), s.units.size()) << error;
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(quil::test::media::checksum(p));
    struct Case {
        const char* what;
        ZV_U32 piece;
        bool two_cores, eos;
        int abort_at;
    };
    const Case cases[] = {
        {"pieces of 100", 100, false, true, -1},
        {"pieces of 777", 777, false, true, -1},
        {"pieces of 100 without the end of sequence", 100, false, false, -1},
        {"two cores, pieces of 100", 100, true, true, -1},
        {"two cores, pieces of 777, without the end of sequence", 777, true, false, -1},
        {"an abort in the third picture", 100, false, true, 2},
        {"two cores, an abort in the third picture", 100, true, true, 2},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> bytes = s.bytes;
        if (k.eos) bytes.insert(bytes.end(), {0, 0, 1, 0x48, 0x01, 0, 0, 0, 0});
        std::vector<ZV_U32> ends;
        for (const auto& u : s.units) ends.push_back(static_cast<ZV_U32>(u.offset + u.size));
        ends.back() = static_cast<ZV_U32>(bytes.size());
        // two cores: a picture's core waits until the next picture is started on the other
        ASSERT_EQ(sw("video_meet", k.two_cores ? "1" : "0"), "ok");
        const std::string before = s_platform->node_control(1, "/dev/zv_vdec", "");
        LowLatency o;
        o.piece = k.piece;
        o.two_cores = k.two_cores;
        o.abort_at = k.abort_at;
        EXPECT_EQ(on_vdec_card([bytes, ends, want, o] {
                      std::vector<uint32_t> got;
                      if (decode_low_latency(bytes, ends, o, &got) != 0) return 1;
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) CARD_CHECK_EQ(got[n], want[n]);
                      return 0;
                  }),
                  0)
            << k.what;
        // no picture waited for the hardware time-out: each one ended by its data or its end mark
        const std::string after = s_platform->node_control(1, "/dev/zv_vdec", "");
        EXPECT_EQ(stat_value(after, "timeouts"), stat_value(before, "timeouts")) << k.what << ": " << after;
        if (k.two_cores) {
            EXPECT_EQ(stat_value(after, "video_peak"), 2) << k.what;
        }
        if (std::string(GetParam()) == "cmdbuf") {
            EXPECT_GT(stat_value(after, "buffers"), stat_value(before, "buffers")) << k.what;
        }
        ASSERT_EQ(sw("reset", ""), "ok");
        ASSERT_EQ(sw("mode", GetParam()), "ok");
        ASSERT_EQ(sw("cores", "2"), "ok");
    }
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_hevc_call_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
