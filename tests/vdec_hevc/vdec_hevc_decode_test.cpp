// The HEVC top level over encoder-made streams, NAL unit by NAL unit as the decode call feeds
// it: new headers set up the DPB, each picture gets a buffer, and pictures leave in display
// order with increasing sequence numbers (or in decoding order when asked); RASL pictures of a
// CRA the decoding starts at, and of a BLA, are dropped, those of a later CRA are kept; a lost
// reference picture neither stops nor breaks the decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hevc_bit_writer.h"
#include "hevc_decoder.h"
#include "hevc_usrpic.h"
#include "quil_test_media_hevc.hpp"
#include "vdec_log.h"

namespace media = quil::test::media;

namespace {

int g_live = 0;
ZV_S32 ref_alloc(const ZV_VOID*, ZV_U32 size, DwlLinearBuf* b, ZV_U32) {
    void* p = std::calloc(1, size);
    if (!p) return -1;
    b->virtual_address = p;
    b->bus_address = reinterpret_cast<std::uintptr_t>(p);
    b->size = size;
    ++g_live;
    return 0;
}
ZV_VOID ref_free(const ZV_VOID*, DwlLinearBuf* b) {
    std::free(b->virtual_address);
    b->virtual_address = nullptr;
    b->bus_address = 0;
    --g_live;
}

// One access unit of an edited stream: its bytes, the writer's display index and the type of
// its first slice.
struct Unit {
    std::vector<uint8_t> bytes;
    int display = 0;
    uint32_t type = 0;
};

std::vector<size_t> start_codes(const std::vector<uint8_t>& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) at.push_back(i + 3);
    return at;
}

std::vector<Unit> units_of(const media::hevc_stream& s) {
    std::vector<Unit> out;
    for (size_t u = 0; u < s.units.size(); ++u) {
        Unit x;
        x.bytes.assign(s.bytes.begin() + static_cast<long>(s.units[u].offset),
                       s.bytes.begin() + static_cast<long>(s.units[u].offset + s.units[u].size));
        x.display = s.display_index[u];
        for (size_t at : start_codes(x.bytes)) {
            const uint32_t t = (x.bytes[at] >> 1) & 0x3f;
            if (t <= 21) {
                x.type = t;
                break;
            }
        }
        out.push_back(std::move(x));
    }
    return out;
}

// The parameter-set NAL units of a unit, with their start codes.
std::vector<uint8_t> parameter_sets(const Unit& u) {
    std::vector<uint8_t> out;
    const std::vector<size_t> at = start_codes(u.bytes);
    for (size_t k = 0; k < at.size(); ++k) {
        const uint32_t t = (u.bytes[at[k]] >> 1) & 0x3f;
        if (t < 32 || t > 34) continue;
        const size_t end = k + 1 < at.size() ? at[k + 1] - 3 : u.bytes.size();
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), u.bytes.begin() + static_cast<long>(at[k]), u.bytes.begin() + static_cast<long>(end));
    }
    return out;
}

void set_first_slice_type(Unit* u, uint32_t type) {
    for (size_t at : start_codes(u->bytes)) {
        if (((u->bytes[at] >> 1) & 0x3f) == u->type) {
            u->bytes[at] = static_cast<uint8_t>((u->bytes[at] & 0x81) | (type << 1));
            u->type = type;
            return;
        }
    }
}

struct Out {
    int display;
    uint64_t seq;
};

class HevcDecodeStreams : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        ZV_VdecDebugParamInit();
        HevcSetHeap([](ZV_U32 n) -> ZV_VOID* { return std::malloc(n); }, [](ZV_VOID* q) { std::free(q); });
        HevcSetRefBufHooks(ref_alloc, ref_free);
    }
    void TearDown() override {
        HevcSetRefBufHooks(nullptr, nullptr);
        HevcSetHeap(nullptr, nullptr);
    }

    // Decodes the units as one stream buffer; the "hardware" takes the rest of each picture.
    // With drop_at, the picture of that unit is dropped once it is decoded.
    std::vector<Out> decode(const std::vector<Unit>& units, ZV_U32 no_reordering = 0, bool damaged = false,
                            size_t drop_at = SIZE_MAX) {
        auto dec = std::make_unique<HevcDecContainer>();
        dec->checksum = dec.get();
        dec->dwl = dec.get();
        dec->zv_ep.inst_id = 4;
        dec->align_log2 = 4;
        dec->pp_enabled = 1;  // internal reference buffers
        HevcInit(&dec->storage, no_reordering);
        dec->storage.pp_enabled = 1;
        EXPECT_EQ(InitList(&dec->fb_list, &dec->zv_ep), 0);
        pthread_mutex_init(&dec->dpb_mutex, nullptr);
        pthread_cond_init(&dec->dpb_cv, nullptr);
        HevcDpb* dpb = &dec->storage.dpb[0];
        dpb->fb_list = &dec->fb_list;
        dpb->buffer_mutex = &dec->dpb_mutex;
        dpb->buffer_cond = &dec->dpb_cv;
        dpb->storage = &dec->storage;
        dpb->zv_ep = dec->zv_ep;

        std::vector<uint8_t> buf;
        std::vector<size_t> starts;
        for (const Unit& u : units) {
            starts.push_back(buf.size());
            buf.insert(buf.end(), u.bytes.begin(), u.bytes.end());
        }
        starts.push_back(buf.size());
        dec->hw_strm_buf = buf.data();
        dec->hw_strm_buf_len = static_cast<ZV_U32>(buf.size());

        std::vector<Out> out;
        auto drain = [&]() {
            while (HevcDpbOutPicture* o = HevcNextOutputPicture(&dec->storage)) {
                out.push_back({static_cast<int>(o->pic_id), o->zv_ep.u64SeqNum});
                ClearOutput(&dec->fb_list, o->mem_idx);
            }
        };
        size_t pos = 0;
        int guard = 0;
        while (pos < buf.size() && ++guard < 10000) {
            size_t u = 0;
            while (starts[u + 1] <= pos) ++u;
            dec->zv_ep.u64SeqNum = 1000 + u;
            dec->storage.dpb[0].zv_ep.u64SeqNum = 1000 + u;
            ZV_U32 rb = 0;
            const ZV_S32 rc = HevcDecode(dec.get(), buf.data() + pos, static_cast<ZV_U32>(buf.size() - pos),
                                         static_cast<ZV_U32>(units[u].display), &rb);
            if (rc == HEVC_HDRS_RDY) {
                EXPECT_EQ(rb, 0u);
                dec->dpb_initialized = 0;
                HevcCheckBufferRealloc(dec.get(), &dec->storage);
                EXPECT_EQ(HevcAllocateSwResources(dec.get(), &dec->storage, dec.get(), 0), 0);
                continue;
            }
            if (rc == HEVC_PIC_RDY) {
                pos = starts[u + 1];
                if (u == drop_at) HevcDropCurrentPicutre(dec.get());
                drain();
                continue;
            }
            if (damaged && rc != HEVC_RDY && rc != HEVC_ERROR && rc != HEVC_PARAM_SET_ERROR) {
                EXPECT_TRUE(rc == HEVC_NO_BUFFER || rc == HEVC_PB_PIC_SKIPPED) << "result " << rc;
                pos = starts[u + 1];  // the rest of the access unit is given up
                continue;
            }
            if (!damaged) {
                EXPECT_TRUE(rc == HEVC_RDY || rc == HEVC_ERROR) << "result " << rc << " at " << pos;
            }
            EXPECT_GT(rb, 0u);
            if (rb == 0) break;
            pos += rb;
        }
        EXPECT_LT(guard, 10000);
        before_flush = out.size();
        HevcFlushBuffer(&dec->storage);
        drain();

        HevcShutdown(&dec->storage);
        HevcFreeDpb(dec.get(), dpb);
        for (auto& e : dec->fb_list.fb_stat) e.n_ref_count = 0;
        dec->fb_list.free_buffers = 0;
        ReleaseList(&dec->fb_list);
        pthread_mutex_destroy(&dec->dpb_mutex);
        pthread_cond_destroy(&dec->dpb_cv);
        EXPECT_EQ(g_live, 0);
        return out;
    }

    size_t before_flush = 0;  // pictures the last decode() output before its final flush

    static std::vector<int> displays(const std::vector<Out>& v) {
        std::vector<int> r;
        for (const Out& o : v) r.push_back(o.display);
        return r;
    }
    static void expect_rising_seq(const std::vector<Out>& v) {
        for (size_t i = 1; i < v.size(); ++i) EXPECT_LT(v[i - 1].seq, v[i].seq) << "output " << i;
    }
    static std::vector<int> sorted_displays(const std::vector<Unit>& units, const std::set<size_t>& skip = {}) {
        std::vector<int> r;
        for (size_t i = 0; i < units.size(); ++i)
            if (!skip.count(i)) r.push_back(units[i].display);
        std::sort(r.begin(), r.end());
        return r;
    }
};

media::hevc_options opt(int frames, int bframes, int gop = 0, bool open = false) {
    media::hevc_options o;
    o.frames = frames;
    o.bframes = bframes;
    o.gop = gop;
    o.open_gop = open;
    return o;
}

TEST_F(HevcDecodeStreams, pictures_leave_in_display_order) {
    struct Case {
        const char* name;
        media::hevc_options o;
    };
    media::hevc_options ten = opt(4, 1);
    ten.depth = 10;
    media::hevc_options sl = opt(3, 0);
    sl.slices = 2;
    sl.wpp = true;
    const Case cases[] = {
        {"intra only", opt(4, 0, 1)}, {"IPB pyramid", opt(9, 3)}, {"open GOP", opt(13, 3, 8, true)},
        {"10-bit", ten},              {"slices", sl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const media::hevc_stream s = media::write_hevc(c.o);
        ASSERT_TRUE(s.ok()) << s.error;
        const std::vector<Unit> units = units_of(s);
        const std::vector<Out> out = decode(units);
        EXPECT_EQ(displays(out), sorted_displays(units));
        expect_rising_seq(out);
    }
}

// A picture dropped while it is decoded never leaves, in display order and in decoding order
// (where it already stood in the output list); the others leave as before and no buffer stays.
TEST_F(HevcDecodeStreams, a_dropped_picture_does_not_leave) {
    const media::hevc_stream s = media::write_hevc(opt(9, 3));
    ASSERT_TRUE(s.ok()) << s.error;
    const std::vector<Unit> units = units_of(s);
    for (const size_t at : {size_t{2}, units.size() - 1}) {
        for (const ZV_U32 no_reordering : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(at) + (no_reordering ? " in decoding order" : " in display order"));
            const std::vector<Out> out = decode(units, no_reordering, false, at);
            std::vector<int> got = displays(out);
            EXPECT_EQ(std::count(got.begin(), got.end(), units[at].display), 0);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, sorted_displays(units, {at}));
        }
    }
}

TEST_F(HevcDecodeStreams, decoding_order_when_asked) {
    const media::hevc_stream s = media::write_hevc(opt(9, 3));
    ASSERT_TRUE(s.ok()) << s.error;
    const std::vector<Unit> units = units_of(s);
    std::vector<int> want;
    for (const Unit& u : units) want.push_back(u.display);
    EXPECT_EQ(displays(decode(units, 1)), want);
}

// Open GOP: decoding that starts at a CRA drops its RASL pictures; a CRA turned into a BLA
// drops its own even in the middle of the stream, a CRA there keeps them.
TEST_F(HevcDecodeStreams, leading_pictures_of_cra_and_bla) {
    const media::hevc_stream s = media::write_hevc(opt(17, 3, 8, true));
    ASSERT_TRUE(s.ok()) << s.error;
    const std::vector<Unit> units = units_of(s);
    size_t cra = 0;
    for (size_t i = 1; i < units.size() && !cra; ++i)
        if (units[i].type == HEVC_NAL_CRA) cra = i;
    ASSERT_GT(cra, 0u) << "no CRA picture after the first";
    // RASL pictures are the ones shown before the CRA but decoded after it
    std::set<size_t> rasl;
    for (size_t i = cra + 1; i < units.size() && units[i].display < units[cra].display; ++i) {
        EXPECT_TRUE(units[i].type == 8 || units[i].type == 9) << i;
        rasl.insert(i);
    }
    ASSERT_FALSE(rasl.empty());

    // started at the CRA, with the parameter sets of the first unit
    std::vector<Unit> cut(units.begin() + static_cast<long>(cra), units.end());
    std::vector<uint8_t> ps = parameter_sets(units[0]);
    cut[0].bytes.insert(cut[0].bytes.begin(), ps.begin(), ps.end());
    std::set<size_t> cut_rasl;
    for (size_t i : rasl) cut_rasl.insert(i - cra);
    const std::vector<Out> a = decode(cut);
    EXPECT_EQ(displays(a), sorted_displays(cut, cut_rasl));
    expect_rising_seq(a);

    // the same CRA as a BLA in the whole stream
    std::vector<Unit> bla = units;
    set_first_slice_type(&bla[cra], HEVC_NAL_BLA_W_LP);
    const std::vector<Out> b = decode(bla);
    EXPECT_EQ(displays(b), sorted_displays(bla, rasl));
    expect_rising_seq(b);
}

// A lost reference picture: the pictures that refer to it decode against another reference.
TEST_F(HevcDecodeStreams, lost_reference_picture) {
    const media::hevc_stream s = media::write_hevc(opt(7, 0));
    ASSERT_TRUE(s.ok()) << s.error;
    std::vector<Unit> units = units_of(s);
    units.erase(units.begin() + 2);
    const std::vector<Out> out = decode(units);
    EXPECT_EQ(displays(out), sorted_displays(units));
}

}  // namespace

namespace {

// Damaged headers and slices: every NAL unit is consumed, nothing is output twice, and the
// instance is released whole.
TEST_F(HevcDecodeStreams, damaged_units_end_cleanly) {
    const media::hevc_stream s = media::write_hevc(opt(9, 3));
    ASSERT_TRUE(s.ok()) << s.error;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::vector<Unit> units = units_of(s);
        uint32_t x = seed * 2654435761u;
        for (Unit& u : units) {
            const std::vector<size_t> at = start_codes(u.bytes);
            for (size_t k = 0; k < at.size(); ++k) {
                x = x * 1103515245u + 12345u;
                if ((x >> 16) % 3 != 0) continue;
                const size_t end = k + 1 < at.size() ? at[k + 1] - 3 : u.bytes.size();
                const size_t len = end - at[k];
                if (len < 4) continue;
                // one byte of the header or payload after the NAL header
                const size_t pos = at[k] + 2 + (x >> 8) % (len - 2);
                u.bytes[pos] ^= static_cast<uint8_t>(1u << ((x >> 4) % 8));
            }
        }
        const std::vector<Out> out = decode(units, 0, true);
        EXPECT_LE(out.size(), units.size());
        std::set<int> seen;
        for (const Out& o : out) EXPECT_TRUE(seen.insert(o.display).second) << "picture " << o.display << " twice";
    }
}

}  // namespace

namespace {

// Access units from the bit writer: intra pictures without references, each after a buffering
// period and picture timing message (removal one tick after the previous, output at removal).
std::vector<Unit> timed_units(int count, bool timing) {
    using namespace hevc_test;
    auto with_start = [](const std::vector<uint8_t>& n) {
        std::vector<uint8_t> b = {0, 0, 0, 1};
        b.insert(b.end(), n.begin(), n.end());
        return b;
    };
    Sps sp;
    sp.width = 64;
    sp.height = 64;
    sp.conf = false;
    sp.dpb_minus1 = 4;
    sp.reorder = 4;
    sp.vui = true;
    sp.hrd = true;
    sp.frame_field = true;
    sp.sets.push_back(Rps{});  // no references
    std::vector<Unit> units;
    for (int k = 0; k < count; ++k) {
        Unit u;
        u.display = k;
        u.type = k == 0 ? 19 : 1;
        if (k == 0) {
            for (const auto& n : {nal(32, vps()), nal(33, sps(sp)), nal(34, pps(Pps{}))}) {
                const auto b = with_start(n);
                u.bytes.insert(u.bytes.end(), b.begin(), b.end());
            }
        }
        if (timing) {
            BitWriter bp;
            bp.ue(0);
            bp.flag(false);
            bp.flag(false);
            bp.u(16, 0);
            bp.u(24, 45000);  // the first removal at 0.5 s
            bp.u(24, 0);
            bp.align_zero();
            BitWriter pt;
            pt.u(4, 0);
            pt.u(2, 0);
            pt.flag(false);
            pt.u(16, k == 0 ? 0 : static_cast<uint32_t>(k - 1));  // removal k ticks after the IDR
            pt.u(16, 0);                                           // output at removal
            pt.align_zero();
            BitWriter sei;
            for (auto* m : {&bp, &pt}) {
                const auto bytes = m->bytes();
                sei.u(8, m == &bp ? 0 : 1);
                sei.u(8, bytes.size());
                for (uint8_t b : bytes) sei.u(8, b);
            }
            sei.trailing();
            const auto b = with_start(nal(39, sei));
            u.bytes.insert(u.bytes.end(), b.begin(), b.end());
        }
        Slice sl;
        sl.type = 2;
        sl.poc_lsb = static_cast<uint32_t>(k);
        const auto b = with_start(nal(u.type, slice(u.type, sl)));
        u.bytes.insert(u.bytes.end(), b.begin(), b.end());
        u.bytes.insert(u.bytes.end(), 16, 0x55);  // slice data the hardware would read
        units.push_back(std::move(u));
    }
    return units;
}

}  // namespace

// Pictures with buffering period and picture timing messages leave by their HRD output time,
// each once its time has come, well before the DPB's fullness would bump them; the same
// pictures without timing wait for the reorder limit.
TEST_F(HevcDecodeStreams, hrd_output_times_bump_pictures) {
    const std::vector<Unit> timed = timed_units(6, true);
    const std::vector<Out> a = decode(timed);
    EXPECT_EQ(displays(a), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    const size_t timed_early = before_flush;
    const std::vector<Out> b = decode(timed_units(6, false));
    EXPECT_EQ(displays(b), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    const size_t untimed_early = before_flush;
    EXPECT_EQ(untimed_early, 1u);
    EXPECT_EQ(timed_early, 4u);
}
