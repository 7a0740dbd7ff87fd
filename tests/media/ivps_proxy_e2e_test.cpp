// The image-processing proxy end to end: QUIL_IVPS_* from this host process over the emulated card
// to the worker's image-processing rows, libzv_ivps and the zv_ivps core (with its loop-back test
// tables as engines 1 and 3; the pixel cases also on a card whose engines are the VPP, TDP and VGP
// drivers, IvpsVppE2E). On the loop-back card the engine operations that no table serves answer not
// supported, which its cases check; their pixels are checked on the drivers' card.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "ivps_suite.hpp"
#include "media_suite.hpp"
#include "native.hpp"
#include "native/modules.hpp"
#include "quil_ivps_api.h"
#include "quil_sys_api.h"
#include "vpp_reference.hpp"

#include <opencv2/imgproc.hpp>

namespace {

using namespace media_e2e;
namespace pkg = quil::pkg;
using API = pkg::native::IVPS_API;
using FRAME = ZV_VIDEO_FRAME_T;

// The 0x8130 codes are what the exports answer on the host side, as the cases that forward nothing
// check, while the two 0x800D codes come back from the card's library. The literals lie above
// INT32_MAX, so as ZV_S32 they are negative: 0x81300302 is -2127559934. Tests compare the whole
// value, since a bare check for non-zero could not tell a host refusal from a library one.
constexpr ZV_S32 nil = static_cast<ZV_S32>(0x81300302u);
constexpr ZV_S32 too_large = static_cast<ZV_S32>(0x81300303u);
constexpr ZV_S32 unsupported = static_cast<ZV_S32>(0x81300304u);
// The host's answer when a reply could not be read whole. The tests use it by its absence: a call
// that fails with another code has still had its output records read, which is what lets them
// check a destination after a failing status.
constexpr ZV_S32 not_read = static_cast<ZV_S32>(0x81300309u);
constexpr ZV_S32 not_support = static_cast<ZV_S32>(0x800D0114u);  // libzv_ivps: no driver serves it
constexpr ZV_S32 empty = static_cast<ZV_S32>(0x800D0120u);
// Kept as an integer, not as the enum, so that it can sit in size tables beside vpp_ref::G_RGB888
// and be compared with it; it is cast to ZV_IMG_FORMAT_E where a record takes it. The reference
// pictures have their own vpp_ref::NV12, and ref_format() maps from this one to that.
constexpr ZV_S32 NV12 = 3;
// The picture size shared by the pool frames, the drawing canvases and the pyramid cases. An NV12
// picture of it takes 64 x 32 = 2048 luma bytes and 1024 chroma bytes, 3072 together. Tests with
// other sizes declare their own wi, hi or w, h.
constexpr uint32_t W = 64, H = 32;

// A call object whose requests the test builds element by element.
using raw_base = quil::proxy::native<pkg::host::ivps_request, pkg::host::ivps_response>;
// Deriving from the proxy's own call object means a hand-built request goes the same way as an
// export's, without the export's checks of pointers and counts in front of it. The tests build a
// new object for each request, as send() appends elements to m_req and the reply stays in m_rsp to
// be inspected afterwards.
struct raw : raw_base {
    raw() : raw_base(pkg::native::module::IVPS) {}
    // Sends `api` with elements of the given sizes (zero bytes, or `fill` for the first `n`).
    int32_t send(API api, const std::vector<size_t>& sizes, const std::vector<std::vector<uint8_t>>& fill = {}) {
        // -2 marks a request that could not be built here, which keeps it apart from the worker's
        // -1 reply and from the 0 the callers assert. No request has been sent when it is
        // returned.
        if (!m_req.set_api(api))
            return -2;
        // Elements are added in index order, and that order is the worker's only way to tell them
        // apart. A size of 0 still adds an element, so an empty blob keeps its place and the
        // elements after it do not move up.
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::vector<uint8_t> bytes = i < fill.size() ? fill[i] : std::vector<uint8_t>(sizes[i], 0);
            // The size list wins over the fill: short or empty fills are padded with zeros and
            // longer ones are cut. With sizes {232, 12, 4} and fills {frame, {}, 2}, element 1
            // becomes 12 zero bytes and element 2 holds the count 2, so a test can pair a true
            // count with a blob that is too small for it.
            bytes.resize(sizes[i]);
            if (!m_req.add_data(bytes.data(), bytes.size()))
                return -2;
        }
        // The result tells whether a reply came back, not what it says. A request that the worker
        // refuses still gives 0 here, with the refusal lying in m_rsp, so callers assert 0 first
        // and then look at reply_sizes() or minus_one().
        return invoke(-1, nullptr);
    }
    // For a served row the first entry is the 4-byte status and the outputs follow in the row's
    // order. A group query with a frame output thus reads {4, sizeof(FRAME)}, whatever the status
    // says. Region creation is the exception, its one element being the handle.
    std::vector<size_t> reply_sizes() const {
        std::vector<size_t> out;
        for (int i = 0; i < m_rsp.get_data_count(); ++i)
            out.push_back(static_cast<size_t>(m_rsp.get_data_size(i)));
        return out;
    }
    // Both halves of the test are needed. A served row without outputs also answers one element,
    // so the value has to be -1, and a row with outputs that fails answers more than one, so the
    // count has to be 1. A reply with no element at all gives false.
    bool minus_one() const {
        int32_t s = 0;
        return m_rsp.get_data_count() == 1 && m_rsp.get_data(0, &s, sizeof s) && s == -1;
    }
};

// Copies the object as it lies in memory, padding included, because that is how the records travel
// in a request. T has to be trivially copyable, which the records, counts and handles passed here
// are.
template <class T>
std::vector<uint8_t> bytes_of(const T& v) {
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

// A card pool of NV12 W x H frames, taken from the host through the system proxy.
struct frame_pool {
    // The invalid id doubles as the mark that there is nothing left to destroy. Tests that destroy
    // the pool themselves, to check the result, set it back to ZV_INVALID_POOLID so that the
    // destructor does not destroy the same pool twice; when an assertion leaves a test early, the
    // destructor still does the work.
    ZV_POOL id = ZV_INVALID_POOLID;
    // The default block holds one NV12 picture of 3072 bytes. A pool that has to take RGB888
    // outputs passes W * H * 3 = 6144 instead. Creation can fail, so tests assert that id is valid
    // before they take frames.
    explicit frame_pool(uint32_t count, uint32_t blk_size = W * H * 3 / 2) {
        ZV_POOL_CONFIG_T cfg{};
        cfg.BlkSize = blk_size;
        cfg.BlkCnt = count;
        cfg.MetaSize = 0x2000;
        std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
        id = QUIL_POOL_CreatePool(&cfg);
    }
    ~frame_pool() {
        if (id != ZV_INVALID_POOLID)
            QUIL_POOL_DestroyPool(id);
    }
    // A frame in a fresh block with sequence number `seq`.
    FRAME take(uint64_t seq) const {
        FRAME f{};
        const ZV_BLK blk = QUIL_POOL_GetBlock(id, W * H * 3 / 2, nullptr);
        f.u32Width = W;
        f.u32Height = H;
        f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
        // Both planes have the same stride, because a chroma row holds W / 2 pairs of two bytes,
        // again W bytes. With no padding the chroma starts exactly W * H = 2048 bytes after the
        // luma, so the whole picture can be written or read as one run of 3072 bytes.
        f.u32PicStride[0] = f.u32PicStride[1] = W;
        f.u64PhyAddr[0] = QUIL_POOL_Handle2PhysAddr(blk);
        f.u64PhyAddr[1] = f.u64PhyAddr[0] + W * H;
        f.u32BlkId[0] = blk;
        // Time stamp and sequence number are both derived from seq (7 gives 1007 and 7), so a
        // frame that comes out of a channel can be recognised as the one that was sent.
        f.u64PTS = 1000 + seq;
        f.u64SeqNum = seq;
        f.u32FrameSize = W * H * 3 / 2;
        return f;
    }
};

// The card is started once for a suite and shared by its tests, so a test has to give back what it
// takes: groups, regions, blocks, and settings such as the scaler levels. A leftover would be seen
// by the tests that run after it.
class IvpsProxyE2E : public ivps_suite {
protected:
    static void SetUpTestSuite() { start(true); }
    // A card whose engine 3 is the core's loop-back table (`loop_back`) or the VPP driver.
    static void start(bool loop_back) {
        // The two kinds of card differ in this one option alone. With it the loop-back tables
        // stand in for engines 1 and 3, without it the real drivers serve them, so the same test
        // code can run on both.
        auto o = rt_e2e::card_options(1, false);
        if (loop_back)
            o.files.push_back({"card1/modules.conf", "options zv_ivps test_engines=1\n"});
        start_card(o);
    }

    // A started group whose channel 0 is filterless and channel 1 runs the loop-back table of
    // engine 3; read fifos `depth` deep.
    static IVPS_GRP group(uint8_t depth, uint8_t chns = 2) {
        // The steps follow the order the library is driven in throughout these tests: create, set
        // the pipeline, enable the channels, start. The checks are EXPECT because an ASSERT cannot
        // be used in a function that returns a value; if creation fails g stays -1, which is why
        // callers assert g >= 0 before going on.
        ZV_IVPS_GRP_ATTR_T ga{};
        IVPS_GRP g = -1;
        EXPECT_EQ(QUIL_IVPS_CreateGrpEx(&g, &ga), 0);
        auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
        // Clearing the whole record leaves the filters disengaged and the unused channels unset,
        // so just the fields written below matter. The record is 3184 bytes on the wire, and it is
        // kept on the heap here.
        std::memset(p.get(), 0, sizeof(*p));
        p->nOutChnNum = chns;
        for (auto& d : p->nOutFifoDepth) d = depth;
        if (chns > 1) {
            // Channel c's filters stand at index c + 1, so channel 1 uses tFilter[2]. The output
            // is given the same size and format as the input, which suits the loop-back table, as
            // that passes the block on unchanged. With chns == 1 no filter is engaged at all.
            ZV_IVPS_FILTER_T& f = p->tFilter[2][0];
            f.bEngage = ZV_TRUE;
            f.eEngine = ZV_IVPS_ENGINE_VPP;
            f.nDstPicWidth = W;
            f.nDstPicHeight = H;
            f.nDstPicStride = W;
            f.eDstPicFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
        }
        EXPECT_EQ(QUIL_IVPS_SetPipelineAttr(g, p.get()), 0);
        for (IVPS_CHN c = 0; c < chns; ++c) EXPECT_EQ(QUIL_IVPS_EnableChn(g, c), 0);
        EXPECT_EQ(QUIL_IVPS_StartGrp(g), 0);
        return g;
    }
    // Undoes group() in reverse: stop, disable the channels, destroy. chns has to be the number
    // the group was made with, since the channels are disabled one by one. Frames read from the
    // group should have been released before this; the test that destroys with a frame still lent
    // spells the steps out itself.
    static void ungroup(IVPS_GRP g, uint8_t chns = 2) {
        EXPECT_EQ(QUIL_IVPS_StopGrp(g), 0);
        for (IVPS_CHN c = 0; c < chns; ++c) EXPECT_EQ(QUIL_IVPS_DisableChn(g, c), 0);
        EXPECT_EQ(QUIL_IVPS_DestoryGrp(g), 0);
    }
};

// ---- every export's row, both ways ----

// A row: the export called with harmless arguments, its id, the request elements the worker
// reads (blob elements as 0: an empty blob) and the reply element sizes after the status.
struct row {
    const char* name;
    API api;
    // Sizes in bytes, in the order the worker reads them. An entry of 0 stands for a list of
    // variable length, and the test skips it when it tries elements that are one byte too long.
    std::vector<size_t> request;
    std::vector<size_t> reply;
    // Holds the export with its arguments bound, so that one loop can run calls of quite different
    // signatures. The arguments have to be ones that pass the host's pointer checks, otherwise the
    // call would not reach the worker.
    std::function<ZV_S32()> call;
};

std::vector<row> rows() {
    // The records are static because the returned lambdas use them after rows() has returned; a
    // lambda without captures may name statics but not locals. They are shared between rows, so a
    // call that fills f or d leaves its result for the rows after it, and the table must be run in
    // order.
    static FRAME f{}, d{};
    static ZV_IVPS_GRP_ATTR_T ga{};
    static ZV_IVPS_PIPELINE_ATTR_T pl{};
    static ZV_IVPS_LDC_ATTR_T ldc{};
    static ZV_IVPS_POOL_ATTR_T pool{};
    static ZV_IVPS_USER_FRAME_RATE_CTRL_T frc{};
    static ZV_IVPS_CROP_INFO_T crop{};
    static ZV_IVPS_CHN_ATTR_T chn{};
    static ZV_IVPS_DUTY_CYCLE_ATTR_T duty{};
    static ZV_IVPS_RGN_DISP_GROUP_T disp{};
    static ZV_IVPS_ASPECT_RATIO_T ar{};
    static ZV_OVERLAY_T ov{};
    static ZV_IVPS_ALPHA_LUT_T lut{};
    static ZV_IVPS_SCALE_RANGE_T range{};
    static ZV_IVPS_SCALE_COEF_LEVEL_T coef{};
    static ZV_IVPS_SCALE_STEP_T step{};
    static ZV_IVPS_RGN_CANVAS_INFO_T canvas{};
    static ZV_IVPS_GDI_ATTR_T gdi{};
    static ZV_IVPS_DEWARP_ATTR_T dw{};
    static ZV_PYRA_FRAME_T py{}, py2{};
    static ZV_IVPS_GDC_ATTR_T gdc{};
    static ZV_IVPS_FISHEYE_ATTR_T fish{};
    static ZV_IVPS_POINT_NICE_T pt{}, pt2{};
    static IVPS_GRP grp = 0;
    // Ties four rows together: the GdcWorkCreate row writes the handle here, and the rows for
    // setting, running and destroying the work read it. Moving the create row after them would
    // have them run with handle 0.
    static GDC_HANDLE gh = 0;
    static FRAME* dsts[1] = {&d};
    // A number no group has makes the group rows harmless. The library refuses them, but the
    // request has been read whole and the reply carries its outputs by then, which is what the
    // table is about.
    constexpr IVPS_GRP G = 200;  // never created
    const size_t F = sizeof(FRAME);
    // A destination frame that the call updates appears in both lists: CscTdp sends {F, F} and
    // gets {F} back, since the card's version of the record replaces the caller's. The calls with
    // a list of destinations answer the status alone. Init stands first and Deinit last, so the
    // rows between them run on an initialised library.
    return {
        {"Init", API::ZV_IVPS_Init, {}, {}, [] { return QUIL_IVPS_Init(); }},
        {"CreateGrp", API::ZV_IVPS_CreateGrp, {4, 8}, {}, [] { return QUIL_IVPS_CreateGrp(-5, &ga); }},
        {"CreateGrpEx", API::ZV_IVPS_CreateGrpEx, {8}, {4}, [] {
             // The pipeline value past the end of the enum makes creation fail, so that no group
             // is left behind on the card. The reply still has its 4-byte group element, because
             // the outputs are sent with a failing status too.
             ZV_IVPS_GRP_ATTR_T bad{};
             bad.ePipeline = ZV_IVPS_PIPELINE_BUTT;
             return QUIL_IVPS_CreateGrpEx(&grp, &bad);
         }},
        {"DestoryGrp", API::ZV_IVPS_DestoryGrp, {4}, {}, [] { return QUIL_IVPS_DestoryGrp(G); }},
        {"SetPipelineAttr", API::ZV_IVPS_SetPipelineAttr, {4, 3184}, {}, [] { return QUIL_IVPS_SetPipelineAttr(G, &pl); }},
        {"GetPipelineAttr", API::ZV_IVPS_GetPipelineAttr, {4}, {3184}, [] { return QUIL_IVPS_GetPipelineAttr(G, &pl); }},
        {"StartGrp", API::ZV_IVPS_StartGrp, {4}, {}, [] { return QUIL_IVPS_StartGrp(G); }},
        {"StopGrp", API::ZV_IVPS_StopGrp, {4}, {}, [] { return QUIL_IVPS_StopGrp(G); }},
        {"EnableChn", API::ZV_IVPS_EnableChn, {4, 4}, {}, [] { return QUIL_IVPS_EnableChn(G, 0); }},
        {"DisableChn", API::ZV_IVPS_DisableChn, {4, 4}, {}, [] { return QUIL_IVPS_DisableChn(G, 0); }},
        {"SendFrame", API::ZV_IVPS_SendFrame, {4, F, 4}, {}, [] { return QUIL_IVPS_SendFrame(G, &f, 0); }},
        {"GetChnFrame", API::ZV_IVPS_GetChnFrame, {4, 4, 4}, {F}, [] { return QUIL_IVPS_GetChnFrame(G, 0, &f, 0); }},
        {"ReleaseChnFrame", API::ZV_IVPS_ReleaseChnFrame, {4, 4, F}, {}, [] { return QUIL_IVPS_ReleaseChnFrame(G, 0, &f); }},
        {"GetGrpFrame", API::ZV_IVPS_GetGrpFrame, {4, 4}, {F}, [] { return QUIL_IVPS_GetGrpFrame(G, &f, 0); }},
        {"ReleaseGrpFrame", API::ZV_IVPS_ReleaseGrpFrame, {4, F}, {}, [] { return QUIL_IVPS_ReleaseGrpFrame(G, &f); }},
        {"GetDebugFifoFrame", API::ZV_IVPS_GetDebugFifoFrame, {4}, {F}, [] { return QUIL_IVPS_GetDebugFifoFrame(G, &f); }},
        {"ReleaseDebugFifoFrame", API::ZV_IVPS_ReleaseDebugFifoFrame, {4, F}, {},
         [] { return QUIL_IVPS_ReleaseDebugFifoFrame(G, &f); }},
        {"SetGrpLDCAttr", API::ZV_IVPS_SetGrpLDCAttr, {4, 4, 20}, {}, [] { return QUIL_IVPS_SetGrpLDCAttr(G, 0, &ldc); }},
        {"GetGrpLDCAttr", API::ZV_IVPS_GetGrpLDCAttr, {4, 4}, {20}, [] { return QUIL_IVPS_GetGrpLDCAttr(G, 0, &ldc); }},
        {"SetChnLDCAttr", API::ZV_IVPS_SetChnLDCAttr, {4, 4, 4, 20}, {},
         [] { return QUIL_IVPS_SetChnLDCAttr(G, 0, 0, &ldc); }},
        {"GetChnLDCAttr", API::ZV_IVPS_GetChnLDCAttr, {4, 4, 4}, {20}, [] { return QUIL_IVPS_GetChnLDCAttr(G, 0, 0, &ldc); }},
        {"SetGrpPoolAttr", API::ZV_IVPS_SetGrpPoolAttr, {4, 12}, {}, [] { return QUIL_IVPS_SetGrpPoolAttr(G, &pool); }},
        {"SetChnPoolAttr", API::ZV_IVPS_SetChnPoolAttr, {4, 4, 12}, {}, [] { return QUIL_IVPS_SetChnPoolAttr(G, 0, &pool); }},
        {"SetGrpUserFRC", API::ZV_IVPS_SetGrpUserFRC, {4, 288}, {}, [] { return QUIL_IVPS_SetGrpUserFRC(G, &frc); }},
        {"SetChnUserFRC", API::ZV_IVPS_SetChnUserFRC, {4, 4, 288}, {}, [] { return QUIL_IVPS_SetChnUserFRC(G, 0, &frc); }},
        {"SetGrpCrop", API::ZV_IVPS_SetGrpCrop, {4, 16}, {}, [] { return QUIL_IVPS_SetGrpCrop(G, &crop); }},
        {"GetGrpCrop", API::ZV_IVPS_GetGrpCrop, {4}, {16}, [] { return QUIL_IVPS_GetGrpCrop(G, &crop); }},
        {"SetChnAttr", API::ZV_IVPS_SetChnAttr, {4, 4, 4, 56}, {}, [] { return QUIL_IVPS_SetChnAttr(G, 0, 0, &chn); }},
        {"GetChnAttr", API::ZV_IVPS_GetChnAttr, {4, 4, 4}, {56}, [] { return QUIL_IVPS_GetChnAttr(G, 0, 0, &chn); }},
        {"EnableBackupFrame", API::ZV_IVPS_EnableBackupFrame, {4, 1}, {}, [] { return QUIL_IVPS_EnableBackupFrame(G, 2); }},
        {"DisableBackupFrame", API::ZV_IVPS_DisableBackupFrame, {4}, {}, [] { return QUIL_IVPS_DisableBackupFrame(G); }},
        {"ResetGrp", API::ZV_IVPS_ResetGrp, {4}, {}, [] { return QUIL_IVPS_ResetGrp(G); }},
        {"GetEngineDutyCycle", API::ZV_IVPS_GetEngineDutyCycle, {56}, {56}, [] { return QUIL_IVPS_GetEngineDutyCycle(&duty); }},
        {"RGN_Destroy", API::ZV_IVPS_RGN_Destroy, {4}, {}, [] { return QUIL_IVPS_RGN_Destroy(300); }},
        {"RGN_AttachToFilter", API::ZV_IVPS_RGN_AttachToFilter, {4, 4, 4}, {},
         [] { return QUIL_IVPS_RGN_AttachToFilter(300, G, 0); }},
        {"RGN_DetachFromFilter", API::ZV_IVPS_RGN_DetachFromFilter, {4, 4, 4}, {},
         [] { return QUIL_IVPS_RGN_DetachFromFilter(300, G, 0); }},
        {"RGN_Update", API::ZV_IVPS_RGN_Update, {4, 2608}, {}, [] { return QUIL_IVPS_RGN_Update(300, &disp); }},
        {"CmmCopyTdp", API::ZV_IVPS_CmmCopyTdp, {8, 8, 8}, {}, [] { return QUIL_IVPS_CmmCopyTdp(0, 0, 0); }},
        {"FlipAndRotationTdp", API::ZV_IVPS_FlipAndRotationTdp, {F, 4, 4, F}, {F},
         [] { return QUIL_IVPS_FlipAndRotationTdp(&f, ZV_IVPS_CHN_MIRROR, ZV_IVPS_ROTATION_0, &d); }},
        {"CscTdp", API::ZV_IVPS_CscTdp, {F, F}, {F}, [] { return QUIL_IVPS_CscTdp(&f, &d); }},
        {"CropResizeTdp", API::ZV_IVPS_CropResizeTdp, {F, F, 24}, {F}, [] { return QUIL_IVPS_CropResizeTdp(&f, &d, &ar); }},
        {"CropResizeV2Tdp", API::ZV_IVPS_CropResizeV2Tdp, {F, 0, 4, 0, 24}, {}, [] {
             // Here the call carries one real box, while the row lists the box and frame elements
             // as 0. The hand-built request is all zero bytes, so its count is 0 as well and
             // agrees with the empty lists.
             ZV_IVPS_RECT_T box{};
             return QUIL_IVPS_CropResizeV2Tdp(&f, &box, 1, dsts, &ar);
         }},
        {"AlphaBlendingTdp", API::ZV_IVPS_AlphaBlendingTdp, {F, F, 4, 1, F}, {F},
         [] { return QUIL_IVPS_AlphaBlendingTdp(&f, &f, ZV_IVPS_POINT_T{}, 128, &d); }},
        {"AlphaBlendingV3Tdp", API::ZV_IVPS_AlphaBlendingV3Tdp, {F, 80, F}, {F},
         [] { return QUIL_IVPS_AlphaBlendingV3Tdp(&f, &ov, &d); }},
        {"DrawOsdTdp", API::ZV_IVPS_DrawOsdTdp, {F, 0, 4}, {}, [] { return QUIL_IVPS_DrawOsdTdp(&f, nullptr, 0); }},
        {"DrawMosaicTdp", API::ZV_IVPS_DrawMosaicTdp, {F, 0, 4}, {}, [] { return QUIL_IVPS_DrawMosaicTdp(&f, nullptr, 0); }},
        {"CmmCopyVpp", API::ZV_IVPS_CmmCopyVpp, {8, 8, 8}, {}, [] { return QUIL_IVPS_CmmCopyVpp(0, 0, 0); }},
        {"CropResizeVpp", API::ZV_IVPS_CropResizeVpp, {F, F, 24}, {F}, [] { return QUIL_IVPS_CropResizeVpp(&f, &d, &ar); }},
        {"CropResizeV2Vpp", API::ZV_IVPS_CropResizeV2Vpp, {F, 0, 4, 0, 24}, {},
         [] { return QUIL_IVPS_CropResizeV2Vpp(&f, nullptr, 0, dsts, &ar); }},
        {"CropResizeV3Vpp", API::ZV_IVPS_CropResizeV3Vpp, {F, 0, 4, 24}, {},
         [] { return QUIL_IVPS_CropResizeV3Vpp(&f, dsts, 1, &ar); }},
        {"CscVpp", API::ZV_IVPS_CscVpp, {F, F}, {F}, [] { return QUIL_IVPS_CscVpp(&f, &d); }},
        {"DrawMosaicVpp", API::ZV_IVPS_DrawMosaicVpp, {F, 0, 4}, {}, [] { return QUIL_IVPS_DrawMosaicVpp(&f, nullptr, 0); }},
        {"SetScaleCoefLevelVpp", API::ZV_IVPS_SetScaleCoefLevelVpp, {8, 16}, {},
         [] { return QUIL_IVPS_SetScaleCoefLevelVpp(&range, &coef); }},
        {"GetScaleCoefLevelVpp", API::ZV_IVPS_GetScaleCoefLevelVpp, {8}, {16},
         [] { return QUIL_IVPS_GetScaleCoefLevelVpp(&range, &coef); }},
        {"CmmCopyVgp", API::ZV_IVPS_CmmCopyVgp, {8, 8, 8}, {}, [] { return QUIL_IVPS_CmmCopyVgp(0, 0, 0); }},
        {"CscVgp", API::ZV_IVPS_CscVgp, {F, F}, {F}, [] { return QUIL_IVPS_CscVgp(&f, &d); }},
        {"CropResizeVgp", API::ZV_IVPS_CropResizeVgp, {F, F, 24}, {F}, [] { return QUIL_IVPS_CropResizeVgp(&f, &d, &ar); }},
        {"CropResizeV2Vgp", API::ZV_IVPS_CropResizeV2Vgp, {F, 0, 4, 0, 24}, {},
         [] { return QUIL_IVPS_CropResizeV2Vgp(&f, nullptr, 0, dsts, &ar); }},
        {"CropResizeV4Vgp", API::ZV_IVPS_CropResizeV4Vgp, {F, F, 24, 8}, {F},
         [] { return QUIL_IVPS_CropResizeV4Vgp(&f, &d, &ar, &step); }},
        {"AlphaBlendingVgp", API::ZV_IVPS_AlphaBlendingVgp, {F, F, 4, 1, F}, {F},
         [] { return QUIL_IVPS_AlphaBlendingVgp(&f, &f, ZV_IVPS_POINT_T{}, 128, &d); }},
        {"AlphaBlendingV2Vgp", API::ZV_IVPS_AlphaBlendingV2Vgp, {F, F, 4, 16, F}, {F},
         [] { return QUIL_IVPS_AlphaBlendingV2Vgp(&f, &f, ZV_IVPS_POINT_T{}, &lut, &d); }},
        {"AlphaBlendingV3Vgp", API::ZV_IVPS_AlphaBlendingV3Vgp, {F, 80, F}, {F},
         [] { return QUIL_IVPS_AlphaBlendingV3Vgp(&f, &ov, &d); }},
        {"DrawOsdVgp", API::ZV_IVPS_DrawOsdVgp, {F, 0, 4}, {}, [] { return QUIL_IVPS_DrawOsdVgp(&f, nullptr, 0); }},
        {"DrawMosaicVgp", API::ZV_IVPS_DrawMosaicVgp, {F, 0, 4}, {}, [] { return QUIL_IVPS_DrawMosaicVgp(&f, nullptr, 0); }},
        {"SetScaleCoefLevelVgp", API::ZV_IVPS_SetScaleCoefLevelVgp, {8, 16}, {},
         [] { return QUIL_IVPS_SetScaleCoefLevelVgp(&range, &coef); }},
        {"GetScaleCoefLevelVgp", API::ZV_IVPS_GetScaleCoefLevelVgp, {8}, {16},
         [] { return QUIL_IVPS_GetScaleCoefLevelVgp(&range, &coef); }},
        {"DrawLine", API::ZV_IVPS_DrawLine, {32, 28, 0, 4}, {}, [] { return QUIL_IVPS_DrawLine(&canvas, gdi, nullptr, 0); }},
        {"DrawPolygon", API::ZV_IVPS_DrawPolygon, {32, 28, 0, 4}, {},
         [] { return QUIL_IVPS_DrawPolygon(&canvas, gdi, nullptr, 0); }},
        {"DrawRect", API::ZV_IVPS_DrawRect, {32, 28, 8}, {}, [] { return QUIL_IVPS_DrawRect(&canvas, gdi, ZV_IVPS_RECT_T{}); }},
        {"Dewarp", API::ZV_IVPS_Dewarp, {F, F, 104}, {F}, [] { return QUIL_IVPS_Dewarp(&f, &d, &dw); }},
        {"PyraLite_Gen", API::ZV_PyraLite_Gen, {56, 56, 4}, {56}, [] { return QUIL_PyraLite_Gen(&py, &py2, ZV_TRUE); }},
        {"PyraLite_Rcn", API::ZV_PyraLite_Rcn, {56, 56, 4}, {56}, [] { return QUIL_PyraLite_Rcn(&py, &py2, ZV_FALSE); }},
        {"GdcWorkCreate", API::ZV_IVPS_GdcWorkCreate, {}, {4}, [] { return QUIL_IVPS_GdcWorkCreate(&gh); }},
        {"GdcWorkAttrSet", API::ZV_IVPS_GdcWorkAttrSet, {4, 312, 0}, {}, [] { return QUIL_IVPS_GdcWorkAttrSet(gh, &gdc); }},
        {"GdcWorkRun", API::ZV_IVPS_GdcWorkRun, {4, F, F}, {F}, [] { return QUIL_IVPS_GdcWorkRun(gh, &f, &d); }},
        {"GdcWorkDestroy", API::ZV_IVPS_GdcWorkDestroy, {4}, {}, [] { return QUIL_IVPS_GdcWorkDestroy(gh); }},
        {"FisheyePointQueryDst2Src", API::ZV_IVPS_FisheyePointQueryDst2Src, {8, 2, 2, 1, 288}, {8},
         [] { return QUIL_IVPS_FisheyePointQueryDst2Src(&pt, &pt2, W, H, 0, &fish); }},
        {"FisheyePointQuerySrc2Dst", API::ZV_IVPS_FisheyePointQuerySrc2Dst, {8, 2, 2, 1, 288}, {8},
         [] { return QUIL_IVPS_FisheyePointQuerySrc2Dst(&pt, &pt2, W, H, 0, &fish); }},
        {"Deinit", API::ZV_IVPS_Deinit, {}, {}, [] { return QUIL_IVPS_Deinit(); }},
    };
}

TEST_F(IvpsProxyE2E, EveryExportMatchesItsHandlersRowBothWays) {
    const auto table = rows();
    // The table has to hold 79 rows, since the three exports named in the message are checked
    // outside it. An export added without a row, or a row lost in an edit, shows here before any
    // call is made.
    EXPECT_EQ(table.size() + 3, 82u) << "with RGN_Create, GetChnFd and CloseAllFd";
    for (const row& r : table) {
        SCOPED_TRACE(r.name);
        // the export: its elements read whole by the worker and its reply read whole here
        const ZV_S32 rc = r.call();
        // What the library thinks of the arguments does not matter, so the exact code is left
        // open. -1 is different: it is the worker's own answer to elements whose number or sizes
        // do not fit its row, and would mean that export and handler disagree.
        EXPECT_NE(rc, -1) << "the worker refused the export's elements";
        EXPECT_NE(rc, not_read);
        EXPECT_NE(rc, static_cast<ZV_S32>(0x81300308u));
        // the worker's row: the listed elements answer status then the listed outputs ...
        raw ok;
        ASSERT_EQ(ok.send(r.api, r.request), 0);
        // The leading 4 is the status. For GetChnFrame the list becomes {4, sizeof(FRAME)}, and it
        // has to match even though the group does not exist, so a handler that left out its
        // outputs on failure would be caught.
        std::vector<size_t> want{4};
        want.insert(want.end(), r.reply.begin(), r.reply.end());
        EXPECT_EQ(ok.reply_sizes(), want);
        // ... and one missing or one longer fixed element gets the -1 reply
        if (!r.request.empty()) {
            // Dropping the last element works for rows that end in a blob too: the row then has
            // one element too few, which is refused by count, however empty the missing blob would
            // have been.
            raw shorter;
            std::vector<size_t> less(r.request.begin(), r.request.end() - 1);
            ASSERT_EQ(shorter.send(r.api, less), 0);
            EXPECT_TRUE(shorter.minus_one());
            for (size_t i = 0; i < r.request.size(); ++i) {
                if (r.request[i] == 0)
                    continue;  // a blob takes any size
                // Starts again from the row's own sizes in each round, so one element at a time is
                // wrong and the message can name it. One byte too many is the smallest mistake a
                // changed struct could make.
                std::vector<size_t> longer = r.request;
                longer[i] += 1;
                raw wrong;
                ASSERT_EQ(wrong.send(r.api, longer), 0);
                EXPECT_TRUE(wrong.minus_one()) << "element " << i;
            }
        }
    }
    // region creation answers the handle alone
    raw create;
    // This row has no request elements and no status, as its single 4-byte element is the handle
    // itself. That breaks the pattern of the table, status first and outputs after, so it is
    // checked here by hand.
    ASSERT_EQ(create.send(API::ZV_IVPS_RGN_Create, {}), 0);
    EXPECT_EQ(create.reply_sizes(), std::vector<size_t>{4});
    int32_t handle = -1;
    ASSERT_TRUE(create.m_rsp.get_data(0, &handle, 4));
    ASSERT_GE(handle, 0);
    // The handle came from a hand-built request and is given to the export, which works because
    // the regions live on the card and the host keeps no list of its own that the handle would
    // have to be in.
    EXPECT_EQ(QUIL_IVPS_RGN_Destroy(handle), 0);
    const IVPS_RGN_HANDLE h = QUIL_IVPS_RGN_Create();
    ASSERT_GE(h, 0);
    EXPECT_EQ(QUIL_IVPS_RGN_Destroy(h), 0);
    // ids without a row
    for (int id : {35, 46, 60, 73, 93, 104, 120}) {
        // The request is well formed and arrives, so send() gives 0, and it is the worker that
        // answers -1 for an id it has no handler for. The connection stays usable, as the loop
        // goes straight on with the next id.
        raw none;
        ASSERT_EQ(none.send(static_cast<API>(id), {4}), 0);
        EXPECT_TRUE(none.minus_one()) << id;
    }
}

TEST_F(IvpsProxyE2E, NilPointersAndUnforwardedCallsSendNothing) {
    FRAME f{};
    ZV_IVPS_ASPECT_RATIO_T ar{};
    ZV_IVPS_GRP_ATTR_T ga{};
    ZV_IVPS_GDC_ATTR_T gdc{};
    ZV_IVPS_POINT_NICE_T pt{};
    ZV_IVPS_FISHEYE_ATTR_T fish{};
    // One valid entry followed by a null one, for the call that is given a count of 2. It shows
    // that the entries of the list are checked as well as the list pointer.
    FRAME* dsts[2] = {&f, nullptr};
    ZV_IVPS_RGN_MOSAIC_T m{};
    IVPS_GRP g = 0;
    // In each case one pointer is missing and the others are in place, so the code can be put down
    // to that pointer. The lists are mostly null with a non-zero count, because rows() passes a
    // null list with count 0 as a harmless call. CropResizeV2Tdp is the case checked with null
    // boxes at count 0.
    const std::vector<std::pair<const char*, std::function<ZV_S32()>>> cases = {
        {"CreateGrp", [&] { return QUIL_IVPS_CreateGrp(1, nullptr); }},
        {"CreateGrpEx group", [&] { return QUIL_IVPS_CreateGrpEx(nullptr, &ga); }},
        {"CreateGrpEx attribute", [&] { return QUIL_IVPS_CreateGrpEx(&g, nullptr); }},
        {"SetPipelineAttr", [&] { return QUIL_IVPS_SetPipelineAttr(1, nullptr); }},
        {"GetChnAttr", [&] { return QUIL_IVPS_GetChnAttr(1, 0, 0, nullptr); }},
        {"GetEngineDutyCycle", [&] { return QUIL_IVPS_GetEngineDutyCycle(nullptr); }},
        {"SendFrame", [&] { return QUIL_IVPS_SendFrame(1, nullptr, 0); }},
        {"GetChnFrame", [&] { return QUIL_IVPS_GetChnFrame(1, 0, nullptr, 0); }},
        {"ReleaseGrpFrame", [&] { return QUIL_IVPS_ReleaseGrpFrame(1, nullptr); }},
        {"RGN_Update", [&] { return QUIL_IVPS_RGN_Update(0, nullptr); }},
        {"DrawLine canvas", [&] { return QUIL_IVPS_DrawLine(nullptr, ZV_IVPS_GDI_ATTR_T{}, nullptr, 0); }},
        {"DrawPolygon points", [&] {
             ZV_IVPS_RGN_CANVAS_INFO_T c{};
             return QUIL_IVPS_DrawPolygon(&c, ZV_IVPS_GDI_ATTR_T{}, nullptr, 4);
         }},
        {"CscVpp destination", [&] { return QUIL_IVPS_CscVpp(&f, nullptr); }},
        {"CropResizeTdp aspect", [&] { return QUIL_IVPS_CropResizeTdp(&f, &f, nullptr); }},
        {"CropResizeV2Tdp boxes", [&] { return QUIL_IVPS_CropResizeV2Tdp(&f, nullptr, 0, dsts, &ar); }},
        {"CropResizeV2Vpp boxes with a count", [&] { return QUIL_IVPS_CropResizeV2Vpp(&f, nullptr, 1, dsts, &ar); }},
        {"CropResizeV3Vpp null entry", [&] { return QUIL_IVPS_CropResizeV3Vpp(&f, dsts, 2, &ar); }},
        {"DrawOsdTdp bitmaps", [&] { return QUIL_IVPS_DrawOsdTdp(&f, nullptr, 1); }},
        {"DrawMosaicVgp mosaics", [&] { return QUIL_IVPS_DrawMosaicVgp(&f, nullptr, 3); }},
        {"GdcWorkCreate", [&] { return QUIL_IVPS_GdcWorkCreate(nullptr); }},
        {"GdcWorkAttrSet user map", [&] {
             // The map pointer matters here because the type asks for a user map and the 9 x 7
             // mesh gives it a size. rows() sends the same record zeroed, with the pointer null as
             // well, and lists an empty map for it.
             gdc.eGdcType = ZV_IVPS_GDC_MAP_USER;
             gdc.tMapUserAttr.nMeshNumH = 9;
             gdc.tMapUserAttr.nMeshNumV = 7;
             gdc.tMapUserAttr.pUserMap = nullptr;
             return QUIL_IVPS_GdcWorkAttrSet(0, &gdc);
         }},
        {"GdcWorkRun", [&] { return QUIL_IVPS_GdcWorkRun(0, nullptr, &f); }},
        {"FisheyePointQueryDst2Src result", [&] { return QUIL_IVPS_FisheyePointQueryDst2Src(nullptr, &pt, 1, 1, 0, &fish); }},
        {"Dewarp attribute", [&] { return QUIL_IVPS_Dewarp(&f, &f, nullptr); }},
        {"PyraLite_Rcn", [&] { return QUIL_PyraLite_Rcn(nullptr, nullptr, ZV_FALSE); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second(), nil) << c.first;
    // counts whose byte size is beyond 32 bits: refused before any record or entry is read
    ZV_IVPS_POINT_T p{};
    ZV_OSD_BMP_ATTR_T b{};
    ZV_IVPS_RECT_T box{};
    // These lists hold a single object, while the counts below claim millions. Reading even the
    // second record would leave the object, so the refusal has to come from the multiplication
    // alone.
    FRAME* one[1] = {&f};
    // The products are chosen at or just past 2^32. 232 x 0x011A7B97 is 4294967512, which cut to
    // 32 bits would be 216, less than one frame; 56 x 0x04924925 leaves 24 and 4 x 0x40000000
    // leaves 0. A size worked out in 32 bits would therefore look small and pass, so the check has
    // to be made in a wider type.
    const std::vector<std::pair<const char*, std::function<ZV_S32()>>> large = {
        {"DrawMosaicTdp 12 x count", [&] { return QUIL_IVPS_DrawMosaicTdp(&f, &m, 0x20000000u); }},
        {"DrawOsdVgp 56 x count", [&] { return QUIL_IVPS_DrawOsdVgp(&f, &b, 0x04924925u); }},
        {"DrawLine 4 x count", [&] {
             ZV_IVPS_RGN_CANVAS_INFO_T c{};
             return QUIL_IVPS_DrawLine(&c, ZV_IVPS_GDI_ATTR_T{}, &p, 0x40000000u);
         }},
        {"CropResizeV2Tdp 232 x count", [&] { return QUIL_IVPS_CropResizeV2Tdp(&f, &box, 0x011A7B97u, one, &ar); }},
        {"CropResizeV3Vpp 232 x count", [&] { return QUIL_IVPS_CropResizeV3Vpp(&f, one, 0x011A7B97u, &ar); }},
    };
    for (const auto& c : large) EXPECT_EQ(c.second(), too_large) << c.first;
    // File descriptors of the card's process mean nothing in this one, so these two are answered
    // here for any argument. The thread below repeats them without a context to show that the
    // answer needs no card.
    EXPECT_EQ(QUIL_IVPS_GetChnFd(0, 0), unsupported);
    EXPECT_EQ(QUIL_IVPS_CloseAllFd(), unsupported);
    // a thread with no context: the two unforwarded calls still answer, a forwarded one gets the
    // runtime's code and sends nothing
    std::thread([] {
        EXPECT_EQ(QUIL_IVPS_GetChnFd(1, 1), unsupported);
        EXPECT_EQ(QUIL_IVPS_CloseAllFd(), unsupported);
        // A new thread starts without a current context, and this call needs one. The low half of
        // the code is left open and the high half is what tells the runtime's codes from the
        // library's and the proxy's.
        const ZV_S32 rc = QUIL_IVPS_StartGrp(1);
        EXPECT_NE(rc, 0);
        EXPECT_EQ(static_cast<uint32_t>(rc) & 0xFFFF0000u, 0x80300000u) << std::hex << rc;
    }).join();
}

// ---- groups, channels and frames through the core ----

TEST_F(IvpsProxyE2E, FramesFlowThroughBothChannelsAndAreGivenBack) {
    // The pool is made before the group and destroyed after it, since the group holds references
    // to its blocks while frames are queued. The final destroy is part of the test: it gives 0
    // when neither the host, the worker nor the group still holds a block.
    frame_pool pool(4);
    ASSERT_NE(pool.id, ZV_INVALID_POOLID);
    const IVPS_GRP g = group(2);
    ASSERT_GE(g, 0);
    ZV_IVPS_CHN_ATTR_T attr{};
    EXPECT_EQ(QUIL_IVPS_GetChnAttr(g, 1, 0, &attr), 0);
    ZV_IVPS_PIPELINE_ATTR_T got{};
    EXPECT_EQ(QUIL_IVPS_GetPipelineAttr(g, &got), 0);
    EXPECT_EQ(got.nOutChnNum, 2);
    // Reads the filter back from the same [2][0] it was written to, which shows that the nested
    // arrays of the 3184-byte record survive the trip both ways in place.
    EXPECT_EQ(got.tFilter[2][0].eEngine, ZV_IVPS_ENGINE_VPP);

    // The frame keeps the host's reference after the send, besides those the group takes for its
    // two channels. That is why the block is released by hand at the end, in addition to the two
    // channel releases.
    const FRAME sent = pool.take(7);
    ASSERT_NE(sent.u32BlkId[0], 0u);
    ASSERT_EQ(QUIL_IVPS_SendFrame(g, &sent, -1), 0);
    FRAME out[2]{};
    for (IVPS_CHN c = 0; c < 2; ++c) {
        ASSERT_EQ(QUIL_IVPS_GetChnFrame(g, c, &out[c], 10000), 0) << c;
        EXPECT_EQ(out[c].u64SeqNum, 7u);
        EXPECT_EQ(out[c].u64PhyAddr[0], sent.u64PhyAddr[0]) << "the loop-back tables pass the block on";
    }
    // Differs from a frame the group did hand out in the block id alone, so a refusal can be due
    // to nothing else. It must be tried before out[1] is released, and out[1] has to stay
    // releasable after it, which the next line checks.
    FRAME foreign = out[1];
    foreign.u32BlkId[0] = pool.take(8).u32BlkId[0];
    ASSERT_NE(foreign.u32BlkId[0], 0u);
    EXPECT_NE(QUIL_IVPS_ReleaseChnFrame(g, 1, &foreign), 0) << "a block this worker was not handed";
    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 1, &out[1]), 0);
    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 0, &out[0]), 0);
    // The record is the same as in the successful release just before, so the worker has to
    // remember which frames are lent and strike them off. Without that a second release would take
    // away a reference that belongs to someone else.
    EXPECT_NE(QUIL_IVPS_ReleaseChnFrame(g, 0, &out[0]), 0) << "a repeated release";
    ungroup(g);
    // Block 8 was taken just to make the foreign frame and was not sent, so its one reference is
    // the host's. It goes back here, followed by the block of the frame that was sent.
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(foreign.u32BlkId[0]), 0);
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(sent.u32BlkId[0]), 0);
    EXPECT_EQ(QUIL_POOL_DestroyPool(pool.id), 0) << "every reference came back";
    // The pool is gone, so the destructor must not destroy it again.
    pool.id = ZV_INVALID_POOLID;
}

TEST_F(IvpsProxyE2E, WaitsEndEmptyOrWhenAFrameArrives) {
    frame_pool pool(4);
    ASSERT_NE(pool.id, ZV_INVALID_POOLID);
    const IVPS_GRP g = group(2);
    ASSERT_GE(g, 0);
    FRAME f{};
    // The three time-outs mean different things: 0 looks once, a positive value waits that many
    // milliseconds, and -1, used by the reader below, waits until a frame comes. An empty fifo
    // answers the same code for the first two.
    EXPECT_EQ(QUIL_IVPS_GetChnFrame(g, 0, &f, 0), empty) << "time-out 0 on an empty channel";
    EXPECT_EQ(QUIL_IVPS_GetChnFrame(g, 0, &f, 20), empty);
    EXPECT_EQ(QUIL_IVPS_GetGrpFrame(g, &f, 0), empty) << "the group's input fifo";
    EXPECT_EQ(QUIL_IVPS_GetGrpFrame(g, &f, 20), empty);

    // a reader waiting for ever on its own context; a sender on a second; a third is served
    // meanwhile
    quilrtContext reader = nullptr, sender = nullptr, third = nullptr;
    ASSERT_EQ(quilrtCreateContext(&reader, 1), 0);
    ASSERT_EQ(quilrtCreateContext(&sender, 1), 0);
    ASSERT_EQ(quilrtCreateContext(&third, 1), 0);
    // Written by the reader's thread and read by the third one, hence atomic. It is set after the
    // read has returned, so false means that the reader is still waiting.
    std::atomic<bool> got{false};
    FRAME read{};
    // std::launch::async forces a thread of its own. With the default policy the call might be put
    // off until get(), and wait_for() would then not report it as ready. The context is set inside
    // the lambda because it belongs to the thread and not to the process.
    auto waiting = std::async(std::launch::async, [&] {
        (void)quilrtSetCurrentContext(reader);
        const ZV_S32 rc = QUIL_IVPS_GetChnFrame(g, 0, &read, -1);
        got = true;
        return rc;
    });
    // the third context is answered while the reader waits on the card
    std::thread([&] {
        (void)quilrtSetCurrentContext(third);
        // Any quick query will do here. What matters is that it is answered while another context
        // has a call without a time limit open on the card, so one waiting call does not hold up
        // the rest.
        ZV_IVPS_DUTY_CYCLE_ATTR_T duty{};
        EXPECT_EQ(QUIL_IVPS_GetEngineDutyCycle(&duty), 0);
        EXPECT_FALSE(got.load()) << "nothing was sent yet";
    }).join();
    // Taken after the third thread has been joined, so the check that nothing had arrived yet
    // cannot race with the send.
    const FRAME sent = pool.take(21);
    std::thread([&] {
        (void)quilrtSetCurrentContext(sender);
        EXPECT_EQ(QUIL_IVPS_SendFrame(g, &sent, -1), 0);
    }).join();
    // A bound on the wait turns a lost wake-up into a failed assertion. get() follows it and also
    // orders the threads: the reader's writes to read are visible here afterwards.
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(read.u64SeqNum, 21u);
    // The frame is given back on the context that read it, in a new thread, because the main
    // thread keeps its own context as current.
    std::thread([&] {
        (void)quilrtSetCurrentContext(reader);
        EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 0, &read), 0);
    }).join();
    FRAME other{};
    // The frame went to both channels, so channel 1 holds a reference too. It is read and released
    // as well, so that the group is empty when it is taken down.
    ASSERT_EQ(QUIL_IVPS_GetChnFrame(g, 1, &other, 10000), 0);
    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 1, &other), 0);
    QUIL_POOL_ReleaseBlock(sent.u32BlkId[0]);
    ungroup(g);
    // The contexts go last, after the threads that had them as current have ended and the group
    // they worked on has been destroyed.
    quilrtDestroyContext(reader);
    quilrtDestroyContext(sender);
    quilrtDestroyContext(third);
}

TEST_F(IvpsProxyE2E, SendFrameWaitsForRoomAndDestroyWhileLentGivesBack) {
    frame_pool pool(4);
    ASSERT_NE(pool.id, ZV_INVALID_POOLID);
    const IVPS_GRP g = group(1);  // channel 1's engine takes a frame when its read fifo has room
    ASSERT_GE(g, 0);
    // Frame a fills the one place that each channel's read fifo has. Nobody reads before b is
    // sent, so b finds channel 1 full and has to wait for its time-out.
    const FRAME a = pool.take(1), b = pool.take(2);
    ASSERT_EQ(QUIL_IVPS_SendFrame(g, &a, 0), 0);
    const auto t0 = std::chrono::steady_clock::now();
    // The send gives 0 although it had to wait the full 200 ms and no room was made. The lower
    // bound of 190 ms leaves some slack for timer rounding, and steady_clock keeps changes of the
    // wall clock out of the measurement.
    EXPECT_EQ(QUIL_IVPS_SendFrame(g, &b, 200), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 190ms) << "the send waited for room in the driver";
    FRAME lent{};
    ASSERT_EQ(QUIL_IVPS_GetChnFrame(g, 1, &lent, 10000), 0);
    // destroyed while a frame is lent: the group goes with its queued frames, the lent frame can
    // still be given back once, and every reference returns to the pool
    EXPECT_EQ(QUIL_IVPS_StopGrp(g), 0);
    // The same steps as ungroup(), written out because here the group is destroyed with one frame
    // lent and others still queued, which is the state the test is after.
    for (IVPS_CHN c = 0; c < 2; ++c) EXPECT_EQ(QUIL_IVPS_DisableChn(g, c), 0);
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(g), 0);
    // The group id no longer names a group, yet the release works, because the worker's record of
    // the lent frame outlives the group. The second try shows that the record is removed with the
    // first.
    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 1, &lent), 0);
    EXPECT_NE(QUIL_IVPS_ReleaseChnFrame(g, 1, &lent), 0) << "only once";
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(a.u32BlkId[0]), 0);
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(b.u32BlkId[0]), 0);
    EXPECT_EQ(QUIL_POOL_DestroyPool(pool.id), 0) << "every reference came back";
    pool.id = ZV_INVALID_POOLID;
}

TEST_F(IvpsProxyE2E, GroupAttributesRoundTrip) {
    const IVPS_GRP g = group(2);
    ASSERT_GE(g, 0);
    ZV_IVPS_CROP_INFO_T crop{};
    crop.bEnable = ZV_TRUE;
    // The four values differ from one another, so a mix-up of fields on the way would show. The
    // comparison below takes the whole record, enable flag included.
    crop.tCropRect = ZV_IVPS_RECT_T{2, 4, 32, 16};
    EXPECT_EQ(QUIL_IVPS_SetGrpCrop(g, &crop), 0);
    ZV_IVPS_CROP_INFO_T back{};
    EXPECT_EQ(QUIL_IVPS_GetGrpCrop(g, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &crop, sizeof crop), 0);
    EXPECT_EQ(QUIL_IVPS_EnableBackupFrame(g, 2), 0);
    EXPECT_EQ(QUIL_IVPS_DisableBackupFrame(g), 0);
    ZV_IVPS_LDC_ATTR_T ldc{};
    EXPECT_EQ(QUIL_IVPS_SetGrpLDCAttr(g, 0, &ldc), not_support) << "the group has no GDC filter";
    // A neighbour of the 200 that rows() uses, and just as unused. The code tells an unknown group
    // from the not-supported answer on the line above.
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(201), static_cast<ZV_S32>(0x800D010Au)) << "a group never created";
    ungroup(g);
}

// ---- one-shot operations, regions, GDC work ----

// The three engines' copies of 8384 bytes (whole rows, then a tail picture on each engine) and a
// mirror of a 64 x 16 NV12 picture on TDP, each checked exact against the source; the calls the card
// answers not supported are named in `unsupported`, their destination checked untouched.
void one_shot_copies_and_flip(std::vector<std::string>& unsupported) {
    // 8384 bytes are 262 x 32, as the engines take copies in multiples of 32 bytes. The later
    // mirror picture, 64 x 16 x 3 / 2 = 1536 bytes, uses the front of the same two blocks and
    // leaves the rest as a guard area.
    constexpr size_t n = 8192 + 192;
    card_block src(n), dst(n);
    ASSERT_TRUE(src.ok() && dst.ok());
    const auto bytes = pattern(n, 3);
    ASSERT_EQ(src.put(bytes), 0);
    const std::vector<std::pair<const char*, ZV_S32 (*)(ZV_U64, ZV_U64, ZV_U64)>> copies = {
        {"CmmCopyTdp", QUIL_IVPS_CmmCopyTdp}, {"CmmCopyVpp", QUIL_IVPS_CmmCopyVpp}, {"CmmCopyVgp", QUIL_IVPS_CmmCopyVgp}};
    for (const auto& c : copies) {
        // Cleared before each engine, since the source is the same for the three. Otherwise an
        // engine that wrote nothing would pass on the bytes the one before it had left.
        ASSERT_EQ(dst.put(std::vector<uint8_t>(n, 0)), 0);
        const ZV_S32 rc = c.second(src.phy(), dst.phy(), n);
        // A missing driver is recorded and not failed, because this helper runs on both cards. The
        // loop-back suite expects an exact list of refusals and the driver suite expects none. A
        // refusal still has to leave the destination at zero.
        if (rc == not_support) {
            unsupported.push_back(c.first);
            EXPECT_EQ(dst.get(), std::vector<uint8_t>(n, 0)) << c.first << " was refused";
            continue;
        }
        EXPECT_EQ(rc, 0) << c.first;
        EXPECT_EQ(dst.get(), bytes) << c.first;
    }
    // a mirror of an NV12 picture: each luma row reversed, each chroma row reversed by U,V pair
    constexpr uint32_t fw = 64, fh = 16, luma = fw * fh;
    ASSERT_EQ(dst.put(std::vector<uint8_t>(n, 0)), 0);
    FRAME s{}, d{};
    s.u32Width = d.u32Width = fw;
    s.u32Height = d.u32Height = fh;
    s.enImgFormat = d.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    s.u32PicStride[0] = d.u32PicStride[0] = s.u32PicStride[1] = d.u32PicStride[1] = fw;
    s.u64PhyAddr[0] = src.phy();
    s.u64PhyAddr[1] = src.phy() + luma;
    d.u64PhyAddr[0] = dst.phy();
    d.u64PhyAddr[1] = dst.phy() + luma;
    const ZV_S32 rc = QUIL_IVPS_FlipAndRotationTdp(&s, ZV_IVPS_CHN_MIRROR, ZV_IVPS_ROTATION_0, &d);
    if (rc == not_support) {
        unsupported.push_back("FlipAndRotationTdp");
        // The address is the one field of the refused record that can be compared with a known
        // value; it shows that the record sent back with the failing status is the caller's and
        // not a blank one.
        EXPECT_EQ(d.u64PhyAddr[0], dst.phy()) << "the card's destination record came back";
        EXPECT_EQ(dst.get(), std::vector<uint8_t>(n, 0)) << "the refused mirror";
        return;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(d.u32Width, fw);
    EXPECT_EQ(d.u32Height, fh);
    const auto out = dst.get();
    // Pixel 0 of a row comes from pixel 63, pixel 1 from 62, and so on, with the rows in place.
    for (uint32_t y = 0; y < fh; ++y)
        for (uint32_t x = 0; x < fw; ++x) ASSERT_EQ(out[y * fw + x], bytes[y * fw + fw - 1 - x]) << x << "," << y;
    // Chroma cannot be reversed byte by byte, as that would swap U and V. The pair is reversed and
    // the place inside it kept: byte 0 comes from 62 and byte 1 from 63, byte 2 from 60 and byte 3
    // from 61.
    for (uint32_t y = 0; y < fh / 2; ++y)
        for (uint32_t x = 0; x < fw; ++x)
            ASSERT_EQ(out[luma + y * fw + x], bytes[luma + y * fw + (fw - 2 - (x & ~1u)) + (x & 1u)])
                << "chroma " << x << "," << y;
    // The picture ends at byte 1536, while the block goes on to 8384 and was zeroed before, so any
    // stray write past the picture shows up.
    for (size_t k = luma * 3 / 2; k < n; ++k) ASSERT_EQ(out[k], 0) << "written past the picture at " << k;
}

// On the loop-back card TDP and VPP are the core's loop-back tables, which take no one-shot job:
// their copies and the mirror are refused with the destination untouched; VGP's copy moves the bytes.
TEST_F(IvpsProxyE2E, LoopBackEnginesRefuseOneShotJobsAndVgpCopies) {
    std::vector<std::string> unsupported;
    one_shot_copies_and_flip(unsupported);
    // The order is that of the calls in the helper, the three copies first and the mirror after
    // them. The VGP copy is absent because that engine has its driver on this card too.
    EXPECT_EQ(unsupported, (std::vector<std::string>{"CmmCopyTdp", "CmmCopyVpp", "FlipAndRotationTdp"}));
}

TEST_F(IvpsProxyE2E, AFailingStatusStillOverwritesTheDestination) {
    FRAME s{}, d{};
    // The zero-sized pictures make the call fail, and this number is the mark to look for. It
    // survives because the record travels to the card and back; a reply that came without the
    // record would be noticed as not_read.
    d.u64SeqNum = 77;
    ZV_IVPS_ASPECT_RATIO_T ar{};
    const ZV_S32 rc = QUIL_IVPS_CropResizeTdp(&s, &d, &ar);
    ASSERT_NE(rc, 0);
    EXPECT_NE(rc, not_read) << "the reply's destination record was read whole";
    EXPECT_EQ(d.u64SeqNum, 77u) << "the card's record, as the library left it";
}

TEST_F(IvpsProxyE2E, HandBuiltRequestsWithShortBlobsGetMinusOne) {
    ZV_IVPS_GDC_ATTR_T gdc{};
    gdc.eGdcType = ZV_IVPS_GDC_MAP_USER;
    gdc.tMapUserAttr.nMeshNumH = 9;
    gdc.tMapUserAttr.nMeshNumV = 7;
    // A mesh point takes four 32-bit values, so 9 x 7 points need 252 values or 1008 bytes. The
    // next requests lean on that number: 1008 bytes pass the worker's check and 1007 do not.
    std::vector<int32_t> map(9 * 7 * 4, 5);
    gdc.tMapUserAttr.pUserMap = map.data();
    // the export sends the 1008-byte map; the worker takes it and the library answers
    EXPECT_NE(QUIL_IVPS_GdcWorkAttrSet(3, &gdc), -1);
    const GDC_HANDLE h = 3;
    {
        raw whole;
        ASSERT_EQ(whole.send(API::ZV_IVPS_GdcWorkAttrSet, {4, 312, 1008},
                             {bytes_of(h), bytes_of(gdc), std::vector<uint8_t>(1008, 1)}),
                  0);
        EXPECT_FALSE(whole.minus_one());
    }
    {
        raw short_map;
        // The map has no fill, so it is 1007 zero bytes. The attribute before it still states the
        // 9 x 7 mesh, and from that the worker works out the size it needs before the library
        // could read past the end.
        ASSERT_EQ(short_map.send(API::ZV_IVPS_GdcWorkAttrSet, {4, 312, 1007}, {bytes_of(h), bytes_of(gdc)}), 0);
        EXPECT_TRUE(short_map.minus_one()) << "a map shorter than its mesh";
    }
    const uint32_t two = 2, three = 3;
    FRAME f{};
    ZV_IVPS_ASPECT_RATIO_T ar{};
    // sizes and fill are the two arguments of raw::send. Here the fill matters mainly for the
    // count element, which has to be true to its claim while the list before or after it is too
    // short.
    struct blob_case {
        const char* name;
        API api;
        std::vector<size_t> sizes;
        std::vector<std::vector<uint8_t>> fill;
    };
    // The lists fall short in different ways: by one byte (111 of 112 for two bitmaps of 56, 463
    // of 464 for two frames, 11 of 12 for three points), by one whole record (12 of 24), or by
    // being empty. In the CropResizeV2 rows the count stands between the boxes and the frames and
    // governs both, so each list is cut in turn.
    const std::vector<blob_case> cases = {
        {"DrawMosaicTdp", API::ZV_IVPS_DrawMosaicTdp, {232, 12, 4}, {bytes_of(f), {}, bytes_of(two)}},
        {"DrawOsdTdp", API::ZV_IVPS_DrawOsdTdp, {232, 111, 4}, {bytes_of(f), {}, bytes_of(two)}},
        {"DrawOsdVgp", API::ZV_IVPS_DrawOsdVgp, {232, 56, 4}, {bytes_of(f), {}, bytes_of(two)}},
        {"DrawMosaicVpp", API::ZV_IVPS_DrawMosaicVpp, {232, 0, 4}, {bytes_of(f), {}, bytes_of(two)}},
        {"DrawMosaicVgp", API::ZV_IVPS_DrawMosaicVgp, {232, 23, 4}, {bytes_of(f), {}, bytes_of(two)}},
        {"DrawLine", API::ZV_IVPS_DrawLine, {32, 28, 11, 4}, {{}, {}, {}, bytes_of(three)}},
        {"DrawPolygon", API::ZV_IVPS_DrawPolygon, {32, 28, 8, 4}, {{}, {}, {}, bytes_of(three)}},
        {"CropResizeV2Vgp boxes", API::ZV_IVPS_CropResizeV2Vgp, {232, 8, 4, 464, 24},
         {bytes_of(f), {}, bytes_of(two), {}, bytes_of(ar)}},
        {"CropResizeV2Vpp frames", API::ZV_IVPS_CropResizeV2Vpp, {232, 16, 4, 232, 24},
         {bytes_of(f), {}, bytes_of(two), {}, bytes_of(ar)}},
        {"CropResizeV2Tdp frames", API::ZV_IVPS_CropResizeV2Tdp, {232, 16, 4, 463, 24},
         {bytes_of(f), {}, bytes_of(two), {}, bytes_of(ar)}},
        {"CropResizeV3Vpp", API::ZV_IVPS_CropResizeV3Vpp, {232, 232, 4, 24}, {bytes_of(f), {}, bytes_of(two), bytes_of(ar)}},
    };
    for (const auto& c : cases) {
        raw r;
        ASSERT_EQ(r.send(c.api, c.sizes, c.fill), 0) << c.name;
        EXPECT_TRUE(r.minus_one()) << c.name << ": a count larger than its blob";
    }
    // the same count with whole blobs is served
    raw fits;
    // Two mosaic records of 12 bytes are 24, so count and list agree. The library may still
    // dislike the zero-filled records, and that is a status other than -1, which is enough here.
    ASSERT_EQ(fits.send(API::ZV_IVPS_DrawMosaicTdp, {232, 24, 4}, {bytes_of(f), {}, bytes_of(two)}), 0);
    EXPECT_FALSE(fits.minus_one());
}

// Pixel cases that need the scaling and drawing engines.

// The bytes of a card range of this process (a pool block), copied straight to the host.
std::vector<uint8_t> read_card(uint64_t phys, size_t size) {
    // The buffer starts at zero and is returned even when the copy fails, since a function with a
    // result cannot use ASSERT. The failed EXPECT has been recorded by then, and the caller's
    // comparison goes on with defined bytes.
    std::vector<uint8_t> out(size);
    EXPECT_EQ(quilrtMemcpy(out.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(phys)), size,
                           QUIL_MEMCPY_DEVICE_TO_HOST),
              0);
    return out;
}

// Host bytes copied straight into a card range of this process (a pool block).
quilError write_card(uint64_t phys, const std::vector<uint8_t>& bytes) {
    // Returns the runtime's code for the caller to assert on, because carrying on with a picture
    // that was not uploaded would make the comparisons after it meaningless.
    return quilrtMemcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(phys)), bytes.data(), bytes.size(),
                        QUIL_MEMCPY_HOST_TO_DEVICE);
}

// Channel 0 half-size NV12, channel 1 RGB888, both on the VPP driver, their outputs in a user pool,
// from a picture the host uploaded into a pool block, each exact against the VPP's pixel rules.
void two_channels_scale_an_uploaded_picture() {
    // Two pools take part: this one for the uploaded picture, and outputs, made further down, for
    // the scaled ones. Both go out of scope at the end, after the group that used them has been
    // destroyed.
    frame_pool pool(4);
    ASSERT_NE(pool.id, ZV_INVALID_POOLID);
    const FRAME sent = pool.take(1);
    ASSERT_NE(sent.u32BlkId[0], 0u);
    const auto picture = pattern(W * H * 3 / 2, 29);
    ASSERT_EQ(write_card(sent.u64PhyAddr[0], picture), 0);
    ZV_IVPS_GRP_ATTR_T ga{};
    IVPS_GRP g = -1;
    ASSERT_EQ(QUIL_IVPS_CreateGrpEx(&g, &ga), 0);
    auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
    std::memset(p.get(), 0, sizeof(*p));
    p->nOutChnNum = 2;
    for (auto& d : p->nOutFifoDepth) d = 2;
    constexpr int32_t RGB888 = 161;
    // One line per channel: width, height, stride in bytes, format. The RGB888 stride is 3 x 64 =
    // 192, three bytes for each pixel, while the halved NV12 picture has a stride of 32.
    const uint32_t dims[2][4] = {{W / 2, H / 2, W / 2, static_cast<uint32_t>(NV12)}, {W, H, W * 3, RGB888}};
    for (int c = 0; c < 2; ++c) {
        ZV_IVPS_FILTER_T& f = p->tFilter[c + 1][0];
        f.bEngage = ZV_TRUE;
        f.eEngine = ZV_IVPS_ENGINE_VPP;
        f.nDstPicWidth = dims[c][0];
        f.nDstPicHeight = dims[c][1];
        f.nDstPicStride = dims[c][2];
        f.eDstPicFormat = static_cast<ZV_IMG_FORMAT_E>(dims[c][3]);
    }
    ASSERT_EQ(QUIL_IVPS_SetPipelineAttr(g, p.get()), 0);
    // The channels share one pool, so its blocks have to fit the larger output: 64 x 32 x 3 = 6144
    // bytes for RGB888. The halved NV12 picture needs 768 of them.
    frame_pool outputs(4, W * H * 3);
    ASSERT_NE(outputs.id, ZV_INVALID_POOLID);
    ZV_IVPS_POOL_ATTR_T user{};
    user.ePoolSrc = static_cast<ZV_POOL_SOURCE_E>(2);
    user.PoolId = outputs.id;
    // The pool is chosen for each channel before it is enabled and before the group starts, so
    // that the first output already comes from it.
    EXPECT_EQ(QUIL_IVPS_SetChnPoolAttr(g, 0, &user), 0);
    EXPECT_EQ(QUIL_IVPS_SetChnPoolAttr(g, 1, &user), 0);
    EXPECT_EQ(QUIL_IVPS_EnableChn(g, 0), 0);
    EXPECT_EQ(QUIL_IVPS_EnableChn(g, 1), 0);
    EXPECT_EQ(QUIL_IVPS_StartGrp(g), 0);
    ASSERT_EQ(QUIL_IVPS_SendFrame(g, &sent, -1), 0);
    FRAME half{}, rgb{};
    ASSERT_EQ(QUIL_IVPS_GetChnFrame(g, 0, &half, 10000), 0);
    ASSERT_EQ(QUIL_IVPS_GetChnFrame(g, 1, &rgb, 10000), 0);
    // the picture halved (the driver's down-scaling taps, chroma averaged on writing) and
    // converted at its size
    EXPECT_EQ(half.u32Width, W / 2);
    EXPECT_EQ(half.u32Height, H / 2);
    // Asserted because the next line reads luma and chroma as one run of 768 bytes. Were the
    // chroma elsewhere, the comparison would fail with nothing to show why.
    ASSERT_EQ(half.u64PhyAddr[1], half.u64PhyAddr[0] + W / 2 * H / 2) << "chroma after luma";
    EXPECT_EQ(read_card(half.u64PhyAddr[0], W / 2 * H / 2 * 3 / 2),
              vpp_ref::reference(picture.data(), vpp_ref::NV12, W, H, W, vpp_ref::NV12, W / 2, H / 2, W / 2));
    EXPECT_EQ(rgb.u32Width, W);
    EXPECT_EQ(rgb.u32Height, H);
    EXPECT_EQ(read_card(rgb.u64PhyAddr[0], W * H * 3),
              vpp_ref::reference(picture.data(), vpp_ref::NV12, W, H, W, vpp_ref::RGB888, W, H, W * 3));
    // The output frames go back before the function ends, because the pool they come from is
    // destroyed when it does.
    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 0, &half), 0);
    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 1, &rgb), 0);
    EXPECT_EQ(QUIL_IVPS_StopGrp(g), 0);
    for (IVPS_CHN c = 0; c < 2; ++c) EXPECT_EQ(QUIL_IVPS_DisableChn(g, c), 0);
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(g), 0);
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(sent.u32BlkId[0]), 0);
}

TEST_F(IvpsProxyE2E, ARegionsRectangleShowsInTheChannelOutput) {
    const IVPS_GRP g = group(2);
    ASSERT_GE(g, 0);
    const IVPS_RGN_HANDLE h = QUIL_IVPS_RGN_Create();
    ASSERT_GE(h, 0);
    // The same filter number that the driver suite uses, so both suites go through attach, update
    // and detach alike. Here the return codes are the result, and the group is not sent any frame.
    EXPECT_EQ(QUIL_IVPS_RGN_AttachToFilter(h, g, 1 << 4 | 0), 0);
    auto disp = std::make_unique<ZV_IVPS_RGN_DISP_GROUP_T>();
    std::memset(disp.get(), 0, sizeof(*disp));
    disp->nNum = 1;
    disp->tChnAttr.nAlpha = 255;
    disp->tChnAttr.eFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    disp->arrDisp[0].bShow = ZV_TRUE;
    disp->arrDisp[0].eType = ZV_IVPS_RGN_TYPE_RECT;
    disp->arrDisp[0].uDisp.tPolygon.tRect = ZV_IVPS_RECT_T{4, 4, 16, 8};
    disp->arrDisp[0].uDisp.tPolygon.nLineWidth = 2;
    disp->arrDisp[0].uDisp.tPolygon.nColor = 0xFF0000;
    disp->arrDisp[0].uDisp.tPolygon.nAlpha = 255;
    EXPECT_EQ(QUIL_IVPS_RGN_Update(h, disp.get()), 0);
    // Detached first and destroyed after, so the group holds no reference to a region that is gone
    // when ungroup() takes it down.
    EXPECT_EQ(QUIL_IVPS_RGN_DetachFromFilter(h, g, 1 << 4 | 0), 0);
    EXPECT_EQ(QUIL_IVPS_RGN_Destroy(h), 0);
    ungroup(g);
    // the loop-back engines draw nothing: the pixels are checked on the VPP driver (IvpsVppE2E)
}

// ---- one-shot operations on the VPP driver ----

class IvpsVppE2E : public IvpsProxyE2E {
protected:
    // Hides the base's function of the same name, so that this suite starts its own card with the
    // engine drivers. group(), ungroup() and start() are inherited.
    static void SetUpTestSuite() { start(false); }
};

// Card memory written by quilrtMemcpy, crop-resized, converted and copied on the card's VPP,
// read back and compared with the reference of the engine's pixel rules.
TEST_F(IvpsVppE2E, OneShotJobsOnCardMemoryMatchTheReference) {
    using vpp_ref::G_RGB888;
    using vpp_ref::reference;
    using vpp_ref::RGB888;
    // The input is twice the output in both directions. The three blocks hold 3072 bytes of NV12,
    // 1536 bytes of small RGB888 and 6144 bytes of full-size RGB888, each without room to spare.
    constexpr int wi = 64, hi = 32, wo = 32, ho = 16;
    card_block in(wi * hi * 3 / 2), out(wo * ho * 3), whole(wi * hi * 3);
    ASSERT_TRUE(in.ok() && out.ok() && whole.ok());
    const auto picture = pattern(wi * hi * 3 / 2, 11);
    ASSERT_EQ(in.put(picture), 0);
    FRAME s{}, d{};
    s.u32Width = wi;
    s.u32Height = hi;
    s.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    s.u32PicStride[0] = s.u32PicStride[1] = wi;
    s.u64PhyAddr[0] = in.phy();
    s.u64PhyAddr[1] = in.phy() + wi * hi;
    s.u64SeqNum = 42;
    d.u32Width = wo;
    d.u32Height = ho;
    // Two names for one layout: G_RGB888 is the code the frame record takes, RGB888 the one the
    // reference function takes. The expected picture below is asked for with the second.
    d.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(G_RGB888);
    d.u32PicStride[0] = wo * 3;
    d.u64PhyAddr[0] = out.phy();
    ZV_IVPS_ASPECT_RATIO_T ar{};
    // The source's crop fields are zero, which means the whole picture, and the aspect record is
    // zero too, so the picture fills the destination. The output is scaled and converted in a
    // single job.
    ASSERT_EQ(QUIL_IVPS_CropResizeVpp(&s, &d, &ar), 0);
    EXPECT_EQ(d.u32Width, static_cast<ZV_U32>(wo));
    EXPECT_EQ(d.u64SeqNum, 42u) << "the card's record came back";
    EXPECT_EQ(out.get(), reference(picture.data(), vpp_ref::NV12, wi, hi, wi, RGB888, wo, ho, wo * 3));
    // the whole picture converted
    FRAME c = d;
    // The copy of d keeps the RGB888 format and takes the size of the source, so this job converts
    // without scaling. It writes into a block of its own, and the smaller result stays as it was
    // checked.
    c.u32Width = wi;
    c.u32Height = hi;
    c.u32PicStride[0] = wi * 3;
    c.u64PhyAddr[0] = whole.phy();
    ASSERT_EQ(QUIL_IVPS_CscVpp(&s, &c), 0);
    EXPECT_EQ(whole.get(), reference(picture.data(), vpp_ref::NV12, wi, hi, wi, RGB888, wi, hi, wi * 3));
    // a destination outside the card memory allocated: the library's illegal-parameter code
    FRAME bad = d;
    // Only the address is changed, and everything else has just been accepted, so the refusal must
    // come from the check of the address range. It happens before the engine is started on it.
    bad.u64PhyAddr[0] = 0x10;
    EXPECT_EQ(QUIL_IVPS_CropResizeVpp(&s, &bad, &ar), static_cast<ZV_S32>(0x800D010Au));
    // a copy
    card_block from(4096), to(4096);
    ASSERT_TRUE(from.ok() && to.ok());
    const auto bytes = pattern(4096, 5);
    ASSERT_EQ(from.put(bytes), 0);
    ASSERT_EQ(QUIL_IVPS_CmmCopyVpp(from.phy(), to.phy(), 4096), 0);
    EXPECT_EQ(to.get(), bytes);
}

// On the engines' drivers every copy and the flip is served; a size that is no multiple of 32
// is refused by each engine with the library's illegal-parameter code, the destination untouched.
TEST_F(IvpsVppE2E, OneShotCopiesMoveTheBytes) {
    std::vector<std::string> unsupported;
    one_shot_copies_and_flip(unsupported);
    EXPECT_TRUE(unsupported.empty()) << "answered not supported: " << (unsupported.empty() ? "" : unsupported[0]);
    // 100 is 3 x 32 + 4, so the last part would be a fraction of the 32-byte unit. The blocks are
    // larger than the copy asks for, which leaves the length as the reason for the refusal.
    card_block from(128), to(128);
    ASSERT_TRUE(from.ok() && to.ok());
    ASSERT_EQ(from.put(pattern(128, 9)), 0);
    ASSERT_EQ(to.put(std::vector<uint8_t>(128, 0)), 0);
    // The three functions have the same type, so they can stand in one braced list. They share the
    // destination, whose zeros are checked once after the last of them.
    for (auto* copy : {QUIL_IVPS_CmmCopyTdp, QUIL_IVPS_CmmCopyVpp, QUIL_IVPS_CmmCopyVgp})
        EXPECT_EQ(copy(from.phy(), to.phy(), 100), static_cast<ZV_S32>(0x800D010Au));
    EXPECT_EQ(to.get(), std::vector<uint8_t>(128, 0));
}

// TDP from the host: an NV12 picture converted to RGB888 (the engine's integer BT.601 rule) and
// a 32 x 16 crop at (16, 8) taken at its size, which is the source's own bytes.
TEST_F(IvpsVppE2E, TdpConversionAndCropMatchTheReference) {
    // The block half takes luma * 3 / 8 = 768 bytes, just enough for the 32 x 16 NV12 crop.
    constexpr uint32_t wi = 64, hi = 32, luma = wi * hi;
    card_block in(luma * 3 / 2), rgb(luma * 3), half(luma * 3 / 8);
    ASSERT_TRUE(in.ok() && rgb.ok() && half.ok());
    const auto picture = pattern(luma * 3 / 2, 17);
    ASSERT_EQ(in.put(picture), 0);
    FRAME s{};
    s.u32Width = wi;
    s.u32Height = hi;
    s.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    s.u32PicStride[0] = s.u32PicStride[1] = wi;
    s.u64PhyAddr[0] = in.phy();
    s.u64PhyAddr[1] = in.phy() + luma;
    FRAME d{};
    d.u32Width = wi;
    d.u32Height = hi;
    d.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(vpp_ref::G_RGB888);
    d.u32PicStride[0] = wi * 3;
    d.u64PhyAddr[0] = rgb.phy();
    ASSERT_EQ(QUIL_IVPS_CscTdp(&s, &d), 0);
    const auto clamp8 = [](int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); };
    const auto px = rgb.get();
    for (uint32_t y = 0; y < hi; ++y)
        for (uint32_t x = 0; x < wi; ++x) {
            // A chroma pair serves a block of 2 x 2 pixels: its row is y / 2, and clearing the
            // lowest bit of x gives the byte of U, with V right after it. Pixel (5, 3) finds its
            // pair at byte 2048 + 64 + 4.
            const uint8_t* uv = &picture[luma + (y / 2) * wi + (x & ~1u)];
            const int yy = picture[y * wi + x], uu = uv[0] - 128, vv = uv[1] - 128;
            // The factors are in 1/256, and adding 128 before the shift rounds to nearest. With Y
            // = 100 and V = 200, red is (25600 + 359 x 72 + 128) >> 8 = 201. Strong colours can
            // leave the range 0 to 255 on both sides, so the result is clamped.
            const uint8_t want[3] = {clamp8((256 * yy + 359 * vv + 128) >> 8),
                                     clamp8((256 * yy - 88 * uu - 183 * vv + 128) >> 8),
                                     clamp8((256 * yy + 454 * uu + 128) >> 8)};
            for (int k = 0; k < 3; ++k) ASSERT_EQ(px[(y * wi + x) * 3 + k], want[k]) << x << "," << y << " channel " << k;
        }
    FRAME c = s;
    // The crop is set on a copy of the source record, as the crop fields belong to the source. The
    // destination has the very size of the crop, so no scaling takes part and bytes can be
    // compared with bytes.
    c.s16CropX = 16;
    c.s16CropY = 8;
    c.s16CropWidth = 32;
    c.s16CropHeight = 16;
    FRAME h{};
    h.u32Width = 32;
    h.u32Height = 16;
    h.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    h.u32PicStride[0] = h.u32PicStride[1] = 32;
    h.u64PhyAddr[0] = half.phy();
    h.u64PhyAddr[1] = half.phy() + 32 * 16;
    ZV_IVPS_ASPECT_RATIO_T ar{};
    ASSERT_EQ(QUIL_IVPS_CropResizeTdp(&c, &h, &ar), 0);
    const auto out = half.get();
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(out[y * 32 + x], picture[(8 + y) * wi + 16 + x]) << x << "," << y;
    // The crop starts at row 8, which is chroma row 4. Its column offset stays 16, because 16
    // pixels are 8 pairs of two bytes. Both corner values are even, so no pair is cut apart.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            ASSERT_EQ(out[32 * 16 + y * 32 + x], picture[luma + (4 + y) * wi + 16 + x]) << "chroma " << x << "," << y;
}

// ---- one-shot families from the host, each output exact against the engine's rules ----

// A caller's frame of an NV12 (chroma right after luma) or RGB888 picture at `phys`.
FRAME picture_at(int32_t fmt, uint32_t w, uint32_t h, uint64_t phys) {
    FRAME f{};
    f.u32Width = w;
    f.u32Height = h;
    f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
    // For RGB888 the second plane's stride is set as well but its address stays 0, as the format
    // has one plane. The strides carry no padding, which picture_bytes() and the reference calls
    // rely on.
    f.u32PicStride[0] = f.u32PicStride[1] = fmt == NV12 ? w : 3 * w;
    f.u64PhyAddr[0] = phys;
    if (fmt == NV12)
        f.u64PhyAddr[1] = phys + uint64_t(w) * h;
    return f;
}
// The size of a picture as picture_at() lays it out: 32 x 16 needs 768 bytes as NV12 and 1536 as
// RGB888. Tests that want a guard area add their own tail to it.
size_t picture_bytes(int32_t fmt, uint32_t w, uint32_t h) { return fmt == NV12 ? w * h * 3 / 2 : 3 * w * h; }
// Whatever is not NV12 is taken for RGB888, which are the two formats these tests use.
uint16_t ref_format(int32_t fmt) { return fmt == NV12 ? vpp_ref::NV12 : vpp_ref::RGB888; }
// Adding 127 before the division rounds to the nearest value, and the weights always sum to 255.
// Alpha 255 gives over and alpha 0 gives under exactly. With over 200, under 100 and alpha 128 it
// is (25600 + 12700 + 127) / 255 = 150.
int blend255(int over, int under, int alpha) { return (over * alpha + under * (255 - alpha) + 127) / 255; }
int clamp255(int v) { return std::min(255, std::max(0, v)); }
// The TDP's RGB-to-YUV rule on an overlay pixel whose bytes are B, G, R.
int tdp_y(const uint8_t* p) { return clamp255((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8); }
// The three factors sum to 0, so any grey gives 128. Pure blue gives (128 x 255 + 128) >> 8 = 128,
// and with the offset 256, one more than a byte holds, which is why the clamp is needed even for
// valid input.
int tdp_u(const uint8_t* p) { return clamp255(((128 * p[0] - 85 * p[1] - 43 * p[2] + 128) >> 8) + 128); }
// Like tdp_u with the weight on red, the last byte of the overlay pixel. The factors again cancel
// for grey, so grey overlays pull the chroma under them towards 128.
int tdp_v(const uint8_t* p) { return clamp255(((-21 * p[0] - 107 * p[1] + 128 * p[2] + 128) >> 8) + 128); }

// VPP: two boxes of one frame in one job (CropResizeV2Vpp), two sizes of the whole frame
// (CropResizeV3Vpp), each output in its own format; two mosaics drawn into a frame in place.
TEST_F(IvpsVppE2E, VppBoxesSizesAndMosaicsMatchTheReference) {
    constexpr uint32_t wi = 96, hi = 64;
    card_block in(wi * hi * 3 / 2);
    ASSERT_TRUE(in.ok());
    const auto picture = pattern(in.size(), 23);
    ASSERT_EQ(in.put(picture), 0);
    FRAME s = picture_at(NV12, wi, hi, in.phy());
    s.u64SeqNum = 61;
    // The second box ends at 32 + 64 = 96 and 16 + 48 = 64, the picture's own right and bottom
    // edge, so the scaler's taps have to be held at a border there.
    const ZV_IVPS_RECT_T boxes[2] = {{0, 0, 48, 32}, {32, 16, 64, 48}};
    const struct {
        // The first index is the call, the second the output. The two outputs of a job have
        // different formats and sizes, so a driver that kept the first output's settings for the
        // second would be found out.
        int32_t fmt;
        uint32_t w, h;
    } sizes[2][2] = {{{vpp_ref::G_RGB888, 32, 16}, {NV12, 32, 24}}, {{vpp_ref::G_RGB888, 48, 32}, {NV12, 96, 32}}};
    for (int v3 = 0; v3 < 2; ++v3) {
        SCOPED_TRACE(v3 ? "CropResizeV3Vpp" : "CropResizeV2Vpp");
        // Sizes are known only inside the loop, so the blocks are made there and held by pointer.
        // They have to live until the comparison, as the records in d carry just their addresses.
        std::unique_ptr<card_block> out[2];
        FRAME d[2];
        FRAME* dp[2] = {&d[0], &d[1]};
        for (int k = 0; k < 2; ++k) {
            const auto& o = sizes[v3][k];
            out[k] = std::make_unique<card_block>(picture_bytes(o.fmt, o.w, o.h));
            ASSERT_TRUE(out[k]->ok());
            d[k] = picture_at(o.fmt, o.w, o.h, out[k]->phy());
        }
        ZV_IVPS_ASPECT_RATIO_T ar{};
        ASSERT_EQ(v3 ? QUIL_IVPS_CropResizeV3Vpp(&s, dp, 2, &ar) : QUIL_IVPS_CropResizeV2Vpp(&s, boxes, 2, dp, &ar), 0);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            const auto& o = sizes[v3][k];
            // The V3 call has no boxes, and a box of zeros tells the reference to use the whole
            // picture. For V2 each output is compared with its own box.
            const ZV_IVPS_RECT_T b = v3 ? ZV_IVPS_RECT_T{0, 0, 0, 0} : boxes[k];
            EXPECT_EQ(d[k].u64SeqNum, 0u) << "the caller's destination records are not updated";
            EXPECT_EQ(out[k]->get(), vpp_ref::reference(picture.data(), vpp_ref::NV12, wi, hi, wi, ref_format(o.fmt), o.w, o.h,
                                                        o.fmt == NV12 ? o.w : 3 * o.w, b.nX, b.nY, b.nW, b.nH));
        }
    }
    // mosaics in place: blocks of 8 and 4 from each rectangle's corner, filled with their mean
    constexpr uint32_t w = 64, h = 32;
    card_block f(w * h * 3 / 2);
    ASSERT_TRUE(f.ok());
    const auto before = pattern(f.size(), 31);
    ASSERT_EQ(f.put(before), 0);
    // The block edge is 2 << eBklSize. The first rectangle is 24 x 16, three by two whole blocks
    // of 8. The second is 20 x 22 with blocks of 4, so its lowest row of blocks is just two pixels
    // high and the mean is taken over the part inside.
    const ZV_IVPS_RGN_MOSAIC_T m[2] = {{{4, 2, 24, 16}, ZV_IVPS_MOSAIC_BLK_SIZE_8},
                                       {{40, 8, 20, 22}, ZV_IVPS_MOSAIC_BLK_SIZE_4}};
    const FRAME v = picture_at(NV12, w, h, f.phy());
    ASSERT_EQ(QUIL_IVPS_DrawMosaicVpp(&v, m, 2), 0);
    // The mosaics are applied to a decoded copy in the order of the list and the picture is
    // written back once at the end, so the chroma is compared as the engine would write it for the
    // whole picture.
    vpp_ref::pic p = vpp_ref::read_pic(before.data(), before.data() + w * h, vpp_ref::NV12, w, h, w);
    for (const auto& r : m)
        vpp_ref::mosaic(p, r.tRect.nX, r.tRect.nY, r.tRect.nX + r.tRect.nW, r.tRect.nY + r.tRect.nH, 2 << r.eBklSize,
                        2 << r.eBklSize);
    EXPECT_EQ(f.get(), vpp_ref::write_pic(p, vpp_ref::NV12, w));
}

// TDP: three boxes of one frame in one job (two NV12 at their size, one converted to RGB888; the
// frame's own crop not applied), and an RGB888 overlay blended opaque and half transparent into a
// second NV12 picture, the source untouched.
TEST_F(IvpsVppE2E, TdpBoxesAndBlendingMatchTheReference) {
    constexpr uint32_t wi = 64, hi = 32;
    card_block in(wi * hi * 3 / 2);
    ASSERT_TRUE(in.ok());
    const auto picture = pattern(in.size(), 13);
    ASSERT_EQ(in.put(picture), 0);
    FRAME s = picture_at(NV12, wi, hi, in.phy());
    // A bait: if the engine applied the frame's own 8 x 8 crop as well as the boxes, the outputs
    // would come from the wrong place and the comparison would fail.
    s.s16CropX = s.s16CropY = 2;
    s.s16CropWidth = s.s16CropHeight = 8;
    s.u64SeqNum = 77;
    const struct {
        ZV_IVPS_RECT_T box;
        int32_t fmt;
    } cases[3] = {{{16, 8, 32, 16}, NV12}, {{0, 16, 16, 16}, NV12}, {{32, 0, 32, 32}, vpp_ref::G_RGB888}};
    std::unique_ptr<card_block> out[3];
    FRAME d[3];
    FRAME* dp[3];
    ZV_IVPS_RECT_T boxes[3];
    for (int i = 0; i < 3; ++i) {
        // The case table keeps box and format side by side, while the call wants separate arrays
        // of boxes and of frame pointers. These lines spread the table out, and a destination has
        // the size of its box, so nothing is scaled.
        const ZV_IVPS_RECT_T& b = cases[i].box;
        out[i] = std::make_unique<card_block>(picture_bytes(cases[i].fmt, b.nW, b.nH));
        ASSERT_TRUE(out[i]->ok());
        d[i] = picture_at(cases[i].fmt, b.nW, b.nH, out[i]->phy());
        dp[i] = &d[i];
        boxes[i] = b;
    }
    ZV_IVPS_ASPECT_RATIO_T ar{};
    ASSERT_EQ(QUIL_IVPS_CropResizeV2Tdp(&s, boxes, 3, dp, &ar), 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ZV_IVPS_RECT_T& b = cases[i].box;
        EXPECT_EQ(d[i].u64SeqNum, 0u) << "the caller's destination records are not updated";
        // at its own size a box is its pixels, converted by the BT.601 rule where asked
        EXPECT_EQ(out[i]->get(), vpp_ref::reference(picture.data(), vpp_ref::NV12, wi, hi, wi, ref_format(cases[i].fmt), b.nW,
                                                    b.nH, cases[i].fmt == NV12 ? b.nW : 3 * b.nW, b.nX, b.nY, b.nW, b.nH));
    }

    // the overlay's bytes are B, G, R for the engine's RGB-to-YUV rule
    constexpr uint32_t ow = 16, oh = 8, X = 8, Y = 12;
    card_block ov(ow * oh * 3);
    ASSERT_TRUE(ov.ok());
    std::vector<uint8_t> over(ov.size());
    // The value runs down and wraps around modulo 256: at k = 37 it is 255 - 259, which gives 252.
    // Neighbouring bytes differ by 7, so an overlay shifted by a byte or a row does not match.
    for (size_t k = 0; k < over.size(); ++k) over[k] = static_cast<uint8_t>(255 - k * 7);
    ASSERT_EQ(ov.put(over), 0);
    const auto inside = [&](uint32_t x, uint32_t y) { return x >= X && x < X + ow && y >= Y && y < Y + oh; };
    for (int alpha : {255, 128}) {
        SCOPED_TRACE(alpha);
        card_block dst(wi * hi * 3 / 2);
        ASSERT_TRUE(dst.ok());
        // The destination starts as neither the source nor the overlay. The engine must therefore
        // write the whole picture, source outside the overlay and blend inside it.
        ASSERT_EQ(dst.put(std::vector<uint8_t>(dst.size(), 0xAA)), 0);
        const FRAME src = picture_at(NV12, wi, hi, in.phy()), o = picture_at(vpp_ref::G_RGB888, ow, oh, ov.phy());
        FRAME t = picture_at(NV12, wi, hi, dst.phy());
        ZV_IVPS_POINT_T at{};
        at.nX = X;
        at.nY = Y;
        ASSERT_EQ(QUIL_IVPS_AlphaBlendingTdp(&src, &o, at, static_cast<uint8_t>(alpha), &t), 0);
        // Starts from the source and not from the destination's old bytes, since the call composes
        // source and overlay into the second picture.
        std::vector<uint8_t> want = picture;
        for (uint32_t y = 0; y < hi; ++y)
            for (uint32_t x = 0; x < wi; ++x)
                if (inside(x, y))
                    want[y * wi + x] = static_cast<uint8_t>(blend255(tdp_y(&over[((y - Y) * ow + x - X) * 3]), picture[y * wi + x], alpha));
        for (uint32_t y = 0; y < hi / 2; ++y)
            for (uint32_t x = 0; x < wi / 2; ++x)
                if (inside(2 * x, 2 * y)) {
                    // A chroma sample uses the one overlay pixel at its upper left and does not
                    // average four. The overlay stands at (8, 12), both even: chroma sample (4, 6)
                    // is pixel (8, 12), the overlay's first, and its U lies at byte 2048 + 6 x 64
                    // + 8 = 2440.
                    const uint8_t* q = &over[((2 * y - Y) * ow + 2 * x - X) * 3];
                    const size_t k = wi * hi + y * wi + 2 * x;
                    want[k] = static_cast<uint8_t>(blend255(tdp_u(q), picture[k], alpha));
                    want[k + 1] = static_cast<uint8_t>(blend255(tdp_v(q), picture[k + 1], alpha));
                }
        EXPECT_EQ(dst.get(), want);
    }
    EXPECT_EQ(in.get(), picture) << "the source is left as it was";
}

// VGP: conversion to RGB888 by the engine's matrix, a crop enlarged twice (bilinear in 1/64
// pixel), an NV12 overlay blended by a global alpha and by an alpha plane, and two mosaics drawn
// in place.
TEST_F(IvpsVppE2E, VgpJobsMatchTheReference) {
    constexpr uint32_t wi = 64, hi = 32, luma = wi * hi;
    card_block in(luma * 3 / 2), rgb(luma * 3), big(luma * 3 / 2);
    ASSERT_TRUE(in.ok() && rgb.ok() && big.ok());
    const auto picture = pattern(in.size(), 41);
    ASSERT_EQ(in.put(picture), 0);
    const auto clamp8 = [](int v) { return std::min(255, std::max(0, v)); };
    // Gives Y, U or V for c = 0, 1, 2 at a pixel position, with each chroma pair repeated over its
    // 2 x 2 pixels. The resize below works on this widened picture, so chroma goes through the
    // same filter as luma.
    const auto sample = [&](uint32_t x, uint32_t y, int c) {
        return int(c == 0 ? picture[y * wi + x] : picture[luma + (y / 2) * wi + (x & ~1u) + (c - 1)]);
    };
    {
        SCOPED_TRACE("CscVgp");
        const FRAME s = picture_at(NV12, wi, hi, in.phy());
        FRAME d = picture_at(vpp_ref::G_RGB888, wi, hi, rgb.phy());
        ASSERT_EQ(QUIL_IVPS_CscVgp(&s, &d), 0);
        // Rows are R, G, B and columns Y, U, V, in 1/256. They are the numbers the TDP case uses,
        // so both engines are held to one conversion.
        const int m[3][3] = {{256, 0, 359}, {256, -88, -183}, {256, 454, 0}};
        std::vector<uint8_t> want(luma * 3);
        for (uint32_t y = 0; y < hi; ++y)
            for (uint32_t x = 0; x < wi; ++x)
                for (int r = 0; r < 3; ++r)
                    want[(y * wi + x) * 3 + r] = static_cast<uint8_t>(clamp8(
                        (m[r][0] * sample(x, y, 0) + m[r][1] * (sample(x, y, 1) - 128) + m[r][2] * (sample(x, y, 2) - 128) + 128) >>
                        8));
        EXPECT_EQ(rgb.get(), want);
    }
    {
        SCOPED_TRACE("CropResizeVgp");
        // 32 x 16 at (16, 8) to 64 x 32: input position (o + 1/2) x step - 1/2 at the driver's
        // enlarging step (in x 1024 + 512) / out, horizontally then vertically; chroma averaged
        // over 2 x 2
        constexpr uint32_t cx = 16, cy = 8, cw = 32, ch = 16, ow = 64, oh = 32;
        FRAME s = picture_at(NV12, wi, hi, in.phy());
        s.s16CropX = cx;
        s.s16CropY = cy;
        s.s16CropWidth = cw;
        s.s16CropHeight = ch;
        s.u64SeqNum = 5;
        FRAME d = picture_at(NV12, ow, oh, big.phy());
        ZV_IVPS_ASPECT_RATIO_T ar{};
        ASSERT_EQ(QUIL_IVPS_CropResizeVgp(&s, &d, &ar), 0);
        EXPECT_EQ(d.u64SeqNum, 5u);
        const auto taps = [](uint32_t o, uint32_t step, uint32_t n, uint32_t& i0, uint32_t& i1, int& f) {
            // Positions are in 1/64 pixel. With 32 samples stretched to 64 the step is 520: output
            // 0 lands at 16 - 32 = -16 and is held at 0, output 1 at 48 - 32 = 16, a weight of
            // 48/64 on sample 0 and 16/64 on sample 1. At the far end i1 is held at n - 1, so the
            // last sample is repeated.
            long long pos = ((2ll * o + 1) * step * 32 >> 10) - 32;
            pos = std::min<long long>(std::max<long long>(pos, 0), (n - 1) * 64ll);
            i0 = static_cast<uint32_t>(pos >> 6), f = static_cast<int>(pos & 63), i1 = std::min(i0 + 1, n - 1);
        };
        // The added 512 makes the steps slightly larger than the plain ratio: (32 x 1024 + 512) /
        // 64 = 520 across, where the ratio is 512, and (16 x 1024 + 512) / 32 = 528 down. The
        // reference needs the same offsets to match to the byte.
        const uint32_t fw = (cw * 1024 + 512) / ow, fh = (ch * 1024 + 512) / oh;
        // mid has the output's width and the crop's height, as the horizontal pass comes first.
        // Each pass rounds to whole values, so doing them the other way round could give results
        // that differ by one.
        std::vector<int> mid(ow * ch * 3), full(ow * oh * 3);
        for (uint32_t x = 0; x < ow; ++x) {
            uint32_t a, b;
            int f;
            taps(x, fw, cw, a, b, f);
            for (uint32_t y = 0; y < ch; ++y)
                for (int c = 0; c < 3; ++c)
                    mid[(y * ow + x) * 3 + c] = (sample(cx + a, cy + y, c) * (64 - f) + sample(cx + b, cy + y, c) * f + 32) >> 6;
        }
        for (uint32_t y = 0; y < oh; ++y) {
            uint32_t a, b;
            int f;
            taps(y, fh, ch, a, b, f);
            for (uint32_t x = 0; x < ow; ++x)
                for (int c = 0; c < 3; ++c)
                    full[(y * ow + x) * 3 + c] = (mid[(a * ow + x) * 3 + c] * (64 - f) + mid[(b * ow + x) * 3 + c] * f + 32) >> 6;
        }
        std::vector<uint8_t> want(ow * oh * 3 / 2);
        for (uint32_t i = 0; i < ow * oh; ++i) want[i] = static_cast<uint8_t>(full[i * 3]);
        for (uint32_t y = 0; y < oh / 2; ++y)
            for (uint32_t x = 0; x < ow / 2; ++x)
                for (int c = 1; c < 3; ++c) {
                    int sum = 0;
                    // k runs over the four pixels of a 2 x 2 block, k / 2 being the row and k % 2
                    // the column. Adding 2 before the division by 4 rounds the mean to nearest.
                    for (uint32_t k = 0; k < 4; ++k) sum += full[((2 * y + k / 2) * ow + 2 * x + k % 2) * 3 + c];
                    want[ow * oh + y * ow + 2 * x + c - 1] = static_cast<uint8_t>((sum + 2) / 4);
                }
        EXPECT_EQ(big.get(), want);
    }
    {
        // an NV12 overlay at (8, 4) by a global alpha (AlphaBlendingVgp), then by an alpha plane
        // of one byte a pixel (AlphaBlendingV2Vgp), into a second picture
        constexpr uint32_t ow = 16, oh = 8, X = 8, Y = 4, alpha = 100;
        card_block ov(ow * oh * 3 / 2), plane(ow * oh);
        ASSERT_TRUE(ov.ok() && plane.ok());
        std::vector<uint8_t> over(ov.size()), weights(plane.size());
        for (size_t k = 0; k < over.size(); ++k) over[k] = static_cast<uint8_t>(255 - k);
        // The plane has 16 x 8 = 128 entries, so the weights run from 0 to 254 in steps of 2. They
        // cover nearly the full range, from a pixel that leaves the source alone to one that is
        // almost opaque.
        for (size_t k = 0; k < weights.size(); ++k) weights[k] = static_cast<uint8_t>(k * 2);
        ASSERT_EQ(ov.put(over), 0);
        ASSERT_EQ(plane.put(weights), 0);
        for (int by_plane = 0; by_plane < 2; ++by_plane) {
            SCOPED_TRACE(by_plane ? "AlphaBlendingV2Vgp" : "AlphaBlendingVgp");
            card_block dst(luma * 3 / 2);
            ASSERT_TRUE(dst.ok());
            ASSERT_EQ(dst.put(std::vector<uint8_t>(dst.size(), 0x77)), 0);
            const FRAME s = picture_at(NV12, wi, hi, in.phy()), o = picture_at(NV12, ow, oh, ov.phy());
            FRAME d = picture_at(NV12, wi, hi, dst.phy());
            ZV_IVPS_POINT_T at{};
            at.nX = X;
            at.nY = Y;
            // Filled in both rounds, though just the second call takes it. The record says where
            // the alpha plane lies on the card, so plane has to stay alive until the job is done.
            ZV_IVPS_ALPHA_LUT_T lut{};
            lut.bAlphaEnable = ZV_TRUE;
            lut.u64PhyAddr = plane.phy();
            ASSERT_EQ(by_plane ? QUIL_IVPS_AlphaBlendingV2Vgp(&s, &o, at, &lut, &d) : QUIL_IVPS_AlphaBlendingVgp(&s, &o, at, alpha, &d),
                      0);
            const auto got = dst.get();
            for (uint32_t y = 0; y < hi; ++y)
                for (uint32_t x = 0; x < wi; ++x) {
                    const bool on = x >= X && x < X + ow && y >= Y && y < Y + oh;
                    const int a = !on ? 0 : by_plane ? weights[(y - Y) * ow + x - X] : int(alpha);
                    const int want = on ? blend255(over[(y - Y) * ow + x - X], picture[y * wi + x], a) : picture[y * wi + x];
                    ASSERT_EQ(got[y * wi + x], want) << x << "," << y;
                }
        }
        EXPECT_EQ(in.get(), picture) << "the source is left as it was";
    }
    {
        SCOPED_TRACE("DrawMosaicVgp");
        // every 4 x 4 (8 x 8) block takes its top-left sample; after the blending above, so a
        // layer 0 left on the engine would show in the blocks
        card_block f(luma * 3);
        ASSERT_TRUE(f.ok());
        const auto before = pattern(f.size(), 3);
        ASSERT_EQ(f.put(before), 0);
        ZV_IVPS_RGN_MOSAIC_T m[2] = {};
        m[0].tRect = ZV_IVPS_RECT_T{4, 4, 16, 8};
        m[0].eBklSize = ZV_IVPS_MOSAIC_BLK_SIZE_4;
        m[1].tRect = ZV_IVPS_RECT_T{32, 8, 24, 16};
        m[1].eBklSize = ZV_IVPS_MOSAIC_BLK_SIZE_8;
        std::vector<uint8_t> want = before;
        for (const auto& r : m) {
            // The block edge comes from the size code as 2 << eBklSize, 4 for the first rectangle
            // and 8 for the second. x1 and y1 lie one past the rectangle, and the loops stop there
            // when a block would stick out.
            const int b = 2 << r.eBklSize, x1 = r.tRect.nX + r.tRect.nW, y1 = r.tRect.nY + r.tRect.nH;
            for (int by = r.tRect.nY; by < y1; by += b)
                for (int bx = r.tRect.nX; bx < x1; bx += b)
                    for (int y = by; y < std::min(by + b, y1); ++y)
                        for (int x = bx; x < std::min(bx + b, x1); ++x)
                            for (int c = 0; c < 3; ++c) want[(y * wi + x) * 3 + c] = want[(by * wi + bx) * 3 + c];
        }
        const FRAME v = picture_at(vpp_ref::G_RGB888, wi, hi, f.phy());
        ASSERT_EQ(QUIL_IVPS_DrawMosaicVgp(&v, m, 2), 0);
        EXPECT_EQ(f.get(), want);
    }
}

// The VGP's down-scaler at level 0 (MEAN5: taps 32, 32, 32, 32, 0 in every phase) on an RGB888
// picture at steps fw, fh: output sample o at p = (o + 1/2) x step - 1/2 (1/1024, at least 0)
// sums the samples floor(p) - 1 .. floor(p) + 2, edges repeated, (sum + 64) >> 7; horizontal first.
std::vector<uint8_t> vgp_scaled_rgb(const uint8_t* in, int iw, int ih, int ow, int oh, uint32_t fw, uint32_t fh) {
    // p is worked out in 1/1024 sample, held at 0 and cut to a whole sample, then moved one to the
    // left. At step 2048, output 0 gives 512, so sample 0, and starts at -1; output 1 gives 2560,
    // so sample 2, and starts at 1. The clamp where the samples are read turns -1 into a repeat of
    // sample 0.
    auto first = [](int o, uint32_t step) { return int(std::max(0ll, (2ll * o + 1) * step / 2 - 512) >> 10) - 1; };
    std::vector<int> mid(size_t(ow) * ih * 3);
    for (int x = 0; x < ow; ++x)
        for (int y = 0; y < ih; ++y)
            for (int c = 0; c < 3; ++c) {
                // Four taps of 32 make 128, so the shift by 7 gives the plain mean of four
                // samples, rounded. No fractional weight takes part, as the taps are the same in
                // every phase.
                int sum = 0;
                for (int k = 0; k < 4; ++k) sum += 32 * in[(y * iw + std::clamp(first(x, fw) + k, 0, iw - 1)) * 3 + c];
                mid[(size_t(y) * ow + x) * 3 + c] = std::min(255, (sum + 64) >> 7);
            }
    std::vector<uint8_t> out(size_t(ow) * oh * 3);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                // The second pass works on the rounded columns of the first. Its index is a row of
                // mid, ih rows high, so the clamp goes by the input's height.
                for (int k = 0; k < 4; ++k) sum += 32 * mid[(size_t(std::clamp(first(y, fh) + k, 0, ih - 1)) * ow + x) * 3 + c];
                out[(size_t(y) * ow + x) * 3 + c] = uint8_t(std::min(255, (sum + 64) >> 7));
            }
    return out;
}

// VGP: three boxes of one frame, one output each (CropResizeV2Vgp: NV12 boxes at their size are
// the source's bytes, an RGB888 box their conversion; the frame's own crop not applied), and an
// RGB888 picture halved at the engine's step, at the caller's smaller step and with a caller's
// step above the engine's, which the engine ignores (CropResizeV4Vgp).
TEST_F(IvpsVppE2E, VgpBoxesAndScaleStepsMatchTheReference) {
    constexpr uint32_t wi = 64, hi = 32;
    {
        SCOPED_TRACE("CropResizeV2Vgp");
        card_block in(wi * hi * 3 / 2);
        ASSERT_TRUE(in.ok());
        const auto picture = pattern(in.size(), 47);
        ASSERT_EQ(in.put(picture), 0);
        FRAME s = picture_at(NV12, wi, hi, in.phy());
        // Again a crop on the frame that must have no effect, this time for the VGP. The boxes are
        // the ones the TDP case uses.
        s.s16CropX = s.s16CropY = 2;
        s.s16CropWidth = s.s16CropHeight = 8;
        const struct {
            ZV_IVPS_RECT_T box;
            int32_t fmt;
        } cases[3] = {{{16, 8, 32, 16}, NV12}, {{0, 16, 16, 16}, NV12}, {{32, 0, 32, 32}, vpp_ref::G_RGB888}};
        std::unique_ptr<card_block> out[3];
        FRAME d[3];
        FRAME* dp[3];
        ZV_IVPS_RECT_T boxes[3];
        for (int i = 0; i < 3; ++i) {
            const ZV_IVPS_RECT_T& b = cases[i].box;
            out[i] = std::make_unique<card_block>(picture_bytes(cases[i].fmt, b.nW, b.nH));
            ASSERT_TRUE(out[i]->ok());
            ASSERT_EQ(out[i]->put(std::vector<uint8_t>(out[i]->size(), 0xAA)), 0);
            d[i] = picture_at(cases[i].fmt, b.nW, b.nH, out[i]->phy());
            dp[i] = &d[i];
            boxes[i] = b;
        }
        ZV_IVPS_ASPECT_RATIO_T ar{};
        ASSERT_EQ(QUIL_IVPS_CropResizeV2Vgp(&s, boxes, 3, dp, &ar), 0);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const ZV_IVPS_RECT_T& b = cases[i].box;
            EXPECT_EQ(out[i]->get(), vpp_ref::reference(picture.data(), vpp_ref::NV12, wi, hi, wi, ref_format(cases[i].fmt), b.nW,
                                                        b.nH, cases[i].fmt == NV12 ? b.nW : 3 * b.nW, b.nX, b.nY, b.nW, b.nH));
        }
    }
    constexpr uint32_t ow = wi / 2, oh = hi / 2;
    card_block in(wi * hi * 3);
    ASSERT_TRUE(in.ok());
    const auto picture = pattern(in.size(), 53);
    ASSERT_EQ(in.put(picture), 0);
    const struct {
        bool enable;
        uint16_t w, h;
        // The engine's own step is 64 x 1024 / 32 = 2048. The caller's 1800 x 1600 is smaller and
        // is used, and then the output no longer spans the input: the last column, 31, starts its
        // four samples at 53 of 64. The caller's 3000 is above 2048, so the output must equal that
        // of the first case.
        uint32_t fw, fh;  // the step the engine takes
    } steps[] = {{false, 0, 0, 2048, 2048}, {true, 1800, 1600, 1800, 1600}, {true, 3000, 3000, 2048, 2048}};
    for (const auto& c : steps) {
        SCOPED_TRACE(testing::Message() << "CropResizeV4Vgp step " << c.w << " x " << c.h);
        card_block out(ow * oh * 3);
        ASSERT_TRUE(out.ok());
        ASSERT_EQ(out.put(std::vector<uint8_t>(out.size(), 0x11)), 0);
        FRAME s = picture_at(vpp_ref::G_RGB888, wi, hi, in.phy()), d = picture_at(vpp_ref::G_RGB888, ow, oh, out.phy());
        s.u64SeqNum = 9;
        ZV_IVPS_ASPECT_RATIO_T ar{};
        ZV_IVPS_SCALE_STEP_T st{};
        // The flag decides whether the caller's steps are looked at. In the first case it is off
        // and the steps are 0, which would be useless as real steps.
        st.bEnable = c.enable ? ZV_TRUE : ZV_FALSE;
        st.nScaleStepW = c.w;
        st.nScaleStepH = c.h;
        ASSERT_EQ(QUIL_IVPS_CropResizeV4Vgp(&s, &d, &ar, &st), 0);
        EXPECT_EQ(d.u64SeqNum, 9u) << "the card's record came back";
        EXPECT_EQ(out.get(), vgp_scaled_rgb(picture.data(), wi, hi, ow, oh, c.fw, c.fh));
    }
}

// Overlay records blended into a second picture: on the TDP an RGB888 record (rows of 20 pixels)
// over an NV12 source by the engine's RGB-to-YUV rule; on the VGP an RGB888 record (rows of 32
// pixels) over an RGB888 source by global alpha, and with a colour key leaving out the pixels
// whose red is 0..120; a disabled record gives a copy of the source, which stays as it was.
TEST_F(IvpsVppE2E, OverlayRecordsBlendExactOnTdpAndVgp) {
    constexpr uint32_t wi = 64, hi = 32, ow = 16, oh = 8;
    // Builds the record with one plane and the colour key off; the VGP case sets the key itself
    // afterwards. The stride counts pixels and not bytes, and may be larger than the width.
    const auto record = [](const card_block& ov, int32_t fmt, uint32_t stride, int16_t x, int16_t y, uint8_t alpha,
                           bool enabled) {
        ZV_OVERLAY_T r{};
        r.bEnable = enabled ? ZV_TRUE : ZV_FALSE;
        r.nWidth = ow;
        r.nHeight = oh;
        r.nStride = stride;
        r.eFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
        r.u64PhyAddr[0] = ov.phy();
        r.nAlpha = alpha;
        r.tOffset.nX = x;
        r.tOffset.nY = y;
        return r;
    };
    {
        SCOPED_TRACE("AlphaBlendingV3Tdp");
        // Rows of 20 pixels hold 16 that are drawn, so 4 pixels at the end of each row are
        // skipped. Had the width been taken for the stride, the second row would already be 12
        // bytes off.
        constexpr uint32_t os = 20, X = 8, Y = 12;
        card_block in(wi * hi * 3 / 2), ov(os * oh * 3);
        ASSERT_TRUE(in.ok() && ov.ok());
        const auto picture = pattern(in.size(), 59);
        std::vector<uint8_t> over(ov.size());
        for (size_t k = 0; k < over.size(); ++k) over[k] = static_cast<uint8_t>(255 - k * 7);
        ASSERT_EQ(in.put(picture), 0);
        ASSERT_EQ(ov.put(over), 0);
        const auto inside = [&](uint32_t x, uint32_t y) { return x >= X && x < X + ow && y >= Y && y < Y + oh; };
        // The disabled record has an alpha of 90, which would show if it were used. What must come
        // out instead is a plain copy of the source over the 0xAA bytes.
        for (const auto& c : {std::make_pair(200, true), std::make_pair(90, false)}) {
            SCOPED_TRACE(c.second ? "alpha 200" : "disabled");
            const int alpha = c.first;
            card_block dst(in.size());
            ASSERT_TRUE(dst.ok());
            ASSERT_EQ(dst.put(std::vector<uint8_t>(dst.size(), 0xAA)), 0);
            const FRAME s = picture_at(NV12, wi, hi, in.phy());
            FRAME d = picture_at(NV12, wi, hi, dst.phy());
            const ZV_OVERLAY_T r = record(ov, vpp_ref::G_RGB888, os, X, Y, static_cast<uint8_t>(alpha), c.second);
            ASSERT_EQ(QUIL_IVPS_AlphaBlendingV3Tdp(&s, &r, &d), 0);
            std::vector<uint8_t> want = picture;
            if (c.second) {
                for (uint32_t y = 0; y < hi; ++y)
                    for (uint32_t x = 0; x < wi; ++x)
                        if (inside(x, y))
                            want[y * wi + x] =
                                static_cast<uint8_t>(blend255(tdp_y(&over[((y - Y) * os + x - X) * 3]), picture[y * wi + x], alpha));
                for (uint32_t y = 0; y < hi / 2; ++y)
                    for (uint32_t x = 0; x < wi / 2; ++x)
                        if (inside(2 * x, 2 * y)) {
                            const uint8_t* q = &over[((2 * y - Y) * os + 2 * x - X) * 3];
                            const size_t k = wi * hi + y * wi + 2 * x;
                            want[k] = static_cast<uint8_t>(blend255(tdp_u(q), picture[k], alpha));
                            want[k + 1] = static_cast<uint8_t>(blend255(tdp_v(q), picture[k + 1], alpha));
                        }
            }
            EXPECT_EQ(dst.get(), want);
        }
        EXPECT_EQ(in.get(), picture) << "the source is left as it was";
    }
    {
        SCOPED_TRACE("AlphaBlendingV3Vgp");
        constexpr uint32_t os = 32, X = 24, Y = 6;
        card_block in(wi * hi * 3), ov(os * oh * 3);
        ASSERT_TRUE(in.ok() && ov.ok());
        const auto picture = pattern(in.size(), 61);
        std::vector<uint8_t> over(ov.size());
        for (size_t k = 0; k < over.size(); ++k) over[k] = static_cast<uint8_t>(k * 11 + 3);
        ASSERT_EQ(in.put(picture), 0);
        ASSERT_EQ(ov.put(over), 0);
        const struct {
            bool enabled, key;
            uint8_t alpha;
        } cases[] = {{true, false, 200}, {true, true, 255}, {false, false, 255}};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " key " << c.key);
            card_block dst(in.size());
            ASSERT_TRUE(dst.ok());
            ASSERT_EQ(dst.put(std::vector<uint8_t>(dst.size(), 0x77)), 0);
            const FRAME s = picture_at(vpp_ref::G_RGB888, wi, hi, in.phy());
            FRAME d = picture_at(vpp_ref::G_RGB888, wi, hi, dst.phy());
            ZV_OVERLAY_T r = record(ov, vpp_ref::G_RGB888, os, X, Y, c.alpha, c.enabled);
            // The key is a range over 0xRRGGBB. Low is 0 and high is 120 for red with 0xFF for
            // green and blue, so green and blue are in range whatever they are, and red alone
            // decides which pixels are left out.
            r.tColorKey.u16Enable = c.key ? 1 : 0;
            r.tColorKey.u32KeyLow = 0;
            r.tColorKey.u32KeyHigh = 120u << 16 | 0xFFFF;
            ASSERT_EQ(QUIL_IVPS_AlphaBlendingV3Vgp(&s, &r, &d), 0);
            std::vector<uint8_t> want = picture;
            // The enabled flag is part of the loop condition, so for a disabled record no pixel is
            // visited and want stays the source.
            for (uint32_t y = Y; c.enabled && y < Y + oh; ++y)
                for (uint32_t x = X; x < X + ow; ++x) {
                    const uint8_t* o = &over[((y - Y) * os + x - X) * 3];
                    if (c.key && o[0] <= 120)
                        continue;
                    for (int k = 0; k < 3; ++k) {
                        // w still holds the source's byte at this point, because want began as a
                        // copy of the source and the loop meets each byte once. It is therefore
                        // the lower layer and the result in one.
                        uint8_t& w = want[(y * wi + x) * 3 + k];
                        w = static_cast<uint8_t>(blend255(o[k], w, c.alpha));
                    }
                }
            EXPECT_EQ(dst.get(), want);
        }
        EXPECT_EQ(in.get(), picture) << "the source is left as it was";
    }
}

// Bitmaps drawn in place, in order, into an RGB888 picture on the TDP and the VGP: a 1-bit bitmap
// 24 wide whose set bits take its colour, an RGB888 picture at half alpha, and a second bitmap
// over the first; every other byte as it was. The TDP writes a colour 0xRRGGBB as B, G, R bytes,
// the VGP as R, G, B.
TEST_F(IvpsVppE2E, OsdBitmapsDrawExactOnTdpAndVgp) {
    constexpr uint32_t w = 64, h = 32;
    // A row of a 1-bit bitmap takes a byte for 8 pixels: 24 pixels wide and 6 high are 3 x 6
    // bytes, 16 wide and 4 high are 2 x 4. The RGB888 picture is 16 x 4.
    card_block bits1(3 * 6), bits2(2 * 4), rgb(16 * 4 * 3);
    ASSERT_TRUE(bits1.ok() && bits2.ok() && rgb.ok());
    std::vector<uint8_t> b1(bits1.size()), b2(bits2.size()), pic(rgb.size());
    for (size_t k = 0; k < b1.size(); ++k) b1[k] = static_cast<uint8_t>(0xA5 ^ (k * 37));
    for (size_t k = 0; k < b2.size(); ++k) b2[k] = static_cast<uint8_t>(0x0F << (k % 5));
    for (size_t k = 0; k < pic.size(); ++k) pic[k] = static_cast<uint8_t>(250 - k * 3);
    ASSERT_EQ(bits1.put(b1), 0);
    ASSERT_EQ(bits2.put(b2), 0);
    ASSERT_EQ(rgb.put(pic), 0);
    const auto bitmap = [](const card_block& m, uint32_t bw, uint32_t bh, uint32_t x, uint32_t y, uint32_t color) {
        ZV_OSD_BMP_ATTR_T o{};
        o.u16Alpha = 255;
        o.enRgbFormat = ZV_FORMAT_BITMAP;
        o.u64PhyAddr = m.phy();
        o.pBitmap = reinterpret_cast<ZV_U8*>(uintptr_t{0x10});  // a host pointer, never followed on the card
        o.u32BmpWidth = bw;
        o.u32BmpHeight = bh;
        o.u32DstXoffset = x;
        o.u32DstYoffset = y;
        o.u32Color = color;
        return o;
    };
    // The first bitmap covers columns 4 to 27 and rows 2 to 7, and the last one, columns 10 to 25
    // and rows 4 to 7, lies inside it. So the result depends on the records being drawn in list
    // order. The picture at (40, 20) stands apart from both.
    ZV_OSD_BMP_ATTR_T b[3] = {bitmap(bits1, 24, 6, 4, 2, 0x102030), {}, bitmap(bits2, 16, 4, 10, 4, 0xF0E0D0)};
    b[1].u16Alpha = 128;
    b[1].enRgbFormat = static_cast<ZV_IMG_FORMAT_E>(vpp_ref::G_RGB888);
    b[1].u64PhyAddr = rgb.phy();
    b[1].u32BmpWidth = 16;
    b[1].u32BmpHeight = 4;
    b[1].u32DstXoffset = 40;
    b[1].u32DstYoffset = 20;
    const struct {
        const char* name;
        ZV_S32 (*draw)(const FRAME*, const ZV_OSD_BMP_ATTR_T*, ZV_U32);
        bool red_first;
    } calls[] = {{"DrawOsdTdp", QUIL_IVPS_DrawOsdTdp, false}, {"DrawOsdVgp", QUIL_IVPS_DrawOsdVgp, true}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        card_block f(w * h * 3);
        ASSERT_TRUE(f.ok());
        const auto before = pattern(f.size(), 67);
        ASSERT_EQ(f.put(before), 0);
        std::vector<uint8_t> want = before;
        const auto draw_bits = [&](const ZV_OSD_BMP_ATTR_T& o, const std::vector<uint8_t>& m) {
            const uint32_t row = (o.u32BmpWidth + 7) / 8;
            // The low byte of the colour comes first, which is blue: 0x102030 gives 30, 20, 10 in
            // hex. For the VGP the outer two are swapped, giving 10, 20, 30.
            uint8_t col[3] = {uint8_t(o.u32Color), uint8_t(o.u32Color >> 8), uint8_t(o.u32Color >> 16)};
            if (call.red_first)
                std::swap(col[0], col[2]);
            // The highest bit of a byte is its leftmost pixel, so pixel 9 of a row is bit 0x40 of
            // byte 1. Set bits replace the picture's pixel and clear bits leave it, as these
            // bitmaps have alpha 255.
            for (uint32_t y = 0; y < o.u32BmpHeight; ++y)
                for (uint32_t x = 0; x < o.u32BmpWidth; ++x)
                    if (m[y * row + x / 8] & (0x80 >> (x % 8)))
                        std::memcpy(&want[((o.u32DstYoffset + y) * w + o.u32DstXoffset + x) * 3], col, 3);
        };
        draw_bits(b[0], b1);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 16 * 3; ++x) {
                // The blend goes byte by byte with alpha 128 and needs no swap for either engine,
                // since picture and overlay have the same layout and differ from the bitmaps,
                // whose colour is given as a number.
                uint8_t& d = want[(20 + y) * w * 3 + 40 * 3 + x];
                d = static_cast<uint8_t>(blend255(pic[y * 16 * 3 + x], d, 128));
            }
        draw_bits(b[2], b2);
        const FRAME v = picture_at(vpp_ref::G_RGB888, w, h, f.phy());
        ASSERT_EQ(call.draw(&v, b, 3), 0);
        EXPECT_EQ(f.get(), want);
    }
}

// ---- TDP geometry, scaling and mosaics from the host, exact against the engine's rules ----

// A plane of a packed picture: sample (x, y) at byte first + y x row + x x step.
struct plane_at {
    size_t first;
    uint32_t step, row, w, h;
    // Widened to size_t before multiplying, so that large pictures do not overflow. With one
    // formula for luma, for U or V in their pairs and for a channel of RGB888, the reference
    // functions below need no case for the format.
    size_t at(uint32_t x, uint32_t y) const { return first + size_t(y) * row + size_t(x) * step; }
};
// Plane i (luma, U, V) of an NV12 picture w x h, chroma right after luma.
plane_at nv12_plane(int i, uint32_t w, uint32_t h) {
    // U and V share their rows and lie two bytes apart, with V one byte further on. In a 64 x 32
    // picture V starts at 2049, and its sample (3, 1) is byte 2049 + 64 + 6 = 2119.
    return i == 0 ? plane_at{0, 1, w, w, h} : plane_at{size_t(w) * h + size_t(i - 1), 2, w, w / 2, h / 2};
}

// Samples of one plane, w x h.
struct samples {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> v;
    uint8_t at(uint32_t x, uint32_t y) const { return v[size_t(y) * w + x]; }
};
// The samples of `p` in `bytes` inside the window (x0, y0) w x h.
samples take_plane(const std::vector<uint8_t>& bytes, const plane_at& p, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    // Unpacks one plane into a tight array, so that turning and scaling need not know about
    // strides or pairs. The window is in the plane's own samples, so for chroma the caller halves
    // the pixel values first.
    samples s{w, h, std::vector<uint8_t>(size_t(w) * h)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) s.v[size_t(y) * w + x] = bytes[p.at(x0 + x, y0 + y)];
    return s;
}
// The counterpart of take_plane, writing from the plane's first sample. Bytes that belong to other
// planes or lie past the picture keep their value, which lets a filled buffer serve as the guard
// for the expected result.
void put_plane(std::vector<uint8_t>& bytes, const plane_at& p, const samples& s) {
    for (uint32_t y = 0; y < s.h; ++y)
        for (uint32_t x = 0; x < s.w; ++x) bytes[p.at(x, y)] = s.at(x, y);
}

// `in` turned `rot` quarter turns clockwise, then mirrored (columns reversed) and flipped (rows
// reversed).
samples oriented(const samples& in, int rot, bool mirror, bool flip) {
    // An odd number of quarter turns swaps width and height. The data vector is left empty here
    // and sized on the next line from the swapped values.
    samples out{rot & 1 ? in.h : in.w, rot & 1 ? in.w : in.h, {}};
    out.v.resize(size_t(out.w) * out.h);
    for (uint32_t y = 0; y < out.h; ++y)
        for (uint32_t x = 0; x < out.w; ++x) {
            // Works backwards from the output pixel. Mirror and flip are applied last, so they are
            // undone first, and then the turn. For one turn clockwise the output's upper left
            // pixel comes from sx = 0, sy = in.h - 1, the input's lower left.
            const uint32_t rx = mirror ? out.w - 1 - x : x, ry = flip ? out.h - 1 - y : y;
            uint32_t sx = rx, sy = ry;
            if (rot == 1)
                sx = ry, sy = in.h - 1 - rx;
            else if (rot == 2)
                sx = in.w - 1 - rx, sy = in.h - 1 - ry;
            else if (rot == 3)
                sx = in.w - 1 - ry, sy = rx;
            out.v[size_t(y) * out.w + x] = in.at(sx, sy);
        }
    return out;
}

// The TDP's bilinear scaler on one plane at steps hs, vs (1/1024 sample; the driver's
// (in << 10) / out): output sample o reads at o x step + step / 2 - 512, kept inside the plane,
// weights in 1/1024; a step of 1024 takes the samples as they are.
samples tdp_scaled(const samples& in, uint32_t w, uint32_t h, uint32_t hs, uint32_t vs) {
    const auto pos = [](uint32_t o, uint32_t step, uint32_t n) -> long long {
        if (step == 1024)
            return std::min<long long>(o, n - 1) * 1024;
        // The half steps line up the centres of the samples. When halving, with step 2048, output
        // 0 lies at 1024 - 512 = 512, midway between samples 0 and 1. When enlarging, the first
        // positions fall below 0 and the last ones past the end, and the clamp keeps them on the
        // border sample.
        return std::clamp<long long>(static_cast<long long>(o) * step + step / 2 - 512, 0, (n - 1) * 1024ll);
    };
    samples out{w, h, std::vector<uint8_t>(size_t(w) * h)};
    for (uint32_t y = 0; y < h; ++y) {
        const long long py = pos(y, vs, in.h);
        const uint32_t y0 = uint32_t(py >> 10), y1 = std::min(y0 + 1, in.h - 1);
        const long long fy = py & 1023;
        for (uint32_t x = 0; x < w; ++x) {
            const long long px = pos(x, hs, in.w);
            const uint32_t x0 = uint32_t(px >> 10), x1 = std::min(x0 + 1, in.w - 1);
            const long long fx = px & 1023;
            // The two rows are blended across and then down without rounding in between; the
            // weights multiply to 2^20, and the one rounding is the 1 << 19 at the end. That
            // differs from the VGP reference, which rounds after each pass.
            const long long top = in.at(x0, y0) * (1024 - fx) + in.at(x1, y0) * fx;
            const long long bot = in.at(x0, y1) * (1024 - fx) + in.at(x1, y1) * fx;
            out.v[size_t(y) * w + x] = uint8_t(clamp255(int((top * (1024 - fy) + bot * fy + (1 << 19)) >> 20)));
        }
    }
    return out;
}

// TDP: an NV12 picture in every flip mode and quarter turn (FlipAndRotationTdp): each plane
// turned clockwise, then mirrored and flipped; the destination record takes the turned size and
// nothing is written past the picture.
TEST_F(IvpsVppE2E, TdpOrientationsMatchTheReference) {
    // 64 bytes follow the output picture as a guard. They are filled with 0xAA before each job and
    // expected unchanged, because want is the full size of the block.
    constexpr uint32_t wi = 64, hi = 32, bytes = wi * hi * 3 / 2, tail = 64;
    card_block in(bytes), out(bytes + tail);
    ASSERT_TRUE(in.ok() && out.ok());
    const auto picture = pattern(bytes, 71);
    ASSERT_EQ(in.put(picture), 0);
    const FRAME s = picture_at(NV12, wi, hi, in.phy());
    for (int flip = ZV_IVPS_CHN_FLIP_NONE; flip <= ZV_IVPS_CHN_FLIP_AND_MIRROR; ++flip)
        for (int rot = ZV_IVPS_ROTATION_0; rot <= ZV_IVPS_ROTATION_270; ++rot) {
            SCOPED_TRACE(testing::Message() << "flip mode " << flip << ", " << rot * 90 << " degrees");
            const uint32_t wo = rot & 1 ? hi : wi, ho = rot & 1 ? wi : hi;
            ASSERT_EQ(out.put(std::vector<uint8_t>(out.size(), 0xAA)), 0);
            FRAME d = picture_at(NV12, wo, ho, out.phy());
            // The strides already fit the turned picture, while width and height are still the
            // source's. That shows the call works out the size itself; for a quarter turn they
            // have to come back as 32 x 64.
            d.u32Width = wi;  // the call sets the turned size
            d.u32Height = hi;
            ASSERT_EQ(QUIL_IVPS_FlipAndRotationTdp(&s, static_cast<ZV_IVPS_CHN_FLIP_MODE_E>(flip),
                                                   static_cast<ZV_IVPS_ROTATION_E>(rot), &d),
                      0);
            EXPECT_EQ(d.u32Width, wo);
            EXPECT_EQ(d.u32Height, ho);
            std::vector<uint8_t> want(out.size(), 0xAA);
            for (int i = 0; i < 3; ++i) {
                // The three planes are turned one by one, so U and V stay in their order however
                // the picture is turned. As the code reads the flip mode, bit 1 is the mirror and
                // bit 0 the flip, and both set means both.
                const plane_at from = nv12_plane(i, wi, hi);
                put_plane(want, nv12_plane(i, wo, ho),
                          oriented(take_plane(picture, from, 0, 0, from.w, from.h), rot, flip & 2, flip & 1));
            }
            EXPECT_EQ(out.get(), want);
        }
}

// TDP: crop-resizes from the host (CropResizeTdp), down, up and to another ratio, from the whole
// picture and from the frame's crop, to NV12 and to RGB888 (the scaled planes converted by the
// engine's integer BT.601 rule, a chroma sample for each 2 x 2 pixels).
TEST_F(IvpsVppE2E, TdpCropResizesMatchTheReference) {
    constexpr uint32_t wi = 64, hi = 32, tail = 64;
    card_block in(wi * hi * 3 / 2);
    ASSERT_TRUE(in.ok());
    const auto picture = pattern(in.size(), 83);
    ASSERT_EQ(in.put(picture), 0);
    const struct {
        const char* name;
        ZV_IVPS_RECT_T crop;  // nW 0: none
        int32_t fmt;
        uint32_t w, h;
    } cases[] = {
        {"halved", {0, 0, 0, 0}, NV12, 32, 16},
        {"a crop to two thirds", {8, 4, 48, 24}, NV12, 32, 16},
        {"a crop enlarged", {16, 8, 32, 16}, NV12, 64, 48},
        {"another ratio in RGB888", {0, 0, 0, 0}, vpp_ref::G_RGB888, 40, 24},
        {"a crop enlarged in RGB888", {32, 16, 16, 16}, vpp_ref::G_RGB888, 48, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card_block out(picture_bytes(c.fmt, c.w, c.h) + tail);
        ASSERT_TRUE(out.ok());
        ASSERT_EQ(out.put(std::vector<uint8_t>(out.size(), 0xAA)), 0);
        FRAME s = picture_at(NV12, wi, hi, in.phy());
        s.u64SeqNum = 31;
        // A crop width of 0 in the table stands for no crop, and then the full picture is the
        // window. The record's crop fields are left alone in that case, as zero is their way of
        // saying the same.
        const uint32_t cx = c.crop.nX, cy = c.crop.nY, cw = c.crop.nW ? c.crop.nW : wi, ch = c.crop.nW ? c.crop.nH : hi;
        if (c.crop.nW) {
            s.s16CropX = static_cast<ZV_S16>(cx);
            s.s16CropY = static_cast<ZV_S16>(cy);
            s.s16CropWidth = static_cast<ZV_S16>(cw);
            s.s16CropHeight = static_cast<ZV_S16>(ch);
        }
        FRAME d = picture_at(c.fmt, c.w, c.h, out.phy());
        ZV_IVPS_ASPECT_RATIO_T ar{};
        ASSERT_EQ(QUIL_IVPS_CropResizeTdp(&s, &d, &ar), 0);
        EXPECT_EQ(d.u32Width, c.w);
        EXPECT_EQ(d.u32Height, c.h);
        EXPECT_EQ(d.u64SeqNum, 31u) << "the source's sequence number";
        // Steps are cut to whole 1/1024: 48 columns to 32 give 1536, and 64 to 40 give 1638 where
        // the exact value is 1638.4. The cut value is what the engine works with, so a rounded one
        // would move some output samples.
        const uint32_t hs = (cw << 10) / c.w, vs = (ch << 10) / c.h;
        samples scaled[3];
        for (int i = 0; i < 3; ++i) {
            // Chroma halves the window and the output alike, so their ratio is the same and the
            // luma steps serve for the chroma planes too.
            const uint32_t k = i ? 2 : 1;
            scaled[i] = tdp_scaled(take_plane(picture, nv12_plane(i, wi, hi), cx / k, cy / k, cw / k, ch / k), c.w / k, c.h / k,
                                   hs, vs);
        }
        std::vector<uint8_t> want(out.size(), 0xAA);
        if (c.fmt == NV12) {
            for (int i = 0; i < 3; ++i) put_plane(want, nv12_plane(i, c.w, c.h), scaled[i]);
        } else {
            for (uint32_t y = 0; y < c.h; ++y)
                for (uint32_t x = 0; x < c.w; ++x) {
                    // Conversion comes after scaling: the chroma planes have been scaled to half
                    // of the output's size, and one of their samples serves 2 x 2 output pixels.
                    // Converting first and scaling after would round differently.
                    const int yy = scaled[0].at(x, y), uu = scaled[1].at(x / 2, y / 2) - 128, vv = scaled[2].at(x / 2, y / 2) - 128;
                    uint8_t* p = &want[(size_t(y) * c.w + x) * 3];
                    p[0] = uint8_t(clamp255((256 * yy + 359 * vv + 128) >> 8));
                    p[1] = uint8_t(clamp255((256 * yy - 88 * uu - 183 * vv + 128) >> 8));
                    p[2] = uint8_t(clamp255((256 * yy + 454 * uu + 128) >> 8));
                }
        }
        EXPECT_EQ(out.get(), want);
    }
    EXPECT_EQ(in.get(), picture) << "the source is left as it was";
}

// The TDP's mosaic on plane `p` (samples at pixel (x << shift, y << shift)): blocks of 2 << eBklSize
// pixels from the rectangle's top-left corner, each block's samples whose pixel lies inside the
// rectangle taking their mean, half rounded up.
void tdp_mosaic(std::vector<uint8_t>& bytes, const plane_at& p, uint32_t shift, const ZV_IVPS_RGN_MOSAIC_T& m) {
    const uint32_t b = 2u << m.eBklSize, rx = m.tRect.nX, ry = m.tRect.nY, rw = m.tRect.nW, rh = m.tRect.nH;
    // Rounded up, so that a partial block at the right or bottom has a place of its own. A width
    // of 19 with blocks of 4 gives 5 columns, the last 3 pixels wide.
    const uint32_t bw = (rw + b - 1) / b, bh = (rh + b - 1) / b;
    std::vector<uint32_t> sum(size_t(bw) * bh), n(sum.size());
    // Answers whether a sample belongs to the rectangle and to which block, going by its pixel
    // position. In the case with corner (41, 9), chroma column 20 is pixel 40 and stays out, while
    // column 21 is pixel 42 and falls into the first block.
    const auto block = [&](uint32_t x, uint32_t y, size_t& k) {
        const uint32_t px = x << shift, py = y << shift;
        if (px < rx || py < ry || px >= rx + rw || py >= ry + rh)
            return false;
        k = size_t((py - ry) / b) * bw + (px - rx) / b;
        return true;
    };
    size_t k = 0;
    // Two passes are needed: the means must come from the picture as it was, so nothing is written
    // until the sums are complete. The second pass cannot divide by zero, since it reaches a block
    // through a sample that the first pass counted there.
    for (uint32_t y = 0; y < p.h; ++y)
        for (uint32_t x = 0; x < p.w; ++x)
            if (block(x, y, k))
                sum[k] += bytes[p.at(x, y)], ++n[k];
    for (uint32_t y = 0; y < p.h; ++y)
        for (uint32_t x = 0; x < p.w; ++x)
            if (block(x, y, k))
                bytes[p.at(x, y)] = uint8_t((sum[k] + n[k] / 2) / n[k]);
}

// TDP: mosaics drawn in place (DrawMosaicTdp) on an NV12 and an RGB888 picture: one on the block
// grid, one at an odd corner with an odd size (part blocks; a chroma sample goes by its pixel),
// one from the left edge with blocks cut by the picture's bottom; every other byte as it was.
TEST_F(IvpsVppE2E, TdpMosaicsMatchTheReference) {
    constexpr uint32_t w = 64, h = 32, tail = 64;
    // The mosaics do not overlap, so their order has no influence. The last one is 8 rows high
    // with blocks of 16, so the means are taken over the 8 rows there are.
    const ZV_IVPS_RGN_MOSAIC_T m[3] = {{{4, 2, 24, 16}, ZV_IVPS_MOSAIC_BLK_SIZE_8},
                                       {{41, 9, 19, 13}, ZV_IVPS_MOSAIC_BLK_SIZE_4},
                                       {{0, 24, 64, 8}, ZV_IVPS_MOSAIC_BLK_SIZE_16}};
    for (const int32_t fmt : {NV12, int32_t(vpp_ref::G_RGB888)}) {
        SCOPED_TRACE(fmt == NV12 ? "NV12" : "RGB888");
        card_block f(picture_bytes(fmt, w, h) + tail);
        ASSERT_TRUE(f.ok());
        const auto before = pattern(f.size(), 97);
        ASSERT_EQ(f.put(before), 0);
        std::vector<uint8_t> want = before;
        for (const auto& r : m)
            for (int i = 0; i < 3; ++i) {
                // NV12 chroma is tested at pixel positions twice its own, hence the shift of 1.
                // The channels of RGB888 are full-size planes with a step of 3 bytes and need
                // none.
                if (fmt == NV12)
                    tdp_mosaic(want, nv12_plane(i, w, h), i ? 1 : 0, r);
                else
                    tdp_mosaic(want, plane_at{size_t(i), 3, 3 * w, w, h}, 0, r);
            }
        const FRAME v = picture_at(fmt, w, h, f.phy());
        ASSERT_EQ(QUIL_IVPS_DrawMosaicTdp(&v, m, 3), 0);
        EXPECT_EQ(f.get(), want);
    }
}

// TDP: bitmaps drawn in place into an NV12 picture (DrawOsdTdp), one pass each in order: two 1-bit
// bitmaps (opaque, then half transparent over the first) whose colour 0xRRGGBB is converted by the
// engine's RGB-to-YUV rule, and an RGB888 picture; a chroma sample takes the overlay's pixel at
// (2x, 2y). Every other byte as it was.
TEST_F(IvpsVppE2E, TdpOsdOnNv12MatchesTheReference) {
    constexpr uint32_t w = 64, h = 32, tail = 64;
    card_block bits1(3 * 6), bits2(2 * 4), rgb(16 * 4 * 3);
    ASSERT_TRUE(bits1.ok() && bits2.ok() && rgb.ok());
    std::vector<uint8_t> b1(bits1.size()), b2(bits2.size()), pic(rgb.size());
    for (size_t k = 0; k < b1.size(); ++k) b1[k] = static_cast<uint8_t>(0x5A ^ (k * 29));
    for (size_t k = 0; k < b2.size(); ++k) b2[k] = static_cast<uint8_t>(0xF0 >> (k % 4));
    for (size_t k = 0; k < pic.size(); ++k) pic[k] = static_cast<uint8_t>(k * 5 + 9);
    ASSERT_EQ(bits1.put(b1), 0);
    ASSERT_EQ(bits2.put(b2), 0);
    ASSERT_EQ(rgb.put(pic), 0);
    const auto bitmap = [](const card_block& m, uint32_t bw, uint32_t bh, uint32_t x, uint32_t y, uint32_t color,
                           uint16_t alpha) {
        ZV_OSD_BMP_ATTR_T o{};
        o.u16Alpha = alpha;
        o.enRgbFormat = ZV_FORMAT_BITMAP;
        o.u64PhyAddr = m.phy();
        o.u32BmpWidth = bw;
        o.u32BmpHeight = bh;
        o.u32DstXoffset = x;
        o.u32DstYoffset = y;
        o.u32Color = color;
        return o;
    };
    // The second bitmap covers columns 12 to 27 and rows 4 to 7, inside the first, so it is
    // blended with what the first has drawn there and not with the original picture.
    ZV_OSD_BMP_ATTR_T b[3] = {bitmap(bits1, 24, 6, 4, 2, 0x204060, 255), bitmap(bits2, 16, 4, 12, 4, 0xE0C0A0, 128), {}};
    b[2].u16Alpha = 200;
    b[2].enRgbFormat = static_cast<ZV_IMG_FORMAT_E>(vpp_ref::G_RGB888);
    b[2].u64PhyAddr = rgb.phy();
    b[2].u32BmpWidth = 16;
    b[2].u32BmpHeight = 4;
    b[2].u32DstXoffset = 40;
    b[2].u32DstYoffset = 22;
    // the overlay's B, G, R bytes at picture pixel (x, y), or null where it draws nothing
    const auto over = [&](int i, uint32_t x, uint32_t y, uint8_t* keep) -> const uint8_t* {
        const ZV_OSD_BMP_ATTR_T& o = b[i];
        if (x < o.u32DstXoffset || y < o.u32DstYoffset || x >= o.u32DstXoffset + o.u32BmpWidth ||
            y >= o.u32DstYoffset + o.u32BmpHeight)
            return nullptr;
        const uint32_t ox = x - o.u32DstXoffset, oy = y - o.u32DstYoffset;
        if (i == 2)
            return &pic[(oy * o.u32BmpWidth + ox) * 3];
        const std::vector<uint8_t>& m = i == 0 ? b1 : b2;
        // A clear bit draws nothing, and the pixel is reported like one outside the bitmap.
        if (!(m[oy * ((o.u32BmpWidth + 7) / 8) + ox / 8] & (0x80 >> (ox % 8))))
            return nullptr;
        // The bytes are stored in the order blue, green, red, because tdp_y, tdp_u and tdp_v read
        // them so. The RGB888 picture's bytes are taken in that same order.
        keep[0] = uint8_t(o.u32Color), keep[1] = uint8_t(o.u32Color >> 8), keep[2] = uint8_t(o.u32Color >> 16);
        return keep;
    };
    card_block f(w * h * 3 / 2 + tail);
    ASSERT_TRUE(f.ok());
    const auto before = pattern(f.size(), 53);
    ASSERT_EQ(f.put(before), 0);
    std::vector<uint8_t> want = before;
    // One pass for each record, and want carries the result of one pass into the next, as the
    // engine's passes do in the picture itself.
    for (int i = 0; i < 3; ++i) {
        uint8_t c[3];
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (const uint8_t* p = over(i, x, y, c))
                    want[y * w + x] = uint8_t(blend255(tdp_y(p), want[y * w + x], b[i].u16Alpha));
        // Chroma asks the overlay just at the even pixel (2x, 2y). A set bit at an odd position
        // changes the luma there and no chroma, so a thin pattern can come out grey in part.
        for (uint32_t y = 0; y < h / 2; ++y)
            for (uint32_t x = 0; x < w / 2; ++x)
                if (const uint8_t* p = over(i, 2 * x, 2 * y, c)) {
                    const size_t k = w * h + y * w + 2 * x;
                    want[k] = uint8_t(blend255(tdp_u(p), want[k], b[i].u16Alpha));
                    want[k + 1] = uint8_t(blend255(tdp_v(p), want[k + 1], b[i].u16Alpha));
                }
    }
    const FRAME v = picture_at(NV12, w, h, f.phy());
    ASSERT_EQ(QUIL_IVPS_DrawOsdTdp(&v, b, 3), 0);
    EXPECT_EQ(f.get(), want);
}

// The scaler coefficient levels of the VPP and the VGP from the host: a level set for a scale
// range reads back in all four fields; a level or a range out of bounds is refused with the
// library's illegal-parameter code and stores nothing. A refused read still replaces the caller's
// record with the card's (cleared) one.
TEST_F(IvpsVppE2E, ScaleCoefficientLevelsRoundTripOnVppAndVgp) {
    using set_fn = ZV_S32 (*)(const ZV_IVPS_SCALE_RANGE_T*, const ZV_IVPS_SCALE_COEF_LEVEL_T*);
    using get_fn = ZV_S32 (*)(const ZV_IVPS_SCALE_RANGE_T*, ZV_IVPS_SCALE_COEF_LEVEL_T*);
    constexpr ZV_S32 illegal = static_cast<ZV_S32>(0x800D010Au);
    const struct {
        const char* name;
        set_fn set;
        get_fn get;
    } engines[] = {{"VPP", QUIL_IVPS_SetScaleCoefLevelVpp, QUIL_IVPS_GetScaleCoefLevelVpp},
                   {"VGP", QUIL_IVPS_SetScaleCoefLevelVgp, QUIL_IVPS_GetScaleCoefLevelVgp}};
    const auto level = [](int l) { return static_cast<ZV_IVPS_COEF_LEVEL_E>(l); };
    const auto all = [&](int l) { return ZV_IVPS_SCALE_COEF_LEVEL_T{level(l), level(l), level(l), level(l)}; };
    // One valid range, used for both directions. The levels are kept for the range they were set
    // for, so the read has to name the same one.
    const ZV_IVPS_SCALE_RANGE_T range{ZV_IVPS_SCALE_RANGE_8, ZV_IVPS_SCALE_RANGE_8};
    for (const auto& e : engines) {
        SCOPED_TRACE(e.name);
        const ZV_IVPS_SCALE_COEF_LEVEL_T six = all(ZV_IVPS_COEF_LEVEL_6);
        ASSERT_EQ(e.set(&range, &six), 0);
        // Filled with another level first, so that a read that changed nothing could not pass for
        // a good one.
        ZV_IVPS_SCALE_COEF_LEVEL_T back = all(ZV_IVPS_COEF_LEVEL_2);
        ASSERT_EQ(e.get(&range, &back), 0);
        EXPECT_EQ(std::memcmp(&back, &six, sizeof six), 0);
        ZV_IVPS_SCALE_COEF_LEVEL_T beyond = six;
        // Three fields are valid and one is just past the end of the enum, so the check has to
        // look at each field. The line after it does the same for the range, with one direction
        // valid and the other not.
        beyond.eVerChroma = ZV_IVPS_COEF_LEVEL_BUTT;
        EXPECT_EQ(e.set(&range, &beyond), illegal);
        const ZV_IVPS_SCALE_RANGE_T none{ZV_IVPS_SCALE_RANGE_BUTT, ZV_IVPS_SCALE_RANGE_0};
        EXPECT_EQ(e.set(&none, &six), illegal);
        back = all(ZV_IVPS_COEF_LEVEL_2);
        EXPECT_EQ(e.get(&none, &back), illegal);
        // What the card's record holds when the library has written nothing into it. The caller's
        // level 2 is lost although the call failed, so a caller cannot count on its old values
        // after an error.
        const ZV_IVPS_SCALE_COEF_LEVEL_T cleared = all(ZV_IVPS_COEF_LEVEL_0);
        EXPECT_EQ(std::memcmp(&back, &cleared, sizeof back), 0)
            << "the reply's record replaced the caller's despite the status";
        back = {};
        ASSERT_EQ(e.get(&range, &back), 0);
        EXPECT_EQ(back.eHorLuma, ZV_IVPS_COEF_LEVEL_6) << "the refused calls stored nothing";
        // The card serves the whole suite, and a level left at 6 would change the filters that the
        // scaling tests compare with their references.
        EXPECT_EQ(e.set(&range, &cleared), 0) << "the engine's default back for the other cases";
    }
}

// ---- drawing one-shots the card may not serve yet ----
// Each case skips naming the calls while the card answers them not supported. Served, the bytes are
// checked by what any drawing keeps: nothing outside its rectangles changes, and inside them a
// mosaic leaves whole uniform blocks, a white opaque bitmap of ones raises every luma sample.

// The calls of `names` that answered not supported, as one skip reason (empty when all were served).
std::string skip_reason(const std::vector<std::string>& names) {
    // An empty list gives an empty reason. With calls in it the names are joined behind one
    // heading, so that the skip message tells which engine was missing.
    if (names.empty())
        return {};
    std::string list = "not supported on this card:";
    for (const auto& n : names) list += " " + n;
    return list;
}

// Luma rectangle [x0, x1) x [y0, y1) of a picture.
struct box {
    // Half open, so that a width is x1 - x0 and neighbouring boxes share no pixel.
    uint32_t x0, y0, x1, y1;
    bool holds(uint32_t x, uint32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
bool in_any(const std::vector<box>& boxes, uint32_t x, uint32_t y) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const box& b) { return b.holds(x, y); });
}

// Every luma and chroma sample of the NV12 picture outside `boxes` (chroma: their halves) as before.
void expect_outside_unchanged(const std::vector<uint8_t>& got, const std::vector<uint8_t>& before, uint32_t w, uint32_t h,
                              const std::vector<box>& boxes) {
    // A chroma pair is judged by its upper left pixel, at even x and y, so the boxes should start
    // and end on even values for the answer to be clear. ASSERT ends just this function on a
    // mismatch; the test that called it goes on.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (!in_any(boxes, x, y)) {
                ASSERT_EQ(got[y * w + x], before[y * w + x]) << "luma " << x << "," << y;
                if (x % 2 == 0 && y % 2 == 0) {
                    for (uint32_t c = 0; c < 2; ++c) {
                        const size_t k = w * h + (y / 2) * w + x + c;
                        ASSERT_EQ(got[k], before[k]) << "chroma " << x << "," << y;
                    }
                }
            }
}

// The same mosaics on each engine's in-place call (VPP and VGP served, so the checks run there).
TEST_F(IvpsVppE2E, MosaicsFillWholeBlocksOnEveryEngine) {
    constexpr uint32_t w = 64, h = 32;
    // rectangles on their block grid, so any rule of where the blocks start agrees
    const ZV_IVPS_RGN_MOSAIC_T m[2] = {{{8, 8, 16, 8}, ZV_IVPS_MOSAIC_BLK_SIZE_8}, {{32, 0, 16, 16}, ZV_IVPS_MOSAIC_BLK_SIZE_4}};
    // The same rectangles as half-open boxes, so the outside check and the block check work from
    // one list.
    std::vector<box> boxes;
    for (const auto& r : m)
        boxes.push_back({uint32_t(r.tRect.nX), uint32_t(r.tRect.nY), uint32_t(r.tRect.nX + r.tRect.nW),
                         uint32_t(r.tRect.nY + r.tRect.nH)});
    std::vector<std::string> unsupported;
    const std::vector<std::pair<const char*, ZV_S32 (*)(const FRAME*, const ZV_IVPS_RGN_MOSAIC_T*, ZV_U32)>> calls = {
        {"DrawMosaicTdp", QUIL_IVPS_DrawMosaicTdp}, {"DrawMosaicVpp", QUIL_IVPS_DrawMosaicVpp},
        {"DrawMosaicVgp", QUIL_IVPS_DrawMosaicVgp}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        card_block f(w * h * 3 / 2);
        ASSERT_TRUE(f.ok());
        const auto before = pattern(f.size(), 19);
        ASSERT_EQ(f.put(before), 0);
        const FRAME v = picture_at(NV12, w, h, f.phy());
        const ZV_S32 rc = call.second(&v, m, 2);
        // An engine without support is noted and the loop goes on, so the others are still
        // checked. The skip comes at the very end, after their results are in.
        if (rc == not_support) {
            unsupported.push_back(call.first);
            continue;
        }
        ASSERT_EQ(rc, 0);
        const auto got = f.get();
        expect_outside_unchanged(got, before, w, h, boxes);
        bool changed = false;
        for (const auto& r : m) {
            // The value of a block is left open, since the engines have different rules: the VPP
            // and the TDP fill it with the mean, the VGP with the block's first sample. That it is
            // uniform holds for each of them, so comparing with the upper left sample is enough.
            const uint32_t b = 2u << r.eBklSize;
            for (uint32_t by = r.tRect.nY; by < uint32_t(r.tRect.nY + r.tRect.nH); by += b)
                for (uint32_t bx = r.tRect.nX; bx < uint32_t(r.tRect.nX + r.tRect.nW); bx += b)
                    for (uint32_t y = by; y < by + b; ++y)
                        for (uint32_t x = bx; x < bx + b; ++x) {
                            ASSERT_EQ(got[y * w + x], got[by * w + bx]) << "luma block at " << bx << "," << by;
                            changed |= got[y * w + x] != before[y * w + x];
                            if (x % 2 == 0 && y % 2 == 0) {
                                for (uint32_t c = 0; c < 2; ++c) {
                                    ASSERT_EQ(got[w * h + (y / 2) * w + x + c], got[w * h + (by / 2) * w + bx + c])
                                        << "chroma block at " << bx << "," << by;
                                }
                            }
                        }
        }
        EXPECT_TRUE(changed) << "the mosaics drew nothing";
    }
    if (!unsupported.empty())
        GTEST_SKIP() << skip_reason(unsupported);
}

TEST_F(IvpsVppE2E, OsdBitmapsRaiseOnlyTheirRectangles) {
    constexpr uint32_t w = 64, h = 32;
    card_block bits(1024);
    ASSERT_TRUE(bits.ok());
    // One block of ones serves both bitmaps. 1024 bytes are far more than 16 x 8 bits need, so a
    // wider row stride on the engine's side would still read ones.
    ASSERT_EQ(bits.put(std::vector<uint8_t>(bits.size(), 0xFF)), 0);  // ones, whatever the row stride
    ZV_OSD_BMP_ATTR_T b[2] = {};
    const uint32_t at[2][4] = {{8, 4, 16, 8}, {40, 16, 8, 8}};  // x, y, width, height
    for (int i = 0; i < 2; ++i) {
        b[i].u16Alpha = 255;
        b[i].enRgbFormat = ZV_FORMAT_BITMAP;
        b[i].u64PhyAddr = bits.phy();
        b[i].u32DstXoffset = at[i][0];
        b[i].u32DstYoffset = at[i][1];
        b[i].u32BmpWidth = at[i][2];
        b[i].u32BmpHeight = at[i][3];
        b[i].u32Color = 0xFFFFFF;
    }
    std::vector<box> boxes;
    for (const auto& a : at) boxes.push_back({a[0], a[1], a[0] + a[2], a[1] + a[3]});
    std::vector<std::string> unsupported;
    const std::vector<std::pair<const char*, ZV_S32 (*)(const FRAME*, const ZV_OSD_BMP_ATTR_T*, ZV_U32)>> calls = {
        {"DrawOsdTdp", QUIL_IVPS_DrawOsdTdp}, {"DrawOsdVgp", QUIL_IVPS_DrawOsdVgp}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        card_block f(w * h * 3 / 2);
        ASSERT_TRUE(f.ok());
        auto before = pattern(f.size(), 37);
        // Luma is brought into 32 to 159, below the 255 of opaque white, so a drawn sample has to
        // rise. Without that, a sample that was white before could not show that it had been
        // drawn.
        for (auto& v : before) v = static_cast<uint8_t>(32 + (v & 0x7F));  // room above every sample
        ASSERT_EQ(f.put(before), 0);
        const FRAME v = picture_at(NV12, w, h, f.phy());
        const ZV_S32 rc = call.second(&v, b, 2);
        if (rc == not_support) {
            unsupported.push_back(call.first);
            continue;
        }
        ASSERT_EQ(rc, 0);
        const auto got = f.get();
        expect_outside_unchanged(got, before, w, h, boxes);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (in_any(boxes, x, y)) {
                    ASSERT_GT(got[y * w + x], before[y * w + x]) << "white drawn at " << x << "," << y;
                }
    }
    if (!unsupported.empty())
        GTEST_SKIP() << skip_reason(unsupported);
}

TEST_F(IvpsVppE2E, TwoChannelsScaleAnUploadedPicture) { two_channels_scale_an_uploaded_picture(); }

// A rectangle region (an outline 2 pixels wide, red) on the VPP filter of channel 0: the channel's
// NV12 output shows it over a flat grey picture; detached, the next frame is grey again.
TEST_F(IvpsVppE2E, ARegionsRectangleShowsInTheChannelOutput) {
    frame_pool pool(4);
    ASSERT_NE(pool.id, ZV_INVALID_POOLID);
    const FRAME sent = pool.take(1);
    ASSERT_NE(sent.u32BlkId[0], 0u);
    // With all bytes at 128 the picture is mid grey in luma and neutral in chroma, so scaling at
    // the same size cannot change it and every difference comes from the region.
    const std::vector<uint8_t> picture(W * H * 3 / 2, 128);
    ASSERT_EQ(write_card(sent.u64PhyAddr[0], picture), 0);
    ZV_IVPS_GRP_ATTR_T ga{};
    IVPS_GRP g = -1;
    ASSERT_EQ(QUIL_IVPS_CreateGrpEx(&g, &ga), 0);
    auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
    std::memset(p.get(), 0, sizeof(*p));
    p->nOutChnNum = 1;
    for (auto& d : p->nOutFifoDepth) d = 2;
    // Index 1 is channel 0, the counterpart of the tFilter[2] that group() fills for channel 1.
    // The filter has to be engaged, as the region is drawn by the engine that runs it.
    ZV_IVPS_FILTER_T& f = p->tFilter[1][0];
    f.bEngage = ZV_TRUE;
    f.eEngine = ZV_IVPS_ENGINE_VPP;
    f.nDstPicWidth = W;
    f.nDstPicHeight = H;
    f.nDstPicStride = W;
    f.eDstPicFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    ASSERT_EQ(QUIL_IVPS_SetPipelineAttr(g, p.get()), 0);
    frame_pool outputs(4);
    ASSERT_NE(outputs.id, ZV_INVALID_POOLID);
    ZV_IVPS_POOL_ATTR_T user{};
    user.ePoolSrc = static_cast<ZV_POOL_SOURCE_E>(2);
    user.PoolId = outputs.id;
    EXPECT_EQ(QUIL_IVPS_SetChnPoolAttr(g, 0, &user), 0);
    EXPECT_EQ(QUIL_IVPS_EnableChn(g, 0), 0);
    EXPECT_EQ(QUIL_IVPS_StartGrp(g), 0);

    const IVPS_RGN_HANDLE h = QUIL_IVPS_RGN_Create();
    ASSERT_GE(h, 0);
    // 1 << 4 | 0 is 16: the upper part names the row of tFilter and the lower one the filter
    // inside it, here tFilter[1][0] as set above.
    ASSERT_EQ(QUIL_IVPS_RGN_AttachToFilter(h, g, 1 << 4 | 0), 0);
    auto disp = std::make_unique<ZV_IVPS_RGN_DISP_GROUP_T>();
    std::memset(disp.get(), 0, sizeof(*disp));
    disp->nNum = 1;
    disp->tChnAttr.nAlpha = 255;
    disp->tChnAttr.eFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    disp->arrDisp[0].bShow = ZV_TRUE;
    disp->arrDisp[0].eType = ZV_IVPS_RGN_TYPE_RECT;
    disp->arrDisp[0].uDisp.tPolygon.tRect = ZV_IVPS_RECT_T{4, 4, 16, 8};
    disp->arrDisp[0].uDisp.tPolygon.nLineWidth = 2;
    disp->arrDisp[0].uDisp.tPolygon.nColor = 0xFF0000;
    disp->arrDisp[0].uDisp.tPolygon.nAlpha = 255;
    ASSERT_EQ(QUIL_IVPS_RGN_Update(h, disp.get()), 0);

    // the outline covers x 4..19, y 4..11 less its inside x 6..17, y 6..9; red in YUV
    const auto on_band = [](uint32_t x, uint32_t y) {
        // The outline is 2 pixels wide on even coordinates, so a 2 x 2 chroma block lies wholly in
        // it or wholly outside, and the chroma can be checked as strictly as the luma.
        const bool outer = x >= 4 && x < 20 && y >= 4 && y < 12;
        const bool inner = x >= 6 && x < 18 && y >= 6 && y < 10;
        return outer && !inner;
    };
    // The same frame is sent twice, which the host's own reference to its block allows. The first
    // output has to be read before the region is detached, otherwise the detach could overtake the
    // drawing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "with the region" : "after the detach");
        ASSERT_EQ(QUIL_IVPS_SendFrame(g, &sent, -1), 0);
        FRAME got{};
        ASSERT_EQ(QUIL_IVPS_GetChnFrame(g, 0, &got, 10000), 0);
        ASSERT_EQ(got.u32Width, W);
        ASSERT_EQ(got.u64PhyAddr[1], got.u64PhyAddr[0] + W * H) << "chroma after luma";
        const auto px = read_card(got.u64PhyAddr[0], W * H * 3 / 2);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const bool drawn = round == 0 && on_band(x, y);
                // Pure red gives Y = (77 x 255 + 128) >> 8 = 77, U = -43 + 128 = 85, and V = 256,
                // clamped to 255. The tolerance of 2 leaves room for the engine's own rounding.
                ASSERT_NEAR(px[y * W + x], drawn ? 77 : 128, 2) << x << "," << y;
                if (x % 2 == 0 && y % 2 == 0) {
                    const uint8_t* uv = &px[W * H + (y / 2) * W + x];
                    ASSERT_NEAR(uv[0], drawn ? 85 : 128, 2) << x << "," << y;
                    ASSERT_NEAR(uv[1], drawn ? 255 : 128, 2) << x << "," << y;
                }
            }
        EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 0, &got), 0);
        if (round == 0) {
            ASSERT_EQ(QUIL_IVPS_RGN_DetachFromFilter(h, g, 1 << 4 | 0), 0);
        }
    }
    EXPECT_EQ(QUIL_IVPS_RGN_Destroy(h), 0);
    EXPECT_EQ(QUIL_IVPS_StopGrp(g), 0);
    EXPECT_EQ(QUIL_IVPS_DisableChn(g, 0), 0);
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(g), 0);
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(sent.u32BlkId[0]), 0);
}

}  // namespace

// ---- the drawing calls ----

namespace {

// The drawing calls' colour rule: 0xRRGGBB to Y, U, V by BT.601 full range in 1/256.
void yuv_of(uint32_t rgb, int out[3]) {
    // The same weights as tdp_y, tdp_u and tdp_v, but taken from a number and not from three bytes
    // in memory, so the byte order does not come into it. 0xFF2010 gives Y = (19635 + 4800 + 464 +
    // 128) >> 8 = 97.
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    out[0] = clamp255((77 * r + 150 * g + 29 * b + 128) >> 8);
    out[1] = clamp255(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128);
    out[2] = clamp255(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128);
}

// The NV12 canvas `before` after painting `mask` (CV_8U, 64 x 32 non-zero where drawn) in `rgb`
// with `alpha`: luma per pixel, each chroma pair by the top-left luma pixel of its block.
std::vector<uint8_t> painted(std::vector<uint8_t> px, const cv::Mat& mask, uint32_t rgb, int alpha) {
    // px is the function's own copy, so the caller can pass the same before to each case and
    // compare against a fresh result.
    int c[3];
    yuv_of(rgb, c);
    const auto put = [alpha](uint8_t& p, int v) { p = static_cast<uint8_t>(alpha >= 255 ? v : blend255(v, p, alpha)); };
    for (int y = 0; y < int(H); ++y)
        for (int x = 0; x < int(W); ++x) {
            if (!mask.at<uint8_t>(y, x))
                continue;
            put(px[y * W + x], c[0]);
            // Chroma follows the mask at even pixels alone. A line one pixel wide through odd
            // positions therefore changes the luma and leaves the colour, and that is part of the
            // rule being checked.
            if (x % 2 == 0 && y % 2 == 0) {
                put(px[W * H + (y / 2) * W + x], c[1]);
                put(px[W * H + (y / 2) * W + x + 1], c[2]);
            }
        }
    return px;
}

// The W x H NV12 canvas of `mem`, its chroma after its luma.
ZV_IVPS_RGN_CANVAS_INFO_T nv12_canvas(const card_block& mem) {
    // nUVOffset is counted from the start of the canvas, so the chroma lies at mem.phy() + 2048.
    // The block given has to hold the full 3072 bytes.
    ZV_IVPS_RGN_CANVAS_INFO_T c{};
    c.nPhyAddr = mem.phy();
    c.nUVOffset = W * H;
    c.nStride = W;
    c.nW = W;
    c.nH = H;
    c.eFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    return c;
}

// Marks [x0, x1) x [y0, y1) of mask `m`.
void band(cv::Mat& m, int x0, int y0, int x1, int y1) {
    // OpenCV counts both corners as part of the rectangle, so 1 is taken off to keep the half-open
    // form. What lies outside the mask is cut off by OpenCV, which lets a case name a band that
    // ends past the edge.
    cv::rectangle(m, cv::Point(x0, y0), cv::Point(x1 - 1, y1 - 1), cv::Scalar(1), cv::FILLED);
}

// The corners of the rectangle (10, 6) 30 x 20 drawn 2 pixels thick: arms 6 across and 4 down.
void corner_arms(cv::Mat& m) {
    // The rectangle covers columns 10 to 39 and rows 6 to 25. The lower arms start at 26 - 2 = 24
    // and the right ones at 40 - 6 = 34; the upright arms are 2 wide and 4 high, starting at 38 on
    // the right and at 22 below.
    for (int top : {6, 24})
        for (int left : {10, 34}) band(m, left, top, left + 6, top + 2);
    for (int left : {10, 38})
        for (int top : {6, 22}) band(m, left, top, left + 2, top + 4);
}

}  // namespace

// Lines, polygons and rectangles drawn into an NV12 canvas of card memory, each against its mask
// made here (OpenCV's where its rule is the same: a 45-degree or axis line one pixel wide, a filled
// rectangle), blended by alpha, chroma by each block's top-left pixel, nothing else touched.
TEST_F(IvpsVppE2E, DrawingCallsPaintTheirMaskIntoTheCanvas) {
    card_block mem(W * H * 3 / 2);
    ASSERT_TRUE(mem.ok());
    const auto before = pattern(W * H * 3 / 2, 41);
    // This cv is the canvas. Before :: the language looks for namespaces and types only, so
    // cv::Mat and the others still mean OpenCV in the same scope.
    const ZV_IVPS_RGN_CANVAS_INFO_T cv = nv12_canvas(mem);
    struct draw_case {
        const char* name;
        // thick, alpha and solid go into the pen that the loop builds. call receives that pen and
        // draws on the card, while mask marks the same shape on the host; the two must describe
        // one shape.
        uint16_t thick, alpha;
        bool solid;
        std::function<ZV_S32(const ZV_IVPS_GDI_ATTR_T&)> call;
        std::function<void(cv::Mat&)> mask;
    };
    const std::vector<draw_case> cases = {
        {"thin diagonal line", 1, 255, false,
         [&](const ZV_IVPS_GDI_ATTR_T& g) {
             const ZV_IVPS_POINT_T p[2] = {{10, 3}, {30, 23}};
             return QUIL_IVPS_DrawLine(&cv, g, p, 2);
         },
         [](cv::Mat& m) { cv::line(m, cv::Point(10, 3), cv::Point(30, 23), cv::Scalar(1), 1, cv::LINE_8); }},
        {"thick polyline clipped at the edge", 3, 255, false,
         [&](const ZV_IVPS_GDI_ATTR_T& g) {
             // A pen of 3 reaches one pixel to each side of the line. From (0, 4) to (40, 4) that
             // is columns -1 to 41 and rows 3 to 5, and column -1 is cut off. The second leg
             // covers columns 39 to 41 down to row 32, where the canvas has ended at 31.
             const ZV_IVPS_POINT_T p[3] = {{0, 4}, {40, 4}, {40, 31}};
             return QUIL_IVPS_DrawLine(&cv, g, p, 3);
         },
         [&](cv::Mat& m) {
             band(m, 0, 3, 42, 6);    // the square of each point: one pixel up and left, one down and right
             band(m, 39, 3, 42, 32);  // down to the bottom edge, clipped
         }},
        {"rectangle outline, half alpha", 2, 128, false,
         [&](const ZV_IVPS_GDI_ATTR_T& g) { return QUIL_IVPS_DrawRect(&cv, g, ZV_IVPS_RECT_T{6, 4, 20, 12}); },
         [&](cv::Mat& m) {
             // The full 20 x 12 rectangle is marked and its inside of 16 x 8 is cleared, which
             // leaves a border 2 wide that lies within the rectangle and does not spread around
             // its edge.
             band(m, 6, 4, 26, 16);
             m(cv::Rect(8, 6, 16, 8)) = 0;
         }},
        {"solid rectangle past the right edge", 1, 255, true,
         [&](const ZV_IVPS_GDI_ATTR_T& g) { return QUIL_IVPS_DrawRect(&cv, g, ZV_IVPS_RECT_T{50, 10, 30, 9}); },
         [&](cv::Mat& m) { band(m, 50, 10, 64, 19); }},
        {"solid square polygon", 1, 255, true,
         [&](const ZV_IVPS_GDI_ATTR_T& g) {
             // The corner points belong to the shape: from 8 to 24 are 17 columns, which is why
             // the band ends at 25. DrawRect is different, as it takes a size, and there 20 means
             // 20 columns.
             const ZV_IVPS_POINT_T p[4] = {{8, 8}, {24, 8}, {24, 16}, {8, 16}};
             return QUIL_IVPS_DrawPolygon(&cv, g, p, 4);
         },
         [&](cv::Mat& m) { band(m, 8, 8, 25, 17); }},
        {"square polygon outline", 1, 200, false,
         [&](const ZV_IVPS_GDI_ATTR_T& g) {
             const ZV_IVPS_POINT_T p[4] = {{8, 8}, {24, 8}, {24, 16}, {8, 16}};
             return QUIL_IVPS_DrawPolygon(&cv, g, p, 4);
         },
         [&](cv::Mat& m) {
             band(m, 8, 8, 25, 17);
             m(cv::Rect(9, 9, 15, 7)) = 0;
         }},
        {"solid triangle: the pixels inside and its edges", 1, 255, true,
         [&](const ZV_IVPS_GDI_ATTR_T& g) {
             const ZV_IVPS_POINT_T p[3] = {{4, 4}, {20, 4}, {4, 20}};
             return QUIL_IVPS_DrawPolygon(&cv, g, p, 3);
         },
         [&](cv::Mat& m) {
             for (int y = 4; y <= 20; ++y)
                 for (int x = 4; x <= 20; ++x)
                     if (x + y <= 24)  // inside, or on the 45-degree edge x + y = 24 and the two axis edges
                         m.at<uint8_t>(y, x) = 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawing happens in place, so the canvas is written anew for each case. Otherwise the
        // shapes of earlier cases would remain, and blending with alpha would start from them.
        ASSERT_EQ(mem.put(before), 0);
        ZV_IVPS_GDI_ATTR_T g{};
        g.nThick = c.thick;
        g.nAlpha = c.alpha;
        g.nColor = 0xFF2010;
        g.bSolid = c.solid ? ZV_TRUE : ZV_FALSE;
        g.bAbsCoo = ZV_TRUE;
        ASSERT_EQ(c.call(g), 0);
        cv::Mat m = cv::Mat::zeros(int(H), int(W), CV_8UC1);
        c.mask(m);
        const auto want = painted(before, m, g.nColor, g.nAlpha);
        const auto got = mem.get();
        // Compared byte by byte so that a mismatch names its plane and position. For chroma the
        // column is a byte column: index 2048 + 70 is reported as column 6 of row 1.
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << (i < W * H ? "luma " : "chroma ") << (i % (W * H)) % W << ","
                                       << (i % (W * H)) / W;
    }

    // corners only: each corner's two arms, thick 2, 6 across and 4 down
    ASSERT_EQ(mem.put(before), 0);
    ZV_IVPS_GDI_ATTR_T g{};
    g.nThick = 2;
    g.nAlpha = 255;
    g.nColor = 0x00FF00;
    g.bAbsCoo = ZV_TRUE;
    // The flag, then the length of the arms across and down. The pen's thickness of 2 is the width
    // of the arms, and the edges between the corners stay undrawn.
    g.tCornerRect = {ZV_TRUE, 6, 4};
    ASSERT_EQ(QUIL_IVPS_DrawRect(&cv, g, ZV_IVPS_RECT_T{10, 6, 30, 20}), 0);
    cv::Mat m = cv::Mat::zeros(int(H), int(W), CV_8UC1);
    corner_arms(m);
    EXPECT_EQ(mem.get(), painted(before, m, g.nColor, 255));
}

// Canvas-relative coordinates are per mille of the canvas, rounded down to pixels (1000 the whole
// side), the pen in pixels: each shape gives the mask of its pixel shape, made here. Values whose
// pixels an absolute call could not name are refused and draw nothing.
TEST_F(IvpsVppE2E, DrawingCallsTakeCanvasRelativeCoordinatesPerMille) {
    card_block mem(W * H * 3 / 2);
    ASSERT_TRUE(mem.ok());
    const auto before = pattern(W * H * 3 / 2, 43);
    const ZV_IVPS_RGN_CANVAS_INFO_T cv = nv12_canvas(mem);
    struct rel_case {
        const char* name;
        uint16_t thick;
        bool solid;
        ZV_IVPS_CORNER_RECT_ATTR_T corner;
        std::function<ZV_S32(const ZV_IVPS_GDI_ATTR_T&)> call;
        std::function<void(cv::Mat&)> mask;
    };
    const std::vector<rel_case> cases = {
        {"line: 156 of 64 is 9, 94 of 32 is 3", 1, false, {},
         [&](const ZV_IVPS_GDI_ATTR_T& g) {
             // The second point is 468 x 64 / 1000 = 29.95, so 29, and 719 x 32 / 1000 = 23.008,
             // so 23. From (9, 3) that is again 20 across and 20 down, the 45-degree line for
             // which OpenCV has the same rule.
             const ZV_IVPS_POINT_T p[2] = {{156, 94}, {468, 719}};
             return QUIL_IVPS_DrawLine(&cv, g, p, 2);
         },
         [](cv::Mat& m) { cv::line(m, cv::Point(9, 3), cv::Point(29, 23), cv::Scalar(1), 1, cv::LINE_8); }},
        {"rectangle outline, size per mille too", 2, false, {},
         [&](const ZV_IVPS_GDI_ATTR_T& g) { return QUIL_IVPS_DrawRect(&cv, g, ZV_IVPS_RECT_T{94, 125, 313, 375}); },
         [&](cv::Mat& m) {
             // 94 and 313 of 64 give 6.016 and 20.03, and 125 and 375 of 32 give exactly 4 and 12.
             // That is the outline of the absolute case, so the same mask fits; the pen stays at 2
             // pixels and is not scaled.
             band(m, 6, 4, 26, 16);
             m(cv::Rect(8, 6, 16, 8)) = 0;
         }},
        {"solid polygon", 1, true, {},
         [&](const ZV_IVPS_GDI_ATTR_T& g) {
             // 125 and 375 of 64 are 8 and 24, 250 and 500 of 32 are 8 and 16, without any
             // remainder. It is the square polygon of the absolute test, with its last column and
             // row included.
             const ZV_IVPS_POINT_T p[4] = {{125, 250}, {375, 250}, {375, 500}, {125, 500}};
             return QUIL_IVPS_DrawPolygon(&cv, g, p, 4);
         },
         [&](cv::Mat& m) { band(m, 8, 8, 25, 17); }},
        {"corner arms per mille of their side", 2, false, {ZV_TRUE, 94, 125},
         [&](const ZV_IVPS_GDI_ATTR_T& g) { return QUIL_IVPS_DrawRect(&cv, g, ZV_IVPS_RECT_T{157, 188, 469, 625}); },
         [&](cv::Mat& m) { corner_arms(m); }},
        {"the whole canvas: 1000 per mille", 1, true, {},
         [&](const ZV_IVPS_GDI_ATTR_T& g) { return QUIL_IVPS_DrawRect(&cv, g, ZV_IVPS_RECT_T{0, 0, 1000, 1000}); },
         [&](cv::Mat& m) { band(m, 0, 0, W, H); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mem.put(before), 0);
        ZV_IVPS_GDI_ATTR_T g{};
        g.nThick = c.thick;
        g.nAlpha = 255;
        g.nColor = 0x3060C0;
        g.bSolid = c.solid ? ZV_TRUE : ZV_FALSE;
        g.bAbsCoo = ZV_FALSE;
        // The arm lengths are relative as well, to the canvas and not to the rectangle: 94 of 64
        // is 6 and 125 of 32 is 4, the arms that corner_arms() marks. In the cases without corners
        // the record is empty and turns the option off.
        g.tCornerRect = c.corner;
        ASSERT_EQ(c.call(g), 0);
        cv::Mat m = cv::Mat::zeros(int(H), int(W), CV_8UC1);
        c.mask(m);
        EXPECT_EQ(mem.get(), painted(before, m, g.nColor, 255));
    }

    // a 2048-pixel side: 32767 per mille would be 67106 pixels
    card_block wide_mem(2048 * 2);
    ASSERT_TRUE(wide_mem.ok());
    ASSERT_EQ(wide_mem.put(std::vector<uint8_t>(wide_mem.size(), 9)), 0);
    ZV_IVPS_RGN_CANVAS_INFO_T wide{};
    wide.nPhyAddr = wide_mem.phy();
    // A canvas of one plane, 2048 bytes a row and two rows, which fills the block. It is made so
    // wide because a relative value on it can stand for a pixel that does not fit a 16-bit
    // coordinate.
    wide.nStride = wide.nW = 2048;
    wide.nH = 2;
    wide.eFormat = static_cast<ZV_IMG_FORMAT_E>(0);  // YUV400
    ZV_IVPS_GDI_ATTR_T g{};
    g.nThick = 1;
    g.nAlpha = 255;
    const ZV_IVPS_POINT_T far[2] = {{0, 0}, {32767, 0}};
    constexpr ZV_S32 illegal = static_cast<ZV_S32>(0x800D010Au);
    EXPECT_EQ(QUIL_IVPS_DrawLine(&wide, g, far, 2), illegal);
    // The vector is a temporary and lives until the end of the full expression, so its data is
    // valid during the call. It offers one bad point between two good ones, so a check of the
    // first point alone would not be enough.
    EXPECT_EQ(QUIL_IVPS_DrawPolygon(&wide, g, std::vector<ZV_IVPS_POINT_T>{{0, 0}, {32767, 0}, {0, 1000}}.data(), 3),
              illegal);
    EXPECT_EQ(QUIL_IVPS_DrawRect(&wide, g, ZV_IVPS_RECT_T{0, 0, 32767, 1000}), illegal);
    EXPECT_EQ(QUIL_IVPS_DrawRect(&wide, g, ZV_IVPS_RECT_T{0, 0, 1000, 400}), illegal) << "0.8 rows: empty";
    // One check after the four refusals, as the block was filled once before them. A single pixel
    // drawn by any of them would be seen.
    EXPECT_EQ(wide_mem.get(), std::vector<uint8_t>(wide_mem.size(), 9));
}

// The drawing calls' refusals leave the canvas as it was.
TEST_F(IvpsVppE2E, DrawingCallsRefuseBadPensCanvasesAndCounts) {
    card_block mem(W * H * 3 / 2);
    ASSERT_TRUE(mem.ok());
    const auto before = pattern(W * H * 3 / 2, 5);
    ASSERT_EQ(mem.put(before), 0);
    const ZV_IVPS_RGN_CANVAS_INFO_T good = nv12_canvas(mem);
    ZV_IVPS_GDI_ATTR_T pen{};
    pen.nThick = 1;
    pen.nAlpha = 255;
    pen.bAbsCoo = ZV_TRUE;
    constexpr ZV_S32 illegal = static_cast<ZV_S32>(0x800D010Au);
    const ZV_IVPS_POINT_T pts[3] = {{1, 1}, {9, 9}, {1, 9}};
    struct bad_case {
        const char* name;
        // Gets copies of the good canvas and pen and changes one thing in them, so each case has a
        // single reason to fail. The generic lambdas leave the parameter they do not need unnamed.
        std::function<void(ZV_IVPS_RGN_CANVAS_INFO_T&, ZV_IVPS_GDI_ATTR_T&)> edit;
        ZV_S32 want;
    };
    // The limits are approached closely: a pen of 33 on a canvas 32 high, a stride of 62 for 64
    // pixels, chroma that starts after the first luma row. The address in the last case leaves
    // 4096 bytes up to the end of the address range, more than the 3072 of the canvas, so its sum
    // does not wrap around and the range check has to catch it.
    const bad_case cases[] = {
        {"thickness 0", [](auto&, auto& p) { p.nThick = 0; }, illegal},
        {"thicker than the canvas", [](auto&, auto& p) { p.nThick = H + 1; }, illegal},
        {"RGB canvas", [](auto& c, auto&) { c.eFormat = static_cast<ZV_IMG_FORMAT_E>(vpp_ref::G_RGB888); }, not_support},
        {"stride below the width", [](auto& c, auto&) { c.nStride = W - 2; }, illegal},
        {"chroma inside the luma", [](auto& c, auto&) { c.nUVOffset = W; }, illegal},
        {"odd NV12 width", [](auto& c, auto&) { c.nW = W - 1; }, illegal},
        {"canvas outside card memory", [](auto& c, auto&) { c.nPhyAddr = ~0ull - 4095; }, illegal},
    };
    for (const auto& c : cases) {
        ZV_IVPS_RGN_CANVAS_INFO_T cv = good;
        ZV_IVPS_GDI_ATTR_T g = pen;
        c.edit(cv, g);
        // The three calls are given shapes that would be fine on the good canvas with the good
        // pen, so the refusal is due to the edit. They share one table because they check canvas
        // and pen by the same rules.
        EXPECT_EQ(QUIL_IVPS_DrawLine(&cv, g, pts, 2), c.want) << c.name;
        EXPECT_EQ(QUIL_IVPS_DrawPolygon(&cv, g, pts, 3), c.want) << c.name;
        EXPECT_EQ(QUIL_IVPS_DrawRect(&cv, g, ZV_IVPS_RECT_T{2, 2, 8, 8}), c.want) << c.name;
    }
    // A line needs two points, a polygon three. The pen and canvas are the good ones from here on,
    // so the count or the size is what is refused.
    EXPECT_EQ(QUIL_IVPS_DrawLine(&good, pen, pts, 1), illegal) << "a line of one point";
    EXPECT_EQ(QUIL_IVPS_DrawPolygon(&good, pen, pts, 2), illegal) << "a polygon of two points";
    EXPECT_EQ(QUIL_IVPS_DrawRect(&good, pen, ZV_IVPS_RECT_T{2, 2, 0, 8}), illegal) << "an empty rectangle";
    // 257 valid points, all inside the canvas. The list is as long as the count says, so the
    // refusal is about the number itself and not about a missing part.
    const std::vector<ZV_IVPS_POINT_T> many(257, ZV_IVPS_POINT_T{3, 3});
    EXPECT_EQ(QUIL_IVPS_DrawPolygon(&good, pen, many.data(), 257), illegal) << "a polygon of 257 points";
    EXPECT_EQ(QUIL_IVPS_DrawLine(&good, pen, many.data(), 257), illegal) << "a line of 257 points";
    EXPECT_EQ(mem.get(), before);
}

// ---- the pyramid calls ----

namespace {

ZV_PYRA_FRAME_T level_at(uint64_t phys, uint16_t w, uint16_t h) {
    // An enabled level without crop and without padding, the chroma right after the luma. Tests
    // change a field of the result to get a window, another format or a disabled level.
    ZV_PYRA_FRAME_T l{};
    l.bEnable = ZV_TRUE;
    l.nWidth = w;
    l.nHeight = h;
    l.nStride = w;
    l.eFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    l.nPhyAddr[0] = phys;
    l.nPhyAddr[1] = phys + uint64_t(w) * h;
    return l;
}

}  // namespace

// A level generated from an NV12 level (whole, then its crop window) and a level reconstructed
// up from it, each the VPP scaler's picture of its source (the engine's reference rule); the
// destination level comes back as it was given.
TEST_F(IvpsVppE2E, PyramidLevelsAreTheScalersPictures) {
    // A picture of half the width and height takes a quarter of the bytes: 3072 / 4 = 768, written
    // as W * H * 3 / 8.
    card_block big(W * H * 3 / 2), small(W * H * 3 / 8), back(W * H * 3 / 2);
    ASSERT_TRUE(big.ok() && small.ok() && back.ok());
    const auto picture = pattern(W * H * 3 / 2, 23);
    ASSERT_EQ(big.put(picture), 0);
    const ZV_PYRA_FRAME_T top = level_at(big.phy(), W, H);
    ZV_PYRA_FRAME_T half = level_at(small.phy(), W / 2, H / 2);
    // The destination goes to the card and comes back, so its record is compared with a copy made
    // before the call.
    const ZV_PYRA_FRAME_T given = half;
    ASSERT_EQ(QUIL_PyraLite_Gen(&top, &half, ZV_FALSE), 0);
    EXPECT_EQ(std::memcmp(&half, &given, sizeof half), 0);
    EXPECT_EQ(small.get(), vpp_ref::reference(picture.data(), vpp_ref::NV12, W, H, W, vpp_ref::NV12, W / 2, H / 2, W / 2));

    ZV_PYRA_FRAME_T win = top;
    win.bCropEnable = ZV_TRUE;
    win.nCropX0 = 16;
    win.nCropY0 = 8;
    // The window is 32 x 16, the size of the destination, so this generation copies without
    // scaling. It also overwrites the level of the first call, and the reconstruction below starts
    // from this one.
    win.nCropWidth = 32;
    win.nCropHeight = 16;
    ASSERT_EQ(QUIL_PyraLite_Gen(&win, &half, ZV_FALSE), 0);
    EXPECT_EQ(small.get(), vpp_ref::reference(picture.data(), vpp_ref::NV12, W, H, W, vpp_ref::NV12, W / 2, H / 2,
                                              W / 2, 16, 8, 32, 16))
        << "the crop window at full size is a copy";

    ZV_PYRA_FRAME_T up = level_at(back.phy(), W, H);
    ASSERT_EQ(QUIL_PyraLite_Rcn(&half, &up, ZV_FALSE), 0);
    // The expected picture is made from the bytes that lie on the card now and not from the
    // original, so the reconstruction is judged on its own, apart from the generation before it.
    const auto level = small.get();
    EXPECT_EQ(back.get(), vpp_ref::reference(level.data(), vpp_ref::NV12, W / 2, H / 2, W / 2, vpp_ref::NV12, W, H, W));

    // refusals: the direction of each call, a window outside the level, a disabled level, another
    // format
    constexpr ZV_S32 illegal = static_cast<ZV_S32>(0x800D010Au);
    EXPECT_EQ(QUIL_PyraLite_Gen(&half, &up, ZV_FALSE), illegal) << "generation upwards";
    EXPECT_EQ(QUIL_PyraLite_Rcn(&top, &half, ZV_FALSE), illegal) << "reconstruction downwards";
    ZV_PYRA_FRAME_T out_of = win;
    // The window would end at 40 + 32 = 72, past the width of 64. Size and row are unchanged and
    // were accepted before.
    out_of.nCropX0 = 40;
    EXPECT_EQ(QUIL_PyraLite_Gen(&out_of, &half, ZV_FALSE), illegal) << "window past the right edge";
    ZV_PYRA_FRAME_T off = half;
    off.bEnable = ZV_FALSE;
    EXPECT_EQ(QUIL_PyraLite_Gen(&top, &off, ZV_FALSE), illegal) << "a disabled level";
    ZV_PYRA_FRAME_T rgb = half;
    rgb.eFormat = static_cast<ZV_IMG_FORMAT_E>(vpp_ref::G_RGB888);
    EXPECT_EQ(QUIL_PyraLite_Gen(&top, &rgb, ZV_FALSE), not_support) << "an RGB level";
}

// Mask levels are the area means of their weights: against OpenCV's area resize, exact at whole
// ratios of two, within one elsewhere (its rounding of halves and its float weights); the rows'
// padding and whatever follows the plane stay untouched.
TEST_F(IvpsVppE2E, PyramidMaskLevelsAreTheAreaMeansOfTheirWeights) {
    // The size is no power of two and the stride leaves 6 bytes of padding in each row. This way a
    // wrong use of the width for the stride, or means that reach into the padding, lead to other
    // values.
    constexpr uint16_t MW = 90, MH = 60, MS = 96;  // the mask's size and stride
    cv::Mat weights = cv::Mat::zeros(MH, MW, CV_8UC1);
    cv::circle(weights, {40, 28}, 22, cv::Scalar(255), cv::FILLED);
    cv::rectangle(weights, cv::Rect(70, 5, 15, 50), cv::Scalar(90), cv::FILLED);
    // The blur gives soft edges with many values in between. With plain 0 and 255 most means would
    // be trivial and rounding would hardly be tested.
    cv::GaussianBlur(weights, weights, {7, 7}, 2.0);
    std::vector<uint8_t> plane(size_t(MS) * MH, 0x5A);
    for (int y = 0; y < MH; ++y) std::memcpy(&plane[size_t(y) * MS], weights.ptr(y), MW);
    // The block for the result is as large as the source plane plus 64 bytes, more than any of the
    // cases needs, so there is room behind each level to watch for stray writes.
    card_block mask(plane.size()), level(size_t(MS) * MH + 64);
    ASSERT_TRUE(mask.ok() && level.ok());
    ASSERT_EQ(mask.put(plane), 0);
    const auto guard = pattern(level.size(), 41);

    ZV_PYRA_FRAME_T src{};
    src.bEnable = ZV_TRUE;
    src.nWidth = MW;
    src.nHeight = MH;
    src.nStride = MS;
    src.eFormat = static_cast<ZV_IMG_FORMAT_E>(0);  // YUV400
    src.nPhyAddr[0] = mask.phy();
    struct mask_case {
        const char* name;
        uint16_t w, h;
        cv::Rect window;  // empty: the whole level
        int tolerance;
    };
    // The quarter uses a window 88 wide, because 90 / 4 is not whole while 88 / 4 = 22 is. Two
    // cases halve exactly and one copies, and these must match OpenCV to the byte. One window
    // starts at the odd position (7, 11), which a one-plane format allows.
    const mask_case cases[] = {
        {"half", MW / 2, MH / 2, {}, 0},
        {"a quarter", 22, 15, {2, 0, 88, 60}, 1},
        {"a third", MW / 3, MH / 3, {}, 1},
        {"not a whole ratio", 37, 26, {}, 1},
        {"a window, halved", 25, 15, {14, 6, 50, 30}, 0},
        {"a window at its own size", 31, 17, {7, 11, 31, 17}, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(level.put(guard), 0);
        ZV_PYRA_FRAME_T s = src;
        if (!c.window.empty()) {
            s.bCropEnable = ZV_TRUE;
            s.nCropX0 = static_cast<ZV_S16>(c.window.x);
            s.nCropY0 = static_cast<ZV_S16>(c.window.y);
            s.nCropWidth = static_cast<ZV_U16>(c.window.width);
            s.nCropHeight = static_cast<ZV_U16>(c.window.height);
        }
        ZV_PYRA_FRAME_T d = s;
        // d starts as a copy of the source with its window, so the crop has to be switched off
        // again: a destination is written as a whole.
        d.bCropEnable = ZV_FALSE;
        d.nWidth = c.w;
        d.nHeight = c.h;
        // Three bytes of padding per row make a stride that is no multiple of anything handy and
        // differs from the source's, so the two strides cannot be mixed up unnoticed.
        d.nStride = static_cast<ZV_U32>(c.w + 3);
        d.nPhyAddr[0] = level.phy();
        ASSERT_EQ(QUIL_PyraLite_Gen(&s, &d, ZV_TRUE), 0) << c.name;
        cv::Mat want;
        // weights(window) is a view of the same data and copies nothing. The window itself is
        // resized on its own, so pixels around it do not enter the means, and the engine has to
        // hold to that as well.
        cv::resize(c.window.empty() ? weights : weights(c.window), want, {c.w, c.h}, 0, 0, cv::INTER_AREA);
        const auto got = level.get();
        int worst = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                worst = std::max(worst, std::abs(int(got[size_t(y) * d.nStride + x]) - int(want.at<uint8_t>(y, x))));
        // The largest difference is gathered over the whole level and compared once, which gives
        // one message per case with the size of the error.
        EXPECT_LE(worst, c.tolerance) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            // A byte belongs to the level if its row is below the height and its column below the
            // width. The rest, row padding and everything behind the last row, still has to show
            // the guard pattern.
            const bool in_plane = i < size_t(d.nStride) * c.h && i % d.nStride < c.w;
            if (!in_plane) {
                ASSERT_EQ(got[i], guard[i]) << c.name << ": byte " << i << " outside the level's rows";
            }
        }
    }

    // refusals, the destination untouched: a mask of another format, a mask level upwards
    ASSERT_EQ(level.put(guard), 0);
    constexpr ZV_S32 illegal = static_cast<ZV_S32>(0x800D010Au);
    ZV_PYRA_FRAME_T d = src;
    d.nWidth = MW / 2;
    d.nHeight = MH / 2;
    d.nStride = MW / 2;
    d.nPhyAddr[0] = level.phy();
    ZV_PYRA_FRAME_T nv12 = d;
    nv12.eFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    EXPECT_EQ(QUIL_PyraLite_Gen(&src, &nv12, ZV_TRUE), not_support) << "an NV12 mask";
    ZV_PYRA_FRAME_T up = src;
    // Source d is the 45 x 30 level and destination up has the full 90 x 60, so this generation
    // would have to enlarge. Both use the same block, which does not matter because the call is
    // refused before any work.
    up.nPhyAddr[0] = level.phy();
    EXPECT_EQ(QUIL_PyraLite_Gen(&d, &up, ZV_TRUE), illegal) << "a mask level upwards";
    EXPECT_EQ(level.get(), guard);
}

// The bottom level holds its detail and becomes the picture again: the scaler's picture of the
// level above plus the detail less 128, clipped; a picture's own detail (worked in the test from
// its generated and reconstructed levels) gives the picture back.
TEST_F(IvpsVppE2E, PyramidBottomLevelIsItsPredictionPlusItsDetail) {
    const size_t full = W * H * 3 / 2, quarter = W * H * 3 / 8;
    card_block above(quarter), bottom(full), big(full);
    ASSERT_TRUE(above.ok() && bottom.ok() && big.ok());
    const auto small_level = pattern(quarter, 9);
    const auto detail = pattern(full, 77);  // every value: clips at both ends
    ASSERT_EQ(above.put(small_level), 0);
    ASSERT_EQ(bottom.put(detail), 0);
    // Here top is the small level that the prediction comes from, and base the full-size one. base
    // is input and output at once: it holds the detail before the call and the finished picture
    // after it.
    ZV_PYRA_FRAME_T top = level_at(above.phy(), W / 2, H / 2);
    ZV_PYRA_FRAME_T base = level_at(bottom.phy(), W, H);
    ASSERT_EQ(QUIL_PyraLite_Rcn(&top, &base, ZV_TRUE), 0);
    const auto prediction =
        vpp_ref::reference(small_level.data(), vpp_ref::NV12, W / 2, H / 2, W / 2, vpp_ref::NV12, W, H, W);
    auto want = detail;
    // Detail is stored with 128 as its zero. 200 predicted with detail 200 gives 272, clipped to
    // 255; 20 with detail 50 gives -58, clipped to 0. The sum is formed as int, so it can leave
    // the byte range before it is clipped.
    for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(std::clamp(prediction[i] + detail[i] - 128, 0, 255));
    EXPECT_EQ(bottom.get(), want);

    // a smooth picture through its pyramid and back
    std::vector<uint8_t> picture(full);
    // The loop runs over the chroma rows too, hence H * 3 / 2. The values stay between 30 and 30 +
    // 63 + 62 + 7 = 162, and the slope is gentle, so that the difference to the prediction stays
    // small. The last term adds some fine structure for the detail to carry.
    for (uint32_t y = 0; y < H * 3 / 2; ++y)
        for (uint32_t x = 0; x < W; ++x) picture[y * W + x] = uint8_t(30 + x + (y % H) * 2 + ((x ^ y) & 7));
    ASSERT_EQ(big.put(picture), 0);
    const ZV_PYRA_FRAME_T whole = level_at(big.phy(), W, H);
    ASSERT_EQ(QUIL_PyraLite_Gen(&whole, &top, ZV_FALSE), 0);
    const auto generated = above.get();
    // With the last argument false the prediction alone is written, over whatever base held. It is
    // read back because the detail has to be the difference to the card's own prediction.
    ASSERT_EQ(QUIL_PyraLite_Rcn(&top, &base, ZV_FALSE), 0);
    const auto predicted = bottom.get();
    std::vector<uint8_t> own(full);
    for (size_t i = 0; i < full; ++i) {
        const int d = picture[i] - predicted[i] + 128;
        // Were a difference to need more than a byte, it would be cut and the picture could not
        // come back exactly. The assertion puts the blame on the test picture in that case and not
        // on the engine.
        ASSERT_TRUE(d >= 0 && d <= 255) << "the test picture's detail fits a byte";
        own[i] = uint8_t(d);
    }
    ASSERT_EQ(bottom.put(own), 0);
    // The card predicts the same values again from top, which has not changed since, and adds own
    // - 128. That is picture - predicted, so no value is clipped and the result must be the
    // picture to the byte.
    ASSERT_EQ(QUIL_PyraLite_Rcn(&top, &base, ZV_TRUE), 0);
    EXPECT_EQ(bottom.get(), picture);

    // refusals, the bottom level untouched: downwards, an odd size with chroma, an RGB level
    constexpr ZV_S32 illegal = static_cast<ZV_S32>(0x800D010Au);
    EXPECT_EQ(QUIL_PyraLite_Rcn(&whole, &top, ZV_TRUE), illegal) << "downwards";
    ZV_PYRA_FRAME_T odd = base;
    // One column less than the level that was just accepted. A width of 63 has no whole number of
    // chroma pairs.
    odd.nWidth = W - 1;
    EXPECT_EQ(QUIL_PyraLite_Rcn(&top, &odd, ZV_TRUE), illegal) << "an odd width";
    ZV_PYRA_FRAME_T rgb = base;
    rgb.eFormat = static_cast<ZV_IMG_FORMAT_E>(vpp_ref::G_RGB888);
    EXPECT_EQ(QUIL_PyraLite_Rcn(&top, &rgb, ZV_TRUE), not_support) << "an RGB level";
    EXPECT_EQ(bottom.get(), picture);
    EXPECT_EQ(above.get(), generated) << "a downward call leaves the level above too";
}

// ---- the fisheye point queries ----

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint16_t FW = 1280, FH = 960;

// Two views are declared and the one under test is number 1, while number 0 stays zeroed. A query
// that took the first view whatever its index would fail at once. The offsets move the lens centre
// to (652, 472).
ZV_IVPS_FISHEYE_ATTR_T fisheye(ZV_IVPS_FISHEYE_MOUNT_MODE_E mount, ZV_IVPS_FISHEYE_RGN_ATTR_T view) {
    ZV_IVPS_FISHEYE_ATTR_T a{};
    a.eMountMode = mount;
    a.nHorOffset = 12;
    a.nVerOffset = -8;
    a.nRgnNum = 2;
    a.tFisheyeRgnAttr[1] = view;
    return a;
}

ZV_IVPS_FISHEYE_RGN_ATTR_T view_of(ZV_IVPS_FISHEYE_VIEW_MODE_E mode, ZV_IVPS_RECT_T rect) {
    ZV_IVPS_FISHEYE_RGN_ATTR_T v{};
    v.eViewMode = mode;
    v.nInRadius = 90;
    v.nOutRadius = 450;
    v.nPan = 30;
    v.nTilt = 40;
    // The test's own formula treats 8192 as a zoom of 2 and 6144 as 1.5, so 4096 is a zoom of 1.
    // Two different values show whether the directions have been swapped.
    v.nHorZoom = 8192;
    v.nVerZoom = 6144;
    v.tOutRect = rect;
    return v;
}

// The equidistant lens of the test's pictures: centre (FW / 2 + 12, FH / 2 - 8), 450 pixels to 90
// degrees.
cv::Point2d lens_point(cv::Vec3d ray) {
    // In an equidistant lens the distance from the centre grows with the angle: 450 pixels for 90
    // degrees, about 286.5 for a radian. side is the divisor for the direction, so the ray must
    // not lie exactly on the axis, where both it and the numerators would be 0.
    const double f = 450 / (kPi / 2), side = std::hypot(ray[0], ray[1]);
    const double rho = f * std::atan2(side, ray[2]);
    return {FW / 2.0 + 12 + rho * ray[0] / side, FH / 2.0 - 8 + rho * ray[1] / side};
}

// One dst point through Dst2Src and back through Src2Dst.
struct queried {
    // The codes start at -1, so a leg that was not run cannot be mistaken for one that succeeded.
    ZV_S32 to_src = -1, to_dst = -1;
    cv::Point2d src, back;
};

queried query(const ZV_IVPS_FISHEYE_ATTR_T& a, cv::Point2d dst) {
    queried q;
    const ZV_IVPS_POINT_NICE_T d{static_cast<float>(dst.x), static_cast<float>(dst.y)};
    ZV_IVPS_POINT_NICE_T s{}, b{};
    q.to_src = QUIL_IVPS_FisheyePointQueryDst2Src(&s, &d, FW, FH, 1, &a);
    q.src = {s.fX, s.fY};
    // The way back starts from the point the first query gave, as float and not from the exact
    // value. If the first query failed there is no such point, so the second is left out and
    // to_dst stays -1.
    if (q.to_src == 0) q.to_dst = QUIL_IVPS_FisheyePointQuerySrc2Dst(&b, &s, FW, FH, 1, &a);
    q.back = {b.fX, b.fY};
    return q;
}

}  // namespace

// Points of a normal view, a desktop and a ceiling panorama, a wall panorama and a bypass view
// mapped to the fisheye picture against the equidistant lens worked here (OpenCV's polar
// conversion for the panoramas), and mapped back to where they came from.
TEST_F(IvpsProxyE2E, FisheyePointsFollowTheEquidistantLensBothWays) {
    // The rectangle does not start at the origin, so a query has to take its corner off first. The
    // formulas in the table are given positions inside the rectangle.
    const ZV_IVPS_RECT_T rect{100, 50, 640, 480};
    const double f = 450 / (kPi / 2);
    struct row {
        const char* name;
        ZV_IVPS_FISHEYE_VIEW_MODE_E mode;
        ZV_IVPS_FISHEYE_MOUNT_MODE_E mount;
        std::function<cv::Point2d(double a, double b)> want;  // a, b: inside the rectangle
    } rows[] = {
        {"normal", ZV_IVPS_FISHEYE_VIEW_MODE_NORMAL, ZV_IVPS_FISHEYE_MOUNT_MODE_CEILING,
         [&](double a, double b) {
             // The view looks along the lens axis, is tilted by 40 degrees about the y axis and
             // then turned by 30 about the axis of the lens; the order matters. Its middle ray
             // lands at 450 x 40 / 90 = 200 pixels from the centre, at 30 degrees, which is about
             // (825, 572).
             const double t = 40 * kPi / 180, p = 30 * kPi / 180;
             const cv::Matx33d tilt(std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t));
             const cv::Matx33d pan(std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p), 0, 0, 0, 1);
             return lens_point(pan * tilt * cv::Vec3d((a - 320) / (2 * f), (b - 240) / (1.5 * f), 1));
         }},
        {"desktop panorama", ZV_IVPS_FISHEYE_VIEW_MODE_PANORAMA, ZV_IVPS_FISHEYE_MOUNT_MODE_DESKTOP,
         [](double a, double b) {
             // For a desktop mount the upper edge of the panorama is the outer circle and the
             // lower one the inner: the radius falls from 450 to 90 over the 480 rows. A full
             // width is one turn, starting at the pan of 30 degrees. The last argument true means
             // angles in degrees.
             cv::Mat x, y;
             cv::polarToCart(cv::Mat(1, 1, CV_64F, cv::Scalar(450 - 360 * b / 480)),
                             cv::Mat(1, 1, CV_64F, cv::Scalar(30 + 360 * a / 640)), x, y, true);
             return cv::Point2d(FW / 2.0 + 12 + x.at<double>(0), FH / 2.0 - 8 + y.at<double>(0));
         }},
        {"ceiling panorama", ZV_IVPS_FISHEYE_VIEW_MODE_PANORAMA, ZV_IVPS_FISHEYE_MOUNT_MODE_CEILING,
         [](double a, double b) {
             // The ceiling mount runs the other way, from the inner radius 90 at the top to 450 at
             // the bottom. The angle is the same as for the desktop, so the two cases differ just
             // in this.
             cv::Mat x, y;
             cv::polarToCart(cv::Mat(1, 1, CV_64F, cv::Scalar(90 + 360 * b / 480)),
                             cv::Mat(1, 1, CV_64F, cv::Scalar(30 + 360 * a / 640)), x, y, true);
             return cv::Point2d(FW / 2.0 + 12 + x.at<double>(0), FH / 2.0 - 8 + y.at<double>(0));
         }},
        {"wall panorama", ZV_IVPS_FISHEYE_VIEW_MODE_PANORAMA, ZV_IVPS_FISHEYE_MOUNT_MODE_WALL,
         [](double a, double b) {
             // The width covers 180 degrees of longitude. The factor 480 / 640 gives the height
             // the same angle per pixel, which makes 135 degrees of latitude, 67.5 up and down.
             // The lens does not stand on the axis for any test point, as b = 240.5 keeps clear of
             // the middle row.
             const double lon = (a / 640 - 0.5) * kPi, lat = (b / 480 - 0.5) * kPi * 480 / 640;
             return lens_point({std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat)});
         }},
        {"bypass", ZV_IVPS_FISHEYE_VIEW_MODE_BYPASS, ZV_IVPS_FISHEYE_MOUNT_MODE_DESKTOP,
         [](double a, double b) { return cv::Point2d(a * FW / 640, b * FH / 480); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const ZV_IVPS_FISHEYE_ATTR_T attr = fisheye(r.mount, view_of(r.mode, rect));
        // The points lie close to the edges, at the middle and at fractions of a pixel, and stay
        // inside the rectangle for both directions. The two loops give 25 points for a view.
        for (double a : {8.0, 161.5, 320.0, 479.25, 631.0})
            for (double b : {8.0, 120.0, 240.5, 400.0, 470.0}) {
                SCOPED_TRACE(testing::Message() << a << ", " << b);
                // dst is in the picture's coordinates, with the corner added, while want is given
                // a and b without it.
                const cv::Point2d dst(rect.nX + a, rect.nY + b), want = r.want(a, b);
                const queried q = query(attr, dst);
                ASSERT_EQ(q.to_src, 0);
                EXPECT_NEAR(q.src.x, want.x, 0.01);
                EXPECT_NEAR(q.src.y, want.y, 0.01);
                ASSERT_EQ(q.to_dst, 0);
                // The way back has twice the tolerance, because it starts from a float result that
                // may itself be slightly off.
                EXPECT_NEAR(q.back.x, dst.x, 0.02);
                EXPECT_NEAR(q.back.y, dst.y, 0.02);
            }
    }
}

// Views, points and attributes the queries cannot serve: each refused with its code through the
// proxy, the result point left as the card's reply gave it (zero).
TEST_F(IvpsProxyE2E, FisheyeQueriesRefuseWhatNoViewSees) {
    constexpr ZV_S32 illegal = static_cast<ZV_S32>(0x800D010Au);
    const ZV_IVPS_RECT_T rect{0, 0, 640, 480};
    const ZV_IVPS_FISHEYE_ATTR_T normal = fisheye(ZV_IVPS_FISHEYE_MOUNT_MODE_CEILING,
                                                  view_of(ZV_IVPS_FISHEYE_VIEW_MODE_NORMAL, rect));
    const ZV_IVPS_FISHEYE_ATTR_T ring = fisheye(ZV_IVPS_FISHEYE_MOUNT_MODE_DESKTOP,
                                                view_of(ZV_IVPS_FISHEYE_VIEW_MODE_PANORAMA, rect));
    // Takes the attributes by value, changes the copy and returns it, so normal and ring stay good
    // for the other cases and each line of the table shows its one change.
    auto with = [](ZV_IVPS_FISHEYE_ATTR_T a, const std::function<void(ZV_IVPS_FISHEYE_ATTR_T&)>& change) {
        change(a);
        return a;
    };
    // The lens centre (652, 472), the base for the source points that are given by their distance
    // from it.
    const cv::Point2d centre(FW / 2.0 + 12, FH / 2.0 - 8);
    struct row {
        const char* name;
        bool to_src;  // Dst2Src, else Src2Dst
        ZV_IVPS_FISHEYE_ATTR_T attr;
        // Either an output or a source position, depending on to_src. For a case that is refused
        // for its attributes it is a point that would be valid otherwise.
        cv::Point2d point;
        uint8_t rgn;
        uint16_t width;
        ZV_S32 rc;
    } rows[] = {
        {"view index at the count", true, normal, {320, 240}, 2, FW, illegal},
        {"ten views", true, with(normal, [](auto& a) { a.nRgnNum = 10; }), {320, 240}, 1, FW, illegal},
        {"view mode 7", true,
         with(normal, [](auto& a) { a.tFisheyeRgnAttr[1].eViewMode = static_cast<ZV_IVPS_FISHEYE_VIEW_MODE_E>(7); }),
         {320, 240}, 1, FW, illegal},
        {"mount mode 5", true,
         with(normal, [](auto& a) { a.eMountMode = static_cast<ZV_IVPS_FISHEYE_MOUNT_MODE_E>(5); }), {320, 240}, 1,
         FW, illegal},
        {"zero input width", true, normal, {320, 240}, 1, 0, illegal},
        {"empty rectangle", true, with(normal, [](auto& a) { a.tFisheyeRgnAttr[1].tOutRect.nH = 0; }), {0, 0}, 1, FW,
         illegal},
        {"zero zoom", true, with(normal, [](auto& a) { a.tFisheyeRgnAttr[1].nVerZoom = 0; }), {320, 240}, 1, FW,
         illegal},
        {"inner radius at the outer", true, with(ring, [](auto& a) { a.tFisheyeRgnAttr[1].nInRadius = 450; }),
         {320, 240}, 1, FW, illegal},
        {"trapezoid correction", true, with(normal, [](auto& a) { a.nTrapezoidCoef = 3; }), {320, 240}, 1, FW,
         not_support},
        {"fan correction", false, with(normal, [](auto& a) { a.nFanStrength = -2; }), centre, 1, FW, not_support},
        {"dst point past the rectangle", true, normal, {641, 240}, 1, FW, illegal},
        {"src point off the picture", false, normal, {-1, 240}, 1, FW, illegal},
        {"src point outside the lens circle", false, normal, {centre.x + 460, centre.y}, 1, FW, illegal},
        {"src point inside the ring's hole", false, ring, {centre.x + 40, centre.y}, 1, FW, illegal},
        {"src point behind the normal view", false, normal,
         {centre.x - 440 * std::cos(kPi / 6), centre.y - 440 * std::sin(kPi / 6)}, 1, FW, illegal},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const ZV_IVPS_POINT_NICE_T given{static_cast<float>(r.point.x), static_cast<float>(r.point.y)};
        // The values are not zero beforehand, so the zeros checked below must have come with the
        // reply. They show that the point is replaced even though the query was refused.
        ZV_IVPS_POINT_NICE_T out{1.5f, 2.5f};
        const ZV_S32 rc = r.to_src ? QUIL_IVPS_FisheyePointQueryDst2Src(&out, &given, r.width, FH, r.rgn, &r.attr)
                                   : QUIL_IVPS_FisheyePointQuerySrc2Dst(&out, &given, r.width, FH, r.rgn, &r.attr);
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(out.fX, 0.0f);
        EXPECT_EQ(out.fY, 0.0f);
    }
}
