// H.264 streams of the test stream writer decoded on the emulated card's decoder through the
// decode call, their pictures taken from the output queue and handed back, in both driver
// modes: every picture equals the reference decoder's, in display order, and the end of stream
// flushes all of them.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "dwl.h"
#include "dwl_ioctl.h"
#include "h264_bit_writer.h"
// the raster buffer manager's queue-state record shares its name with the dispatch layer's
#define VCDecBufferStatus RbmQueueBufferStatus
#include "h264_decoder.h"
#undef VCDecBufferStatus
#include "ppu.h"
#include "vcdec.h"
#include "quil_emu_client.hpp"
#include "quil_test_media.hpp"
#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

using zv::test::card_suite;
using zv::test::stat_value;
namespace media = quil::test::media;

constexpr ZV_U32 k_grp = 7;

// The options of a 176x144 stream of `frames` pictures in `gop`.
media::h264_options qcif(int frames, media::h264_gop gop) {
    media::h264_options o;
    o.width = 176;
    o.height = 144;
    o.frames = frames;
    o.structure = gop;
    return o;
}

// Four 176x144 pictures with B pictures, then `later` pictures of a larger sequence (256x160).
media::stream qcif_then_larger(int later) {
    media::h264_options o = qcif(4, media::h264_gop::ibbp);
    o.refs = 2;
    const media::stream a = media::write_h264(o);
    o.width = 256;
    o.height = 160;
    o.frames = later;
    o.structure = media::h264_gop::ip;
    const media::stream b = media::write_h264(o);
    if (!a.ok()) return a;
    if (!b.ok()) return b;
    return media::concatenate(a, b);
}

std::mutex g_log_mtx;
std::vector<std::string> g_log;
void tap(ZV_S32 level, const ZV_CHAR* line) {
    if (std::getenv("VDEC_TEST_LOG") && level <= std::atoi(std::getenv("VDEC_TEST_LOG"))) std::fprintf(stderr, "%s", line);
    std::lock_guard<std::mutex> lock(g_log_mtx);
    g_log.emplace_back(line);
}
bool logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_log_mtx);
    return std::any_of(g_log.begin(), g_log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}
// A line of the given level ("WARN", "ERROR", ...) holding the text.
bool logged_at(const std::string& level, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_log_mtx);
    const std::string tag = "[" + level + "]";
    return std::any_of(g_log.begin(), g_log.end(), [&](const std::string& l) {
        return l.compare(0, tag.size(), tag) == 0 && l.find(text) != std::string::npos;
    });
}

// A line of the given level holding all the parts, in order.
bool logged_parts(const std::string& level, const std::vector<std::string>& parts) {
    std::lock_guard<std::mutex> lock(g_log_mtx);
    const std::string tag = "[" + level + "]";
    return std::any_of(g_log.begin(), g_log.end(), [&](const std::string& l) {
        if (l.compare(0, tag.size(), tag) != 0) return false;
        size_t at = 0;
        for (const std::string& p : parts) {
            at = l.find(p, at);
            if (at == std::string::npos) return false;
            at += p.size();
        }
        return true;
    });
}

class vdec_h264_call_card : public card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    void SetUp() override {
        ZV_VdecLogSetTap(tap);
        card_suite::SetUp();
        ASSERT_EQ(sw("reset", ""), "ok");
        ASSERT_EQ(sw("mode", GetParam()), "ok");
    }
    void TearDown() override {
        sw("reset", "");
        EXPECT_EQ(stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "holdings"), 0);
    }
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
};

// Reference buffers of the DPB from card memory (the module's pools are not set up here).
ZV_S32 card_ref_alloc(const ZV_VOID* dwl, ZV_U32 size, DwlLinearBuf* b, ZV_U32) {
    std::memset(b, 0, sizeof(*b));
    return DWLMallocLinear(static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(dwl)), size, b);
}
ZV_VOID card_ref_free(const ZV_VOID* dwl, DwlLinearBuf* b) {
    DWLFreeLinear(static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(dwl)), b);
}

// Channel 0 of an output picture as NV12.
media::picture read_channel(const H264ChannelPicture& ch) {
    media::picture m;
    m.width = static_cast<int>(ch.pic_width);
    m.height = static_cast<int>(ch.pic_height);
    auto* luma = static_cast<const ZV_U8*>(ch.stOutLumaMem.virtual_address);
    auto* chroma = static_cast<const ZV_U8*>(ch.stOutChromaMem.virtual_address);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < m.plane_height(k); ++y)
            for (int x = 0; x < m.plane_width(k); ++x) {
                const ZV_U8* lr = luma + static_cast<size_t>(y) * ch.pic_stride;
                const ZV_U8* c = chroma + static_cast<size_t>(y) * ch.pic_stride_ch;
                m.p8[k].push_back(k == 0 ? lr[x] : c[2 * x + (k - 1)]);
            }
    return m;
}

struct Taken {
    std::vector<uint32_t> sums, err_mbs, widths, heights, cycles_per_mb;
    std::vector<uint64_t> seq, pts;
};

// Takes every queued picture but the last `leave` and hands its channel buffer back. Never
// waits for a decode call: only pictures already queued are taken (on two cores a picture
// still on its core is waited for; the one queued last may be the first run, which the model
// holds until a second one starts).
int drain(H264DecInst* d, Taken* t, int leave = 0) {
    for (int guard = 0; guard < 128 && GetOutputSurplusNum(&d->fb_list) > leave; ++guard) {
        H264DecPicture pic{};
        const ZV_S32 rc = H264DecNextPicture(d, &pic);
        if (rc == DEC_FLUSHED) continue;
        CARD_CHECK_EQ(rc, DEC_PIC_RDY);
        CARD_CHECK(pic.channel[0].stOutLumaMem.virtual_address != nullptr);
        t->sums.push_back(media::checksum(read_channel(pic.channel[0])));
        t->seq.push_back(pic.zv_ep.u64SeqNum);
        t->pts.push_back(pic.zv_ep.stTransmit.u64PTS);
        t->err_mbs.push_back(pic.num_err_mbs);
        t->cycles_per_mb.push_back(pic.cycles_per_mb);
        t->widths.push_back(pic.channel[0].pic_width);
        t->heights.push_back(pic.channel[0].pic_height);
        CARD_CHECK_EQ(H264DecPictureConsumed(d, &pic, 0), DEC_OK);
        CARD_CHECK_EQ(H264DecPictureConsumed(d, &pic, 3), DEC_UNSUPPORTED);
    }
    return 0;
}

// Unit 0 writing the whole picture as NV12.
H264DecConfig unit0_config() {
    H264DecConfig cfg{};
    PpUnitConfig& u = cfg.ppu_cfg[0];
    u.enabled = 1;
    u.enOutputMode = 2;
    u.pp_filter = 1;
    u.x_filter_param = u.y_filter_param = 2;
    cfg.ppu_cfg[1].ppu_id = 1;
    cfg.ppu_cfg[2].ppu_id = 2;
    return cfg;
}

// Inputs given up through the stream-consumed callback.
std::atomic<int> g_consumed{0};
ZV_VOID count_consumed(const ZV_U8*, ZV_VOID*) { ++g_consumed; }
// The buffer-count callback: the counts told, in order.
ZV_VOID note_buffer_count(ZV_VOID* value, ZV_U32 n) { static_cast<std::vector<ZV_U32>*>(value)->push_back(n); }

// An instance on the card with its stream in card memory and its channel 0 buffers.
struct Session {
    DARUDEDWL* dwl = nullptr;
    H264DecInst* d = nullptr;
    DwlLinearBuf strm{};
    const ZV_U8* buf = nullptr;
    ZV_U32 total = 0, pos = 0;
    ZV_U32 ring = 0, ring_at = 0;  // ring input: the buffer's size and where the stream starts in it
    std::vector<DwlLinearBuf> pool;
    H264DecInput in{};
    H264DecOutput out{};
    ZV_U64 next_seq = 1;
    int pictures = 0, headers = 0;
    bool lenient = false;  // damaged streams: stream errors are answers too
    ZV_U32 error_flags = 0;
    ZV_U32 low_latency = 0;
    ZV_U32 cut = 0;        // the input ends here until a picture ran out of stream there
    bool stop_at_cut = false;
    bool keep_output = false;  // decoded pictures stay in the output queue
    ZV_U32 multi_core = 0;     // pictures on both cores (the last queued picture left in the queue); the consumed inputs counted
    std::vector<ZV_U32> ends;  // frame input: each input ends at the next of these
    int buffer_empty = 0, refused = 0, pending_flushes = 0, advanced = 0;
    std::function<int(H264DecInst*)> at_headers;  // called at each DEC_HDRS_RDY; not 0 ends the feed
    Taken t;
    // the user-data record after each decoded picture, with the bytes of its buffer
    struct UserDataSeen {
        VdecUserData rec;
        std::vector<uint8_t> bytes;
    };
    std::vector<UserDataSeen> user_data;
    std::vector<ZV_U32> told;  // the buffer counts the callback was told

    int open(const std::vector<uint8_t>& bytes, ZV_U32 no_reordering, ZV_U32 mode_flags = 0) {
        ZV_VdecGflagInit(k_grp);
        DwlInitRecord rec{k_grp, ZV_ID_VDEC, H264_CLIENT_TYPE, -1, 0};
        dwl = DWLInit(&rec);
        CARD_CHECK(dwl != nullptr);
        H264SetRefBufHooks(card_ref_alloc, card_ref_free);
        H264DecInitConfig cfg{};
        cfg.grp = k_grp;
        cfg.no_output_reordering = no_reordering;
        cfg.error_flags = error_flags;
        cfg.low_latency = low_latency;
        cfg.multi_core = multi_core;
        if (multi_core) cfg.stream_consumed_callback = count_consumed;
        cfg.buffer_count_callback = note_buffer_count;
        cfg.buffer_count_callback_value = &told;
        g_consumed = 0;
        CARD_CHECK_EQ(H264DecInit(&d, dwl, &cfg), DEC_OK);
        CARD_CHECK(d != nullptr);
        if (mode_flags) CARD_CHECK_EQ(H264DecSetParam(d, no_reordering, mode_flags), DEC_OK);
        total = static_cast<ZV_U32>(bytes.size());
        const ZV_U32 size = ring ? ring : total;
        CARD_CHECK(size >= total);
        CARD_CHECK_EQ(DWLMallocLinear(dwl, size + 64, &strm), 0);
        auto* base = static_cast<ZV_U8*>(strm.virtual_address);
        for (ZV_U32 i = 0; i < total; ++i) base[(ring_at + i) % size] = bytes[i];
        buf = base;
        in.buffer = buf;
        in.buff_size = size;
        in.is_ring = ring ? 1 : 0;
        in.buffer_bus_address = strm.bus_address;
        in.zv_ep.ppFrmEnabled[0] = 1;
        return 0;
    }
    // Where stream byte `p` lies in the buffer.
    ZV_U32 at_of(ZV_U32 p) const { return ring ? (ring_at + p) % ring : p; }
    // The buffer protocol: old buffers taken back, new ones added until the channel has enough.
    int serve_buffers() {
        for (int guard = 0; guard < 256; ++guard) {
            H264DecBufferInfo bi{};
            const ZV_S32 rc = H264DecGetBufferInfo(d, &bi, 0);
            if (bi.buf_to_free.bus_address) {
                CARD_CHECK_EQ(rc, DEC_WAITING_FOR_BUFFER);
                auto it = std::find_if(pool.begin(), pool.end(), [&](const DwlLinearBuf& b) {
                    return b.bus_address == bi.buf_to_free.bus_address;
                });
                CARD_CHECK(it != pool.end());
                DWLFreeLinear(dwl, &*it);
                pool.erase(it);
                continue;
            }
            if (rc == DEC_OK) return 0;
            CARD_CHECK_EQ(rc, DEC_WAITING_FOR_BUFFER);
            CARD_CHECK(bi.next_buf_size > 0 && bi.buf_num > 0);
            CARD_CHECK(!told.empty() && told.back() == bi.buf_num);  // the callback knew the count first
            DwlLinearBuf b{};
            CARD_CHECK_EQ(DWLMallocLinear(dwl, bi.next_buf_size, &b), 0);
            if (b.BlkId == 0) b.BlkId = 0x64000000u + static_cast<ZV_U32>(pool.size());
            DwlLinearBuf small = b;
            small.size = bi.next_buf_size - 1;
            CARD_CHECK_EQ(H264DecAddBuffer(d, &small, 0), DEC_PARAM_ERROR);  // too small
            const ZV_S32 arc = H264DecAddBuffer(d, &b, 0);
            pool.push_back(b);
            CARD_CHECK(arc == DEC_OK || arc == DEC_WAITING_FOR_BUFFER);
            CARD_CHECK_EQ(arc == DEC_OK, pool.size() >= bi.buf_num);
        }
        CARD_CHECK(!"buffer protocol did not end");
        return 1;
    }
    // Inputs from the current position until `until` pictures were decoded or the stream ends.
    int feed(int until) {
        for (int guard = 0; guard < 1024 && pos < total && pictures < until; ++guard) {
            const ZV_U32 at = at_of(pos);
            in.stream = buf + at;
            in.stream_bus_address = strm.bus_address + at;
            in.data_len = (pos < cut ? cut : total) - pos;
            for (const ZV_U32 e : ends)
                if (e > pos) {
                    in.data_len = std::min(e, total) - pos;
                    in.input_flags = H264_INPUT_PICTURE_END;  // frame input: the data ends with the picture
                    break;
                }
            in.zv_ep.u64SeqNum = next_seq;
            in.zv_ep.stTransmit.u64PTS = next_seq * 40;
            const ZV_S32 rc = H264DecDecode(d, &in, &out);
            if (rc == DEC_HDRS_RDY) {
                ++headers;
                CARD_CHECK(out.data_left > 0 && out.data_left <= in.data_len);  // the slice that activated them comes again
                if (at_headers && at_headers(d) != 0) return 1;
                pos += in.data_len - out.data_left;
                H264DecInfo info{};
                CARD_CHECK_EQ(H264DecGetInfo(d, &info), DEC_OK);
                CARD_CHECK(info.pic_width >= info.crop_params.crop_out_width && info.crop_params.crop_out_width > 0);
                const H264DecConfig c = unit0_config();
                CARD_CHECK_EQ(H264DecSetInfo(d, &c), DEC_OK);
                continue;
            }
            if (rc == DEC_WAITING_FOR_BUFFER) {
                CARD_CHECK_EQ(out.data_left, in.data_len);  // nothing consumed
                if (serve_buffers() != 0) return 1;
                continue;
            }
            if (rc == DEC_STREAM_NOT_SUPPORTED) {
                ++refused;
                CARD_CHECK(out.data_left < in.data_len);  // the slice that carried them is passed over
                pos += in.data_len - out.data_left;
                continue;
            }
            if (rc == DEC_BUF_EMPTY) {
                CARD_CHECK_EQ(out.data_left, 0u);  // all of it went to the picture
                CARD_CHECK_EQ(pos + in.data_len, cut);
                ++buffer_empty;
                pos = cut;
                cut = 0;
                if (stop_at_cut) return 0;
                continue;
            }
            if (rc == DEC_ADVANCED_TOOLS) {
                // slice groups: the software slice path takes the same data at the next call
                ++advanced;
                pos += in.data_len - out.data_left;
                continue;
            }
            if (rc == DEC_PENDING_FLUSH) {
                ++pending_flushes;
                pos += in.data_len - out.data_left;
                if (drain(d, &t) != 0) return 1;
                continue;
            }
            const bool expected = rc == DEC_PIC_DECODED || rc == DEC_STRM_PROCESSED ||
                                  (lenient && (rc == DEC_STRM_ERROR || rc == DEC_NONREF_PIC_SKIPPED));
            if (!expected) std::fprintf(stderr, "decode call: %d\n", rc);
            CARD_CHECK(expected);
            if (rc == DEC_PIC_DECODED) {
                ++pictures;
                ++next_seq;
                if (in.user_data) {
                    const ZV_U8* b = in.user_data->pu8Addr;
                    user_data.push_back({*in.user_data, std::vector<uint8_t>(b, b + in.user_data->u32BufSize)});
                }
            }
            CARD_CHECK(out.data_left < in.data_len);
            pos += in.data_len - out.data_left;
            CARD_CHECK_EQ(out.strm_curr_pos, buf + at_of(pos));
            CARD_CHECK_EQ(out.strm_curr_bus_address, strm.bus_address + at_of(pos));
            if (!keep_output && drain(d, &t, d->hw.b_mc ? 1 : 0) != 0) return 1;
        }
        return 0;
    }
    // The end of stream: every picture leaves, then the end marker.
    int finish() {
        CARD_CHECK_EQ(H264DecEndOfStream(d), DEC_OK);
        CARD_CHECK_EQ(H264DecEndOfStream(d), DEC_OK);  // a second end of stream does nothing
        if (drain(d, &t) != 0) return 1;
        H264DecPicture pic{};
        CARD_CHECK_EQ(H264DecNextPicture(d, &pic), DEC_END_OF_STREAM);  // once, without waiting
        ZV_S32 last = DEC_FLUSHED;
        for (int guard = 0; guard < 4 && last == DEC_FLUSHED; ++guard) last = H264DecNextPicture(d, &pic);
        CARD_CHECK_EQ(last, 0);  // the end-of-stream marker
        return 0;
    }
    int close() {
        H264DecRelease(d);
        for (DwlLinearBuf& b : pool) DWLFreeLinear(dwl, &b);
        DWLFreeLinear(dwl, &strm);
        H264SetRefBufHooks(nullptr, nullptr);
        CARD_CHECK_EQ(DWLRelease(dwl), 0);
        return 0;
    }
};

// A whole stream through the decode call, one input per call from where the last one stopped;
// then the end of stream and the entry's refusals.
int decode_stream(const std::vector<uint8_t>& bytes, int frames, int sequences, ZV_U32 no_reordering, Taken* t) {
    Session s;
    if (s.open(bytes, no_reordering) != 0 || s.feed(frames + 1) != 0) return 1;
    CARD_CHECK_EQ(s.pos, s.total);
    CARD_CHECK_EQ(s.pictures, frames);
    CARD_CHECK_EQ(s.headers, sequences);
    if (s.finish() != 0) return 1;
    CARD_CHECK_EQ(static_cast<int>(s.t.sums.size()), frames);
    // sequence numbers rise in output order; every picture carries the time stamp of the input
    // it came from, each once
    for (size_t n = 0; n < s.t.seq.size(); ++n) CARD_CHECK_EQ(s.t.seq[n], n + 1);
    std::vector<uint64_t> sorted = s.t.pts;
    std::sort(sorted.begin(), sorted.end());
    for (size_t n = 0; n < sorted.size(); ++n) CARD_CHECK_EQ(sorted[n], 40 * (n + 1));

    // refusals at the entry
    H264DecInput& in = s.in;
    H264DecInst* d = s.d;
    CARD_CHECK_EQ(H264DecDecode(d, &in, nullptr), DEC_PARAM_ERROR);
    in.data_len = 0;
    CARD_CHECK_EQ(H264DecDecode(d, &in, &s.out), DEC_PARAM_ERROR);
    in.data_len = s.total + 1;  // beyond its buffer
    in.stream = s.buf;
    CARD_CHECK_EQ(H264DecDecode(d, &in, &s.out), DEC_PARAM_ERROR);
    in.data_len = 16;  // running over the end of a buffer that is no ring
    in.stream = s.buf + s.total - 8;
    CARD_CHECK_EQ(H264DecDecode(d, &in, &s.out), DEC_PARAM_ERROR);
    in.stream = s.buf;
    in.data_len = 16;
    in.buffer_bus_address = s.strm.bus_address + 8;
    CARD_CHECK_EQ(H264DecDecode(d, &in, &s.out), DEC_PARAM_ERROR);
    in.buffer_bus_address = s.strm.bus_address + 16;  // on 16 bytes, not on 32
    CARD_CHECK_EQ(H264DecDecode(d, &in, &s.out), DEC_PARAM_ERROR);
    CARD_CHECK(logged("H264DecDecode# ERROR: Invalid arg value"));
    in.buffer_bus_address = s.strm.bus_address;
    CARD_CHECK_EQ(H264DecNextPicture(d, nullptr), DEC_PARAM_ERROR);
    CARD_CHECK_EQ(H264DecPictureConsumed(d, nullptr, 0), DEC_PARAM_ERROR);
    H264DecPicture none{};
    CARD_CHECK_EQ(H264DecPictureConsumed(d, &none, 0), DEC_PARAM_ERROR);  // no buffer
    none.channel[0].stOutLumaMem.bus_address = 0x1000;  // not one of the channel's
    CARD_CHECK_EQ(H264DecPictureConsumed(d, &none, 0), DEC_PARAM_ERROR);
    DwlLinearBuf odd{};
    odd.bus_address = s.strm.bus_address + 16;  // not on 32 bytes
    odd.size = 1u << 20;
    CARD_CHECK_EQ(H264DecAddBuffer(d, &odd, 0), DEC_PARAM_ERROR);
    odd.bus_address = 32;  // below 64
    CARD_CHECK_EQ(H264DecAddBuffer(d, &odd, 0), DEC_PARAM_ERROR);
    *t = s.t;
    return s.close();
}

// Streams of the writer through the decode call: every picture taken from the output queue is
// the reference decoder's picture, in display order.
TEST_P(vdec_h264_call_card, pictures_leave_in_display_order_with_the_reference_pixels) {
    struct Case {
        const char* what;
        media::h264_gop gop;
        int slices;
        bool baseline;
        bool mbaff = false;
        bool cavlc = false;
    };
    const Case cases[] = {
        {"intra only", media::h264_gop::i, 1, false},
        {"IBBP pyramid", media::h264_gop::ibbp, 1, false},
        {"three slices", media::h264_gop::ip, 3, false},
        {"baseline", media::h264_gop::ip, 1, true},
        {"MBAFF", media::h264_gop::ibbp, 1, false, true},
        {"CAVLC", media::h264_gop::ibbp, 1, false, false, true},
    };
    for (const Case& k : cases) {
        media::h264_options o;
        o.width = 176;
        o.height = k.mbaff ? 288 : 144;  // MBAFF: at least 9 rows of macroblock pairs
        o.frames = 7;
        o.structure = k.gop;
        o.slices = k.slices;
        o.baseline = k.baseline;
        o.mbaff = k.mbaff;
        o.cavlc = k.cavlc;
        o.refs = k.gop == media::h264_gop::ibbp ? 3 : 1;
        const media::stream s = media::write_h264(o);
        ASSERT_TRUE(s.ok()) << k.what << ": " << s.error;
        std::string error;
        const auto ref = media::reference_decode(media::codec::h264, s.bytes, &error);
        ASSERT_EQ(ref.size(), 7u) << k.what << ": " << error;
        std::vector<uint32_t> want;
        for (const auto& p : ref) want.push_back(media::checksum(p));
        std::vector<uint8_t> bytes = s.bytes;
        bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});  // end of stream: the last picture ends there
        EXPECT_EQ(on_vdec_card([bytes, want] {
                      Taken t;
                      if (decode_stream(bytes, static_cast<int>(want.size()), 1, 0, &t) != 0) return 1;
                      for (size_t n = 0; n < t.sums.size(); ++n) {
                          if (t.sums[n] != want[n]) std::fprintf(stderr, "picture %zu differs\n", n);
                          CARD_CHECK_EQ(t.sums[n], want[n]);
                      }
                      return 0;
                  }),
                  0)
            << k.what;
    }
}

// A writer stream as frame input: its bytes with an end of stream after the last picture, the
// end of each access unit, and the reference decoder's checksums in display order.
struct FrameInput {
    std::vector<uint8_t> bytes;
    std::vector<ZV_U32> ends;
    std::vector<uint32_t> want;
    std::string error;
};
FrameInput frame_input(const media::stream& s) {
    FrameInput f;
    if (!s.ok()) {
        f.error = s.error;
        return f;
    }
    const auto ref = media::reference_decode(media::codec::h264, s.bytes, &f.error);
    if (ref.size() != s.units.size()) {
        f.error += " reference pictures: " + std::to_string(ref.size());
        return f;
    }
    for (const auto& p : ref) f.want.push_back(media::checksum(p));
    f.bytes = s.bytes;
    f.bytes.insert(f.bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    for (const auto& u : s.units) f.ends.push_back(static_cast<ZV_U32>(u.offset + u.size));
    f.ends.back() = static_cast<ZV_U32>(f.bytes.size());
    return f;
}
FrameInput frame_input(const media::h264_options& o) { return frame_input(media::write_h264(o)); }

// Two cores, one access unit per input: the next picture starts while the one before still
// decodes on the other core (the model's first run waits for a second one), every picture
// leaves equal to the reference in display order and each input is given up once, through its
// picture's ready callback; each picture carries its cycles per macroblock. Interlaced and
// Baseline-only streams switch multi-core mode off at their sequence and decode on one core,
// their inputs still given up once each (the MBAFF stream both as one input and cut into access
// units, whose slices follow an SEI message the decoder reads itself).
TEST_P(vdec_h264_call_card, two_cores_decode_to_the_reference_in_display_order) {
    struct Case {
        const char* what;
        media::h264_gop gop;
        int slices;
        bool baseline, mbaff;
        bool two_at_once;  // both cores run at once
        bool one_input = false;
    };
    const Case cases[] = {
        {"intra only", media::h264_gop::i, 1, false, false, true},
        {"IP", media::h264_gop::ip, 1, false, false, true},
        {"IBBP pyramid", media::h264_gop::ibbp, 1, false, false, true},
        {"three slices", media::h264_gop::ibbp, 3, false, false, true},
        {"baseline: one core", media::h264_gop::ip, 1, true, false, false},
        {"MBAFF (interlaced): one core, one input", media::h264_gop::ibbp, 1, false, true, false, true},
        {"MBAFF (interlaced): one core, frame input", media::h264_gop::ibbp, 1, false, true, false, false},
    };
    for (const Case& k : cases) {
        media::h264_options o;
        o.width = 176;
        o.height = k.mbaff ? 288 : 144;
        o.frames = 7;
        o.structure = k.gop;
        o.slices = k.slices;
        o.baseline = k.baseline;
        o.mbaff = k.mbaff;
        o.refs = k.gop == media::h264_gop::ibbp ? 3 : 1;
        const FrameInput f = frame_input(o);
        ASSERT_TRUE(f.error.empty()) << k.what << ": " << f.error;
        ASSERT_EQ(sw("video_meet", k.two_at_once ? "1" : "0"), "ok");
        const bool one_input = k.one_input;
        EXPECT_EQ(on_vdec_card([f, one_input] {
                      Session x;
                      x.multi_core = 1;
                      if (!one_input) x.ends = f.ends;
                      if (x.open(f.bytes, 0) != 0 || x.feed(static_cast<int>(f.want.size()) + 1) != 0) return 1;
                      CARD_CHECK_EQ(x.pos, x.total);
                      CARD_CHECK_EQ(x.pictures, static_cast<int>(f.want.size()));
                      if (x.finish() != 0) return 1;
                      CARD_CHECK_EQ(g_consumed.load(), one_input ? 1 : static_cast<int>(f.ends.size()));
                      CARD_CHECK_EQ(x.t.sums.size(), f.want.size());
                      for (size_t n = 0; n < x.t.sums.size(); ++n) {
                          if (x.t.sums[n] != f.want[n]) std::fprintf(stderr, "picture %zu differs\n", n);
                          CARD_CHECK_EQ(x.t.sums[n], f.want[n]);
                          CARD_CHECK_EQ(x.t.err_mbs[n], 0u);
                          CARD_CHECK(x.t.cycles_per_mb[n] > 0);  // the core's cycle count, per macroblock
                          CARD_CHECK_EQ(x.t.seq[n], n + 1);
                      }
                      return x.close();
                  }),
                  0)
            << k.what;
        EXPECT_EQ(stat_value(sw("", ""), "video_peak"), k.two_at_once ? 2 : 1) << k.what;
        ASSERT_EQ(sw("reset", ""), "ok");
    }
}

// A sequence that switches multi-core mode off after pictures ran on both cores: with command
// buffers, once the pictures on the cores have ended, a ready callback still delivered for one
// of the old command buffers changes nothing (no input given up twice, no reference dropped
// twice). The single-core pictures after it run beside the process's listener thread, which a
// buffer released between its poll and its wait must not leave blocked. Every picture equals
// the reference.
TEST_P(vdec_h264_call_card, after_a_switch_off_a_stale_ready_callback_changes_nothing) {
    media::h264_options o = qcif(4, media::h264_gop::ibbp);
    o.refs = 2;
    const media::stream a = media::write_h264(o);
    o.frames = 3;
    o.structure = media::h264_gop::ip;
    o.refs = 1;
    o.baseline = true;
    const media::stream b = media::write_h264(o);
    ASSERT_TRUE(a.ok() && b.ok());
    const FrameInput f = frame_input(media::concatenate(a, b));
    ASSERT_EQ(f.want.size(), 7u) << f.error;
    const std::vector<uint8_t>& bytes = f.bytes;
    const std::vector<ZV_U32>& ends = f.ends;
    const std::vector<uint32_t>& want = f.want;
    const bool cmdbuf = std::string(GetParam()) == "cmdbuf";
    EXPECT_EQ(on_vdec_card([&bytes, &ends, &want, cmdbuf] {
                  Session x;
                  x.multi_core = 1;
                  x.ends = ends;
                  if (x.open(bytes, 0) != 0 || x.feed(8) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK(x.t.sums == want);
                  CARD_CHECK_EQ(g_consumed.load(), static_cast<int>(ends.size()));
                  H264DecHw* hw = &x.d->hw;
                  CARD_CHECK_EQ(hw->b_mc, 0u);
                  if (cmdbuf) {
                      ZV_U32 id = 0;
                      while (id < H264_MC_SLOTS && !hw->mc_rec[id].stream) ++id;
                      CARD_CHECK(id < H264_MC_SLOTS);  // a command buffer of the first sequence
                      h264MCHwRdyCallback(hw, static_cast<ZV_S32>(id));
                      CARD_CHECK_EQ(g_consumed.load(), static_cast<int>(ends.size()));
                      CARD_CHECK_EQ(hw->mc_pending, 0u);
                  }
                  return x.close();
              }),
              0);
}

// A run that fails ends its input's decode call with the failure, or on two cores its picture's
// ready callback; that input is still given up through the consumed callback, once, on two
// cores and with multi-core switched off for a Baseline-only stream: at the end every input has
// been given up exactly once. The failures: the driver refuses the reservation (no core or
// command buffer: DEC_HW_RESERVED), and the core ends the run with a bus error
// (DEC_HW_BUS_ERROR on one core, nothing consumed). The picture that was not decoded leaves with
// all its macroblocks counted as concealed; the pictures after it decode.
TEST_P(vdec_h264_call_card, an_input_whose_run_fails_is_given_up_once) {
    const unsigned long refuse = std::string(GetParam()) == "cmdbuf" ? VCMD_IOCH_RESERVE_CMDBUF : DARUDEDEC_IOCH_DEC_RESERVE;
    struct Case {
        const char* what;
        bool baseline, bus_error;
        ZV_S32 answer;  // of the failed input's decode call
    };
    const Case cases[] = {
        {"two cores, no core", false, false, DEC_HW_RESERVED},
        {"one core, no core", true, false, DEC_HW_RESERVED},
        {"two cores, bus error", false, true, DEC_PIC_DECODED},
        {"one core, bus error", true, true, DEC_HW_BUS_ERROR},
    };
    for (const Case& k : cases) {
        media::h264_options o;
        o.width = 176;
        o.height = 144;
        o.frames = 7;
        o.structure = media::h264_gop::i;  // each picture stands alone
        o.baseline = k.baseline;
        const FrameInput f = frame_input(o);
        ASSERT_TRUE(f.error.empty()) << f.error;
        const std::string before = sw("", "");
        const std::string key = k.bus_error ? "bus_error" : "fail";
        const std::string value = k.bus_error ? "1" : std::to_string(refuse);
        const ZV_S32 answer = k.answer;
        EXPECT_EQ(on_vdec_card([f, key, value, answer] {
                      Session x;
                      x.multi_core = 1;
                      x.ends = f.ends;
                      if (x.open(f.bytes, 0) != 0 || x.feed(3) != 0) return 1;
                      CARD_CHECK_EQ(H264DecHwMcWaitIdle(&x.d->hw), 0);
                      const int before = g_consumed.load();
                      CARD_CHECK_EQ(before, 3);
                      CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_vdec", key, value) == "ok");
                      const ZV_U32 at = x.at_of(x.pos);
                      x.in.stream = x.buf + at;
                      x.in.stream_bus_address = x.strm.bus_address + at;
                      x.in.data_len = f.ends[3] - x.pos;
                      CARD_CHECK_EQ(H264DecDecode(x.d, &x.in, &x.out), answer);
                      if (answer == DEC_HW_BUS_ERROR) CARD_CHECK_EQ(x.out.data_left, x.in.data_len);
                      CARD_CHECK_EQ(H264DecHwMcWaitIdle(&x.d->hw), 0);
                      CARD_CHECK_EQ(g_consumed.load(), before + 1);
                      x.pos = f.ends[3];
                      ++x.next_seq;
                      if (x.feed(8) != 0 || x.finish() != 0) return 1;
                      CARD_CHECK_EQ(x.pos, x.total);
                      CARD_CHECK_EQ(x.pictures, 6);
                      CARD_CHECK_EQ(g_consumed.load(), static_cast<int>(f.ends.size()));
                      CARD_CHECK_EQ(x.t.sums.size(), f.want.size());
                      for (size_t n = 0; n < x.t.sums.size(); ++n) {
                          CARD_CHECK_EQ(x.t.err_mbs[n], n == 3 ? 11u * 9u : 0u);
                          if (n != 3) CARD_CHECK_EQ(x.t.sums[n], f.want[n]);
                      }
                      return x.close();
                  }),
                  0)
            << k.what;
        EXPECT_EQ(stat_value(sw("", ""), "bus_errors") - stat_value(before, "bus_errors"), k.bus_error ? 1 : 0) << k.what;
    }
}

// The error hand-back through the dispatch layer: the channel buffers of the picture being
// decoded go back to their queues, channels without a buffer are passed over, and the picture
// already queued still leaves and is handed back.
TEST_P(vdec_h264_call_card, the_picture_being_decoded_gives_its_channel_buffers_back) {
    media::h264_options o = qcif(2, media::h264_gop::ip);
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes] {
                  Session x;
                  x.keep_output = true;
                  if (x.open(bytes, 1) != 0 || x.feed(1) != 0) return 1;
                  CARD_CHECK_EQ(x.pictures, 1);
                  H264DecInst* d = x.d;
                  const H264DpbPicture* cur = d->storage.dpb ? d->storage.dpb->current_out : nullptr;
                  CARD_CHECK(cur != nullptr && cur->pp_data[0] != nullptr);
                  CARD_CHECK(cur->pp_data[1] == nullptr && cur->pp_data[2] == nullptr);
                  InputQueue* q = d->pp_buffer_queue[0];
                  CARD_CHECK(q != nullptr);
                  const ZV_S32 qid = cur->pp_data[0]->qid;
                  CARD_CHECK(qid >= 0 && static_cast<ZV_U32>(qid) < q->n_buffers);
                  CARD_CHECK_EQ(q->buffer_in_fifo[qid], 0u);  // the picture holds it

                  CARD_CHECK(&VCDecH264Ops != nullptr && VCDecH264Ops.DecErrConsumed != nullptr);
                  VCDecDecoderWrapper w{};
                  w.group = k_grp;
                  w.device_handle = -1;
                  w.codec = VCDEC_CODEC_H264;
                  w.inst = d;
                  w.ops = VCDecH264Ops;
                  CARD_CHECK_EQ(VCDecErrConsumed(&w), 0);
                  CARD_CHECK_EQ(q->buffer_in_fifo[qid], 1u);
                  CARD_CHECK_EQ(q->buffer_used[qid], 0u);
                  CARD_CHECK_EQ(VCDecErrConsumed(&w), 0);  // once back, a second hand-back changes nothing
                  CARD_CHECK_EQ(q->buffer_in_fifo[qid], 1u);

                  // the queued picture still leaves and its hand-back is answered
                  if (drain(d, &x.t) != 0) return 1;
                  CARD_CHECK_EQ(x.t.sums.size(), 1u);
                  w.inst = nullptr;
                  CARD_CHECK_EQ(VCDecErrConsumed(&w), DEC_PARAM_ERROR);
                  w.inst = d;
                  x.keep_output = false;
                  if (x.feed(2) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK_EQ(x.t.sums.size(), 2u);
                  return x.close();
              }),
              0);
}

// Every picture buffer still held (by pictures on their way out, as while a consumer's hand-back
// is under way): the decode call answers DEC_NO_DECODING_BUFFER with nothing consumed, and once a
// holder goes the same input decodes; every picture still equals the reference.
TEST_P(vdec_h264_call_card, a_picture_without_a_free_buffer_is_retried_not_failed) {
    media::h264_options o = qcif(5, media::h264_gop::ip);
    const FrameInput f = frame_input(o);
    ASSERT_EQ(f.want.size(), 5u) << f.error;
    EXPECT_EQ(on_vdec_card([f] {
                  Session x;
                  x.ends = f.ends;
                  if (x.open(f.bytes, 1) != 0 || x.feed(2) != 0) return 1;
                  H264FrameBufferList* l = &x.d->fb_list;
                  std::vector<ZV_U32> held;
                  for (ZV_U32 id = 0; id < MAX_FRAME_BUFFER_NUMBER; ++id)
                      if (H264GetDataById(l, id) != nullptr) {
                          H264IncrementRefUsage(l, id);
                          held.push_back(id);
                      }
                  CARD_CHECK(!held.empty());
                  CARD_CHECK_EQ(H264GetFreeBufferCount(l), 0);
                  const ZV_U32 at = x.at_of(x.pos);
                  x.in.stream = x.buf + at;
                  x.in.stream_bus_address = x.strm.bus_address + at;
                  x.in.data_len = f.ends[2] - x.pos;
                  x.in.input_flags = H264_INPUT_PICTURE_END;
                  CARD_CHECK_EQ(H264DecDecode(x.d, &x.in, &x.out), DEC_NO_DECODING_BUFFER);
                  CARD_CHECK_EQ(x.out.data_left, x.in.data_len);  // nothing consumed
                  for (const ZV_U32 id : held) H264DecrementRefUsage(l, id);
                  if (x.feed(5) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK_EQ(x.t.sums.size(), f.want.size());
                  for (size_t n = 0; n < f.want.size(); ++n) CARD_CHECK_EQ(x.t.sums[n], f.want[n]);
                  return x.close();
              }),
              0);
}

// A picture whose channel has no buffer to take: with buffers supplied since the last
// reallocation the caller is told to call again with the same data; with none supplied since, no
// buffer will come, and the call fails with one warning. Decoding goes on once the channel is
// served.
TEST_P(vdec_h264_call_card, a_picture_without_a_channel_buffer_waits_only_while_buffers_were_supplied) {
    media::h264_options o = qcif(5, media::h264_gop::ip);
    const FrameInput f = frame_input(o);
    ASSERT_EQ(f.want.size(), 5u) << f.error;
    EXPECT_EQ(on_vdec_card([f] {
                  Session x;
                  x.ends = f.ends;
                  if (x.open(f.bytes, 1) != 0 || x.feed(2) != 0) return 1;
                  CARD_CHECK_EQ(x.d->ext_buffers_ready, 1u);
                  const ZV_U32 at = x.at_of(x.pos);
                  x.in.stream = x.buf + at;
                  x.in.stream_bus_address = x.strm.bus_address + at;
                  x.in.data_len = f.ends[2] - x.pos;
                  x.in.input_flags = H264_INPUT_PICTURE_END;
                  x.in.zv_ep.ppFrmEnabled[1] = 1;  // channel 1 was never given a buffer
                  CARD_CHECK_EQ(H264DecDecode(x.d, &x.in, &x.out), DEC_NO_DECODING_BUFFER);
                  CARD_CHECK_EQ(x.out.data_left, x.in.data_len);  // nothing consumed
                  CARD_CHECK(!logged("VdGrp=7, DEC_NO_BUFFER"));
                  x.d->ext_buffers_ready = 0;  // as after a reallocation that no buffer followed
                  CARD_CHECK_EQ(H264DecDecode(x.d, &x.in, &x.out), DEC_NO_BUFFER);
                  CARD_CHECK_EQ(x.out.data_left, x.in.data_len);
                  CARD_CHECK(logged_at("WARN", "VdGrp=7, DEC_NO_BUFFER"));
                  x.in.zv_ep.ppFrmEnabled[1] = 0;
                  x.d->ext_buffers_ready = 1;
                  if (x.feed(5) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK_EQ(x.t.sums.size(), f.want.size());
                  for (size_t n = 0; n < f.want.size(); ++n) CARD_CHECK_EQ(x.t.sums[n], f.want[n]);
                  return x.close();
              }),
              0);
}

// The dispatch layer's H.264 slots over the neutral records, a whole stream from VCDecInit to
// VCDecRelease: the stream check, the sequence information, the buffer protocol, the stream
// position's bus address from the ring's, the frame heads carried from each input to its picture,
// the channel pictures (out of the codec, luma size by the picture-size rule, the reference
// pixels) and their hand-back into the channel's queue.
TEST_P(vdec_h264_call_card, the_dispatch_layer_converts_the_records_of_a_whole_stream) {
    media::h264_options o = qcif(3, media::h264_gop::ip);
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    std::string error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes, &error);
    ASSERT_EQ(ref.size(), 3u) << error;
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes, want] {
                  ZV_VdecGflagInit(k_grp);
                  DwlInitRecord rec{k_grp, ZV_ID_VDEC, H264_CLIENT_TYPE, -1, 0};
                  DARUDEDWL* dwl = DWLInit(&rec);
                  CARD_CHECK(dwl != nullptr);
                  H264SetRefBufHooks(card_ref_alloc, card_ref_free);
                  init_config ic{};
                  ic.group = k_grp;
                  ic.device_handle = -1;
                  ic.dwl_inst = dwl;
                  ic.codec = VCDEC_CODEC_H264;
                  ic.output_order = 1;  // decode order: each picture leaves after its input
                  VCDecDecoderWrapper* w = nullptr;
                  CARD_CHECK_EQ(VCDecInit(&w, &ic), DEC_OK);
                  CARD_CHECK(w != nullptr && w->inst != nullptr);
                  CARD_CHECK_EQ(w->group, k_grp);
                  auto* d = static_cast<H264DecInst*>(w->inst);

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
                      CARD_CHECK(info.pic_width >= 176u && info.pic_height >= 144u);
                      CARD_CHECK_EQ(info.crop_params.crop_out_width, 176u);
                      CARD_CHECK_EQ(info.crop_params.crop_out_height, 144u);
                      CARD_CHECK_EQ(info.bit_depth_luma, 8u);
                      CARD_CHECK_EQ(info.bit_depth_chroma, 8u);
                      CARD_CHECK_EQ(info.further[0], 0u);  // H.264 clears the first further value
                  }
                  // Takes every queued picture through the slots and hands it back.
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
                          CARD_CHECK_EQ(p.head.zv_ep.u64PrivateData, 0x1000u + n);
                          CARD_CHECK_EQ(p.head.ppFrmEnabled[0], 1u);
                          CARD_CHECK_EQ(p.pic_width, 176u);
                          CARD_CHECK_EQ(p.pic_height, 144u);
                          CARD_CHECK_EQ(p.luma.BlkStatus, 5u);  // out of the codec
                          CARD_CHECK_EQ(p.luma.size, p.pic_stride * p.pic_height);
                          CARD_CHECK_EQ(p.pic_coding_type, n == 0 ? 0u : 1u);
                          CARD_CHECK(p.chroma.bus_address == p.luma.bus_address + p.pic_stride * p.pic_height);
                          for (ZV_U32 c = 1; c < 3; ++c) {  // zeroed channels, nothing left of the fill
                              CARD_CHECK_EQ(set.pictures[c].luma.bus_address, 0u);
                              CARD_CHECK_EQ(set.pictures[c].head.ppFrmEnabled[c], 0u);
                          }
                          H264ChannelPicture ch{};
                          ch.pic_width = p.pic_width;
                          ch.pic_height = p.pic_height;
                          ch.pic_stride = p.pic_stride;
                          ch.pic_stride_ch = p.pic_stride_ch;
                          ch.stOutLumaMem = p.luma;
                          ch.stOutChromaMem = p.chroma;
                          ch.output_format = p.output_format;
                          sums.push_back(media::checksum(read_channel(ch)));
                          InputQueue* q = d->pp_buffer_queue[0];
                          CARD_CHECK(q != nullptr && p.luma.qid >= 0);
                          CARD_CHECK_EQ(q->buffer_in_fifo[p.luma.qid], 0u);
                          CARD_CHECK_EQ(VCDecPictureConsumed(w, &p, 0), DEC_OK);
                          CARD_CHECK_EQ(q->buffer_in_fifo[p.luma.qid], 1u);
                      }
                      return 0;
                  };
                  for (int guard = 0; guard < 256 && pos < total; ++guard) {
                      in.stream = base + pos;
                      in.strm_len = total - pos;
                      in.head.zv_ep.u64PTS = 40u * (inputs + 1);
                      in.head.zv_ep.u64PrivateData = 0x1000u + inputs;
                      DecOutput out{};
                      const ZV_S32 rc = VCDecDecode(w, &out, &in);
                      CARD_CHECK(out.data_left <= in.strm_len);
                      if (rc == DEC_WAITING_FOR_BUFFER) {
                          for (int b = 0; b < 64; ++b) {
                              DecBufferInfo bi;
                              std::memset(&bi, 0x5A, sizeof(bi));
                              const ZV_S32 brc = VCDecGetBufferInfo(w, &bi, 0);
                              CARD_CHECK_EQ(bi.buf_extra, 0u);  // zeroed before the call; H.264 fills no third count
                              if (brc == DEC_OK) break;
                              CARD_CHECK_EQ(brc, DEC_WAITING_FOR_BUFFER);
                              CARD_CHECK(bi.buf_to_free.bus_address == 0 && bi.next_buf_size > 0 && bi.buf_num > 0);
                              DwlLinearBuf nb{};
                              CARD_CHECK_EQ(DWLMallocLinear(dwl, bi.next_buf_size, &nb), 0);
                              if (nb.BlkId == 0) nb.BlkId = 0x64000000u + static_cast<ZV_U32>(pool.size());
                              pool.push_back(nb);
                              const ZV_S32 arc = VCDecAddBuffer(w, &nb, 0);
                              CARD_CHECK(arc == DEC_OK || arc == DEC_WAITING_FOR_BUFFER);
                          }
                          continue;
                      }
                      CARD_CHECK_EQ(out.strm_curr_pos, base + pos + (in.strm_len - out.data_left));
                      CARD_CHECK_EQ(out.strm_curr_bus_address, strm.bus_address + pos + (in.strm_len - out.data_left));
                      pos += in.strm_len - out.data_left;
                      if (rc == DEC_HDRS_RDY) {
                          ++headers;
                          DecSequenceInfo info;
                          std::memset(&info, 0x5A, sizeof(info));
                          CARD_CHECK_EQ(VCDecGetInfo(w, &info), DEC_OK);
                          H264DecInfo hi{};
                          CARD_CHECK_EQ(H264DecGetInfo(d, &hi), DEC_OK);
                          CARD_CHECK_EQ(info.pic_width, hi.pic_width);
                          CARD_CHECK_EQ(info.pic_height, hi.pic_height);
                          CARD_CHECK(info.pic_width >= 176u && info.pic_height >= 144u);
                          CARD_CHECK_EQ(info.crop_params.crop_out_width, 176u);
                          CARD_CHECK_EQ(info.crop_params.crop_out_height, 144u);
                          CARD_CHECK_EQ(info.bit_depth_luma, 8u);
                          CARD_CHECK_EQ(info.bit_depth_chroma, 8u);
                          CARD_CHECK_EQ(info.chroma_format_idc, 1u);
                          CARD_CHECK_EQ(info.is_mono_chrome, 0u);
                          CARD_CHECK_EQ(info.is_interlaced, 0u);
                          CARD_CHECK_EQ(info.sps_num_ref_frames, hi.u32RefFramesNum);
                          CARD_CHECK_EQ(info.num_of_ref_frames, hi.pic_buff_size);
                          dec_config dc{};
                          dc.ppu_cfg[0] = unit0_config().ppu_cfg[0];
                          dc.ppu_cfg[1].ppu_id = 1;
                          dc.ppu_cfg[2].ppu_id = 2;
                          CARD_CHECK_EQ(VCDecSetInfo(w, &dc), DEC_OK);
                          continue;
                      }
                      if (rc == DEC_PIC_DECODED) ++inputs;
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
                  H264SetRefBufHooks(nullptr, nullptr);
                  CARD_CHECK_EQ(DWLRelease(dwl), 0);
                  return 0;
              }),
              0);
}

// A stream with NAL HRD parameters and buffering-period / picture-timing SEI: once the next
// access unit begins, each picture's removal time is computed from its bytes and timing (one
// frame period after the one before) and the DPB outputs by time; the pictures leave in display
// order with the reference pixels. A stream without that timing leaves by POC alone.
TEST_P(vdec_h264_call_card, hrd_timing_sets_each_removal_time_and_output_by_time) {
    for (const bool hrd : {true, false}) {
        media::h264_options o = qcif(8, media::h264_gop::ibbp);
        o.refs = 2;
        o.hrd = hrd;
        const media::stream s = media::write_h264(o);
        ASSERT_TRUE(s.ok()) << s.error;
        std::string error;
        const auto ref = media::reference_decode(media::codec::h264, s.bytes, &error);
        ASSERT_EQ(ref.size(), 8u) << error;
        std::vector<uint32_t> want;
        for (const auto& p : ref) want.push_back(media::checksum(p));
        std::vector<uint8_t> bytes = s.bytes;
        bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
        EXPECT_EQ(on_vdec_card([bytes, want, hrd] {
                      Session x;
                      if (x.open(bytes, 0) != 0) return 1;
                      // the times of picture n - 1, computed when picture n began
                      std::vector<double> removal;
                      for (int n = 1; n <= static_cast<int>(want.size()); ++n) {
                          if (x.feed(n) != 0) return 1;
                          CARD_CHECK_EQ(x.pictures, n);
                          removal.push_back(x.d->storage.dpb->cpb_removal_time);
                      }
                      for (size_t n = 1; n < removal.size(); ++n) {
                          if (!hrd) {
                              CARD_CHECK_EQ(removal[n], 0.0);
                              continue;
                          }
                          const double step = n >= 2 ? removal[n] - removal[n - 1] : 0.04;
                          if (std::fabs(step - 0.04) > 1e-6)
                              std::fprintf(stderr, "removal time %zu: %f after %f\n", n, removal[n], removal[n - 1]);
                          CARD_CHECK(removal[n] > 0.0);
                          CARD_CHECK(std::fabs(step - 0.04) <= 1e-6);  // 25 pictures a second
                      }
                      if (x.finish() != 0) return 1;
                      CARD_CHECK(x.t.sums == want);
                      return x.close();
                  }),
                  0)
            << (hrd ? "HRD timing" : "no timing");
    }
}

// The refusals of the output calls and of a slice without parameter sets, each with its line
// at its level: no instance or record, an instance that is not initialised (a copy of one), a
// channel buffer without a bus address; then the end of stream and a second one.
TEST_P(vdec_h264_call_card, refusals_log_their_lines) {
    media::h264_options o = qcif(2, media::h264_gop::ip);
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    // the second picture's slice alone: no parameter set is known
    std::vector<uint8_t> lone(s.bytes.begin() + static_cast<long>(s.units[1].offset),
                              s.bytes.begin() + static_cast<long>(s.units[1].offset + s.units[1].size));
    EXPECT_EQ(on_vdec_card([lone] {
                  {
                      std::lock_guard<std::mutex> lock(g_log_mtx);
                      g_log.clear();
                  }
                  Session x;
                  x.lenient = true;
                  if (x.open(lone, 0) != 0) return 1;
                  if (x.feed(1) != 0) return 1;
                  CARD_CHECK(logged_at("WARN", "H264DecDecode# DEC_STRM_ERROR, Invalid parameter set(s)"));
                  H264DecPicture pic{};
                  std::vector<unsigned char> raw(sizeof(H264DecInst));
                  std::memcpy(raw.data(), static_cast<const void*>(x.d), raw.size());
                  auto* copy = reinterpret_cast<H264DecInst*>(raw.data());  // its checksum names the original
                  struct refusal {
                      const char* text;
                      std::function<ZV_S32()> call;
                      ZV_S32 want;
                  };
                  const refusal cases[] = {
                      {" dec_inst or output is NULL", [&] { return H264DecNextPicture(nullptr, &pic); }, DEC_PARAM_ERROR},
                      {" dec_inst or output is NULL", [&] { return H264DecNextPicture(x.d, nullptr); }, DEC_PARAM_ERROR},
                      {" dec_inst or picture is NULL", [&] { return H264DecPictureConsumed(nullptr, &pic, 0); },
                       DEC_PARAM_ERROR},
                      {"]  ERROR: Decoder not initialized", [&] { return H264DecEndOfStream(copy); }, DEC_NOT_INITIALIZED},
                      {"Decoder not initialized, VdGrp=7, VdChn=1, ->checksum:",
                       [&] { return H264DecPictureConsumed(copy, &pic, 1); }, DEC_NOT_INITIALIZED},
                      {"VdGrp=7, VdChn:0, invalid bus_address, BlkId:0x1234.",
                       [&] {
                           H264DecPicture p{};
                           p.channel[0].stOutLumaMem.BlkId = 0x1234;
                           return H264DecPictureConsumed(x.d, &p, 0);
                       },
                       DEC_PARAM_ERROR},
                  };
                  for (const refusal& r : cases) {
                      CARD_CHECK_EQ(r.call(), r.want);
                      if (!logged_at("CR_ERROR", r.text)) std::fprintf(stderr, "not logged: %s\n", r.text);
                      CARD_CHECK(logged_at("CR_ERROR", r.text));
                  }
                  // the end of stream, and a second one that changes nothing
                  if (x.finish() != 0) return 1;
                  CARD_CHECK(logged_at("NOTICE", "[EOF] ->dec_stat:DEC_INITIALIZED => DEC_END_OF_STREAM"));
                  CARD_CHECK(logged_at("NOTICE", "dec_cont->dec_stat already is DEC_END_OF_STREAM!"));
                  return x.close();
              }),
              0);
}

// The trace lines of the decode call, the buffer request and the output side, each at its level,
// over a stream with B pictures: the call's loop, the buffer request of the new sequence, each
// picture's queueing, fetching and hand-back; a user picture; a call that ends because the group
// is being destroyed; the end of stream; a reset with the DPB's DMV buffers.
TEST_P(vdec_h264_call_card, the_decode_call_and_the_output_side_write_their_lines) {
    media::h264_options o = qcif(4, media::h264_gop::ibbp);
    o.refs = 2;
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes] {
                  {
                      std::lock_guard<std::mutex> lock(g_log_mtx);
                      g_log.clear();
                  }
                  Session x;
                  if (x.open(bytes, 0) != 0 || x.feed(4) != 0) return 1;
                  CARD_CHECK_EQ(x.pictures, 4);
                  H264DecInst* d = x.d;
                  // a call at the stream's end while the group is being destroyed
                  CARD_CHECK_EQ(ZV_VdecGflagSet(k_grp, ZV_VDEC_GFLAG_DESTROY), 0);
                  x.in.stream = x.buf + x.total - 8;
                  x.in.stream_bus_address = x.strm.bus_address + x.total - 8;
                  x.in.data_len = 8;
                  CARD_CHECK_EQ(H264DecDecode(d, &x.in, &x.out), DEC_ABORTED);
                  CARD_CHECK_EQ(ZV_VdecGflagClear(k_grp, ZV_VDEC_GFLAG_DESTROY), 0);
                  DwlLinearBuf mine{};
                  CARD_CHECK_EQ(DWLMallocLinear(x.dwl, 176 * 144 * 3 / 2, &mine), 0);
                  H264UserPicture up[3] = {};
                  up[0].valid = 1;
                  up[0].luma = mine;
                  up[0].pic_width = 176;
                  up[0].pic_height = 144;
                  up[0].pic_stride = up[0].pic_stride_ch = 176;
                  up[0].chroma = mine;  // its chroma plane after the luma plane
                  up[0].chroma.virtual_address = static_cast<ZV_U8*>(mine.virtual_address) + 176 * 144;
                  up[0].chroma.bus_address = mine.bus_address + 176 * 144;
                  CARD_CHECK_EQ(H264DecPushUsrPic(d, up), 0);
                  if (x.finish() != 0) return 1;
                  CARD_CHECK_EQ(H264DecAbort(d, 7), DEC_OK);
                  CARD_CHECK_EQ(H264DecAbortAfter(d, 1), DEC_OK);
                  CARD_CHECK_EQ(ZV_H264DecClearAbort(d), DEC_OK);
                  struct line {
                      const char* level;
                      std::vector<std::string> parts;
                  };
                  const line lines[] = {
                      // the decode call
                      {"DBG", {"VdGrp=7, VdChn=0, ppFrmEnabled:1, pic_id:0"}},
                      {"DBG", {"Begin do while; VdGrp=7, strm_len:", ", num_read_bytes:0, dec_cont->dec_stat:DEC_INITIALIZED, "
                               "dec_cont->dec_result:H264BSD_"}},
                      {"DBG", {"VdGrp=7, num_read_bytes:", ", dec_cont->alloc_buffer:", ", no_decoding_buffer:0, "
                               "dec_result:H264BSD_PIC_RDY"}},
                      {"DBG", {"switch (dec_result) VdGrp=7, strm_len:", ", ->data_len:", ", .u64SeqNum:",
                               ", dec_cont->dec_stat:", ", dec_result:H264BSD_HDRS_RDY"}},
                      {"DBG", {"VdGrp=7, ->dpb->flushed:0, ->dpb->num_out:0, ->dpb_mode:0"}},
                      {"DBG", {"VdGrp=7, before h264bsdAllocateDpbImage, u64PrivateData:0"}},
                      {"DBG", {"[POB]VdGrp=7, u64PrivateData:0x0, dec_result:H264BSD_PIC_RDY before "
                               "h264UpdateAfterPictureDecode"}},
                      {"DBG", {"VdGrp=7, u64PrivateData:0x0, storage->dpb->delayed_out:0"}},
                      {"DBG", {"[POB]VdGrp=7, [0].luma.BlkId:0x", ", u64PrivateData:0x0, strm_len:",
                               ", return DEC_PIC_DECODED"}},
                      {"NOTICE", {"VdGrp=7, GFLAG_DESTROY"}},
                      {"NOTICE", {"VdGrp=7, GFLAG_DESTORY"}},
                      // the buffer request of the sequence
                      {"DBG", {"view:0, active_sps->max_dpb_size:", ", active_view_sps[0]->max_dpb_size:", ", max_dpb_size:"}},
                      {"DBG", {"tot_buffers:", ", storage->active_sps->num_ref_frames:", ", no_reorder:0"}},
                      {"DBG", {"VdGrp=7, no_reordering 0 new_tot_buffers:", ", dpb_size:", ", storage->n_extra_frm_buffers:"}},
                      {"DBG", {"ext_buffer_size:0x", ", min_buffer_num:"}},
                      {"DBG", {"set buffer size is "}},
                      {"DBG", {"VdGrp=7, storage->realloc_ext_buf:", ", storage->realloc_int_buf:", " storage->realloc_ref_buf:"}},
                      {"DBG", {"dec_cont->buf_num:"}},
                      {"DBG", {"[POB]dec_cont->buf_num:", ", dec_cont->next_buf_size:0x", ", qp_mem_size:0"}},
                      // queueing
                      {"DBG", {"VdGrp=7, VdChn:0, ppFrmEnabled:1, pic_id:"}},
                      {"DBG", {"VdGrp=7, VdChn=0, u64PrivateData:0x0, ->crop2.enabled:0, .pic_width:176, pic_height:144, "
                               "pic_stride:"}},
                      {"DBG", {"[POB]VdGrp=7, VdChn=0, BlkId:0x", ", u64SeqNum:1, ref_buf_id:", ", bIQbufFree[i]:1"}},
                      {"DBG", {"[POB]VdGrp=7, VdChn=0, BlkId:0x", ", bIQbufFree[i]:1, before InputQueueSetBufAsUsed"}},
                      {"DBG", {"Before PushOutputPic, out_pic->mem_idx:"}},
                      {"DBG", {"[POB]VdGrp=7, VdChn=0, u64SeqNum:1, u64PrivateData:0x0, BlkId:0x", " PushOutputPic"}},
                      {"DBG", {"VdGrp=7, u64PrivateData:0x0, PushOutputPic"}},
                      {"DBG", {"[POB]VdGrp=7, VdChn=0, BlkId:0x", ", u64SeqNum:1, ref_buf_id:", ", before PopOutputPic"}},
                      // fetching and hand-back
                      {"DBG", {"VdGrp=7, dec_cont->dec_stat:DEC_INITIALIZED"}},
                      {"DBG", {"== DEC_END_OF_STREAM"}},
                      {"DBG", {"VdGrp=7, before PeekOutputPic"}},
                      {"DBG", {"VdGrp=7, after PeekOutputPic ret:1, FB_PEEK_PICTURE, s32DecFrmRet:0x0"}},
                      {"DBG", {"] DEC_FLUSHED\n"}},
                      {"DBG", {"[POB]VdGrp=7, PeekOutputPic u64PrivateData:0x0, s32DecFrmRet:0x0"}},
                      {"DBG", {"[POB]VdGrp=7, VdChn=0, BlkId:0x", ", u64SeqNum:1\n"}},
                      {"DBG", {"[POB]VdGrp=7, VdChn=0, pp_enabled:1, u64SeqNum:1, pic_width=176, pic_height=144, "
                               "picture_bus_address:0x", ", OutPicBlkId:0x"}},
                      {"DBG", {"[DWF]VdGrp=7, VdChn=0, BlkId:0x", ", u64SeqNum:1, Before InputQueueReturnBuffer"}},
                      {"DBG", {"[SEI]VdGrp=7, sei_status(", ") = SEI_UNUSED, sei_param_num="}},
                      {"DBG", {"pic_width=176, pic_height=144, stOutLumaMem.bus_address=0x", ",stOutLumaMem.virtual_address=0x",
                               ",OutPicBlkId=0x", " output_format=0, u64PTS=0"}},
                      // the end of stream and the reset
                      {"INFO", {" dec_cont->dec_stat:1\n"}},
                      {"INFO", {"End, dec_cont->dec_stat:DEC_END_OF_STREAM"}},
                      {"DBG", {"[DMV]VdGrp=7, i:0, before H264ReturnDMVBuffer"}},
                  };
                  for (const line& l : lines) {
                      const bool seen = logged_parts(l.level, l.parts);
                      if (!seen) std::fprintf(stderr, "not logged at %s: %s\n", l.level, l.parts[0].c_str());
                      CARD_CHECK(seen);
                  }
                  DWLFreeLinear(x.dwl, &mine);
                  return x.close();
              }),
              0);
}

// The instance's, buffer request's, hardware run's and picture step's lines, each at its level:
// a stream whose second sequence is larger (its channel buffers come back first), decoded in
// display order and again in decode order; a reference buffer the memory cannot give.
TEST_P(vdec_h264_call_card, the_instance_buffers_run_and_picture_step_write_their_lines) {
    const media::stream s = qcif_then_larger(2);
    ASSERT_TRUE(s.ok()) << s.error;
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes] {
                  {
                      std::lock_guard<std::mutex> lock(g_log_mtx);
                      g_log.clear();
                  }
                  for (const ZV_U32 decode_order : {0u, 1u}) {
                      Session x;
                      if (x.open(bytes, decode_order) != 0 || x.feed(7) != 0 || x.finish() != 0) return 1;
                      CARD_CHECK_EQ(x.pictures, 6);
                      DwlLinearBuf huge{};
                      CARD_CHECK(DWLMallocRefFrm(x.dwl, 0xFFFFF000u, &huge) != 0);
                      // a reset gives the DPB's motion-vector buffers back
                      CARD_CHECK_EQ(H264DecAbort(x.d, 7), DEC_OK);
                      CARD_CHECK_EQ(H264DecAbortAfter(x.d, 1), DEC_OK);
                      CARD_CHECK_EQ(ZV_H264DecClearAbort(x.d), DEC_OK);
                      if (x.close() != 0) return 1;
                  }
                  struct line {
                      const char* level;
                      std::vector<std::string> parts;
                  };
                  const line lines[] = {
                      // the hardware layer
                      {"CR_ERROR", {"]  DWLMallocLinear size:0xfffff000, ret:0x"}},
                      // the instance: creation, the output configuration, release
                      {"DBG", {"s_h264dec_cont[VdGrp=7]:0x"}},
                      {"DBG", {"shaper_alignment:64, storage->align:", ", hw_feature->dec_stride_support:1"}},
                      {"DBG", {"Before h264bsdFreeDpb dpbs[0]->dpb_size:0x"}},
                      {"DBG", {"[MLC]VdGrp=7, VdChn=0, dec_cont->pp_buffer_queue[i]:(nil), after InputQueueRelease"}},
                      // the channel buffers: the old sequence's taken back, the new one's asked for
                      {"DBG", {"] buffer:0x", ", dec_cont->buf_num:", ", dec_cont->ext_buffer_num:"}},
                      {"DBG", {"pp buffer mem_info->buf_num:", ", dec_cont->buf_num:", ", dec_cont->n_guard_size:0, "}},
                      {"DBG", {"] mem_info->buf_num:", ", dec_cont->buf_num:", ", dec_cont->n_guard_size:0"}},
                      {"DBG", {"] mem_info->next_buf_size:0 0x0"}},
                      // the hardware run
                      {"DBG", {"VdGrp=7, .u64SeqNum:", ", ->pp_enabled:1"}},
                      {"DBG", {"VdGrp=7, ReleaseCmdBuf done, dec_cont->pic_number:", ", asic_status:0x", ", b_slice_detected:0x"}},
                      {"DBG", {"[DWR]VdGrp=7, dpb->num_out=", ", dpb->out_index_w=", ", out_index:"}},
                      // the picture step
                      {"DBG", {"VdGrp=7, picture_broken:0, dec_cont->dec_stat:DEC_"}},
                      {"DBG", {"VdGrp=7, p_asic_buff->out_buffer:0x", ", dec_cont->dec_stat:DEC_"}},
                      {"DBG", {"VdGrp=7, VdChn=0, pp_enabled, .pp_data[i]:0x"}},
                      {"DBG", {"VdGrp=7, H264RunAsic done! asic_status:0x", ", dec_result:H264BSD_"}},
                      // the DMV buffers
                      {"DBG", {"[DMV]VdGrp=7, dpb->dmv_buffers[", "].BlkId:0x", ", ->dmv_buf_status[", " &= ~BUF_OUTPUT, break;"}},
                  };
                  for (const line& l : lines) {
                      const bool seen = logged_parts(l.level, l.parts);
                      if (!seen) std::fprintf(stderr, "not logged at %s: %s\n", l.level, l.parts[0].c_str());
                      CARD_CHECK(seen);
                  }
                  return 0;
              }),
              0);
}

// The top level's trace lines over a stream with slice groups in frame input: the NAL units'
// dispatch, the switch to the software slice path and the slices parsed there, each picture
// decoded; the same stream in secure mode is refused, as the software path cannot read it.
TEST_P(vdec_h264_call_card, the_top_level_writes_its_lines) {
    h264test::fmo_fields f;
    f.pictures = 3;
    std::vector<uint8_t> bytes;
    std::vector<ZV_U32> ends;
    for (const std::vector<uint8_t>& u : h264test::fmo_stream(f)) {
        bytes.insert(bytes.end(), u.begin(), u.end());
        ends.push_back(static_cast<ZV_U32>(bytes.size()));
    }
    EXPECT_EQ(on_vdec_card([bytes, ends] {
                  {
                      std::lock_guard<std::mutex> lock(g_log_mtx);
                      g_log.clear();
                  }
                  for (const bool secure : {false, true}) {
                      Session x;
                      x.ends = ends;
                      x.lenient = secure;
                      if (x.open(bytes, 0) != 0) return 1;
                      x.d->hw.secure_mode = secure ? 1 : 0;
                      if (x.feed(8) != 0) return 1;
                      CARD_CHECK_EQ(x.pos, x.total);
                      CARD_CHECK_EQ(x.pictures, secure ? 0 : 3);
                      CARD_CHECK_EQ(x.advanced, secure ? 0 : 1);
                      if (x.finish() != 0 || x.close() != 0) return 1;
                      CARD_CHECK_EQ(x.t.sums.size(), secure ? 0u : 3u);
                  }
                  struct line {
                      const char* level;
                      const char* text;
                  };
                  const line lines[] = {
                      {"DBG", "VdGrp=7, !pic_ready, nal_unit.nal_unit_type:NAL_SEQ_PARAM_SET"},
                      {"DBG", "] nal_unit.nal_unit_type:7\n"},
                      {"DBG", "] IDR \n"},
                      {"DBG", "] return (H264BSD_FMO);"},
                      {"DBG", "] return (H264BSD_RDY);"},
                      {"DBG", "] pic_ready = DARUDE_TRUE;"},
                      {"WARN", "H264DecDecode# DEC_STREAM_ERROR, FMO in Secure Mode"},
                  };
                  for (const line& l : lines) {
                      if (!logged_at(l.level, l.text)) std::fprintf(stderr, "not logged at %s: %s\n", l.level, l.text);
                      CARD_CHECK(logged_at(l.level, l.text));
                  }
                  return 0;
              }),
              0);
}

// Decode order on request: the same pictures, no longer in display order.
TEST_P(vdec_h264_call_card, decode_order_on_request) {
    media::h264_options o = qcif(7, media::h264_gop::ibbp);
    o.refs = 3;
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes);
    ASSERT_EQ(ref.size(), 7u);
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes, want] {
                  Taken t;
                  if (decode_stream(bytes, static_cast<int>(want.size()), 1, 1, &t) != 0) return 1;
                  CARD_CHECK(t.sums != want);
                  std::vector<uint32_t> a = t.sums, b = want;
                  std::sort(a.begin(), a.end());
                  std::sort(b.begin(), b.end());
                  CARD_CHECK(a == b);
                  return 0;
              }),
              0);
}

// Intra-only decoding: P pictures are passed over, the I pictures leave as they are decoded
// with one channel buffer.
TEST_P(vdec_h264_call_card, intra_only_decoding_shows_the_intra_pictures) {
    media::h264_options o;
    o.width = 176;
    o.height = 144;
    o.frames = 7;
    o.gop = 3;
    o.structure = media::h264_gop::ip;
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes);
    ASSERT_EQ(ref.size(), 7u);
    const std::vector<uint32_t> want = {media::checksum(ref[0]), media::checksum(ref[3]), media::checksum(ref[6])};
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes, want] {
                  Session x;
                  if (x.open(bytes, 0, H264_MODE_INTRA_ONLY) != 0 || x.feed(8) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK_EQ(x.pos, x.total);
                  CARD_CHECK_EQ(x.pictures, 3);
                  CARD_CHECK_EQ(x.pool.size(), 1u);
                  CARD_CHECK(x.t.sums == want);
                  return x.close();
              }),
              0);
}

// Stream input in a ring: the stream starts near the ring's end and wraps to its start, inside
// a picture; every picture still equals the reference's.
TEST_P(vdec_h264_call_card, a_stream_across_the_ring_end_decodes) {
    media::h264_options o = qcif(7, media::h264_gop::ibbp);
    o.refs = 3;
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes);
    ASSERT_EQ(ref.size(), 7u);
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    // the wrap falls in the middle of the fourth picture
    const ZV_U32 cut = static_cast<ZV_U32>(s.units[3].offset + s.units[3].size / 2);
    const ZV_U32 ring = (static_cast<ZV_U32>(bytes.size()) + 4096 + 15) & ~15u;
    EXPECT_EQ(on_vdec_card([bytes, want, cut, ring] {
                  Session x;
                  x.ring = ring;
                  x.ring_at = ring - cut;
                  if (x.open(bytes, 0) != 0 || x.feed(8) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK_EQ(x.pos, x.total);
                  CARD_CHECK_EQ(x.t.sums.size(), want.size());
                  for (size_t n = 0; n < want.size(); ++n)
                      if (x.t.sums[n] != want[n]) std::fprintf(stderr, "picture %zu differs\n", n);
                  CARD_CHECK(x.t.sums == want);
                  return x.close();
              }),
              0);
}

// An input that ends inside a picture: the picture runs out of stream and goes on with the next
// input, on the core it keeps (register mode) or in a new command buffer (the ended buffer goes
// back meanwhile); a picture left waiting at the end of stream gives its core back.
TEST_P(vdec_h264_call_card, a_picture_cut_by_the_input_end_goes_on_with_the_next_input) {
    const bool cmdbuf = std::string(GetParam()) == "cmdbuf";
    media::h264_options o = qcif(7, media::h264_gop::ibbp);
    o.refs = 3;
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes);
    ASSERT_EQ(ref.size(), 7u);
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    const ZV_U32 cut = static_cast<ZV_U32>(s.units[2].offset + s.units[2].size / 2);
    EXPECT_EQ(on_vdec_card([bytes, want, cut, cmdbuf] {
                  Session x;
                  x.cut = cut;
                  if (x.open(bytes, 0) != 0 || x.feed(8) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK_EQ(x.buffer_empty, 1);
                  CARD_CHECK_EQ(x.pos, x.total);
                  CARD_CHECK(x.t.sums == want);
                  if (x.close() != 0) return 1;
                  // the same cut, then the end of stream: the waiting picture is given up
                  Session y;
                  y.cut = cut;
                  y.stop_at_cut = true;
                  if (y.open(bytes, 0) != 0 || y.feed(8) != 0) return 1;
                  CARD_CHECK_EQ(y.buffer_empty, 1);
                  CARD_CHECK_EQ(y.d->hw.asic_running, 1u);
                  CARD_CHECK_EQ(y.d->hw.hw_reserved, cmdbuf ? 0u : 1u);  // a core is kept, a buffer given back
                  if (y.finish() != 0) return 1;
                  CARD_CHECK_EQ(y.d->hw.hw_reserved, 0u);
                  CARD_CHECK_EQ(y.d->hw.asic_running, 0u);
                  // the given-up picture leaves marked incomplete, the two before it whole
                  CARD_CHECK_EQ(y.t.err_mbs.size(), 3u);
                  CARD_CHECK_EQ(std::count(y.t.err_mbs.begin(), y.t.err_mbs.end(), 11u * 9u), 1);
                  return y.close();
              }),
              0);
}

// Field pairs in stream input cut inside the last slice of a first field: the field runs out of
// stream, goes on with the next input and ends where the second field begins; every frame equals
// the reference's (CAVLC with a slice a field, CABAC with three).
TEST_P(vdec_h264_call_card, a_field_cut_by_the_input_end_goes_on_with_the_next_input) {
    for (const bool cabac : {false, true}) {
        h264test::paff_fields f;
        f.frames = 6;
        f.i_every = 4;
        f.cabac = cabac;
        f.slices = cabac ? 3 : 1;
        std::vector<uint8_t> bytes;
        ZV_U32 cut = 0;
        const std::vector<std::vector<uint8_t>> frames = h264test::paff_stream(f);
        for (size_t i = 0; i < frames.size(); ++i) {
            if (i == 2) {  // the middle of the first field's last slice
                std::vector<size_t> starts;
                for (size_t k = 0; k + 3 < frames[i].size(); ++k)
                    if (frames[i][k] == 0 && frames[i][k + 1] == 0 && frames[i][k + 2] == 1) starts.push_back(k);
                ASSERT_EQ(starts.size(), 2u * f.slices);
                cut = static_cast<ZV_U32>(bytes.size() + (starts[f.slices - 1] + starts[f.slices]) / 2);
            }
            bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
        }
        const auto ref = media::reference_decode(media::codec::h264, bytes);
        ASSERT_EQ(ref.size(), frames.size());
        std::vector<uint32_t> want;
        for (const auto& p : ref) want.push_back(media::checksum(p));
        bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
        EXPECT_EQ(on_vdec_card([bytes, want, cut] {
                      Session x;
                      x.cut = cut;
                      if (x.open(bytes, 0) != 0 || x.feed(16) != 0 || x.finish() != 0) return 1;
                      CARD_CHECK_EQ(x.buffer_empty, 1);
                      CARD_CHECK_EQ(x.pos, x.total);
                      CARD_CHECK(x.t.sums == want);
                      return x.close();
                  }),
                  0)
            << (cabac ? "CABAC" : "CAVLC");
    }
}

// Sequences the hardware does not decode (4:4:4, 10-bit interlaced here) are refused at every
// picture that activates them, the stream is passed over to its end without a picture.
TEST_P(vdec_h264_call_card, unsupported_sequences_are_refused_and_passed_over) {
    for (const bool c444 : {true, false}) {
        media::h264_options o;
        o.width = 176;
        o.height = c444 ? 144 : 288;
        o.frames = 3;
        o.structure = media::h264_gop::ip;
        o.chroma444 = c444;
        o.mbaff = !c444;
        o.depth = c444 ? 8 : 10;
        const media::stream s = media::write_h264(o);
        ASSERT_TRUE(s.ok()) << s.error;
        std::vector<uint8_t> bytes = s.bytes;
        bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
        EXPECT_EQ(on_vdec_card([bytes] {
                      Session x;
                      if (x.open(bytes, 0) != 0 || x.feed(8) != 0 || x.finish() != 0) return 1;
                      CARD_CHECK_EQ(x.pos, x.total);
                      CARD_CHECK(x.refused >= 1);
                      CARD_CHECK_EQ(x.pictures, 0);
                      CARD_CHECK_EQ(x.headers, 0);
                      CARD_CHECK(x.t.sums.empty());
                      return x.close();
                  }),
                  0)
            << (c444 ? "4:4:4" : "10-bit interlaced");
    }
}

// A resolution change by concatenation: the old sequence's pictures leave first, its buffers
// come back through the buffer protocol, the new sequence decodes with new buffers.
TEST_P(vdec_h264_call_card, a_resolution_change_replaces_the_channel_buffers) {
    const media::stream s = qcif_then_larger(3);
    ASSERT_TRUE(s.ok()) << s.error;
    std::string error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes, &error);
    ASSERT_EQ(ref.size(), 7u) << error;
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes, want] {
                  Taken t;
                  if (decode_stream(bytes, static_cast<int>(want.size()), 2, 0, &t) != 0) return 1;
                  CARD_CHECK(t.sums == want);
                  return 0;
              }),
              0);
}

// A new sequence after pictures of the old one have run: before its headers are reported the
// DPB is flushed, also when no old picture waits for output (a baseline stream, then a CABAC one
// of the same size and DPB size, neither reordered), so no reference of the old sequence is left
// in it; then it is sized for the new sequence (a larger one gets buffers that hold its
// pictures), and every picture of both equals the reference in display order.
TEST_P(vdec_h264_call_card, a_new_sequence_drops_the_old_references_and_is_sized_anew) {
    struct Case {
        const char* what;
        media::h264_gop gop;
        int refs;
        bool baseline;
        int width, height;  // of the second sequence
    } cases[] = {
        {"baseline IP, then CABAC IP of the same size", media::h264_gop::ip, 1, true, 176, 144},
        {"IBBP with two references, then a larger IP", media::h264_gop::ibbp, 2, false, 256, 160},
    };
    for (const Case& k : cases) {
        media::h264_options o;
        o.width = 176;
        o.height = 144;
        o.frames = 4;
        o.structure = k.gop;
        o.refs = k.refs;
        o.baseline = k.baseline;
        const media::stream a = media::write_h264(o);
        o.width = k.width;
        o.height = k.height;
        o.frames = 3;
        o.structure = media::h264_gop::ip;
        o.refs = 1;
        o.baseline = false;
        const media::stream b = media::write_h264(o);
        const FrameInput f = frame_input(media::concatenate(a, b));
        ASSERT_EQ(f.want.size(), 7u) << k.what << ": " << f.error;
        const ZV_U32 mbs = static_cast<ZV_U32>(k.width / 16 * (k.height / 16));
        EXPECT_EQ(on_vdec_card([f, mbs] {
                      Session x;
                      x.ends = f.ends;
                      x.at_headers = [&x](H264DecInst* d) {
                          if (x.headers == 1) return 0;
                          const H264Dpb* dpb = d->storage.dpb;
                          CARD_CHECK_EQ(x.pictures, 4);
                          CARD_CHECK_EQ(dpb->num_ref_frames, 0u);
                          CARD_CHECK_EQ(dpb->num_out, 0u);
                          for (ZV_U32 i = 0; i <= dpb->dpb_size && i < H264_DPB_ENTRIES; ++i) {
                              const H264DpbPicture& p = dpb->buffer[i];
                              CARD_CHECK_EQ(p.to_be_displayed, 0u);
                              for (const ZV_U32 s : p.status) CARD_CHECK(s == UNUSED || s == EMPTY);
                          }
                          return 0;
                      };
                      if (x.open(f.bytes, 0) != 0 || x.feed(8) != 0 || x.finish() != 0) return 1;
                      CARD_CHECK_EQ(x.headers, 2);
                      CARD_CHECK_EQ(x.pending_flushes, 1);
                      CARD_CHECK_EQ(x.d->storage.params.sps_changed, 0u);
                      const H264Dpb* dpb = x.d->storage.dpb;
                      CARD_CHECK_EQ(dpb->pic_size_in_mbs, mbs);
                      CARD_CHECK_EQ(dpb->max_ref_frames, 1u);
                      for (ZV_U32 i = 0; i <= dpb->dpb_size && i < H264_DPB_ENTRIES; ++i)
                          CARD_CHECK(dpb->buffer[i].data && dpb->buffer[i].data->size >= mbs * 384);  // a raster picture
                      CARD_CHECK(x.t.sums == f.want);
                      return x.close();
                  }),
                  0)
            << k.what;
    }
}

// A group reset in the middle of a stream: the queued pictures are marked aborted on their
// channel, the instance returns to its initial state, and the stream decodes again from its
// start with the same channel buffers. On two cores (one access unit per input) the reset comes
// while pictures are still on the hardware: they end first, with their references.
TEST_P(vdec_h264_call_card, a_reset_mid_stream_starts_over_with_the_same_buffers) {
    media::h264_options o = qcif(7, media::h264_gop::ibbp);
    o.refs = 3;
    const FrameInput f = frame_input(o);
    ASSERT_TRUE(f.error.empty()) << f.error;
    for (const bool two_cores : {false, true}) {
        // long runs on two cores: the picture started last is still on its core at the reset
        ASSERT_EQ(sw("delay_us", two_cores ? "20000" : "200"), "ok");
        EXPECT_EQ(on_vdec_card([f, two_cores] {
                      Session x;
                      if (two_cores) {
                          x.multi_core = 1;
                          x.ends = f.ends;
                      }
                      if (x.open(f.bytes, 0) != 0 || x.feed(4) != 0) return 1;
                      CARD_CHECK_EQ(x.pictures, 4);
                      H264DecInst* d = x.d;
                      CARD_CHECK_EQ(H264DecAbort(d, 7), DEC_OK);
                      CARD_CHECK_EQ(H264DecDecode(d, &x.in, &x.out), DEC_ABORTED);
                      CARD_CHECK_EQ(H264DecAbortAfter(d, 1), DEC_OK);
                      CARD_CHECK_EQ(d->hw.mc_pending, 0u);
                      // what was queued before the reset leaves marked aborted; its buffers come back
                      for (int guard = 0; guard < 32 && !IsOutputEmpty(&d->fb_list); ++guard) {
                          H264DecPicture pic{};
                          const ZV_S32 rc = H264DecNextPicture(d, &pic);
                          if (rc == DEC_FLUSHED) continue;
                          CARD_CHECK_EQ(rc, DEC_PIC_RDY);
                          CARD_CHECK_EQ(pic.zv_ep.frame_abort[0], 1u);
                          CARD_CHECK_EQ(pic.zv_ep.ppFrmEnabled[0], 0u);
                          CARD_CHECK_EQ(H264DecPictureConsumed(d, &pic, 0), DEC_OK);
                      }
                      // no frame buffer is held by a picture of the first run any more
                      for (const H264FbStat& e : d->fb_list.fb_stat) CARD_CHECK(!(e.b_used & FB_HW_OUT_FRAME));
                      CARD_CHECK_EQ(ZV_H264DecClearAbort(d), DEC_OK);
                      const size_t buffers = x.pool.size();
                      x.t = Taken{};
                      x.pos = 0;
                      x.pictures = 0;
                      x.next_seq = 1;
                      if (x.feed(8) != 0 || x.finish() != 0) return 1;
                      CARD_CHECK_EQ(x.headers, 2);
                      CARD_CHECK_EQ(x.pool.size(), buffers);  // no buffer lost, none asked for again
                      CARD_CHECK(x.t.sums == f.want);
                      return x.close();
                  }),
                  0)
            << (two_cores ? "two cores" : "one core");
    }
}

// A picture handed back while a group reset has its channel queue aborted: the hand-back is
// done (DEC_OK, no error that would stop the group) and the reset keeps the buffer: a repeated
// hand-back changes nothing, the decoder's clear-abort puts it in the queue once, and decoding
// goes on with the channel's buffers.
TEST_P(vdec_h264_call_card, a_picture_handed_back_into_an_aborted_queue_is_taken_back_by_the_reset) {
    media::h264_options o = qcif(5, media::h264_gop::ip);
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes);
    ASSERT_EQ(ref.size(), 5u);
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes, want] {
                  Session x;
                  x.keep_output = true;
                  if (x.open(bytes, 1) != 0 || x.feed(1) != 0) return 1;
                  H264DecInst* d = x.d;
                  H264DecPicture pic{};
                  ZV_S32 rc = DEC_FLUSHED;
                  for (int guard = 0; guard < 4 && rc == DEC_FLUSHED; ++guard) rc = H264DecNextPicture(d, &pic);
                  CARD_CHECK_EQ(rc, DEC_PIC_RDY);
                  x.t.sums.push_back(media::checksum(read_channel(pic.channel[0])));
                  InputQueue* q = d->pp_buffer_queue[0];
                  CARD_CHECK(q != nullptr);
                  const ZV_S32 qid = pic.channel[0].stOutLumaMem.qid;
                  CARD_CHECK(qid >= 0 && static_cast<ZV_U32>(qid) < q->n_buffers);
                  const ZV_U32 free_before = FifoCount(q->fifo);
                  InputQueueSetAbort(q);
                  CARD_CHECK_EQ(H264DecPictureConsumed(d, &pic, 0), DEC_OK);
                  CARD_CHECK_EQ(H264DecPictureConsumed(d, &pic, 0), DEC_OK);
                  CARD_CHECK_EQ(q->buffer_in_fifo[qid], 0u);
                  CARD_CHECK_EQ(ZV_H264DecClearAbort(d), DEC_OK);
                  CARD_CHECK_EQ(q->buffer_in_fifo[qid], 1u);
                  CARD_CHECK_EQ(FifoCount(q->fifo), free_before + 1);
                  CARD_CHECK_EQ(H264DecPictureConsumed(d, &pic, 0), DEC_OK);  // still once
                  CARD_CHECK_EQ(FifoCount(q->fifo), free_before + 1);
                  const size_t buffers = x.pool.size();
                  x.keep_output = false;
                  if (x.feed(8) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK_EQ(x.pool.size(), buffers);
                  CARD_CHECK(x.t.sums == want);
                  return x.close();
              }),
              0);
}

// Corrupt pictures: a stream error the decoder reports on one picture marks that picture's
// macroblocks as concealed (the picture's count, and the decoder's count of the last picture
// that ended) and decoding goes on, on one core and on two (one access unit per input); bytes
// flipped inside slices end without a crash, every input consumed and the end of stream reached.
TEST_P(vdec_h264_call_card, corrupt_pictures_are_counted_and_decoding_goes_on) {
    media::h264_options o = qcif(7, media::h264_gop::ip);
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    const FrameInput f = frame_input(o);
    ASSERT_TRUE(f.error.empty()) << f.error;
    const std::vector<uint32_t>& want = f.want;
    ASSERT_EQ(want.size(), 7u);
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    for (const bool two_cores : {false, true}) {
        ASSERT_EQ(sw("corrupt", "1"), "ok");  // the first picture ends with a stream error
        EXPECT_EQ(on_vdec_card([f, want, two_cores] {
                      Session x;
                      if (two_cores) {
                          x.multi_core = 1;
                          x.ends = f.ends;
                      }
                      const ZV_U32 mbs = 11 * 9;
                      if (x.open(f.bytes, 0) != 0 || x.feed(1) != 0) return 1;
                      CARD_CHECK_EQ(H264DecHwMcWaitIdle(&x.d->hw), 0);  // the first picture has ended
                      CARD_CHECK_EQ(x.d->storage.num_concealed_mbs, mbs);
                      if (x.feed(8) != 0 || x.finish() != 0) return 1;
                      CARD_CHECK_EQ(x.d->storage.num_concealed_mbs, 0u);  // the last one decoded whole
                      CARD_CHECK_EQ(x.pos, x.total);
                      CARD_CHECK_EQ(x.t.sums.size(), want.size());
                      for (size_t n = 0; n < x.t.err_mbs.size(); ++n) CARD_CHECK_EQ(x.t.err_mbs[n], n == 0 ? mbs : 0u);
                      for (size_t n = 1; n < want.size(); ++n) CARD_CHECK_EQ(x.t.sums[n], want[n]);
                      if (two_cores) CARD_CHECK_EQ(g_consumed.load(), static_cast<int>(f.ends.size()));
                      return x.close();
                  }),
                  0)
            << (two_cores ? "two cores" : "one core");
    }
    // bytes flipped in the middle of every picture after the first
    for (size_t u = 1; u < s.units.size(); ++u) bytes[s.units[u].offset + s.units[u].size / 2] ^= 0x5A;
    EXPECT_EQ(on_vdec_card([bytes] {
                  Session x;
                  x.lenient = true;
                  if (x.open(bytes, 0) != 0 || x.feed(8) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK_EQ(x.pos, x.total);
                  CARD_CHECK(x.t.sums.size() >= 1 && x.t.sums.size() <= 7);
                  return x.close();
              }),
              0);
}

// A channel's output changed while decoding: refusals leave the unit as it was; a smaller output
// applies from the next picture decoded, pictures decoded before leave with the size they were
// decoded with (also when they leave after the change); returning to the full size keeps the
// stride the buffers were sized for, and those pictures equal the reference again.
TEST_P(vdec_h264_call_card, a_changed_channel_output_applies_from_the_next_picture) {
    media::h264_options o = qcif(7, media::h264_gop::ibbp);
    o.refs = 3;
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes);
    ASSERT_EQ(ref.size(), 7u);
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes, want] {
                  Session x;
                  if (x.open(bytes, 0) != 0) return 1;
                  H264DecInst* d = x.d;
                  H264DecConfig c = unit0_config();
                  CARD_CHECK_EQ(H264DecReSetInfo(d, &c, 0), DEC_OK);  // before headers: nothing to change
                  if (x.feed(2) != 0) return 1;
                  const PpUnitIntConfig& u = d->hw.ppu_cfg[0];
                  CARD_CHECK_EQ(u.ystride, 176u);
                  CARD_CHECK_EQ(x.pool.front().size, 176u * 144 * 3 / 2);
                  // the decoded size again: accepted, the layout unchanged
                  c.ppu_cfg[0].enOutputMode = 0;
                  CARD_CHECK_EQ(H264DecReSetInfo(d, &c, 0), DEC_OK);
                  CARD_CHECK_EQ(u.scale.width, 176u);
                  CARD_CHECK_EQ(u.scale.height, 144u);
                  CARD_CHECK_EQ(u.ystride, 176u);
                  struct Refusal {
                      ZV_U32 mode, w, h, ystride;
                      const char* line;
                  };
                  const Refusal refusals[] = {
                      {1, 176, 144, 0, "H264DecReSetInfo not support ZV_VDEC_OUTPUT_CROP mode!"},
                      {2, 87, 72, 0, "Illegal scaling output parameters, need align to 2, scale.width:87, scale.height:72"},
                      {2, 352, 144, 0, "CheckNewPpUnitInfo failed!"},
                      {2, 176, 144, 512, "CheckNewPp buffer size failed, buf_size:86400, old buffer size:38016!"},
                  };
                  for (const Refusal& r : refusals) {
                      H264DecConfig k = unit0_config();
                      k.ppu_cfg[0].enOutputMode = r.mode;
                      k.ppu_cfg[0].scale.enabled = 1;
                      k.ppu_cfg[0].scale.width = r.w;
                      k.ppu_cfg[0].scale.height = r.h;
                      k.ppu_cfg[0].ystride = r.ystride;
                      {
                          std::lock_guard<std::mutex> lock(g_log_mtx);
                          g_log.clear();
                      }
                      CARD_CHECK_EQ(H264DecReSetInfo(d, &k, 0), DEC_PARAM_ERROR);
                      std::lock_guard<std::mutex> lock(g_log_mtx);
                      const bool seen = std::any_of(g_log.begin(), g_log.end(), [&](const std::string& l) {
                          return l.find(r.line) != std::string::npos;
                      });
                      if (!seen) std::fprintf(stderr, "not logged: %s\n", r.line);
                      CARD_CHECK(seen);
                      CARD_CHECK_EQ(u.scale.width, 176u);
                      CARD_CHECK_EQ(u.ystride, 176u);
                  }
                  CARD_CHECK_EQ(H264DecReSetInfo(d, &c, 3), DEC_PARAM_ERROR);
                  CARD_CHECK_EQ(H264DecReSetInfo(nullptr, &c, 0), DEC_PARAM_ERROR);
                  // a channel that is not enabled is left alone
                  H264DecConfig other = unit0_config();
                  other.ppu_cfg[1].enabled = 1;
                  other.ppu_cfg[1].scale.width = 88;
                  other.ppu_cfg[1].scale.height = 72;
                  CARD_CHECK_EQ(H264DecReSetInfo(d, &other, 1), DEC_OK);
                  CARD_CHECK_EQ(d->hw.ppu_cfg[1].enabled, 0u);
                  // half the size for pictures 2 and 3, then the full size again
                  H264DecConfig half = unit0_config();
                  half.ppu_cfg[0].scale.enabled = 1;
                  half.ppu_cfg[0].scale.width = 88;
                  half.ppu_cfg[0].scale.height = 72;
                  CARD_CHECK_EQ(H264DecReSetInfo(d, &half, 0), DEC_OK);
                  CARD_CHECK_EQ(u.scale.width, 88u);
                  CARD_CHECK_EQ(u.ystride, 176u);  // the rows still fit the stride
                  if (x.feed(4) != 0) return 1;
                  H264DecConfig full = half;
                  full.ppu_cfg[0].scale.width = 176;
                  full.ppu_cfg[0].scale.height = 144;
                  CARD_CHECK_EQ(H264DecReSetInfo(d, &full, 0), DEC_OK);
                  CARD_CHECK_EQ(u.ystride, 176u);
                  if (x.feed(8) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK_EQ(x.t.sums.size(), want.size());
                  for (size_t n = 0; n < x.t.sums.size(); ++n) {
                      const uint64_t decoded = x.t.pts[n] / 40 - 1;  // each input's time stamp names its picture
                      const bool small = decoded == 2 || decoded == 3;
                      CARD_CHECK_EQ(x.t.widths[n], small ? 88u : 176u);
                      CARD_CHECK_EQ(x.t.heights[n], small ? 72u : 144u);
                      if (!small) CARD_CHECK_EQ(x.t.sums[n], want[n]);
                  }
                  return x.close();
              }),
              0);
    // a sequence with field macroblocks needs whole rows of both fields: heights on 4
    o.height = 288;
    o.mbaff = true;
    o.frames = 2;
    const media::stream m = media::write_h264(o);
    ASSERT_TRUE(m.ok()) << m.error;
    EXPECT_EQ(on_vdec_card([m] {
                  Session x;
                  if (x.open(m.bytes, 0) != 0 || x.feed(1) != 0) return 1;
                  H264DecConfig c = unit0_config();
                  c.ppu_cfg[0].scale.enabled = 1;
                  c.ppu_cfg[0].scale.width = 88;
                  c.ppu_cfg[0].scale.height = 146;
                  CARD_CHECK_EQ(H264DecReSetInfo(x.d, &c, 0), DEC_PARAM_ERROR);
                  c.ppu_cfg[0].scale.height = 144;
                  CARD_CHECK_EQ(H264DecReSetInfo(x.d, &c, 0), DEC_OK);
                  return x.close();
              }),
              0);
}

// An SEI NAL unit of user-data messages, each {payload type, payload}; payload bytes are never 0,
// so no emulation prevention is needed.
std::vector<uint8_t> sei_nal(const std::vector<std::pair<int, std::vector<uint8_t>>>& messages) {
    std::vector<uint8_t> n = {0, 0, 0, 1, 0x06};
    for (const auto& m : messages) {
        n.push_back(static_cast<uint8_t>(m.first));
        size_t size = m.second.size();
        for (; size >= 255; size -= 255) n.push_back(0xFF);
        n.push_back(static_cast<uint8_t>(size));
        n.insert(n.end(), m.second.begin(), m.second.end());
    }
    n.push_back(0x80);
    return n;
}

std::vector<uint8_t> text_bytes(const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t)); }

// A registered message: country code 0xB5, then its data.
std::pair<int, std::vector<uint8_t>> registered(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p = {0xB5};
    p.insert(p.end(), data.begin(), data.end());
    return {4, p};
}

// An unregistered message: a UUID of 16 non-zero bytes, then its data.
std::pair<int, std::vector<uint8_t>> unregistered(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p;
    for (int i = 0; i < 16; ++i) p.push_back(static_cast<uint8_t>(0x11 * (i % 15 + 1)));
    p.insert(p.end(), data.begin(), data.end());
    return {5, p};
}

// User-data SEI reaches the caller's record with each decoded picture: registered pieces, then
// unregistered ones, back to back, the UUID and country code left out; two SEI NAL units of one
// picture both count; a P picture without user data leaves the record as it was; at most 20
// pieces of at most 2048 bytes, and no piece beyond the caller's buffer.
TEST_P(vdec_h264_call_card, user_data_sei_fills_the_callers_record) {
    media::h264_options o = qcif(5, media::h264_gop::ip);
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_EQ(s.units.size(), 5u);
    std::vector<uint8_t> long_piece(3000);
    for (size_t i = 0; i < long_piece.size(); ++i) long_piece[i] = static_cast<uint8_t>(i % 250 + 1);
    std::vector<std::pair<int, std::vector<uint8_t>>> many = {registered(long_piece)};
    for (int i = 0; i < 21; ++i) many.push_back(unregistered({static_cast<uint8_t>('a' + i)}));
    // SEI NAL units before pictures 1, 3 and 4 (picture 0 carries the encoder's own)
    const std::vector<std::vector<uint8_t>> before[5] = {
        {},
        {sei_nal({registered(text_bytes("ABCDEFG")), unregistered(text_bytes("hello user data"))})},
        {},
        {sei_nal({unregistered(text_bytes("first"))}), sei_nal({registered(text_bytes("second"))})},
        {sei_nal(many)},
    };
    std::vector<uint8_t> bytes;
    for (size_t u = 0; u < s.units.size(); ++u) {
        for (const auto& n : before[u]) bytes.insert(bytes.end(), n.begin(), n.end());
        const auto* at = s.bytes.data() + s.units[u].offset;
        bytes.insert(bytes.end(), at, at + s.units[u].size);
    }
    std::string error;
    const auto ref = media::reference_decode(media::codec::h264, bytes, &error);
    ASSERT_EQ(ref.size(), 5u) << error;
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(media::checksum(p));
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    for (const ZV_U32 capacity : {4096u, 10u}) {
        EXPECT_EQ(on_vdec_card([bytes, want, capacity] {
                      Session x;
                      std::vector<ZV_U8> buf(capacity, 0xEE);
                      VdecUserData ud{};
                      ud.pu8Addr = buf.data();
                      ud.u32BufSize = capacity;
                      x.in.user_data = &ud;
                      if (x.open(bytes, 0) != 0 || x.feed(8) != 0 || x.finish() != 0) return 1;
                      CARD_CHECK(x.t.sums == want);  // the SEI units change no picture
                      CARD_CHECK_EQ(x.user_data.size(), 5u);
                      auto piece = [&](size_t pic, size_t k) {
                          const auto& r = x.user_data[pic];
                          size_t off = 0;
                          for (size_t j = 0; j < k; ++j) off += r.rec.u32DataLen[j];
                          return std::string(r.bytes.begin() + off, r.bytes.begin() + off + r.rec.u32DataLen[k]);
                      };
                      const auto& p1 = x.user_data[1].rec;
                      const auto& p3 = x.user_data[3].rec;
                      const auto& p4 = x.user_data[4].rec;
                      // the encoder's own message (537 bytes) on the I picture: too long for 10 bytes
                      CARD_CHECK_EQ(x.user_data[0].rec.bValid, capacity == 10 ? 0 : 1);
                      if (capacity == 10) {
                          // only what fits: the 7 registered bytes; the unregistered 15 do not
                          CARD_CHECK_EQ(p1.u32UserDataCnt, 1u);
                          CARD_CHECK_EQ(p1.u32Len, 7u);
                          CARD_CHECK(piece(1, 0) == "ABCDEFG");
                          CARD_CHECK_EQ(x.user_data[1].bytes[7], 0u);  // the rest of the buffer cleared
                          CARD_CHECK_EQ(p4.u32UserDataCnt, 0u);      // the first piece is already too long
                          CARD_CHECK_EQ(p4.bValid, 0);
                          return x.close();
                      }
                      CARD_CHECK_EQ(p1.bValid, 1);
                      CARD_CHECK_EQ(p1.u32UserDataCnt, 2u);
                      CARD_CHECK_EQ(p1.u32Len, 22u);
                      CARD_CHECK(piece(1, 0) == "ABCDEFG");
                      CARD_CHECK(piece(1, 1) == "hello user data");
                      // picture 2 had none: the record stays as picture 1 left it
                      CARD_CHECK_EQ(x.user_data[2].rec.u32UserDataCnt, 2u);
                      CARD_CHECK(x.user_data[2].bytes == x.user_data[1].bytes);
                      CARD_CHECK_EQ(p3.u32UserDataCnt, 2u);
                      CARD_CHECK(piece(3, 0) == "second");
                      CARD_CHECK(piece(3, 1) == "first");
                      CARD_CHECK_EQ(p3.u32Len, 11u);
                      // 22 messages: 20 pieces, the long one cut to 2048 bytes
                      CARD_CHECK_EQ(p4.u32UserDataCnt, 20u);
                      CARD_CHECK_EQ(p4.u32DataLen[0], 2048u);
                      {
                          std::string head;
                          for (size_t i = 0; i < 2048; ++i) head.push_back(static_cast<char>(i % 250 + 1));
                          CARD_CHECK(piece(4, 0) == head);
                      }
                      for (ZV_U32 k = 1; k < 20; ++k) CARD_CHECK(piece(4, k) == std::string(1, static_cast<char>('a' + k - 1)));
                      CARD_CHECK_EQ(p4.u32Len, 2048u + 19);
                      return x.close();
                  }),
                  0)
            << "buffer of " << capacity;
    }
}

// Placeholders and user pictures in the output queue: each leaves in order behind what was
// queued before it (a placeholder with its decode result, or as a picture without buffers when
// that is 0; a user picture with the user's buffer, given back to nobody), every id they held is
// free once they are fetched, and running out of ids is refused; decoding goes on unchanged.
TEST_P(vdec_h264_call_card, placeholders_and_user_pictures_leave_in_order) {
    media::h264_options o = qcif(7, media::h264_gop::ibbp);
    o.refs = 3;
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes);
    ASSERT_EQ(ref.size(), 7u);
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes, want] {
                  Session x;
                  if (x.open(bytes, 0) != 0 || x.feed(3) != 0) return 1;
                  H264DecInst* d = x.d;
                  const ZV_S32 k_dropped = static_cast<ZV_S32>(0x80080128u);
                  // what each fetched record was: a decoded picture (taken as drain() does), else its answer
                  struct Fetched {
                      ZV_S32 rc;
                      uint64_t pts;
                      bool user;
                  };
                  std::vector<Fetched> fetched;
                  DwlLinearBuf mine{};
                  CARD_CHECK_EQ(DWLMallocLinear(x.dwl, 176 * 144 * 3 / 2, &mine), 0);
                  auto take_all = [&]() {
                      for (int guard = 0; guard < 256 && !IsOutputEmpty(&d->fb_list); ++guard) {
                          H264DecPicture pic{};
                          const ZV_S32 rc = H264DecNextPicture(d, &pic);
                          if (rc == DEC_FLUSHED) continue;
                          const bool user = pic.channel[0].usr_pic != 0;
                          fetched.push_back({rc, pic.zv_ep.stTransmit.u64PTS, user});
                          if (pic.id_owned && pic.zv_ep.mem_id < MAX_FRAME_BUFFER_NUMBER &&
                              d->fb_list.fb_stat[pic.zv_ep.mem_id].b_used != 0)
                              return 1;  // its id still held
                          if (rc == DEC_PIC_RDY && user) {
                              if (pic.channel[0].stOutLumaMem.bus_address != mine.bus_address) return 2;
                              if (H264DecPictureConsumed(d, &pic, 0) != DEC_OK) return 3;
                          } else if (rc == DEC_PIC_RDY && pic.channel[0].stOutLumaMem.virtual_address) {
                              x.t.sums.push_back(media::checksum(read_channel(pic.channel[0])));
                              if (H264DecPictureConsumed(d, &pic, 0) != DEC_OK) return 4;
                          }
                      }
                      return 0;
                  };
                  CARD_CHECK_EQ(take_all(), 0);
                  fetched.clear();
                  EpHeader head{};
                  head.stTransmit.u64PTS = 7777;
                  head.s32DecFrmRet = k_dropped;
                  CARD_CHECK_EQ(ZV_H264DecPushDummy(d, head), 0);
                  head.stTransmit.u64PTS = 8888;
                  head.s32DecFrmRet = 0;
                  CARD_CHECK_EQ(ZV_H264DecPushDummy(d, head), 0);
                  H264UserPicture up[3] = {};
                  up[0].valid = 1;
                  up[0].luma = mine;
                  up[0].pic_width = 176;
                  up[0].pic_height = 144;
                  up[0].pic_stride = up[0].pic_stride_ch = 176;
                  up[0].zv_ep.stTransmit.u64PTS = 9999;
                  CARD_CHECK_EQ(H264DecPushUsrPic(d, up), 0);
                  CARD_CHECK_EQ(take_all(), 0);
                  CARD_CHECK_EQ(fetched.size(), 3u);
                  CARD_CHECK(fetched[0].rc == k_dropped && fetched[0].pts == 7777);
                  CARD_CHECK(fetched[1].rc == DEC_PIC_RDY && fetched[1].pts == 8888 && !fetched[1].user);
                  CARD_CHECK(fetched[2].rc == DEC_PIC_RDY && fetched[2].pts == 9999 && fetched[2].user);
                  // refusals
                  CARD_CHECK_EQ(ZV_H264DecPushDummy(nullptr, head), static_cast<ZV_S32>(0x8008010Bu));
                  CARD_CHECK_EQ(H264DecPushUsrPic(d, nullptr), -1);
                  CARD_CHECK_EQ(H264DecPushUsrPic(nullptr, up), -1);
                  // no id left: refused, and every id comes back once fetched
                  int pushed = 0;
                  ZV_S32 rc = 0;
                  for (; pushed < 200 && (rc = ZV_H264DecPushDummy(d, head)) == 0; ++pushed) {
                  }
                  CARD_CHECK_EQ(rc, static_cast<ZV_S32>(0x80080118u));
                  CARD_CHECK(pushed > 0 && pushed < static_cast<int>(MAX_FRAME_BUFFER_NUMBER));
                  CARD_CHECK_EQ(H264DecPushUsrPic(d, up), 0xFFFF);
                  fetched.clear();
                  CARD_CHECK_EQ(take_all(), 0);
                  CARD_CHECK_EQ(static_cast<int>(fetched.size()), pushed);
                  CARD_CHECK_EQ(ZV_H264DecPushDummy(d, head), 0);
                  CARD_CHECK_EQ(take_all(), 0);
                  // the stream decodes on to its end, every picture the reference's
                  if (x.feed(8) != 0 || x.finish() != 0) return 1;
                  CARD_CHECK(x.t.sums == want);
                  DWLFreeLinear(x.dwl, &mine);
                  return x.close();
              }),
              0);
}

// A lost reference picture: the frame_num gap is filled with references that are never shown,
// and every picture that was sent leaves with the reference decoder's pixels for the same
// damaged stream, in display order. A sequence that allows no gaps is not checked for them, so
// the freeze-until-I policy (0x600) does not hold its pictures back.
TEST_P(vdec_h264_call_card, a_frame_num_gap_is_filled_and_the_pictures_sent_equal_the_reference) {
    struct Case {
        const char* what;
        media::h264_gop gop;
        int refs;
        size_t lost;  // access unit taken out
        ZV_U32 error_flags;
        size_t shown;  // the first pictures that leave
    };
    const Case cases[] = {
        {"IP, one P lost", media::h264_gop::ip, 1, 3, 0, 7},
        {"IP, one P lost, dispatch flags", media::h264_gop::ip, 1, 2, 4, 7},
        {"IP, two refs, a P lost", media::h264_gop::ip, 2, 4, 0, 7},
        {"IP, one P lost, gaps not allowed: no gap check", media::h264_gop::ip, 1, 3, 0x600, 7},
    };
    for (const Case& k : cases) {
        media::h264_options o;
        o.width = 176;
        o.height = 144;
        o.frames = 8;
        o.structure = k.gop;
        o.refs = k.refs;
        const media::stream s = media::write_h264(o);
        ASSERT_TRUE(s.ok()) << s.error;
        std::vector<uint8_t> bytes;
        for (size_t u = 0; u < s.units.size(); ++u)
            if (u != k.lost)
                bytes.insert(bytes.end(), s.bytes.begin() + s.units[u].offset,
                             s.bytes.begin() + s.units[u].offset + s.units[u].size);
        std::string error;
        const auto ref = media::reference_decode(media::codec::h264, bytes, &error);
        ASSERT_EQ(ref.size(), 7u) << k.what << ": " << error;
        std::vector<uint32_t> want;
        for (size_t n = 0; n < k.shown; ++n) want.push_back(media::checksum(ref[n]));
        bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
        const ZV_U32 flags = k.error_flags;
        EXPECT_EQ(on_vdec_card([bytes, want, flags] {
                      Session x;
                      x.error_flags = flags;
                      if (x.open(bytes, 0) != 0 || x.feed(16) != 0 || x.finish() != 0) return 1;
                      CARD_CHECK_EQ(x.pos, x.total);
                      CARD_CHECK_EQ(x.t.sums.size(), want.size());
                      for (size_t n = 0; n < x.t.sums.size() && n < want.size(); ++n)
                          if (x.t.sums[n] != want[n]) std::fprintf(stderr, "picture %zu differs\n", n);
                      CARD_CHECK(x.t.sums == want);
                      for (ZV_U32 e : x.t.err_mbs) CARD_CHECK_EQ(e, 0u);
                      return x.close();
                  }),
                  0)
            << k.what;
    }
}

// A picture that ends with a stream error is frozen: it leaves with every macroblock counted as
// concealed. Under freeze-until-I (0x400) the P pictures after it are not decoded and do not
// leave, up to the next I picture, which decodes to the reference again; intra freeze (0x201)
// waits for an IDR. Without either policy every picture after the frozen one is decoded. The
// drop policies (0x20000, and 0x40000 for a picture whose second field was not frozen) drop the
// frozen picture at the output, and the pictures after it leave.
TEST_P(vdec_h264_call_card, a_frozen_picture_holds_back_the_pictures_that_depend_on_it) {
    media::h264_options o;
    o.width = 176;
    o.height = 144;
    o.frames = 7;
    o.gop = 3;  // IDR pictures 0, 3, 6
    o.structure = media::h264_gop::ip;
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes);
    ASSERT_EQ(ref.size(), 7u);
    std::vector<uint32_t> all;
    for (const auto& p : ref) all.push_back(media::checksum(p));
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    struct Case {
        ZV_U32 error_flags;
        std::vector<size_t> shown;  // pictures of the stream that leave
        bool frozen_shown = true;   // the frozen picture 0 leaves (first)
    };
    const Case cases[] = {
        {0x400, {0, 3, 4, 5, 6}},
        {0x201, {0, 3, 4, 5, 6}},
        {0x4, {0, 1, 2, 3, 4, 5, 6}},
        {0x20000, {1, 2, 3, 4, 5, 6}, false},
        {0x40000, {1, 2, 3, 4, 5, 6}, false},
    };
    for (const Case& k : cases) {
        std::vector<uint32_t> want;
        for (size_t n : k.shown) want.push_back(all[n]);
        ASSERT_EQ(sw("corrupt", "1"), "ok");  // the first picture ends with a stream error
        const ZV_U32 flags = k.error_flags;
        const bool frozen_shown = k.frozen_shown;
        EXPECT_EQ(on_vdec_card([bytes, want, flags, frozen_shown] {
                      Session x;
                      x.error_flags = flags;
                      if (x.open(bytes, 0) != 0 || x.feed(16) != 0 || x.finish() != 0) return 1;
                      CARD_CHECK_EQ(x.pos, x.total);
                      // the frozen picture, when dropped, was decoded all the same
                      const size_t decoded = want.size() + (frozen_shown ? 0 : 1);
                      CARD_CHECK_EQ(x.pictures, static_cast<int>(decoded));
                      CARD_CHECK(x.t.sums == want);
                      for (size_t n = 0; n < x.t.err_mbs.size(); ++n)
                          CARD_CHECK_EQ(x.t.err_mbs[n], n == 0 && frozen_shown ? 11u * 9u : 0u);
                      // the pictures held back were never sent: one slice each
                      CARD_CHECK_EQ(x.d->broken_skipped, static_cast<ZV_U32>(7 - decoded));
                      return x.close();
                  }),
                  0)
            << std::hex << k.error_flags;
    }
}

// The low-latency window the writer's data goes to now (as H264DecHwUpdateStreamLength picks
// it): with one core the running picture's, with two the oldest running picture's that has not
// had its last chunk.
bool fed_window(H264DecHw* hw, H264LlWindow* out) {
    pthread_mutex_lock(&hw->ll_mutex);
    const H264LlWindow* best = nullptr;
    if (!hw->b_mc) {
        if (hw->ll.active) best = &hw->ll;
    } else {
        for (const H264LlWindow& w : hw->mc_ll)
            if (w.active && !w.last_seen && (!best || static_cast<ZV_S32>(w.seq - best->seq) < 0)) best = &w;
    }
    if (best) *out = *best;
    pthread_mutex_unlock(&hw->ll_mutex);
    return best != nullptr;
}

// Low-latency input: each picture's run starts when the first bytes of its slice are in the
// buffer; a writer thread then adds the rest in pieces and announces them, the last piece with
// the end mark, through the codec dispatch layer's UpdateStreamLength (to the core's registers,
// or to the picture's command buffer through the driver). Every picture equals the reference and
// ends where its data ends. On two cores each picture has its own window: the decode call goes
// on once the picture's last piece is announced, and the next picture starts while the one
// before still holds its core (the model's first run waits for a second one). An abort while a
// picture waits for the rest of its data ends it at once (its core does not wait out the
// writer); after the reset the stream decodes again.
TEST_P(vdec_h264_call_card, low_latency_pictures_take_their_data_as_the_writer_announces_it) {
    media::h264_options o = qcif(7, media::h264_gop::ibbp);
    o.refs = 3;
    const media::stream s = media::write_h264(o);
    ASSERT_TRUE(s.ok()) << s.error;
    const auto ref = media::reference_decode(media::codec::h264, s.bytes);
    ASSERT_EQ(ref.size(), 7u);
    std::vector<uint32_t> want;
    for (const auto& p : ref) want.push_back(media::checksum(p));
    // where each picture's data ends, and where its first slice's header has been written
    std::vector<std::pair<size_t, size_t>> pieces;
    for (const auto& u : s.units) {
        size_t head = u.offset;
        for (size_t i = u.offset; i + 3 < u.offset + u.size; ++i)
            if (s.bytes[i] == 0 && s.bytes[i + 1] == 0 && s.bytes[i + 2] == 1 && ((s.bytes[i + 3] & 0x1F) == 1 || (s.bytes[i + 3] & 0x1F) == 5)) {
                head = i;
                break;
            }
        // the slice header and some of its data before the run, the rest while it runs
        const size_t end = u.offset + u.size;
        pieces.emplace_back(std::min(head + std::max<size_t>(64, (end - head) / 4), end - 1), end);
    }
    const std::vector<uint8_t> bytes = s.bytes;
    struct Case {
        const char* what;
        bool two_cores;
        int abort_at;
    };
    const Case cases[] = {
        {"one core", false, -1},
        {"one core, an abort in the fourth picture", false, 3},
        {"two cores", true, -1},
        {"two cores, an abort in the fourth picture", true, 3},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(sw("video_meet", k.two_cores ? "1" : "0"), "ok");
        const std::string before = sw("", "");
        const int abort_at = k.abort_at;
        const bool two_cores = k.two_cores;
        EXPECT_EQ(on_vdec_card([bytes, want, pieces, abort_at, two_cores] {
                      Session x;
                      x.low_latency = 1;
                      x.multi_core = two_cores ? 1 : 0;
                      if (x.open(std::vector<uint8_t>(bytes.size(), 0), 0) != 0) return 1;
                      auto* base = static_cast<ZV_U8*>(x.strm.virtual_address);
                      H264DecInst* d = x.d;
                      CARD_CHECK_EQ(d->hw.b_mc, two_cores ? 1u : 0u);
                      CARD_CHECK(&VCDecH264Ops != nullptr && VCDecH264Ops.UpdateStreamLength != nullptr);
                      VCDecDecoderWrapper w{};
                      w.codec = VCDEC_CODEC_H264;
                      w.inst = d;
                      w.ops = VCDecH264Ops;
                      size_t written = 0, pos = 0;
                      int abort_left = abort_at;
                      std::atomic<int> announced_live{0};  // pieces announced while the picture's core waited for them
                      for (size_t p = 0; p < pieces.size(); ++p) {
                          const size_t head = pieces[p].first, end = pieces[p].second;
                          const bool aborting = static_cast<int>(p) == abort_left;
                          std::memcpy(base + written, bytes.data() + written, head - written);
                          written = head;
                          std::atomic<int> writer_rc{-1};
                          std::atomic<bool> stop{false};
                          // the rest of the picture once its run has started (half of it when aborting)
                          std::thread writer([&] {
                              H264LlWindow win{};
                              bool running = false;
                              while (!(running = fed_window(&d->hw, &win)) && !stop.load()) sched_yield();
                              if (!running) return;  // the decode call fails the case
                              const size_t until = aborting ? head + (end - head) / 2 : end;
                              for (size_t at = head; at < until;) {
                                  const size_t n = std::min<size_t>(300, until - at);
                                  std::memcpy(base + at, bytes.data() + at, n);
                                  at += n;
                                  if (fed_window(&d->hw, &win) && win.core_started) ++announced_live;
                                  VCDecUpdateStreamLength(&w, at == end ? 1 : 0, x.strm.bus_address + at);
                              }
                              if (aborting) {
                                  // the core has the first half and waits for the rest
                                  while (!(fed_window(&d->hw, &win) && win.first == 0) && !stop.load()) sched_yield();
                                  writer_rc = H264DecAbort(d, 7);
                                  return;
                              }
                              writer_rc = 0;
                          });
                          ZV_S32 rc = DEC_OK;
                          for (int guard = 0; guard < 16 && rc != DEC_PIC_DECODED; ++guard) {
                              x.in.stream = x.buf + pos;
                              x.in.stream_bus_address = x.strm.bus_address + pos;
                              x.in.data_len = static_cast<ZV_U32>(written - pos);
                              x.in.zv_ep.u64SeqNum = x.next_seq;
                              x.in.zv_ep.stTransmit.u64PTS = x.next_seq * 40;
                              rc = H264DecDecode(d, &x.in, &x.out);
                              if (rc == DEC_HDRS_RDY) {
                                  pos += x.in.data_len - x.out.data_left;
                                  const H264DecConfig c = unit0_config();
                                  if (H264DecSetInfo(d, &c) != DEC_OK) break;
                              } else if (rc == DEC_WAITING_FOR_BUFFER) {
                                  if (x.serve_buffers() != 0) break;
                              } else if (aborting) {
                                  break;  // the call the abort ended, whatever it answers
                              } else if (rc != DEC_PIC_DECODED) {
                                  pos += x.in.data_len - x.out.data_left;
                              }
                          }
                          stop = true;
                          writer.join();
                          if (aborting) {
                              CARD_CHECK_EQ(writer_rc.load(), DEC_OK);
                              CARD_CHECK_EQ(H264DecAbortAfter(d, 1), DEC_OK);
                              CARD_CHECK_EQ(d->hw.mc_pending, 0u);  // the aborted picture's core is back
                              // what was queued before the reset leaves marked aborted
                              for (int guard = 0; guard < 32 && !IsOutputEmpty(&d->fb_list); ++guard) {
                                  H264DecPicture pic{};
                                  const ZV_S32 r = H264DecNextPicture(d, &pic);
                                  if (r == DEC_FLUSHED) continue;
                                  CARD_CHECK_EQ(r, DEC_PIC_RDY);
                                  CARD_CHECK_EQ(H264DecPictureConsumed(d, &pic, 0), DEC_OK);
                              }
                              CARD_CHECK_EQ(ZV_H264DecClearAbort(d), DEC_OK);
                              // the stream again from its start, nothing of it written yet
                              std::memset(base, 0, bytes.size());
                              x.t = Taken{};
                              x.next_seq = 1;
                              written = pos = 0;
                              abort_left = -1;
                              p = static_cast<size_t>(-1);
                              continue;
                          }
                          CARD_CHECK_EQ(rc, DEC_PIC_DECODED);
                          CARD_CHECK_EQ(writer_rc.load(), 0);
                          // the picture ended where its data ends, beyond what the call was given
                          CARD_CHECK_EQ(x.out.strm_curr_pos, x.buf + end);
                          CARD_CHECK_EQ(x.out.data_left, 0u);
                          if (!two_cores)
                              CARD_CHECK_EQ(d->hw.ll.final_len, static_cast<ZV_U32>(x.strm.bus_address + end - d->hw.ll.strm_bus));
                          written = pos = end;
                          ++x.next_seq;
                          // on two cores the picture queued last may be on its core still
                          if (drain(d, &x.t, two_cores ? 1 : 0) != 0) return 1;
                      }
                      if (x.finish() != 0) return 1;
                      CARD_CHECK(x.t.sums == want);
                      CARD_CHECK(announced_live.load() > 0);
                      // each input given up once, by its picture's ready callback
                      if (two_cores) CARD_CHECK_EQ(g_consumed.load(), abort_at < 0 ? 7 : 7 + abort_at + 1);
                      return x.close();
                  }),
                  0)
            << k.what;
        auto low_latency_runs = [](const std::string& st) {
            const size_t at = st.find("low_latency_runs=");
            return at == std::string::npos ? -1L : std::atol(st.c_str() + at + 17);
        };
        // every picture's run waited for the writer, the aborted one and those before it too
        const std::string after = sw("", "");
        EXPECT_EQ(low_latency_runs(after) - low_latency_runs(before), abort_at < 0 ? 7 : 7 + abort_at + 1) << k.what;
        // each one's end was marked: none waited out the writer
        EXPECT_EQ(stat_value(after, "low_latency_unended"), stat_value(before, "low_latency_unended")) << k.what << ": " << after;
        EXPECT_EQ(stat_value(after, "timeouts"), stat_value(before, "timeouts")) << k.what << ": " << after;
        if (k.two_cores) {
            EXPECT_EQ(stat_value(after, "video_peak"), 2) << k.what;
        }
        ASSERT_EQ(sw("reset", ""), "ok");
        ASSERT_EQ(sw("mode", GetParam()), "ok");
    }
}

// Creation against the hardware's features: no H.264 decoder, no ring-buffer input, no low-latency
// input are refused with nothing created; the profile the hardware decodes (baseline only, or
// High) is the one the support rules apply.
TEST_P(vdec_h264_call_card, init_refuses_what_the_hardware_lacks_and_takes_its_profile) {
    struct Case {
        const char* build;
        ZV_U32 ring, low_latency;
        ZV_S32 rc;
        const char* text;
        ZV_U32 profile;
    };
    const Case cases[] = {
        {"0x1FBD", 0, 0, DEC_FORMAT_NOT_SUPPORTED, " H264 not supported in HW", 0},
        {"0x1FA0", 1, 0, DEC_PARAM_ERROR, "!hw_feature->ring_buffer_support", 0},
        {"0x1FB7", 0, 1, DEC_PARAM_ERROR, "low lantency mode is NOT supported", 0},
        {"0x1FA0", 0, 0, DEC_OK, nullptr, 1},  // baseline only
        {"0x1FBE", 1, 1, DEC_OK, nullptr, 3},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(sw("build_id", k.build), "ok");
        EXPECT_EQ(on_vdec_card([k] {
                      {
                          std::lock_guard<std::mutex> lock(g_log_mtx);
                          g_log.clear();
                      }
                      DwlInitRecord rec{k_grp, ZV_ID_VDEC, H264_CLIENT_TYPE, -1, 0};
                      DARUDEDWL* dwl = DWLInit(&rec);
                      CARD_CHECK(dwl != nullptr);
                      H264DecInitConfig cfg{};
                      cfg.grp = k_grp;
                      cfg.use_ringbuffer = k.ring;
                      cfg.low_latency = k.low_latency;
                      H264DecInst* d = reinterpret_cast<H264DecInst*>(&cfg);  // set to null by a refusal
                      CARD_CHECK_EQ(H264DecInit(&d, dwl, &cfg), k.rc);
                      if (k.text) {
                          CARD_CHECK(d == nullptr);
                          CARD_CHECK(logged(k.text));
                      } else {
                          CARD_CHECK(d != nullptr);
                          CARD_CHECK_EQ(d->caps.h264_profile_support, k.profile);
                          CARD_CHECK_EQ(d->hw.asic.h264_profile_support, k.profile);
                          CARD_CHECK_EQ(d->hw.dpb_mode, 0xFFFFFFFFu);  // open until a sequence is activated
                          H264DecRelease(d);
                      }
                      CARD_CHECK_EQ(DWLRelease(dwl), 0);
                      return 0;
                  }),
                  0)
            << k.build;
    }
    EXPECT_EQ(on_vdec_card([] {
                  H264DecInitConfig cfg{};
                  cfg.grp = k_grp;
                  H264DecInst* d = nullptr;
                  CARD_CHECK_EQ(H264DecInit(nullptr, &cfg, &cfg), DEC_PARAM_ERROR);
                  CARD_CHECK(logged("dec_inst == NULL"));
                  CARD_CHECK_EQ(H264DecInit(&d, nullptr, &cfg), DEC_PARAM_ERROR);
                  CARD_CHECK(logged("dwl == NULL"));
                  CARD_CHECK_EQ(H264DecInit(&d, &cfg, nullptr), DEC_PARAM_ERROR);
                  CARD_CHECK(logged("dec_cfg == NULL"));
                  // the card's decoder is one this core drives; other products are refused
                  CARD_CHECK_EQ(h264AsicIdSupported(DWLReadAsicID(1)), 1u);
                  const struct {
                      ZV_U32 id, ok;
                  } ids[] = {{0x90011020u, 1}, {0x67310000u, 1}, {0x6731FFFFu, 1}, {0x81700000u, 0},
                             {0x90021020u, 0}, {0x00009001u, 0}, {0, 0}};
                  for (const auto& i : ids) CARD_CHECK_EQ(h264AsicIdSupported(i.id), i.ok);
                  return 0;
              }),
              0);
}

// The stream information of the active sequence: the VUI's colour description (or the
// unspecified values without a VUI), the sample aspect ratio, the DPB mode, and whether the
// sequence decodes in the base mode (interlaced or Baseline tools only).
TEST_P(vdec_h264_call_card, stream_information_tells_colour_aspect_ratio_and_base_mode) {
    struct Case {
        const char* what;
        bool vui, baseline, mbaff;
        int sar_w, sar_h;
        ZV_U32 colour, present, want_sar_w, want_sar_h, base;
    };
    const Case cases[] = {
        {"no VUI", false, false, false, 0, 0, 2, 0, 0, 0, 0},
        {"VUI, table aspect ratio", true, false, false, 16, 11, 1, 1, 16, 11, 0},
        {"VUI, extended aspect ratio", true, false, false, 5, 3, 1, 1, 5, 3, 0},
        {"baseline", false, true, false, 0, 0, 2, 0, 0, 0, 1},
        {"MBAFF", false, false, true, 0, 0, 2, 0, 0, 0, 1},
    };
    for (const Case& k : cases) {
        media::h264_options o;
        o.width = 176;
        o.height = k.mbaff ? 288 : 144;
        o.frames = 2;
        o.vui = k.vui;
        o.sar_width = k.sar_w;
        o.sar_height = k.sar_h;
        o.baseline = k.baseline;
        o.mbaff = k.mbaff;
        const media::stream st = media::write_h264(o);
        ASSERT_TRUE(st.ok()) << k.what << ": " << st.error;
        const std::vector<uint8_t> bytes = st.bytes;
        EXPECT_EQ(on_vdec_card([bytes, k] {
                      Session s;
                      H264DecInfo info{};
                      ZV_S32 info_rc = -100;
                      s.at_headers = [&](H264DecInst* d) {
                          info_rc = H264DecGetInfo(d, &info);
                          return 0;
                      };
                      if (s.open(bytes, 0) != 0 || s.feed(1) != 0) return 1;
                      CARD_CHECK_EQ(info_rc, DEC_OK);
                      CARD_CHECK_EQ(info.colour_primaries, k.colour);
                      CARD_CHECK_EQ(info.transfer_characteristics, k.colour);
                      CARD_CHECK_EQ(info.matrix_coefficients, k.colour);
                      CARD_CHECK_EQ(info.colour_description_present_flag, k.present);
                      CARD_CHECK_EQ(info.video_range, 0u);  // limited range
                      CARD_CHECK_EQ(info.sar_width, k.want_sar_w);
                      CARD_CHECK_EQ(info.sar_height, k.want_sar_h);
                      CARD_CHECK_EQ(info.dpb_mode, 0u);
                      CARD_CHECK_EQ(info.h264_base_mode, k.base);
                      CARD_CHECK_EQ(info.interlaced_sequence, k.mbaff ? 1u : 0u);
                      // the picture ran in the mode of its sequence: the base mode's 8-bit
                      // layout and plain decoding mode, else the high-10 decoder's 10-bit layout
                      CARD_CHECK_EQ(s.pictures, 1);
                      CARD_CHECK_EQ(s.d->hw.asic.base_mode, k.base);
                      CARD_CHECK_EQ(s.d->hw.asic.high10_mode, k.base ? 0u : 1u);
                      CARD_CHECK_EQ(GetDecRegister(s.d->hw.regs, 28), k.base ? 0u : 15u);
                      return s.close();
                  }),
                  0)
            << k.what;
    }
}

// The output side's states of a channel buffer: kept while the output side holds the buffer
// (the next picture marks it held), its "returned" left to the hand-back that follows, which
// gives the buffer back to the decoder; a buffer in the queue, one of no queue and null
// arguments change nothing. The dispatch layer's slot reaches the core.
TEST_P(vdec_h264_call_card, buffer_states_apply_to_the_buffers_the_output_side_holds) {
    media::h264_options o;
    o.width = 176;
    o.height = 144;
    o.frames = 3;
    const media::stream st = media::write_h264(o);
    ASSERT_TRUE(st.ok()) << st.error;
    std::vector<uint8_t> bytes = st.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes] {
                  Session s;
                  s.keep_output = true;  // decode order: the first picture is out at once
                  if (s.open(bytes, 1) != 0 || s.feed(1) != 0) return 1;
                  H264DecInst* d = s.d;
                  InputQueue* q = d->pp_buffer_queue[0];
                  CARD_CHECK(q != nullptr);
                  H264DecPicture pic{};
                  ZV_S32 rc = DEC_FLUSHED;
                  for (int guard = 0; guard < 8 && rc == DEC_FLUSHED; ++guard) rc = H264DecNextPicture(d, &pic);
                  CARD_CHECK_EQ(rc, DEC_PIC_RDY);
                  const DwlLinearBuf luma = pic.channel[0].stOutLumaMem;
                  const ZV_S32 i = luma.qid;
                  CARD_CHECK(i >= 0 && static_cast<ZV_U32>(i) < q->n_buffers);
                  CARD_CHECK(q->enIQStatus[i] != 0u && q->buffer_in_fifo[i] == 0u);  // held by the output side
                  VCDecDecoderWrapper w{};
                  w.inst = d;
                  w.ops = VCDecH264Ops;
                  CARD_CHECK(w.ops.SetBufferInfo != nullptr && w.ops.SetStreamBufState != nullptr);
                  VCDecBufferStatus got{};
                  got.status = 3;
                  got.buf = luma;
                  CARD_CHECK_EQ(ZV_VCDecSetBufferInfo(&w, &got, 0), 0);
                  CARD_CHECK_EQ(q->enIQStatus[i], 3u);
                  CARD_CHECK_EQ(ZV_H264DecSetBufferInfo(d, &luma, 4, 0), 0);  // released
                  CARD_CHECK_EQ(q->enIQStatus[i], 4u);
                  CARD_CHECK_EQ(ZV_H264DecSetBufferInfo(d, &luma, 0, 0), 0);  // returned: the hand-back's to do
                  CARD_CHECK_EQ(q->enIQStatus[i], 4u);
                  CARD_CHECK_EQ(H264DecPictureConsumed(d, &pic, 0), DEC_OK);
                  CARD_CHECK(q->enIQStatus[i] == 0u && q->buffer_in_fifo[i] == 1u);  // back with the decoder
                  CARD_CHECK_EQ(ZV_H264DecSetBufferInfo(d, &luma, 3, 0), 0);  // in the queue: not the output side's
                  CARD_CHECK_EQ(q->enIQStatus[i], 0u);
                  DwlLinearBuf stranger = luma;
                  stranger.bus_address += 0x100000;  // a buffer of no queue with the same index
                  CARD_CHECK_EQ(ZV_H264DecSetBufferInfo(d, &stranger, 3, 0), 0);
                  CARD_CHECK_EQ(q->enIQStatus[i], 0u);
                  stranger.qid = 200;
                  CARD_CHECK_EQ(ZV_H264DecSetBufferInfo(d, &stranger, 3, 0), 0);
                  CARD_CHECK_EQ(ZV_H264DecSetBufferInfo(d, nullptr, 3, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK(logged("dec_inst:"));
                  CARD_CHECK_EQ(ZV_H264DecSetBufferInfo(nullptr, &luma, 3, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(ZV_H264DecSetBufferInfo(d, &luma, 3, 3), DEC_PARAM_ERROR);
                  return s.close();
              }),
              0);
}

// Around each picture: with the reference cache on, its fields are set up before the picture (a
// P frame leaves the cache's double-buffer divider at 1, where its set-up for a new size put 8);
// with tiled references supported, the tiled-reference decision is written after the picture
// (field 26: progressive pictures take tiled references) and kept with the picture.
TEST_P(vdec_h264_call_card, the_reference_cache_and_tiled_references_are_set_up_around_each_picture) {
    media::h264_options o;
    o.width = 320;  // 20 macroblocks: wide enough for the cache
    o.height = 144;
    o.frames = 3;
    const media::stream st = media::write_h264(o);
    ASSERT_TRUE(st.ok()) << st.error;
    std::vector<uint8_t> bytes = st.bytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x0B, 0, 0, 0, 0});
    EXPECT_EQ(on_vdec_card([bytes] {
                  Session s;
                  s.at_headers = [](H264DecInst* d) {
                      d->hw.asic.refcache_enable = 1;
                      d->tiled_mode_support = 1;
                      return 0;
                  };
                  if (s.open(bytes, 0) != 0 || s.feed(1) != 0) return 1;  // the I picture
                  H264DecInst* d = s.d;
                  CARD_CHECK_EQ(d->hw.asic.refcache.width_mbs, 20);
                  CARD_CHECK_EQ(d->hw.asic.refcache.double_buffer_div, 8);  // intra: no cache
                  CARD_CHECK_EQ(GetDecRegister(d->hw.regs, 1531), 0u);
                  CARD_CHECK_EQ(d->tiled_mode, 1u);
                  CARD_CHECK_EQ(GetDecRegister(d->hw.regs, 26), 1u);
                  if (s.feed(2) != 0) return 1;  // the P picture
                  CARD_CHECK_EQ(d->hw.asic.refcache.double_buffer_div, 1);
                  d->tiled_mode_support = 0;  // without the support: no tiled references
                  if (s.feed(3) != 0) return 1;
                  CARD_CHECK_EQ(d->tiled_mode, 0u);
                  return s.close();
              }),
              0);
}

// The low-latency stream state set through the dispatch layer is the instance's group's own: the
// group's stream byte reader waits for the bytes announced, another group's reads at once.
TEST_P(vdec_h264_call_card, the_low_latency_stream_state_is_the_groups_own) {
    EXPECT_EQ(on_vdec_card([] {
                  DwlInitRecord rec{k_grp, ZV_ID_VDEC, H264_CLIENT_TYPE, -1, 0};
                  DARUDEDWL* dwl = DWLInit(&rec);
                  CARD_CHECK(dwl != nullptr);
                  H264DecInitConfig cfg{};
                  cfg.grp = k_grp;
                  H264DecInst* d = nullptr;
                  CARD_CHECK_EQ(H264DecInit(&d, dwl, &cfg), DEC_OK);
                  VCDecDecoderWrapper w{};
                  w.inst = d;
                  w.ops = VCDecH264Ops;
                  static const ZV_U8 k_stream[64] = {};
                  VCDecStreamBufState st{};
                  const ZV_U32 active = 1, supplied = 24, stopped = 0;
                  const ZV_U64 start = reinterpret_cast<uintptr_t>(k_stream);
                  std::memcpy(st.bytes + 0, &active, 4);
                  std::memcpy(st.bytes + 4, &supplied, 4);
                  std::memcpy(st.bytes + 32, &start, 8);
                  std::memcpy(st.bytes + 40, &stopped, 4);
                  VCDecSetStreamBufState(&w, &st);
                  const DwlLowLatencyState* mine = DWLLowLatencyState(k_grp);
                  CARD_CHECK(mine != nullptr);
                  CARD_CHECK_EQ(mine->active, 1u);
                  CARD_CHECK_EQ(mine->supplied, 24u);
                  CARD_CHECK_EQ(mine->start, start);
                  CARD_CHECK_EQ(DWLSelectStreamByteReader(k_grp), DWLStreamByteWaitRead);
                  CARD_CHECK_EQ(DWLSelectStreamByteReader(k_grp + 1), DWLStreamByteRead);
                  CARD_CHECK_EQ(DWLStreamByteWaitReadGrp(k_grp, k_stream + 8, 64), 0u);  // announced
                  const ZV_U32 all_stopped = 1;
                  std::memcpy(st.bytes + 40, &all_stopped, 4);
                  VCDecSetStreamBufState(&w, &st);
                  CARD_CHECK_EQ(DWLStreamByteWaitReadGrp(k_grp, k_stream + 40, 64), 0xFFu);  // past the end, input stopped
                  std::memset(st.bytes, 0, sizeof(st.bytes));
                  VCDecSetStreamBufState(&w, &st);
                  CARD_CHECK_EQ(DWLSelectStreamByteReader(k_grp), DWLStreamByteRead);
                  H264DecRelease(d);
                  CARD_CHECK_EQ(DWLRelease(dwl), 0);
                  return 0;
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_h264_call_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
