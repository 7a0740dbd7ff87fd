// Enumerations out of range from the host, over the emulated card: a forged element or record
// field of every module (a plain enumeration, a nested record field, an array blob record, a
// union member its selector picks, the hand-written rows) is answered with the call's
// illegal-parameter code and the worker goes on serving. In the sanitizer build a value that
// reached the card library as its enum type would end the worker instead.
#include <functional>

#include "media_suite.hpp"
#include "native.hpp"
#include "native/modules.hpp"
#include "quil_dmadim_api.h"
#include "quil_dsp_api.h"
#include "quil_ive_api.h"
#include "quil_ivps_api.h"
#include "quil_sys_api.h"
#include "quil_vdec_api.h"
#include "quil_venc_api.h"
#include "raw_call.hpp"
#include "zv_engine_type.h"

namespace {

using namespace media_e2e;
namespace pkg = quil::pkg;
namespace native = quil::pkg::native;

using sys_call = raw_call<pkg::host::sys_request, pkg::host::sys_response, native::module::SYS>;
using vdec_call = raw_call<pkg::host::vdec_request, pkg::host::vdec_response, native::module::VDEC>;
using venc_call = raw_call<pkg::host::venc_request, pkg::host::venc_response, native::module::VENC>;
using ivps_call = raw_call<pkg::host::ivps_request, pkg::host::ivps_response, native::module::IVPS>;
using ive_call = raw_call<pkg::host::ive_request, pkg::host::ive_response, native::module::IVE>;
using dsp_call = raw_call<pkg::host::dsp_request, pkg::host::dsp_response, native::module::DSP>;
using dma_call = raw_call<pkg::host::dmadim_request, pkg::host::dmadim_response, native::module::DMADIM>;
using npu_call = raw_call<pkg::host::npu_request, pkg::host::npu_response, native::module::ENGINE>;

// A copy of `rec` with the 4 bytes at `off` set to `value`.
template <class T>
T poke(T rec, size_t off, int32_t value) {
    // The value goes in as raw bytes, so an out-of-range number is never held as an enumeration on
    // this side. rec is taken by value, which leaves the caller's record as it was. Nothing checks
    // the offset: off + 4 must stay within sizeof(T), and the field has to be 4 bytes wide, or its
    // neighbours change too.
    std::memcpy(reinterpret_cast<unsigned char*>(&rec) + off, &value, sizeof value);
    return rec;
}
// Presents n consecutive records, starting at v, as one byte blob. For an array of records pass
// its first element with the count: bytes(osd[0], 2) spans both. For a plain array T is the whole
// array, so a text array counts its terminating zero as well. The blob is built from v's address,
// so v has to outlive the call that takes it.
template <class T>
pkg::uint8_array bytes(const T& v, size_t n = 1) {
    return pkg::uint8_array{reinterpret_cast<const uint8_t*>(&v), static_cast<uint32_t>(sizeof(T) * n)};
}

// The module codes have their top bit set and do not fit a signed 32-bit number, while the calls
// return one. The cast keeps the bits: 0x8008010A is 2148008202 unsigned and becomes -2146959094,
// which is what EXPECT_EQ then compares.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }
constexpr int32_t k_vdec = code(0x8008010Au);
constexpr int32_t k_venc = code(0x80070203u);
constexpr int32_t k_ivps = code(0x800D010Au);
constexpr int32_t k_ive = code(0x8015000Au);
constexpr int32_t k_dma = code(ZV_ERR_DMA_ILLEGAL_PARAM);
constexpr int32_t k_dsp = ZV_DSP_PARA_FAIL;

// Offset of a nested field, counted from the start of the frame record: the place of the inner
// record plus the place of the mode within it. It fits a poke on ZV_VIDEO_FRAME_T, not on a record
// that holds a frame somewhere inside.
const size_t k_compress = offsetof(ZV_VIDEO_FRAME_T, stCompressInfo) + offsetof(ZV_FRAME_COMPRESS_INFO_T, enCompressMode);

class WireEnum : public suite {};

// Each row builds one request with a single forged value and sends it through raw_call, where
// enumeration arguments travel as plain int32_t. The rows share one worker and run in table order,
// so a row that upset the worker would show at the health check after it. To add a case, add a row
// with its expected code and a lambda that returns the call's result.
TEST_F(WireEnum, EveryModuleAnswersItsCodeAndKeepsServing) {
    // The chip type is the reference for the health check after each row. It must not be 0 here,
    // or a failing query that also gave 0 would look like a healthy worker.
    const ZV_U32 chip = QUIL_SYS_GetChipType();
    ASSERT_NE(chip, 0u);
    // Zero-filled base records for the rows that capture by reference. The rows poke copies of
    // them, so one row's forged value does not leak into the next, and they live until the loop at
    // the end has run.
    const ZV_VIDEO_FRAME_T frame{};
    const ZV_VIDEO_FRAME_INFO_T info{};
    // module and what only label a failure. want is the complete 32-bit result: mostly a module's
    // code, but -1 for two of the system switches and a pool id for pool creation.
    struct row {
        const char* module;
        const char* what;
        int32_t want;
        std::function<int32_t()> send;
    } rows[] = {
        // system and pools
        {"sys", "log target 99", -1, [] { return sys_call().call(native::SYS_API::ZV_SYS_SetLogTarget, int32_t{99}); }},
        {"sys", "time stamps switch 2", -1,
         [] { return sys_call().call(native::SYS_API::ZV_SYS_EnableTimestamp, int32_t{2}); }},
        {"sys", "memory configuration of module 300", code(ZV_ERR_SYS_MEM_ILLEGAL_PARAM),
         [] {
             const ZV_MOD_INFO_T mod = poke(ZV_MOD_INFO_T{}, offsetof(ZV_MOD_INFO_T, enModId), 300);
             // The array is 10 bytes long, nine letters and the terminating zero, and the blob
             // carries all ten.
             const char name[] = "anonymous";
             return sys_call().call(native::SYS_API::ZV_SYS_MemSetConfig, &mod, bytes(name));
         }},
        {"sys", "link from module -5", code(0x800B030Au),
         [] {
             // A negative value covers the lower side, which a check against the upper bound alone
             // would let through. The destination names a real module, leaving the source as the
             // forged end.
             const ZV_MOD_INFO_T src = poke(ZV_MOD_INFO_T{}, offsetof(ZV_MOD_INFO_T, enModId), -5);
             const ZV_MOD_INFO_T dst{ZV_ID_IVPS, 0, 0};
             return sys_call().call(native::SYS_API::ZV_SYS_Link, &src, &dst);
         }},
        {"pool", "cache mode 7 of the floor plan's last pool", code(ZV_ERR_SYS_POOL_ILLEGAL_PARAM),
         [] {
             // make_unique zero-fills the plan. The forged field sits in entry 63, counted from 0,
             // so a check that stopped after the first entries would miss it. The offset takes the
             // pool entries to begin at the start of the plan.
             auto plan = std::make_unique<ZV_POOL_FLOORPLAN_T>();
             *plan = poke(*plan, 63 * sizeof(ZV_POOL_CONFIG_T) + offsetof(ZV_POOL_CONFIG_T, CacheMode), 7);
             return sys_call().call(native::SYS_API::ZV_POOL_SetConfig, plan.get());
         }},
        {"pool", "pool of merge mode 2: no pool", static_cast<int32_t>(ZV_INVALID_POOLID),
         [] {
             ZV_POOL_CONFIG_T c{};
             // Size and count are given real values, one block of 4096 bytes, so that the merge
             // mode is what stands out. This call returns a pool id instead of a status, hence the
             // invalid id as the expected answer.
             c.BlkSize = 4096;
             c.BlkCnt = 1;
             c = poke(c, offsetof(ZV_POOL_CONFIG_T, IsMergeMode), 2);
             return sys_call().call(native::SYS_API::ZV_POOL_CreatePool, &c);
         }},
        // decoder
        {"vdec", "display mode 7", k_vdec,
         [] { return vdec_call().call(native::VDEC_API::ZV_VDEC_SetDisplayMode, int32_t{0}, int32_t{7}); }},
        {"vdec", "released frame with end of stream 2", k_vdec,
         [&] {
             // A switch is sent as a 4-byte number, so it can hold more than 0 and 1; 2 is the
             // first value past them.
             const auto f = poke(info, offsetof(ZV_VIDEO_FRAME_INFO_T, bEndOfStream), 2);
             return vdec_call().call(native::VDEC_API::ZV_VDEC_ReleaseChnFrame, int32_t{0}, int32_t{0}, &f);
         }},
        {"vdec", "channel compression 9", k_vdec,
         [] {
             // The compression mode lies one record deeper, so two offsets are added: the inner
             // record's place in the attributes, then the field's place in the inner record.
             const auto a = poke(ZV_VDEC_CHN_ATTR_T{},
                                 offsetof(ZV_VDEC_CHN_ATTR_T, stCompressInfo) +
                                     offsetof(ZV_FRAME_COMPRESS_INFO_T, enCompressMode),
                                 9);
             return vdec_call().call(native::VDEC_API::ZV_VDEC_SetChnAttr, int32_t{0}, int32_t{0}, &a);
         }},
        {"vdec", "stream packet with end of frame 3", k_vdec,
         [] {
             const auto s = poke(ZV_VDEC_STREAM_T{}, offsetof(ZV_VDEC_STREAM_T, bEndOfFrame), 3);
             // The payload travels as a blob beside the stream record; the forged field is in the
             // record itself.
             const uint8_t data[4] = {0, 0, 0, 1};
             return vdec_call().call(native::VDEC_API::ZV_VDEC_SendStream, int32_t{0}, &s, int32_t{0}, bytes(data));
         }},
        {"vdec", "one-picture decode of output mode 5", k_vdec,
         [] {
             const auto p = poke(ZV_VDEC_DEC_ONE_FRM_T{}, offsetof(ZV_VDEC_DEC_ONE_FRM_T, enOutputMode), 5);
             return vdec_call().call(native::VDEC_API::ZV_VDEC_JpegDecodeOneFrame, &p);
         }},
        {"vdec", "header parse of a packet with skip display 9", k_vdec,
         [] {
             const auto s = poke(ZV_VDEC_STREAM_T{}, offsetof(ZV_VDEC_STREAM_T, bSkipDisplay), 9);
             return vdec_call().call(native::VDEC_API::ZV_VDEC_ExtractStreamHeaderInfo, &s, int32_t{96});
         }},
        // encoder
        {"venc", "module parameter of encoder type 9", k_venc,
         [] {
             // Here the forged value is the encoder type argument, not a field; the parameter
             // record stays zero-filled.
             const ZV_VENC_MOD_PARAM_T p{};
             return venc_call().call(native::VENC_API::ZV_VENC_SetModParam, int32_t{9}, &p);
         }},
        {"venc", "channel of GOP mode 40", k_venc,
         [] {
             auto a = std::make_unique<ZV_VENC_CHN_ATTR_T>();
             *a = poke(*a, offsetof(ZV_VENC_CHN_ATTR_T, stGopAttr) + offsetof(ZV_VENC_GOP_ATTR_T, enGopMode), 40);
             return venc_call().call(native::VENC_API::ZV_VENC_CreateChn, int32_t{0}, a.get(), pkg::uint8_array{});
         }},
        {"venc", "frame of format 1000", k_venc,
         [&] {
             // The offset is counted in ZV_VIDEO_FRAME_T but applied to the larger info record. It
             // reaches the format only as long as the frame is the first member of that record.
             const auto f = poke(info, offsetof(ZV_VIDEO_FRAME_T, enImgFormat), 1000);
             return venc_call().call(native::VENC_API::ZV_VENC_SendFrame, int32_t{0}, &f, int32_t{0});
         }},
        // image processing
        {"ivps", "GDC work of type 77", k_ivps,
         [] {
             auto a = std::make_unique<ZV_IVPS_GDC_ATTR_T>();
             *a = poke(*a, offsetof(ZV_IVPS_GDC_ATTR_T, eGdcType), 77);
             return ivps_call().call(native::IVPS_API::ZV_IVPS_GdcWorkAttrSet, int32_t{1}, a.get(), pkg::uint8_array{});
         }},
        {"ivps", "rotation 9", k_ivps,
         [&] {
             // The flip argument is 0 and the same frame serves as source and destination, so 9 is
             // the one value out of range.
             return ivps_call().call(native::IVPS_API::ZV_IVPS_FlipAndRotationTdp, &frame, int32_t{0}, int32_t{9}, &frame);
         }},
        {"ivps", "sent frame of compression 5", k_ivps,
         [&] {
             const auto f = poke(frame, k_compress, 5);
             return ivps_call().call(native::IVPS_API::ZV_IVPS_SendFrame, int32_t{0}, &f, int32_t{0});
         }},
        {"ivps", "second OSD bitmap of an array with colour inversion 4", k_ivps,
         [&] {
             // The first element stays valid and the second is forged, so the row fails if only
             // the head of the array is checked. The blob spans both elements and agrees with the
             // count of 2 sent beside it.
             ZV_OSD_BMP_ATTR_T osd[2] = {};
             osd[1] = poke(osd[1], offsetof(ZV_OSD_BMP_ATTR_T, bColorInv), 4);
             return ivps_call().call(native::IVPS_API::ZV_IVPS_DrawOsdTdp, &frame, bytes(osd[0], 2), uint32_t{2});
         }},
        {"ivps", "engaged filter of compression 8", k_ivps,
         [] {
             auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
             // The filter has to be engaged for this row. tFilter's offset without an index is
             // that of element [0][0], so the mode poked below belongs to the very filter switched
             // on here.
             p->tFilter[0][0].bEngage = ZV_TRUE;
             *p = poke(*p,
                       offsetof(ZV_IVPS_PIPELINE_ATTR_T, tFilter) + offsetof(ZV_IVPS_FILTER_T, tCompressInfo) +
                           offsetof(ZV_FRAME_COMPRESS_INFO_T, enCompressMode),
                       8);
             return ivps_call().call(native::IVPS_API::ZV_IVPS_SetPipelineAttr, int32_t{0}, p.get());
         }},
        // vision
        {"ive", "query of blocking 3", k_ive,
         [] { return ive_call().call(native::IVE_API::ZV_IVE_Query, int32_t{1}, int32_t{3}); }},
        {"ive", "subtraction of mode 9", k_ive,
         [] {
             const ZV_IVE_IMAGE_T img{};
             // Offset 0 puts the 9 into the first four bytes of the control record, so the row
             // depends on the mode being its first field.
             const auto ctrl = poke(ZV_IVE_SUB_CTRL_T{}, 0, 9);
             return ive_call().call(native::IVE_API::ZV_IVE_Sub, &img, &img, &img, &ctrl, int32_t{0});
         }},
        {"ive", "colour conversion on engine 42", k_ive,
         [] {
             const ZV_IVE_IMAGE_T img{};
             return ive_call().call(native::IVE_API::ZV_IVE_CSC, &img, &img, int32_t{42}, int32_t{0});
         }},
        {"ive", "crop destination image of type 5000", k_ive,
         [] {
             const ZV_IVE_IMAGE_T src{};
             const auto dst = poke(ZV_IVE_IMAGE_T{}, offsetof(ZV_IVE_IMAGE_T, enGlbType), 5000);
             const ZV_IVE_RECT_U16_T box{0, 0, 16, 16};
             ZV_IVE_CROP_IMAGE_CTRL_T ctrl{};
             // One destination image and one box follow as blobs, and this count says so. With
             // matching sizes the image type is left as the reason for a refusal.
             ctrl.u16Num = 1;
             return ive_call().call(native::IVE_API::ZV_IVE_CropImage, &src, bytes(dst), bytes(box), &ctrl,
                                    int32_t{ZV_IVE_ENGINE_VPP}, int32_t{0});
         }},
        // DSP
        {"dsp", "power on of core 5", k_dsp,
         [] { return dsp_call().call(native::DSP_API::ZV_DSP_PowerOn, int32_t{5}); }},
        {"dsp", "program load into memory 9", k_dsp,
         [] {
             return dsp_call().call(native::DSP_API::ZV_DSP_LoadBin, int32_t{0}, uint64_t{0}, uint32_t{0}, int32_t{9});
         }},
        {"dsp", "message of priority 17", k_dsp,
         [] {
             const ZV_DSP_MESSAGE_T msg{};
             return dsp_call().call(native::DSP_API::ZV_DSP_PRC, &msg, int32_t{0}, int32_t{17});
         }},
        // DMA
        {"dma", "strided copy of mode 99", k_dma,
         [] {
             // The raw call takes the descriptor by address, whereas the public function in the
             // next test takes it by value.
             const ZV_DMADIM_DESC_XD_T d{};
             return dma_call().call(native::DMADIM_API::ZV_DMA_MemCopyXD, &d, int32_t{99});
         }},
        {"dma", "channel configuration of mode 99", k_dma,
         [] {
             ZV_DMADIM_MSG_T msg{};
             // The count matches the single descriptor in the blob. The mode is poked afterwards
             // into a copy that keeps this count.
             msg.u32DescNum = 1;
             msg = poke(msg, offsetof(ZV_DMADIM_MSG_T, eDmaMode), 99);
             const ZV_DMADIM_DESC_XD_T d{};
             return dma_call().call(native::DMADIM_API::ZV_DMADIM_Cfg, int32_t{0}, &msg, bytes(d));
         }},
        {"dma", "channel of sync switch 2", k_dma,
         [] { return dma_call().call(native::DMADIM_API::ZV_DMADIM_Open, int32_t{2}); }},
        // NPU engine
        {"engine", "initialisation of hardware mode 12", code(ZV_ERR_ENGINE_ILLEGAL_PARAM),
         [] {
             const auto a = poke(ZV_ENGINE_NPU_ATTR_T{}, offsetof(ZV_ENGINE_NPU_ATTR_T, eHardMode), 12);
             return npu_call().call(native::ENGINE_API::ZV_ENGINE_Init, &a);
         }},
    };
    for (auto& r : rows) {
        // EXPECT lets the remaining rows run after a wrong answer. The check of the chip type
        // below is an ASSERT, because once the worker is gone each later row would fail for that
        // reason alone.
        EXPECT_EQ(bounded(r.send), r.want) << r.module << ": " << r.what;
        // the worker still serves this process
        ASSERT_EQ(bounded([] { return QUIL_SYS_GetChipType(); }), chip) << "after " << r.module << ": " << r.what;
    }
}

// Values at the ends of their ranges reach the card library, which answers for itself.
TEST_F(WireEnum, TheEndsOfARangeAreServed) {
    // Core 1 is switched on and off again, so the test leaves it powered down.
    EXPECT_EQ(QUIL_DSP_PowerOn(ZV_DSP_ID_1), 0);
    EXPECT_EQ(QUIL_DSP_PowerOff(ZV_DSP_ID_1), 0);
    // One 4096-byte block serves both ends of the copy: the source starts at its beginning, the
    // destination at its middle.
    card_block b(4096);
    ASSERT_TRUE(b.ok());
    ZV_DMADIM_DESC_XD_T d{};
    d.u16Ntiles[0] = 1;
    d.u16Ntiles[1] = 1;
    // Two tiles in the outermost dimension, 1024 bytes apart, with rows of 64 bytes: the source
    // ends at 1024 + 64 = 1088, short of the destination at 2048, and the destination ends at 2048
    // + 1088 = 3136, inside the block. Larger counts or strides need a larger block.
    d.u16Ntiles[2] = 2;
    d.tSrcInfo = {b.phy(), 64, {256, 256, 1024}};
    d.tDstInfo = {b.phy() + 2048, 64, {256, 256, 1024}};
    EXPECT_EQ(QUIL_DMA_MemCopyXD(d, ZV_DMADIM_4D), 0);
}

}  // namespace
