// The decoder proxy end to end: QUIL_VDEC_* from this host process over the emulated card to the
// worker's decoder rows and libzv_vdec. Every export against its row, the module set-up guard,
// an MJPEG clip (JPEG pictures written at test time) decoded through a group, stream packets,
// user data (on one card and on two), group select, and the two calls that name card memory by
// physical address.
#include <dirent.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media_suite.hpp"
#include "native.hpp"
#include "native/modules.hpp"
#include "quil_test_media.hpp"
#include "quil_vdec_api.h"

namespace {

using namespace media_e2e;
namespace pkg = quil::pkg;
namespace tm = quil::test::media;
using API = pkg::native::VDEC_API;

constexpr ZV_S32 code(uint32_t c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 nil = code(0x81300102u);
constexpr ZV_S32 not_read = code(0x81300109u);
constexpr ZV_S32 illegal = code(0x8008010au);
constexpr ZV_S32 invalid_grp = code(0x80080103u);
constexpr ZV_S32 busy = code(0x80080111u);
constexpr ZV_S32 not_init = code(0x80080112u);
constexpr ZV_S32 not_support = code(0x80080114u);
constexpr ZV_S32 not_perm = code(0x80080115u);
constexpr ZV_S32 flow_end = code(0x80080128u);
constexpr ZV_PAYLOAD_TYPE_E pt_h264 = 96, pt_h265 = 265, pt_mjpeg = 1002;
constexpr ZV_U32 W = 96, H = 64;
constexpr int nv12 = 3;

// A request of the decoder module whose elements the test builds.
struct raw : quil::proxy::native<pkg::host::vdec_request, pkg::host::vdec_response> {
    raw() : native(pkg::native::module::VDEC) {}
    // Sends `api` with elements of the given sizes (zero bytes, or `fill` for the first ones).
    int32_t send(API api, const std::vector<size_t>& sizes, const std::vector<std::vector<uint8_t>>& fill = {},
                 int32_t wait = -1) {
        if (!m_req.set_api(api))
            return -2;
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::vector<uint8_t> bytes = i < fill.size() ? fill[i] : std::vector<uint8_t>(sizes[i], 0);
            bytes.resize(sizes[i]);
            if (!m_req.add_data(bytes.data(), bytes.size()))
                return -2;
        }
        return invoke(wait, nullptr);
    }
    std::vector<size_t> reply_sizes() const {
        std::vector<size_t> out;
        for (int i = 0; i < m_rsp.get_data_count(); ++i)
            out.push_back(static_cast<size_t>(m_rsp.get_data_size(i)));
        return out;
    }
    int32_t status() const {
        int32_t s = 0x7fffffff;
        return m_rsp.get_data_count() >= 1 && m_rsp.get_data(0, &s, sizeof s) ? s : 0x7fffffff;
    }
    bool minus_one() const { return m_rsp.get_data_count() == 1 && status() == -1; }
};

template <class T>
std::vector<uint8_t> bytes_of(const T& v) {
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

// The text of every worker log of card 1 in the platform at `run`.
std::string worker_logs(const std::string& run) {
    const std::string dir = run + "/card1/root/opt/data/quilLog/quil_worker/";
    std::string text;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
                std::ifstream in(dir + name, std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf();
                text += ss.str();
            }
        }
        ::closedir(d);
    }
    return text;
}

// Whether a worker log of card 1 shows `line`: the worker's logger writes behind its replies,
// so this waits for the line (the bound only ends a case whose line never comes).
bool worker_log_shows(const std::string& run, const std::string& line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (worker_logs(run).find(line) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// JPEG pictures of the moving pattern, 4:2:0, and their reference pictures as NV12 bytes.
struct clip {
    std::vector<std::vector<uint8_t>> jpegs;
    std::vector<std::vector<uint8_t>> nv12s;
    std::string error;
    explicit clip(int n) {
        for (int i = 0; i < n && error.empty(); ++i) {
            tm::jpeg_options o;
            o.width = W;
            o.height = H;
            o.index = i;
            o.quality = 70 + 5 * i;
            const tm::stream s = tm::write_jpeg(o);
            if (!s.ok()) {
                error = s.error;
                break;
            }
            const auto ref = tm::reference_decode(tm::codec::jpeg, s.bytes, &error);
            if (ref.size() != 1)
                break;
            jpegs.push_back(s.bytes);
            const tm::picture& p = ref[0];
            std::vector<uint8_t> out(p.p8[0]);
            for (size_t k = 0; k < p.p8[1].size(); ++k) {
                out.push_back(p.p8[1][k]);
                out.push_back(p.p8[2][k]);
            }
            nv12s.push_back(out);
        }
    }
};

// The NV12 picture of a decoded frame, rows without padding, copied straight from the frame's
// block (its luma plane up to the end of its chroma plane).
std::vector<uint8_t> read_nv12(const ZV_VIDEO_FRAME_T& v) {
    if (v.u64PhyAddr[0] == 0 || v.u64PhyAddr[1] <= v.u64PhyAddr[0])
        return {};
    const uint64_t span = v.u64PhyAddr[1] - v.u64PhyAddr[0] + uint64_t(v.u32PicStride[1]) * v.u32Height / 2;
    std::vector<uint8_t> raw_bytes(span);
    if (quilrtMemcpy(raw_bytes.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(v.u64PhyAddr[0])), span,
                     QUIL_MEMCPY_DEVICE_TO_HOST) != 0)
        return {};
    std::vector<uint8_t> out;
    for (ZV_U32 y = 0; y < v.u32Height; ++y)
        out.insert(out.end(), raw_bytes.begin() + size_t(y) * v.u32PicStride[0],
                   raw_bytes.begin() + size_t(y) * v.u32PicStride[0] + v.u32Width);
    const size_t chroma = v.u64PhyAddr[1] - v.u64PhyAddr[0];
    for (ZV_U32 y = 0; y < v.u32Height / 2; ++y)
        out.insert(out.end(), raw_bytes.begin() + chroma + size_t(y) * v.u32PicStride[1],
                   raw_bytes.begin() + chroma + size_t(y) * v.u32PicStride[1] + v.u32Width);
    return out;
}

ZV_VDEC_MOD_ATTR_T mod_attr(ZV_U32 groups) {
    ZV_VDEC_MOD_ATTR_T m{};
    m.u32MaxGroupCount = groups;
    return m;
}

ZV_VDEC_GRP_ATTR_T mjpeg_attr() {
    ZV_VDEC_GRP_ATTR_T a{};
    a.enCodecType = pt_mjpeg;
    a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;  // one picture per packet
    a.u32MaxPicWidth = a.u32MaxPicHeight = 640;
    a.u32StreamBufSize = 64 * 1024;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = ZV_TRUE;  // the channel's own pool of two frame blocks
    return a;
}

ZV_VDEC_CHN_ATTR_T nv12_chn() {
    ZV_VDEC_CHN_ATTR_T c{};
    c.u32PicWidth = W;
    c.u32PicHeight = H;
    c.u32OutputFifoDepth = 2;
    c.u32FrameBufCnt = 2;
    c.u32FrameBufSize = W * H * 2;
    c.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(nv12);
    return c;
}

ZV_VDEC_STREAM_T packet(const std::vector<uint8_t>* b, ZV_U64 pts) {
    ZV_VDEC_STREAM_T s{};
    s.u64PTS = pts;
    s.pu8Addr = b ? const_cast<ZV_U8*>(b->data()) : nullptr;
    s.u32StreamPackLen = b ? static_cast<ZV_U32>(b->size()) : 0;
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = b ? ZV_FALSE : ZV_TRUE;
    return s;
}

class VdecProxyE2E : public suite {
protected:
    void TearDown() override {
        if (rt_e2e::real_card_built() && s_platform) {
            for (ZV_VDEC_GRP g : m_groups) {
                (void)QUIL_VDEC_StopRecvStream(g);
                (void)QUIL_VDEC_DestroyGrp(g);
            }
            for (int i = 0; i < 8 && QUIL_VDEC_Deinit() == 0; ++i) {
            }
        }
        suite::TearDown();
    }
    // A receiving MJPEG group with channel 0 enabled (NV12, W x H); -1 on failure.
    ZV_VDEC_GRP started_group() {
        const ZV_VDEC_GRP_ATTR_T a = mjpeg_attr();
        const ZV_VDEC_CHN_ATTR_T c = nv12_chn();
        ZV_VDEC_GRP g = -1;
        EXPECT_EQ(QUIL_VDEC_CreateGrpEx(&g, &a), 0);
        if (g < 0)
            return -1;
        m_groups.push_back(g);
        const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
        EXPECT_EQ(QUIL_VDEC_SetChnAttr(g, 0, &c), 0);
        EXPECT_EQ(QUIL_VDEC_EnableChn(g, 0), 0);
        EXPECT_EQ(QUIL_VDEC_StartRecvStream(g, &recv), 0);
        return g;
    }
    std::vector<ZV_VDEC_GRP> m_groups;
};

// ---- every export against its row ----

struct row {
    const char* name;
    API api;
    std::vector<size_t> request;  // a blob as 0: an empty blob
    std::vector<size_t> reply;    // after the status
    std::function<ZV_S32()> call;
};

std::vector<row> rows() {
    static ZV_VDEC_MOD_ATTR_T mod = mod_attr(164);
    static ZV_VDEC_STREAM_T st{};
    static ZV_VDEC_BITSTREAM_INFO_T bi{};
    static ZV_VDEC_GRP_ATTR_T ga{};
    static ZV_VDEC_GRP_PARAM_T gp{};
    static ZV_VDEC_GRP_STATUS_T gs{};
    static ZV_VDEC_GRP_SET_INFO_T set{};
    static ZV_VDEC_RECV_PIC_PARAM_T rp{};
    static ZV_VIDEO_FRAME_INFO_T fi{};
    static ZV_VDEC_USERDATA_T ud{};
    static ZV_VDEC_USRPIC_T up{};
    static ZV_VDEC_DISPLAY_MODE_E dm{};
    static ZV_VDEC_CHN_ATTR_T ca{};
    static ZV_VDEC_DEC_ONE_FRM_T one{};
    static ZV_VDEC_STREAM_BUF_INFO_T sb{};
    static ZV_VDEC_VUI_PARAM_T vui{};
    static ZV_VDEC_GRP grp = 0;
    constexpr ZV_VDEC_GRP G = 100;  // never created
    return {
        {"Init", API::ZV_VDEC_Init, {16}, {}, [] { return QUIL_VDEC_Init(&mod); }},
        {"ExtractStreamHeaderInfo", API::ZV_VDEC_ExtractStreamHeaderInfo, {56, 4}, {20},
         [] { return QUIL_VDEC_ExtractStreamHeaderInfo(&st, pt_h265, &bi); }},
        {"CreateGrp", API::ZV_VDEC_CreateGrp, {4, 56}, {}, [] { return QUIL_VDEC_CreateGrp(-3, &ga); }},
        {"CreateGrpEx", API::ZV_VDEC_CreateGrpEx, {56}, {4}, [] { return QUIL_VDEC_CreateGrpEx(&grp, &ga); }},
        {"DestroyGrp", API::ZV_VDEC_DestroyGrp, {4}, {}, [] { return QUIL_VDEC_DestroyGrp(G); }},
        {"GetGrpAttr", API::ZV_VDEC_GetGrpAttr, {4}, {56}, [] { return QUIL_VDEC_GetGrpAttr(G, &ga); }},
        {"SetGrpAttr", API::ZV_VDEC_SetGrpAttr, {4, 56}, {}, [] { return QUIL_VDEC_SetGrpAttr(G, &ga); }},
        {"StartRecvStream", API::ZV_VDEC_StartRecvStream, {4, 4}, {}, [] { return QUIL_VDEC_StartRecvStream(G, &rp); }},
        {"StopRecvStream", API::ZV_VDEC_StopRecvStream, {4}, {}, [] { return QUIL_VDEC_StopRecvStream(G); }},
        {"QueryStatus", API::ZV_VDEC_QueryStatus, {4}, {80}, [] { return QUIL_VDEC_QueryStatus(G, &gs); }},
        {"ResetGrp", API::ZV_VDEC_ResetGrp, {4}, {}, [] { return QUIL_VDEC_ResetGrp(G); }},
        {"SetGrpParam", API::ZV_VDEC_SetGrpParam, {4, 12}, {}, [] { return QUIL_VDEC_SetGrpParam(G, &gp); }},
        {"GetGrpParam", API::ZV_VDEC_GetGrpParam, {4}, {12}, [] { return QUIL_VDEC_GetGrpParam(G, &gp); }},
        {"SelectGrp", API::ZV_VDEC_SelectGrp, {4}, {7880}, [] { return QUIL_VDEC_SelectGrp(&set, 0); }},
        {"SendStream", API::ZV_VDEC_SendStream, {4, 56, 4, 0}, {}, [] { return QUIL_VDEC_SendStream(G, &st, 0); }},
        {"GetChnFrame", API::ZV_VDEC_GetChnFrame, {4, 4, 4}, {240}, [] { return QUIL_VDEC_GetChnFrame(G, 0, &fi, 0); }},
        {"ReleaseChnFrame", API::ZV_VDEC_ReleaseChnFrame, {4, 4, 240}, {},
         [] { return QUIL_VDEC_ReleaseChnFrame(G, 0, &fi); }},
        {"GetUserData", API::ZV_VDEC_GetUserData, {4}, {112, 0}, [] { return QUIL_VDEC_GetUserData(G, &ud); }},
        {"ReleaseUserData", API::ZV_VDEC_ReleaseUserData, {4, 112}, {},
         [] { return QUIL_VDEC_ReleaseUserData(G, &ud); }},
        {"SetUserPic", API::ZV_VDEC_SetUserPic, {4, 736}, {}, [] { return QUIL_VDEC_SetUserPic(G, &up); }},
        {"EnableUserPic", API::ZV_VDEC_EnableUserPic, {4}, {}, [] { return QUIL_VDEC_EnableUserPic(G); }},
        {"DisableUserPic", API::ZV_VDEC_DisableUserPic, {4}, {}, [] { return QUIL_VDEC_DisableUserPic(G); }},
        {"SetDisplayMode", API::ZV_VDEC_SetDisplayMode, {4, 4}, {},
         [] { return QUIL_VDEC_SetDisplayMode(G, ZV_VDEC_DISPLAY_MODE_PLAYBACK); }},
        {"GetDisplayMode", API::ZV_VDEC_GetDisplayMode, {4}, {4}, [] { return QUIL_VDEC_GetDisplayMode(G, &dm); }},
        {"AttachPool", API::ZV_VDEC_AttachPool, {4, 4, 4}, {}, [] { return QUIL_VDEC_AttachPool(G, 0, 1); }},
        {"DetachPool", API::ZV_VDEC_DetachPool, {4, 4}, {}, [] { return QUIL_VDEC_DetachPool(G, 0); }},
        {"EnableChn", API::ZV_VDEC_EnableChn, {4, 4}, {}, [] { return QUIL_VDEC_EnableChn(G, 0); }},
        {"DisableChn", API::ZV_VDEC_DisableChn, {4, 4}, {}, [] { return QUIL_VDEC_DisableChn(G, 0); }},
        {"SetChnAttr", API::ZV_VDEC_SetChnAttr, {4, 4, 68}, {}, [] { return QUIL_VDEC_SetChnAttr(G, 0, &ca); }},
        {"GetChnAttr", API::ZV_VDEC_GetChnAttr, {4, 4}, {68}, [] { return QUIL_VDEC_GetChnAttr(G, 0, &ca); }},
        {"JpegDecodeOneFrame", API::ZV_VDEC_JpegDecodeOneFrame, {296}, {296},
         [] { return QUIL_VDEC_JpegDecodeOneFrame(&one); }},
        {"GetStreamBufInfo", API::ZV_VDEC_GetStreamBufInfo, {4}, {40}, [] { return QUIL_VDEC_GetStreamBufInfo(G, &sb); }},
        {"GetVuiParam", API::ZV_VDEC_GetVuiParam, {4}, {36}, [] { return QUIL_VDEC_GetVuiParam(G, &vui); }},
        {"Deinit", API::ZV_VDEC_Deinit, {}, {}, [] { return QUIL_VDEC_Deinit(); }},
    };
}

TEST_F(VdecProxyE2E, EveryExportMatchesItsHandlersRow) {
    const auto table = rows();
    ASSERT_EQ(table.size(), 34u);
    for (const row& r : table) {
        SCOPED_TRACE(r.name);
        // the export: its elements read whole by the worker and its reply read whole here
        const ZV_S32 rc = r.call();
        EXPECT_NE(rc, -1) << "the worker refused the export's elements";
        EXPECT_NE(rc, not_read);
        // the row: the listed elements answer the status, then the listed outputs ...
        raw ok;
        ASSERT_EQ(ok.send(r.api, r.request), 0);
        std::vector<size_t> want{4};
        want.insert(want.end(), r.reply.begin(), r.reply.end());
        EXPECT_EQ(ok.reply_sizes(), want);
        EXPECT_NE(ok.status(), -1);
        // ... one element missing, or a fixed one a byte longer, gets the -1 reply
        if (!r.request.empty()) {
            raw shorter;
            ASSERT_EQ(shorter.send(r.api, std::vector<size_t>(r.request.begin(), r.request.end() - 1)), 0);
            EXPECT_TRUE(shorter.minus_one());
            for (size_t i = 0; i < r.request.size(); ++i) {
                if (r.request[i] == 0)
                    continue;
                std::vector<size_t> longer = r.request;
                ++longer[i];
                raw wrong;
                ASSERT_EQ(wrong.send(r.api, longer), 0);
                EXPECT_TRUE(wrong.minus_one()) << "element " << i;
            }
        }
    }
    // the module parameter ids have no row: -1 and the dispatcher's line naming the module
    for (int id : {2, 3}) {
        raw none;
        ASSERT_EQ(none.send(static_cast<API>(id), {16}), 0);
        EXPECT_TRUE(none.minus_one()) << id;
        const std::string line = "not find vdec api #" + std::to_string(id);
        EXPECT_TRUE(worker_log_shows(s_platform->dir(), line)) << line;
    }
}

// ---- module set-up ----

TEST_F(VdecProxyE2E, InitForwardsACountUpTo164AndRefusesMoreOnTheHost) {
    const ZV_VDEC_GRP_ATTR_T a = mjpeg_attr();
    // 164 travels: the card sees the rest of the record too (a virtual channel above 2 it refuses)
    ZV_VDEC_MOD_ATTR_T mod = mod_attr(164);
    mod.VdecVirtChn = 3;
    EXPECT_EQ(QUIL_VDEC_Init(&mod), illegal);
    EXPECT_EQ(QUIL_VDEC_CreateGrp(0, &a), not_init);
    // above 164: refused here, nothing sent (the worker would have initialised with defaults)
    for (ZV_U32 count : {165u, 0xFFFFFFFFu}) {
        mod = mod_attr(count);
        EXPECT_EQ(QUIL_VDEC_Init(&mod), illegal) << count;
        EXPECT_EQ(QUIL_VDEC_CreateGrp(0, &a), not_init) << count;
    }
    // a count of its own: groups up to it
    mod = mod_attr(2);
    ASSERT_EQ(QUIL_VDEC_Init(&mod), 0);
    EXPECT_EQ(QUIL_VDEC_CreateGrp(2, &a), invalid_grp);
    ASSERT_EQ(QUIL_VDEC_CreateGrp(1, &a), 0);
    EXPECT_NE(QUIL_VDEC_Deinit(), 0) << "a group exists";
    ASSERT_EQ(QUIL_VDEC_DestroyGrp(1), 0);
    ASSERT_EQ(QUIL_VDEC_Deinit(), 0);
    // no attribute: the sentinel, and the card's defaults (164 groups)
    ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
    EXPECT_EQ(QUIL_VDEC_CreateGrp(164, &a), invalid_grp);
    ASSERT_EQ(QUIL_VDEC_CreateGrp(163, &a), 0);
    EXPECT_EQ(QUIL_VDEC_DestroyGrp(163), 0);
    EXPECT_EQ(QUIL_VDEC_Deinit(), 0);
    EXPECT_EQ(QUIL_VDEC_CreateGrp(0, &a), not_init);
    // the other null records are refused on the host
    ZV_VDEC_GRP g = 0;
    ZV_VDEC_BITSTREAM_INFO_T bi{};
    ZV_VDEC_STREAM_T st{};
    EXPECT_EQ(QUIL_VDEC_CreateGrpEx(nullptr, &a), nil);
    EXPECT_EQ(QUIL_VDEC_CreateGrpEx(&g, nullptr), nil);
    EXPECT_EQ(QUIL_VDEC_ExtractStreamHeaderInfo(&st, pt_h264, nullptr), nil);
    EXPECT_EQ(QUIL_VDEC_ExtractStreamHeaderInfo(nullptr, pt_h264, &bi), nil);
    EXPECT_EQ(QUIL_VDEC_SendStream(0, nullptr, 0), nil);
}

// The group-less calls' pseudo id names no group: the card refuses it, and its worker lives on.
TEST_F(VdecProxyE2E, TheGroupLessIdIsRefusedAndTheWorkerLivesOn) {
    ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
    const ZV_VDEC_GRP_ATTR_T a = mjpeg_attr();
    ZV_VDEC_GRP_ATTR_T got{};
    for (ZV_VDEC_GRP g : {0x5ABEEF, -1, 164, 0x7FFFFFFF}) {
        EXPECT_EQ(QUIL_VDEC_DestroyGrp(g), invalid_grp) << g;
        EXPECT_EQ(QUIL_VDEC_GetGrpAttr(g, &got), invalid_grp) << g;
    }
    ASSERT_EQ(QUIL_VDEC_CreateGrp(0, &a), 0);
    EXPECT_EQ(QUIL_VDEC_GetGrpAttr(0, &got), 0);
    EXPECT_EQ(got.u32StreamBufSize, a.u32StreamBufSize);
    EXPECT_EQ(QUIL_VDEC_DestroyGrp(0), 0);
    EXPECT_EQ(QUIL_VDEC_Deinit(), 0);
}

// ---- an MJPEG clip through a group ----

TEST_F(VdecProxyE2E, AClipIsDecodedFramesTakenAndReleasedThenTheEndOfTheStream) {
    const clip c(4);
    ASSERT_EQ(c.jpegs.size(), 4u) << c.error;
    ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
    const ZV_VDEC_GRP g = started_group();
    ASSERT_GE(g, 0);
    ZV_VDEC_CHN_ATTR_T back{};
    ASSERT_EQ(QUIL_VDEC_GetChnAttr(g, 0, &back), 0);
    EXPECT_EQ(back.u32PicWidth, W);
    // twice the two frame blocks: each later picture needs an earlier frame given back
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ZV_VDEC_STREAM_T s = packet(&c.jpegs[i], 1000 + i);
        ASSERT_EQ(QUIL_VDEC_SendStream(g, &s, 5000), 0);
        ZV_VIDEO_FRAME_INFO_T f{};
        ASSERT_EQ(QUIL_VDEC_GetChnFrame(g, 0, &f, 10000), 0);
        EXPECT_EQ(f.stVFrame.u64PTS, 1000u + i);
        EXPECT_EQ(f.bEndOfStream, ZV_FALSE);
        EXPECT_EQ(f.stVFrame.u32Width, W);
        EXPECT_EQ(f.stVFrame.u32Height, H);
        EXPECT_EQ(read_nv12(f.stVFrame), c.nv12s[i]) << "the reference decoder's pixels";
        ASSERT_EQ(QUIL_VDEC_ReleaseChnFrame(g, 0, &f), 0);
    }
    ZV_VDEC_GRP_STATUS_T st{};
    ASSERT_EQ(QUIL_VDEC_QueryStatus(g, &st), 0);
    EXPECT_EQ(st.u32DecodeStreamFrames, 3u);
    EXPECT_EQ(st.bStartRecvStream, ZV_TRUE);
    // a frame held, then the end of the stream
    const ZV_VDEC_STREAM_T s = packet(&c.jpegs[3], 2000);
    ASSERT_EQ(QUIL_VDEC_SendStream(g, &s, 5000), 0);
    ZV_VIDEO_FRAME_INFO_T held{};
    ASSERT_EQ(QUIL_VDEC_GetChnFrame(g, 0, &held, 10000), 0);
    EXPECT_EQ(read_nv12(held.stVFrame), c.nv12s[3]);
    const ZV_VDEC_STREAM_T eos = packet(nullptr, 0);
    ASSERT_EQ(QUIL_VDEC_SendStream(g, &eos, 5000), 0);
    ZV_VIDEO_FRAME_INFO_T end{};
    EXPECT_EQ(QUIL_VDEC_GetChnFrame(g, 0, &end, 10000), flow_end);
    EXPECT_EQ(end.bEndOfStream, ZV_TRUE);
    EXPECT_EQ(QUIL_VDEC_DestroyGrp(g), not_perm) << "still receiving";
    ASSERT_EQ(QUIL_VDEC_StopRecvStream(g), 0);
    EXPECT_EQ(QUIL_VDEC_DestroyGrp(g), busy) << "a frame is held";
    ASSERT_EQ(QUIL_VDEC_ReleaseChnFrame(g, 0, &held), 0);
    EXPECT_EQ(QUIL_VDEC_DestroyGrp(g), 0);
    m_groups.clear();
    EXPECT_EQ(QUIL_VDEC_Deinit(), 0);
}

TEST_F(VdecProxyE2E, APacketsBytesAreTheBlobWhateverItsRecordSays) {
    const clip c(2);
    ASSERT_EQ(c.jpegs.size(), 2u) << c.error;
    ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
    const ZV_VDEC_GRP g = started_group();
    ASSERT_GE(g, 0);
    // a record naming a length and an address of its own: the blob's size and bytes are decoded
    for (ZV_U32 len : {10u, 1u << 20}) {
        SCOPED_TRACE(len);
        ZV_VDEC_STREAM_T s = packet(nullptr, len);
        s.bEndOfStream = ZV_FALSE;
        s.u32StreamPackLen = len;  // 1 MiB is above the group's stream buffer
        s.pu8Addr = reinterpret_cast<ZV_U8*>(uintptr_t{0xdead0000});
        const std::vector<uint8_t>& pic = c.jpegs[len == 10 ? 0 : 1];
        raw r;
        const int32_t ms = 5000;
        ASSERT_EQ(r.send(API::ZV_VDEC_SendStream, {4, 56, 4, pic.size()}, {bytes_of(g), bytes_of(s), bytes_of(ms), pic}),
                  0);
        EXPECT_EQ(r.status(), 0);
        ZV_VIDEO_FRAME_INFO_T f{};
        ASSERT_EQ(QUIL_VDEC_GetChnFrame(g, 0, &f, 10000), 0);
        EXPECT_EQ(f.stVFrame.u64PTS, len);
        EXPECT_EQ(read_nv12(f.stVFrame), c.nv12s[len == 10 ? 0 : 1]);
        ASSERT_EQ(QUIL_VDEC_ReleaseChnFrame(g, 0, &f), 0);
    }
    // an empty blob behind a record with a length: refused without the end-of-stream mark,
    // taken as the end of the stream with it
    ZV_VDEC_STREAM_T s = packet(&c.jpegs[0], 7);
    for (ZV_BOOL eos : {ZV_FALSE, ZV_TRUE}) {
        s.bEndOfStream = eos;
        raw r;
        const int32_t ms = 0;
        ASSERT_EQ(r.send(API::ZV_VDEC_SendStream, {4, 56, 4, 0}, {bytes_of(g), bytes_of(s), bytes_of(ms)}), 0);
        EXPECT_EQ(r.status(), eos ? 0 : illegal) << eos;
    }
    ZV_VIDEO_FRAME_INFO_T f{};
    EXPECT_EQ(QUIL_VDEC_GetChnFrame(g, 0, &f, 10000), flow_end);
    EXPECT_EQ(f.bEndOfStream, ZV_TRUE);
}

// ---- user data ----

TEST_F(VdecProxyE2E, UserDataAnswersOfAGroup) {
    ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
    const ZV_VDEC_GRP_ATTR_T a = mjpeg_attr();
    ASSERT_EQ(QUIL_VDEC_CreateGrp(5, &a), 0);
    m_groups.push_back(5);
    // failed: not receiving yet; the record comes back as the card left it, the card address cleared
    ZV_VDEC_USERDATA_T ud;
    std::memset(&ud, 0x5A, sizeof ud);
    EXPECT_EQ(QUIL_VDEC_GetUserData(5, &ud), not_perm);
    EXPECT_EQ(ud.u64PhyAddr, 0u);
    EXPECT_EQ(QUIL_VDEC_GetUserData(ZV_VDEC_MAX_GRP_NUM, &ud), invalid_grp);
    const ZV_VDEC_CHN_ATTR_T c = nv12_chn();
    const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
    ASSERT_EQ(QUIL_VDEC_SetChnAttr(5, 0, &c), 0);
    ASSERT_EQ(QUIL_VDEC_EnableChn(5, 0), 0);
    ASSERT_EQ(QUIL_VDEC_StartRecvStream(5, &recv), 0);
    // empty: the group's buffer holds nothing; twice the same answer, the card's own pointer kept
    ZV_VDEC_USERDATA_T first{}, second{};
    ASSERT_EQ(QUIL_VDEC_GetUserData(5, &first), 0);
    EXPECT_EQ(first.u32Len, 0u);
    EXPECT_EQ(first.bValid, ZV_FALSE);
    EXPECT_GT(first.u32BufSize, 0u);
    EXPECT_EQ(first.u64PhyAddr, 0u);
    EXPECT_NE(first.pu8Addr, nullptr) << "the card's address of its buffer";
    ASSERT_EQ(QUIL_VDEC_GetUserData(5, &second), 0);
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
    EXPECT_EQ(QUIL_VDEC_ReleaseUserData(5, &first), 0);
    // the release reads no member of the record
    ZV_VDEC_USERDATA_T junk;
    std::memset(&junk, 0xC3, sizeof junk);
    EXPECT_EQ(QUIL_VDEC_ReleaseUserData(5, &junk), 0);
}

// An HEVC clip of three pictures whose last one carries a user-data SEI holding `text`, one
// packet per picture.
std::vector<std::vector<uint8_t>> user_data_clip(const std::string& text, std::string* error) {
    const tm::stream s = tm::write_stream({tm::codec::hevc, 192, 144, 3});
    if (!s.ok() || s.units.size() != 3) {
        *error = s.ok() ? "not three pictures" : s.error;
        return {};
    }
    std::vector<uint8_t> sei = {0, 0, 0, 1, 0x4E, 0x01, 5, static_cast<uint8_t>(16 + text.size())};
    for (int i = 0; i < 16; ++i) sei.push_back(static_cast<uint8_t>(0x21 + i));  // the UUID
    sei.insert(sei.end(), text.begin(), text.end());
    sei.push_back(0x80);
    std::vector<std::vector<uint8_t>> packets;
    for (size_t u = 0; u < s.units.size(); ++u) {
        const auto* at = s.bytes.data() + s.units[u].offset;
        std::vector<uint8_t> p(at, at + s.units[u].size);
        if (u + 1 == s.units.size()) p.insert(p.begin(), sei.begin(), sei.end());  // before its slice
        packets.push_back(p);
    }
    return packets;
}

// On the current context's card: HEVC group `g` (created here) receives `packets` and the end of
// the stream, and every frame is taken and released. Fatal failures end the caller's case.
void decode_user_data_clip(ZV_VDEC_GRP g, const std::vector<std::vector<uint8_t>>& packets) {
    ZV_VDEC_GRP_ATTR_T a{};
    a.enCodecType = pt_h265;
    a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
    a.u32MaxPicWidth = a.u32MaxPicHeight = 256;
    a.u32StreamBufSize = 256 * 1024;
    a.u32RefNum = 4;
    a.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_T c{};
    c.u32PicWidth = 192;
    c.u32PicHeight = 144;
    c.u32OutputFifoDepth = 3;
    c.u32FrameBufCnt = 12;
    c.u32FrameBufSize = 512 * 144 * 2;
    c.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(nv12);
    ASSERT_EQ(QUIL_VDEC_CreateGrp(g, &a), 0);
    const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
    ASSERT_EQ(QUIL_VDEC_SetChnAttr(g, 0, &c), 0);
    ASSERT_EQ(QUIL_VDEC_EnableChn(g, 0), 0);
    // playback: a getter slowed by the machine's load loses no frame
    ASSERT_EQ(QUIL_VDEC_SetDisplayMode(g, static_cast<ZV_VDEC_DISPLAY_MODE_E>(1)), 0);
    ASSERT_EQ(QUIL_VDEC_StartRecvStream(g, &recv), 0);
    for (size_t n = 0; n < packets.size(); ++n) {
        const ZV_VDEC_STREAM_T p = packet(&packets[n], 40 * (n + 1));
        ASSERT_EQ(QUIL_VDEC_SendStream(g, &p, 5000), 0) << n;
    }
    const ZV_VDEC_STREAM_T eos = packet(nullptr, 0);
    ASSERT_EQ(QUIL_VDEC_SendStream(g, &eos, 5000), 0);
    int frames = 0;
    for (int guard = 0; guard < 16; ++guard) {
        ZV_VIDEO_FRAME_INFO_T f{};
        const ZV_S32 rc = QUIL_VDEC_GetChnFrame(g, 0, &f, 10000);
        if (rc == flow_end)
            break;
        ASSERT_EQ(rc, 0);
        ++frames;
        ASSERT_EQ(QUIL_VDEC_ReleaseChnFrame(g, 0, &f), 0);
    }
    ASSERT_EQ(frames, static_cast<int>(packets.size()));
}

std::string user_data_text(const ZV_VDEC_USERDATA_T& ud) {
    return ud.pu8Addr ? std::string(reinterpret_cast<const char*>(ud.pu8Addr), ud.u32Len) : std::string();
}

// Once every frame of the clip is out, GetUserData brings the SEI's bytes into host memory, twice
// alike.
TEST_F(VdecProxyE2E, UserDataOfTheStreamReachesTheHost) {
    const std::string text = "user data from the stream";
    std::string error;
    const auto packets = user_data_clip(text, &error);
    ASSERT_EQ(packets.size(), 3u) << error;
    ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
    constexpr ZV_VDEC_GRP g = 6;
    m_groups.push_back(g);
    decode_user_data_clip(g, packets);
    if (HasFatalFailure())
        return;
    for (int fetch = 0; fetch < 2; ++fetch) {
        ZV_VDEC_USERDATA_T ud{};
        ASSERT_EQ(QUIL_VDEC_GetUserData(g, &ud), 0) << fetch;
        EXPECT_EQ(ud.bValid, ZV_TRUE);
        EXPECT_EQ(ud.u32UserDataCnt, 1u);
        EXPECT_EQ(ud.u32DataLen[0], text.size());
        ASSERT_EQ(ud.u32Len, text.size());
        ASSERT_NE(ud.pu8Addr, nullptr);
        EXPECT_EQ(user_data_text(ud), text) << fetch;
        EXPECT_EQ(ud.u64PhyAddr, 0u);
        EXPECT_EQ(QUIL_VDEC_ReleaseUserData(g, &ud), 0);
    }
}

// ---- group select ----

TEST_F(VdecProxyE2E, SelectGrpWaitsUpToItsTimeOutAndWakesForFramesOfAnotherContext) {
    const clip c(1);
    ASSERT_EQ(c.jpegs.size(), 1u) << c.error;
    ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
    const ZV_VDEC_GRP g = started_group();
    ASSERT_GE(g, 0);
    ZV_VDEC_GRP_SET_INFO_T set;
    for (int ms : {0, 200}) {
        std::memset(&set, 0xA5, sizeof set);
        const ZV_S32 rc = QUIL_VDEC_SelectGrp(&set, ms);
        EXPECT_NE(rc, 0) << ms << ": no group has frames";
        EXPECT_NE(rc, -1);
        EXPECT_EQ(set.u32GrpCount, 0u) << ms;
    }
    EXPECT_EQ(QUIL_VDEC_SelectGrp(&set, -2), illegal);
    // -1 on a context of its own, until a packet sent on this one gives the group a frame
    auto waiter = std::async(std::launch::async, [&] {
        quilrtContext ctx = nullptr;
        if (quilrtCreateContext(&ctx, 1) != 0)
            return std::make_pair(-2, ZV_VDEC_GRP_SET_INFO_T{});
        ZV_VDEC_GRP_SET_INFO_T got{};
        const ZV_S32 rc = QUIL_VDEC_SelectGrp(&got, -1);
        quilrtDestroyContext(ctx);
        return std::make_pair(rc, got);
    });
    const ZV_VDEC_STREAM_T s = packet(&c.jpegs[0], 77);
    ASSERT_EQ(QUIL_VDEC_SendStream(g, &s, 5000), 0);
    ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
    const auto woke = waiter.get();
    ASSERT_EQ(woke.first, 0);
    ASSERT_EQ(woke.second.u32GrpCount, 1u);
    const ZV_VDEC_CHN_SET_T& e = woke.second.stChnSet[0];
    EXPECT_EQ(e.VdGrp, g);
    ASSERT_EQ(e.u32ChnCount, 1u);
    EXPECT_EQ(e.VdChn[0], 0);
    EXPECT_EQ(e.u64ChnFrameNum[0], 1u);
    ZV_VIDEO_FRAME_INFO_T f{};
    ASSERT_EQ(QUIL_VDEC_GetChnFrame(g, 0, &f, 10000), 0);
    EXPECT_EQ(f.stVFrame.u64PTS, 77u);
    ASSERT_EQ(QUIL_VDEC_ReleaseChnFrame(g, 0, &f), 0);
}

// ---- card memory named by physical address ----

TEST_F(VdecProxyE2E, AJpegPictureInCardMemoryIsDecodedIntoCardMemory) {
    const clip c(1);
    ASSERT_EQ(c.jpegs.size(), 1u) << c.error;
    card_block in(64 * 1024), out(256 * 1024);
    ASSERT_TRUE(in.ok() && out.ok());
    ASSERT_EQ(in.put(c.jpegs[0]), 0);
    ASSERT_EQ(out.put(std::vector<uint8_t>(out.size(), 0)), 0);
    ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
    ZV_VDEC_DEC_ONE_FRM_T p{};
    p.stStream.u64PhyAddr = in.phy();
    p.stStream.u32StreamPackLen = static_cast<ZV_U32>(c.jpegs[0].size());
    p.stStream.pu8Addr = reinterpret_cast<ZV_U8*>(uintptr_t{0x1000});  // a host value: never used
    p.stFrame.u64PhyAddr[0] = out.phy();
    p.stFrame.u64PhyAddr[1] = out.phy() + 128 * 1024;
    p.stFrame.u64VirAddr[0] = 0x2000;
    p.stFrame.u64VirAddr[1] = 0x3000;
    p.enOutputMode = ZV_VDEC_OUTPUT_ORIGINAL;
    p.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(nv12);
    ZV_VDEC_DEC_ONE_FRM_T r = p;
    ASSERT_EQ(QUIL_VDEC_JpegDecodeOneFrame(&r), 0);
    // the record back with the caller's own address values and the picture's shape
    EXPECT_EQ(r.stStream.pu8Addr, p.stStream.pu8Addr);
    EXPECT_EQ(r.stFrame.u64VirAddr[0], 0x2000u);
    EXPECT_EQ(r.stFrame.u64VirAddr[1], 0x3000u);
    EXPECT_EQ(r.stFrame.u64VirAddr[2], 0u);
    EXPECT_EQ(r.stFrame.u32Width, W);
    EXPECT_EQ(r.stFrame.u32Height, H);
    EXPECT_EQ(static_cast<int>(r.stFrame.enImgFormat), nv12);
    EXPECT_EQ(read_nv12(r.stFrame), c.nv12s[0]) << "the reference decoder's pixels";

    // records that name no card memory are refused, and the worker goes on serving
    const uint64_t host = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c.jpegs[0].data()));
    const struct {
        const char* what;
        std::function<void(ZV_VDEC_DEC_ONE_FRM_T&)> change;
    } refusals[] = {
        {"stream at 0", [](ZV_VDEC_DEC_ONE_FRM_T& q) { q.stStream.u64PhyAddr = 0; }},
        {"stream at a host pointer", [&](ZV_VDEC_DEC_ONE_FRM_T& q) { q.stStream.u64PhyAddr = host; }},
        {"stream past its block", [](ZV_VDEC_DEC_ONE_FRM_T& q) { q.stStream.u32StreamPackLen = 0xFFFFFFF0u; }},
        {"no stream bytes", [](ZV_VDEC_DEC_ONE_FRM_T& q) { q.stStream.u32StreamPackLen = 0; }},
        {"plane 0 at a host pointer", [&](ZV_VDEC_DEC_ONE_FRM_T& q) { q.stFrame.u64PhyAddr[0] = host; }},
        {"plane 1 at 0", [](ZV_VDEC_DEC_ONE_FRM_T& q) { q.stFrame.u64PhyAddr[1] = 0; }},
        {"plane 2 outside card memory", [](ZV_VDEC_DEC_ONE_FRM_T& q) { q.stFrame.u64PhyAddr[2] = 0x10; }},
    };
    for (const auto& f : refusals) {
        ZV_VDEC_DEC_ONE_FRM_T q = p;
        f.change(q);
        const ZV_VDEC_DEC_ONE_FRM_T sent = q;
        EXPECT_EQ(QUIL_VDEC_JpegDecodeOneFrame(&q), illegal) << f.what;
        EXPECT_EQ(std::memcmp(&q, &sent, sizeof q), 0) << f.what << ": the record comes back as sent";
    }
    // planes in card memory whose blocks cannot hold the picture: refused, nothing written
    card_block tiny(1024);
    ASSERT_TRUE(tiny.ok());
    ASSERT_EQ(tiny.put(std::vector<uint8_t>(tiny.size(), 0xA5)), 0);
    const struct {
        const char* what;
        uint64_t luma, chroma;
    } small[] = {{"luma in a block too small", tiny.phy(), p.stFrame.u64PhyAddr[1]},
                 {"chroma in a block too small", p.stFrame.u64PhyAddr[0], tiny.phy() + 512}};
    for (const auto& f : small) {
        ZV_VDEC_DEC_ONE_FRM_T q = p;
        q.stFrame.u64PhyAddr[0] = f.luma;
        q.stFrame.u64PhyAddr[1] = f.chroma;
        EXPECT_EQ(QUIL_VDEC_JpegDecodeOneFrame(&q), illegal) << f.what;
        EXPECT_EQ(tiny.get(), std::vector<uint8_t>(tiny.size(), 0xA5)) << f.what << ": the block is untouched";
    }
    r = p;
    EXPECT_EQ(QUIL_VDEC_JpegDecodeOneFrame(&r), 0) << "the worker is still up";
}

TEST_F(VdecProxyE2E, StreamHeadersAreReadFromCardMemory) {
    const tm::stream hevc = tm::write_stream({tm::codec::hevc, 176, 144, 2});
    const tm::stream avc = tm::write_stream({tm::codec::h264, 160, 144, 2});
    ASSERT_TRUE(hevc.ok() && avc.ok()) << hevc.error << avc.error;
    card_block b(64 * 1024);
    ASSERT_TRUE(b.ok());
    ZV_VDEC_BITSTREAM_INFO_T info{};
    ZV_VDEC_STREAM_T s{};
    s.u64PhyAddr = b.phy();
    s.u32StreamPackLen = static_cast<ZV_U32>(hevc.bytes.size());
    EXPECT_EQ(QUIL_VDEC_ExtractStreamHeaderInfo(&s, pt_h265, &info), not_init);
    ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
    // no card memory behind the record: refused before the library reads anything
    const uint64_t host = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hevc.bytes.data()));
    const struct {
        const char* what;
        uint64_t phy;
        ZV_U32 len;
    } refusals[] = {{"address 0", 0, 100}, {"a host pointer", host, 100}, {"past the block", b.phy() + 1024, 0xFFFFFFF0u},
                    {"no bytes", b.phy(), 0}};
    for (const auto& r : refusals) {
        ZV_VDEC_STREAM_T q = s;
        q.u64PhyAddr = r.phy;
        q.u32StreamPackLen = r.len;
        q.pu8Addr = const_cast<ZV_U8*>(hevc.bytes.data());  // a host pointer the card must not use
        EXPECT_EQ(QUIL_VDEC_ExtractStreamHeaderInfo(&q, pt_h265, &info), illegal) << r.what;
    }
    const struct {
        const char* name;
        ZV_PAYLOAD_TYPE_E type;
        const tm::stream& st;
        ZV_U32 w, h;
    } cases[] = {{"HEVC", pt_h265, hevc, 176, 144}, {"H.264", pt_h264, avc, 160, 144}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(b.put(k.st.bytes), 0);
        s.u32StreamPackLen = static_cast<ZV_U32>(k.st.bytes.size());
        s.pu8Addr = nullptr;
        info = ZV_VDEC_BITSTREAM_INFO_T{};
        ASSERT_EQ(QUIL_VDEC_ExtractStreamHeaderInfo(&s, k.type, &info), 0);
        EXPECT_EQ(info.u32Width, k.w);
        EXPECT_EQ(info.u32Height, k.h);
        EXPECT_EQ(info.u32BitDepthY, 8u);
    }
    EXPECT_EQ(QUIL_VDEC_ExtractStreamHeaderInfo(&s, pt_mjpeg, &info), not_support);
}

// ---- two cards ----

// Two cards, each with its own worker and libzv_vdec: the host keeps the user data of one group
// number once per card.
class VdecTwoCards : public media_e2e::two_card_suite {
protected:
    static constexpr ZV_VDEC_GRP G = 3;  // the same group number on both cards
    void undo_on_card() override {
        (void)QUIL_VDEC_StopRecvStream(G);
        (void)QUIL_VDEC_DestroyGrp(G);
        (void)QUIL_VDEC_Deinit();
    }
};

TEST_F(VdecTwoCards, OneGroupNumberOnTwoCardsKeepsTwoEntries) {
    // texts of one length: an entry shared by both cards would show the other card's bytes
    const std::string text[3] = {"", "user data of card 1", "user data of card 2"};
    quilrtContext ctx[3] = {};
    ZV_VDEC_USERDATA_T ud[3] = {};
    for (int card : {1, 2}) {
        SCOPED_TRACE(card);
        std::string error;
        const auto packets = user_data_clip(text[card], &error);
        ASSERT_EQ(packets.size(), 3u) << error;
        ASSERT_EQ(quilrtSetDevice(card), 0);
        ASSERT_EQ(quilrtGetCurrentContext(&ctx[card]), 0);
        ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
        decode_user_data_clip(G, packets);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(QUIL_VDEC_GetUserData(G, &ud[card]), 0);
        ASSERT_EQ(ud[card].u32Len, text[card].size());
        EXPECT_EQ(user_data_text(ud[card]), text[card]);
    }
    // card 2's fetch left card 1's copy where it was
    EXPECT_NE(ud[1].pu8Addr, ud[2].pu8Addr);
    EXPECT_EQ(user_data_text(ud[1]), text[1]);
    // card 1's context again: a second fetch on card 1 renews its own entry and leaves card 2's
    ASSERT_EQ(quilrtSetCurrentContext(ctx[1]), 0);
    ZV_VDEC_USERDATA_T again{};
    ASSERT_EQ(QUIL_VDEC_GetUserData(G, &again), 0);
    EXPECT_EQ(user_data_text(again), text[1]);
    EXPECT_NE(again.pu8Addr, ud[2].pu8Addr);
    EXPECT_EQ(user_data_text(ud[2]), text[2]);
    for (int card : {1, 2}) {
        ASSERT_EQ(quilrtSetCurrentContext(ctx[card]), 0);
        EXPECT_EQ(QUIL_VDEC_ReleaseUserData(G, &ud[card]), 0) << card;
    }
}

}  // namespace
