// The decoder proxy's request building and reply reading, on canned card replies: the elements
// each call sends (the Init sentinel, a packet's bytes behind its record), the user data kept on
// the host per card and group, outputs written whatever the status says, and replies of another
// id or element size. The proxy's source is built into this test so its call object can be given
// a reply; the exports' own checks run without a card.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quil_vdec_api.h"
#include "vdec.hpp"

namespace {

namespace pkg = quil::pkg;
using API = pkg::native::VDEC_API;

// The call object that keeps the elements it would send and answers with `reply` as card `device`.
struct canned : quil::vdec::vdec {
    // Packed by the test before the call. `invoke` encodes it under a header built from
    // `reply_api`, so each test gives both the same id, even the one that answers with a wrong id.
    pkg::device::vdec_request reply;
    API reply_api = API::ZV_VDEC_Init;
    // Handed back through `env->device`. This is how a test makes two fetches look as if they came
    // from different cards.
    int32_t device = 1;
    // The calls here pass -1, 0, 100 or 200, so a -2 left in place means that `invoke` did not
    // run.
    int32_t waited = -2;  // the time-out the call handed over
    std::vector<std::string> sent;
    // Stands in for the transport. The request is encoded and decoded again with the device-side
    // type, so `sent` holds what a card would read and not what the host packed. The reply then
    // takes the same path into `m_rsp`, where the calling method unpacks it.
    int32_t invoke(int32_t timeout, quilrtEnvironment* env) override {
        waited = timeout;
        if (env)
            env->device = device;
        pkg::head h{};
        // The type word has the function id in the upper 16 bits, the module in bits 8 to 15 and 1
        // in the low byte. The reply's header below has the same layout.
        h.type = static_cast<uint32_t>(m_req.get_api()) << 16 | static_cast<uint32_t>(m_module) << 8 | 1u;
        h.seq_num = 1;
        unsigned size = 0;
        const uint8_t* bytes = m_req.encode(h, size);
        pkg::device::vdec_response seen;
        if (!bytes || !seen.decode(bytes, size))
            return -2;
        // Elements are appended and the list is not cleared, so a test that compares counts or
        // sizes needs a fresh `canned` for each call.
        for (int i = 0; i < seen.get_data_count(); ++i)
            sent.push_back(seen.get_data(i));
        h.type = static_cast<uint32_t>(reply_api) << 16 | static_cast<uint32_t>(m_module) << 8 | 1u;
        bytes = reply.encode(h, size);
        // 0 means only that the reply could be decoded. The status inside it has not been looked
        // at, so a reply that carries a card failure also returns 0 here.
        return bytes && m_rsp.decode(bytes, size) ? 0 : -2;
    }
    std::vector<size_t> sizes() const {
        std::vector<size_t> v;
        for (const auto& s : sent)
            v.push_back(s.size());
        return v;
    }
};

// Expected when a reply arrives but can't be unpacked as the call needs it: another function id,
// an element of the wrong size or a missing element.
constexpr int32_t not_read = static_cast<int32_t>(0x81300109u);
constexpr int32_t nil = static_cast<int32_t>(0x81300102u);
// Has the 0x8008 prefix of the card statuses used below, although here the host itself returns it.
constexpr int32_t illegal = static_cast<int32_t>(0x8008010au);

// The copy is limited to the shorter of the two sizes, so a wrong length is reported by the check
// and leaves the rest of the record zero instead of reading past the string. Copying also avoids
// reading a struct through a pointer that may not be aligned for it.
template <class T>
T record_of(const std::string& bytes) {
    T t{};
    EXPECT_EQ(bytes.size(), sizeof t);
    std::memcpy(&t, bytes.data(), bytes.size() < sizeof t ? bytes.size() : sizeof t);
    return t;
}

TEST(VdecProxyReply, InitSendsTheCountOrTheSentinelAndRefusesAboveTheLimitOnTheHost) {
    // 164 is the highest count that is accepted; 165 is refused at the end of this test.
    for (const uint32_t count : {0u, 16u, 164u}) {
        canned k;
        ASSERT_TRUE(k.reply.pack(API::ZV_VDEC_Init, int32_t{0}));
        ZV_VDEC_MOD_ATTR_T a{};
        a.u32MaxGroupCount = count;
        a.VdecVirtChn = 2;
        EXPECT_EQ(k.ZV_VDEC_Init(&a), 0);
        ASSERT_EQ(k.sent.size(), 1u);
        const auto seen = record_of<ZV_VDEC_MOD_ATTR_T>(k.sent[0]);
        EXPECT_EQ(seen.u32MaxGroupCount, count);
        EXPECT_EQ(seen.VdecVirtChn, 2u);
    }
    canned k;
    ASSERT_TRUE(k.reply.pack(API::ZV_VDEC_Init, int32_t{0}));
    EXPECT_EQ(k.ZV_VDEC_Init(nullptr), 0);
    ASSERT_EQ(k.sent.size(), 1u);
    // The explicit length of 16 is needed because the string constructor would otherwise stop at
    // the first zero byte. 0xa5 is 10 * 16 + 5 = 165, stored as the low byte of a little-endian
    // count. That is one above the limit, so a caller can't pass the same value through the
    // export.
    EXPECT_EQ(k.sent[0], std::string("\xa5\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)) << "165 and twelve zero bytes";
    // refused before anything is sent: without a card a sent call would end in a runtime code
    for (const uint32_t count : {165u, 0xFFFFFFFFu}) {
        ZV_VDEC_MOD_ATTR_T a{};
        a.u32MaxGroupCount = count;
        // 165 tests the edge of the limit. 0xFFFFFFFF is -1 when read as signed, so a signed
        // comparison would let it through.
        EXPECT_EQ(QUIL_VDEC_Init(&a), illegal) << count;
    }
}

TEST(VdecProxyReply, RowsSendTheirElementsAndNullPointersSendNothing) {
    // Arguments for the rows below, whose lambdas hold them by reference, so they have to outlive
    // the table. The checks compare element sizes and waits, not the contents.
    ZV_VDEC_STREAM_T stream{};
    ZV_VDEC_BITSTREAM_INFO_T info{};
    ZV_VDEC_GRP_ATTR_T attr{};
    ZV_VDEC_GRP grp = -1;
    ZV_VDEC_RECV_PIC_PARAM_T recv{};
    ZV_VDEC_GRP_STATUS_T status{};
    ZV_VDEC_GRP_PARAM_T param{};
    ZV_VDEC_GRP_SET_INFO_T set{};
    ZV_VIDEO_FRAME_INFO_T frame{};
    ZV_VDEC_USERDATA_T user{};
    ZV_VDEC_USRPIC_T pic{};
    ZV_VDEC_DISPLAY_MODE_E mode{};
    ZV_VDEC_CHN_ATTR_T chn{};
    ZV_VDEC_DEC_ONE_FRM_T one{};
    ZV_VDEC_STREAM_BUF_INFO_T buf{};
    ZV_VDEC_VUI_PARAM_T vui{};
    const ZV_VDEC_GRP g = 3;
    const ZV_VDEC_CHN c = 1;
    // `want` lists the byte length of each request element in order. `wait` comes last so that
    // rows without a time-out can leave it out and get -1.
    struct row {
        const char* name;
        API api;
        std::function<int32_t(canned&)> call;
        std::vector<size_t> want;
        int32_t wait = -1;
    };
    // one method per forwarded function, its request elements and its wait
    const std::vector<row> rows = {
        {"Deinit", API::ZV_VDEC_Deinit, [&](canned& k) { return k.ZV_VDEC_Deinit(); }, {}},
        {"ExtractStreamHeaderInfo", API::ZV_VDEC_ExtractStreamHeaderInfo,
         [&](canned& k) { return k.ZV_VDEC_ExtractStreamHeaderInfo(&stream, ZV_PAYLOAD_TYPE_E{96}, &info); }, {56, 4}},
        {"CreateGrp", API::ZV_VDEC_CreateGrp, [&](canned& k) { return k.ZV_VDEC_CreateGrp(g, &attr); }, {4, 56}},
        {"CreateGrpEx", API::ZV_VDEC_CreateGrpEx, [&](canned& k) { return k.ZV_VDEC_CreateGrpEx(&grp, &attr); }, {56}},
        {"DestroyGrp", API::ZV_VDEC_DestroyGrp, [&](canned& k) { return k.ZV_VDEC_DestroyGrp(g); }, {4}},
        {"GetGrpAttr", API::ZV_VDEC_GetGrpAttr, [&](canned& k) { return k.ZV_VDEC_GetGrpAttr(g, &attr); }, {4}},
        {"SetGrpAttr", API::ZV_VDEC_SetGrpAttr, [&](canned& k) { return k.ZV_VDEC_SetGrpAttr(g, &attr); }, {4, 56}},
        {"StartRecvStream", API::ZV_VDEC_StartRecvStream, [&](canned& k) { return k.ZV_VDEC_StartRecvStream(g, &recv); },
         {4, 4}},
        {"StopRecvStream", API::ZV_VDEC_StopRecvStream, [&](canned& k) { return k.ZV_VDEC_StopRecvStream(g); }, {4}},
        {"QueryStatus", API::ZV_VDEC_QueryStatus, [&](canned& k) { return k.ZV_VDEC_QueryStatus(g, &status); }, {4}},
        {"ResetGrp", API::ZV_VDEC_ResetGrp, [&](canned& k) { return k.ZV_VDEC_ResetGrp(g); }, {4}},
        {"SetGrpParam", API::ZV_VDEC_SetGrpParam, [&](canned& k) { return k.ZV_VDEC_SetGrpParam(g, &param); }, {4, 12}},
        {"GetGrpParam", API::ZV_VDEC_GetGrpParam, [&](canned& k) { return k.ZV_VDEC_GetGrpParam(g, &param); }, {4}},
        {"SelectGrp", API::ZV_VDEC_SelectGrp, [&](canned& k) { return k.ZV_VDEC_SelectGrp(&set, 200); }, {4}, 200},
        {"GetChnFrame", API::ZV_VDEC_GetChnFrame, [&](canned& k) { return k.ZV_VDEC_GetChnFrame(g, c, &frame, 0); },
         {4, 4, 4}, 0},
        {"ReleaseChnFrame", API::ZV_VDEC_ReleaseChnFrame,
         [&](canned& k) { return k.ZV_VDEC_ReleaseChnFrame(g, c, &frame); }, {4, 4, 240}},
        {"ReleaseUserData", API::ZV_VDEC_ReleaseUserData, [&](canned& k) { return k.ZV_VDEC_ReleaseUserData(g, &user); },
         {4, 112}},
        {"SetUserPic", API::ZV_VDEC_SetUserPic, [&](canned& k) { return k.ZV_VDEC_SetUserPic(g, &pic); }, {4, 736}},
        {"EnableUserPic", API::ZV_VDEC_EnableUserPic, [&](canned& k) { return k.ZV_VDEC_EnableUserPic(g); }, {4}},
        {"DisableUserPic", API::ZV_VDEC_DisableUserPic, [&](canned& k) { return k.ZV_VDEC_DisableUserPic(g); }, {4}},
        {"SetDisplayMode", API::ZV_VDEC_SetDisplayMode,
         [&](canned& k) { return k.ZV_VDEC_SetDisplayMode(g, ZV_VDEC_DISPLAY_MODE_PLAYBACK); }, {4, 4}},
        {"GetDisplayMode", API::ZV_VDEC_GetDisplayMode, [&](canned& k) { return k.ZV_VDEC_GetDisplayMode(g, &mode); },
         {4}},
        {"AttachPool", API::ZV_VDEC_AttachPool, [&](canned& k) { return k.ZV_VDEC_AttachPool(g, c, ZV_POOL{9}); },
         {4, 4, 4}},
        {"DetachPool", API::ZV_VDEC_DetachPool, [&](canned& k) { return k.ZV_VDEC_DetachPool(g, c); }, {4, 4}},
        {"EnableChn", API::ZV_VDEC_EnableChn, [&](canned& k) { return k.ZV_VDEC_EnableChn(g, c); }, {4, 4}},
        {"DisableChn", API::ZV_VDEC_DisableChn, [&](canned& k) { return k.ZV_VDEC_DisableChn(g, c); }, {4, 4}},
        {"SetChnAttr", API::ZV_VDEC_SetChnAttr, [&](canned& k) { return k.ZV_VDEC_SetChnAttr(g, c, &chn); }, {4, 4, 68}},
        {"GetChnAttr", API::ZV_VDEC_GetChnAttr, [&](canned& k) { return k.ZV_VDEC_GetChnAttr(g, c, &chn); }, {4, 4}},
        {"JpegDecodeOneFrame", API::ZV_VDEC_JpegDecodeOneFrame,
         [&](canned& k) { return k.ZV_VDEC_JpegDecodeOneFrame(&one); }, {296}},
        {"GetStreamBufInfo", API::ZV_VDEC_GetStreamBufInfo, [&](canned& k) { return k.ZV_VDEC_GetStreamBufInfo(g, &buf); },
         {4}},
        {"GetVuiParam", API::ZV_VDEC_GetVuiParam, [&](canned& k) { return k.ZV_VDEC_GetVuiParam(g, &vui); }, {4}},
    };
    for (const row& r : rows) {
        canned k;
        k.reply_api = r.api;
        // With nothing but a status in the reply, a method that also expects outputs can't read
        // them all. Its return value is therefore ignored; the request has been captured by then.
        ASSERT_TRUE(k.reply.pack(r.api, int32_t{0})) << r.name;
        (void)r.call(k);  // the reply holds the status only
        // Outputs are not part of a request: GetChnFrame sends group, channel and time-out as {4,
        // 4, 4}, while ReleaseChnFrame takes the frame as input and sends {4, 4, 240}.
        EXPECT_EQ(k.sizes(), r.want) << r.name;
        // A time-out is used twice. SelectGrp with 200 sends it as a 4-byte element and also hands
        // 200 to `invoke` as the wait.
        EXPECT_EQ(k.waited, r.wait) << r.name;
    }
    // the exports' null tests, in the rows' order, before any call
    EXPECT_EQ(QUIL_VDEC_ExtractStreamHeaderInfo(&stream, 96, nullptr), nil);
    // CreateGrpEx is called once with each pointer null, since either one alone must be refused.
    EXPECT_EQ(QUIL_VDEC_CreateGrpEx(&grp, nullptr), nil);
    EXPECT_EQ(QUIL_VDEC_CreateGrpEx(nullptr, &attr), nil);
    EXPECT_EQ(QUIL_VDEC_SendStream(0, nullptr, -1), nil);
    EXPECT_EQ(QUIL_VDEC_GetUserData(0, nullptr), nil);
    EXPECT_EQ(QUIL_VDEC_SelectGrp(nullptr, 0), nil);
    EXPECT_EQ(QUIL_VDEC_JpegDecodeOneFrame(nullptr), nil);
}

TEST(VdecProxyReply, SendStreamCarriesTheRecordsLengthOfBytesAndNoneForAnEmptyPacket) {
    // The buffer is longer than the packet length set below, so a send sized by anything other
    // than the record would show. Steps of 7 give 256 different byte values before the pattern
    // repeats, which exposes shifted data.
    std::vector<uint8_t> packet(3000);
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = static_cast<uint8_t>(i * 7);
    ZV_VDEC_STREAM_T s{};
    s.u64PTS = 40;
    s.pu8Addr = packet.data();
    s.u32StreamPackLen = 2500;  // only the first 2500 bytes are the packet
    {
        canned k;
        k.reply_api = API::ZV_VDEC_SendStream;
        ASSERT_TRUE(k.reply.pack(API::ZV_VDEC_SendStream, int32_t{0}));
        EXPECT_EQ(k.ZV_VDEC_SendStream(5, &s, 100), 0);
        // Group, stream record, time-out and packet bytes, in that order. The 500 bytes after the
        // packet are left out.
        ASSERT_EQ(k.sizes(), (std::vector<size_t>{4, 56, 4, 2500}));
        EXPECT_EQ(k.sent[3], std::string(reinterpret_cast<const char*>(packet.data()), 2500));
        const auto rec = record_of<ZV_VDEC_STREAM_T>(k.sent[1]);
        EXPECT_EQ(rec.u64PTS, 40u);
        EXPECT_EQ(rec.pu8Addr, packet.data()) << "the record goes as the caller set it";
    }
    {
        // a length without bytes behind it: the request is not built, nothing is read or sent
        ZV_VDEC_STREAM_T none = s;
        none.pu8Addr = nullptr;
        canned k;
        k.reply_api = API::ZV_VDEC_SendStream;
        ASSERT_TRUE(k.reply.pack(API::ZV_VDEC_SendStream, int32_t{0}));
        // The prepared reply would have produced 0, so this code comes from the proxy, and the
        // empty `sent` below shows that `invoke` was not reached.
        EXPECT_EQ(k.ZV_VDEC_SendStream(5, &none, 100), static_cast<int32_t>(0x81300108u));
        EXPECT_TRUE(k.sent.empty());
    }
    s.u32StreamPackLen = 0;
    // Address 8 is not readable memory in an ordinary process, so any attempt to copy from it
    // would crash the test.
    s.pu8Addr = reinterpret_cast<ZV_U8*>(uintptr_t{8});  // not read for an empty packet
    s.bEndOfStream = ZV_TRUE;
    canned k;
    k.reply_api = API::ZV_VDEC_SendStream;
    ASSERT_TRUE(k.reply.pack(API::ZV_VDEC_SendStream, int32_t{0}));
    EXPECT_EQ(k.ZV_VDEC_SendStream(5, &s, -1), 0);
    // The bytes element is still present with length 0, which keeps the request at four elements.
    ASSERT_EQ(k.sizes(), (std::vector<size_t>{4, 56, 4, 0}));
}

TEST(VdecProxyReply, UserDataIsKeptPerCardAndGroupAndOnlyWhenTheCardSentBytes) {
    // The record as the card would fill it. Its pointer is compared but not followed, as it is no
    // address of this process.
    ZV_VDEC_USERDATA_T card{};
    card.u64PhyAddr = 0x12340000;
    card.u32Len = 5;
    card.pu8Addr = reinterpret_cast<ZV_U8*>(uintptr_t{0x7f0000001000});
    // Each fetch uses a new call object that is gone when the lambda returns. The bytes read
    // through `out` afterwards must therefore be stored outside that object.
    const auto fetch = [&](int32_t device, ZV_VDEC_GRP g, int32_t status, const std::string& bytes,
                           ZV_VDEC_USERDATA_T& out) {
        canned k;
        k.device = device;
        k.reply_api = API::ZV_VDEC_GetUserData;
        EXPECT_TRUE(k.reply.pack(API::ZV_VDEC_GetUserData, status, card,
                                 pkg::uint8_array{reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  static_cast<uint32_t>(bytes.size())}));
        // Cleared first, so that values left from an earlier fetch can't satisfy a check.
        out = ZV_VDEC_USERDATA_T{};
        return k.ZV_VDEC_GetUserData(g, &out);
    };
    ZV_VDEC_USERDATA_T a{}, b{}, c{};
    EXPECT_EQ(fetch(1, 7, 0, "hello", a), 0);
    EXPECT_EQ(a.u64PhyAddr, 0u);
    // Has to stop the test on failure, because the next line reads through the pointer.
    ASSERT_NE(a.pu8Addr, card.pu8Addr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.pu8Addr), 5), "hello");
    EXPECT_EQ(fetch(2, 7, 0, "other", b), 0) << "the same group on a second card";
    EXPECT_NE(b.pu8Addr, a.pu8Addr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.pu8Addr), 5), "hello") << "two entries";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.pu8Addr), 5), "other");
    // a failed or empty answer: the card's pointer stays, the host copy is untouched
    const int32_t flow_end = static_cast<int32_t>(0x80080128u);
    EXPECT_EQ(fetch(1, 7, flow_end, "", c), flow_end);
    EXPECT_EQ(c.u64PhyAddr, 0u);
    EXPECT_EQ(c.pu8Addr, card.pu8Addr);
    EXPECT_EQ(fetch(1, 7, 0, "", c), 0);
    EXPECT_EQ(c.pu8Addr, card.pu8Addr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.pu8Addr), 5), "hello");
    // a second fetch with bytes replaces the first one's
    EXPECT_EQ(fetch(1, 7, 0, "second fetch", c), 0);
    // This replaced the entry for card 1 and group 7, so `a.pu8Addr` must not be read from here
    // on. The length is written as 12 because the canned record still reports 5.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.pu8Addr), 12), "second fetch");
}

// Fetches of many threads at once, each for groups of its own on two cards: every fetch gets an
// entry of its own whose bytes stay (the map is filled under its lock).
TEST(VdecProxyReply, ConcurrentFetchesEachKeepTheirOwnEntry) {
    constexpr int threads = 8, groups = 1500;
    struct got {
        std::string want;
        const ZV_U8* at = nullptr;
        int32_t rc = -1;
    };
    // Sized in full before the threads start. Each thread writes to its own row and nothing is
    // reallocated, so the results need no lock.
    std::vector<std::vector<got>> results(threads, std::vector<got>(groups));
    std::vector<std::thread> pool;
    std::atomic<int> ready{0};
    for (int t = 0; t < threads; ++t) {
        // `t` is copied because the loop goes on changing it. `results` and `ready` are references
        // and stay alive until the join.
        pool.emplace_back([t, &results, &ready] {
            ready.fetch_add(1);
            // Every thread waits until all eight have started, so that the fetches really overlap.
            while (ready.load() < threads)
                std::this_thread::yield();
            for (int k = 0; k < groups; ++k) {
                got& g = results[t][k];
                g.want = "thread " + std::to_string(t) + " group " + std::to_string(k);
                canned c;
                c.device = 10 + t % 2;
                c.reply_api = API::ZV_VDEC_GetUserData;
                ZV_VDEC_USERDATA_T card{};
                card.u32Len = static_cast<ZV_U32>(g.want.size());
                // A failed pack ends the thread and leaves the remaining results at rc -1, which
                // the main thread reports after the join.
                if (!c.reply.pack(API::ZV_VDEC_GetUserData, int32_t{0}, card,
                                  pkg::uint8_array{reinterpret_cast<const uint8_t*>(g.want.data()),
                                                   static_cast<uint32_t>(g.want.size())}))
                    return;
                ZV_VDEC_USERDATA_T out{};
                // No two threads share a card and group. Thread 0 uses groups 0 to 1499 on card 10
                // and thread 2 uses 2000 to 3499 there. Thread 1 has 1000 to 2499, which overlaps
                // both, but on card 11. The overlap also tests equal group numbers on two cards.
                g.rc = c.ZV_VDEC_GetUserData(1000 * t + k, &out);
                g.at = out.pu8Addr;
            }
        });
    }
    // All 12000 fetches are finished before any pointer is read, so an entry that a later
    // insertion moved or overwrote would be noticed below.
    for (auto& th : pool)
        th.join();
    for (int t = 0; t < threads; ++t) {
        for (int k = 0; k < groups; ++k) {
            const got& g = results[t][k];
            ASSERT_EQ(g.rc, 0) << t << " " << k;
            ASSERT_NE(g.at, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.at), g.want.size()), g.want);
        }
    }
}

TEST(VdecProxyReply, OutputsAreWrittenWhateverTheStatusAndOnlyWhenWhole) {
    ZV_VDEC_GRP_STATUS_T st{};
    ZV_VDEC_GRP_STATUS_T card{};
    std::memset(&card, 0x5A, sizeof card);
    const int32_t unexist = static_cast<int32_t>(0x80080117u);
    {
        canned k;
        k.reply_api = API::ZV_VDEC_QueryStatus;
        ASSERT_TRUE(k.reply.pack(API::ZV_VDEC_QueryStatus, unexist, card));
        // `call` takes the function id, the wait, a tuple of output pointers and then the request
        // elements.
        EXPECT_EQ(k.call(API::ZV_VDEC_QueryStatus, -1, std::make_tuple(&st), ZV_VDEC_GRP{2}), unexist);
        EXPECT_EQ(std::memcmp(&st, &card, sizeof st), 0) << "a failing status still fills the record";
    }
    // Zeroed again, because the check after the short record relies on a zero that a partial copy
    // of 0xEE bytes would change.
    st = ZV_VDEC_GRP_STATUS_T{};
    {
        canned k;
        k.reply_api = API::ZV_VDEC_QueryStatus;
        std::vector<uint8_t> short_rec(79, 0xEE);
        ASSERT_TRUE(k.reply.pack(API::ZV_VDEC_QueryStatus, int32_t{0}, pkg::uint8_array{short_rec.data(), 79}));
        EXPECT_EQ(k.call(API::ZV_VDEC_QueryStatus, -1, std::make_tuple(&st), ZV_VDEC_GRP{2}), not_read);
        EXPECT_EQ(st.u32LeftStreamBytes, 0u) << "a 79-byte record leaves the caller's as it was";
    }
    {
        canned k;
        k.reply_api = API::ZV_VDEC_ResetGrp;  // the card answered another id
        // The status is 0 and the record has the right size, so the differing id is the one reason
        // for refusal.
        ASSERT_TRUE(k.reply.pack(API::ZV_VDEC_ResetGrp, int32_t{0}, card));
        EXPECT_EQ(k.call(API::ZV_VDEC_QueryStatus, -1, std::make_tuple(&st), ZV_VDEC_GRP{2}), not_read);
    }
    {
        canned k;
        k.reply_api = API::ZV_VDEC_GetUserData;
        ZV_VDEC_USERDATA_T rec{};
        rec.u64PhyAddr = 77;
        ASSERT_TRUE(k.reply.pack(API::ZV_VDEC_GetUserData, int32_t{0}, rec));
        ZV_VDEC_USERDATA_T u{};
        u.u64PhyAddr = 9;
        EXPECT_EQ(k.ZV_VDEC_GetUserData(1, &u), not_read) << "the bytes element is missing";
        // Elements are read in order, so the record was already stored when the bytes were found
        // missing. 77 replaced the caller's 9, and the step that sets the address to 0 was not
        // reached.
        EXPECT_EQ(u.u64PhyAddr, 77u) << "the record element was read, and the address not cleared";
    }
}

}  // namespace
