// A JPEG group through the codec adapter from a card process, in both driver modes: the adapter
// makes the group's codec instance, its decode step takes frame-mode packets from the group's
// stream input to the JPEG core, which decodes each into a frame block of the channel's pool and
// queues it on its output list; the pictures carry the reference decoder's pixels. Also the JPEG
// instance's output buffers on their own.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "dwl.h"
#include "jpeg_dec.h"
#include "jpeg_dec_internal.h"
#include "quil_test_media.hpp"
#include "vcdec.h"
#include "vdec_card_suite.hpp"
#include "vdec_cdc.h"
#include "vdec_grp_obj.h"
#include "vdec_inputd.h"
#include "vdec_mem.h"
#include "zv_sys_api.h"

namespace media = quil::test::media;

namespace {

// The instance's output configuration: the three units, the core's default alignment.
ZV_S32 set_units(JpegDecContainer* dec, const PpUnitConfig* ext) {
    JpegDecConfig cfg{};
    std::memcpy(cfg.units, ext, sizeof(cfg.units));
    return JpegDecSetInfo(dec, &cfg);
}

using zv::test::vdec_card_suite;
using bytes = std::vector<uint8_t>;

constexpr ZV_U32 k_grp = 5;
constexpr ZV_U32 k_client = 3;


// The reader's next picture: `ref`'s pixels in NV12 with the packet's PTS; handed back.
int next_picture_is(VCDecDecoderWrapper* w, const media::picture& ref, ZV_U64 pts) {
    DecPictureSet pics{};
    CARD_CHECK_EQ(VCDecNextPicture(w, &pics), DEC_PIC_RDY);
    const DecPicture& pic = pics.pictures[0];
    CARD_CHECK_EQ(pic.head.zv_ep.u64PTS, pts);
    CARD_CHECK_EQ(pic.output_format, 23u);
    const media::picture& want = ref;  // 4:2:0: NV12 holds the reference planes as they are
    CARD_CHECK_EQ(pic.pic_width, static_cast<ZV_U32>(want.width));
    CARD_CHECK(pic.luma.bus_address != 0 && pic.chroma.bus_address > pic.luma.bus_address);
    const ZV_U32 span = static_cast<ZV_U32>(pic.chroma.bus_address - pic.luma.bus_address) + pic.pic_stride_ch * want.height;
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(pic.luma.bus_address, span));  // a pool block: mapped here
    CARD_CHECK(luma);
    const uint8_t* chroma = luma + (pic.chroma.bus_address - pic.luma.bus_address);
    for (int y = 0; y < want.height; ++y)
        CARD_CHECK(std::memcmp(luma + static_cast<size_t>(y) * pic.pic_stride, &want.p8[0][static_cast<size_t>(y) * want.width],
                               static_cast<size_t>(want.width)) == 0);
    for (int k = 1; k < 3; ++k)
        for (int y = 0; y < want.plane_height(k); ++y)
            for (int x = 0; x < want.plane_width(k); ++x)
                CARD_CHECK_EQ(chroma[static_cast<size_t>(y) * pic.pic_stride_ch + 2 * x + k - 1],
                              want.p8[k][static_cast<size_t>(y) * want.plane_width(k) + x]);
    CARD_CHECK_EQ(ZV_SYS_Munmap(const_cast<uint8_t*>(luma), span), 0);
    CARD_CHECK_EQ(VCDecPictureConsumed(w, &pic, 0), DEC_OK);
    return 0;
}

// A JPEG group's decode step through the codec adapter, in a card process: the group's records
// as the group engine leaves them, the codec instance made by the adapter, frame-mode packets
// written into the group's stream input. The first packet asks for buffers (headers applied,
// frame blocks of the channel's private pool added), every packet's picture reaches the output
// list with the reference decoder's pixels and its buffer goes back; a corrupt packet is a stream
// error the next packet survives; the end of stream follows the pictures; an abort wakes the
// reader; the instance is released once.
int group_in_card(const std::vector<bytes>& pkts, const std::vector<media::picture>& refs, const bytes& bad, const bytes& multi,
                  const std::vector<media::picture>& multi_refs) {
    constexpr ZV_U32 g = 9;
    auto* p = static_cast<ZV_VDEC_GRP_ENG_T*>(ZV_VdecSP_Calloc(1, sizeof(ZV_VDEC_GRP_ENG_T)));
    CARD_CHECK(p);
    ZV_VDEC_GRP_OBJ_T* o = &p->stObj;
    o->VdGrp = g;
    o->enModId = ZV_ID_JDEC;
    o->uMaxChnNum = 1;
    o->stChn[0].bChnEnable = 1;
    p->stGrpAttr.enCodecType = PT_MJPEG;
    p->stGrpAttr.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
    p->stGrpAttr.u32MaxPicWidth = p->stGrpAttr.u32MaxPicHeight = 640;
    DwlInitRecord rec{g, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    p->stDecInst.pDwl = dwl;
    p->stDecInst.s32DecFd = -1;
    PpUnitConfig& u = p->astPpuCfg[0];
    u.enabled = 1;
    u.pp_filter = 1;
    u.x_filter_param = u.y_filter_param = 2;
    p->astChn[0].stChnAttr.u32FrameBufCnt = 2;
    p->astChn[0].stChnAttr.u32FrameBufSize = 96 * 64 * 2;
    p->aenPoolSrc[0] = 1;  // private
    ZV_VDEC_INPUTD_INFO_T info{};
    info.uInFifoDepth = 4;
    info.u32BufferSize = 256 * 1024;
    info.u32ModId = ZV_ID_JDEC;
    info.VdGrp = g;
    info.VdChn = -1;
    info.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
    info.enCodecType = PT_MJPEG;
    CARD_CHECK_EQ(ZV_Vdec_InputD_Create(&p->stInputD, &info), 0);
    p->stInputD.stRingBuf.disableRingBuf = 1;

    p->stGrpAttr.enCodecType = 7;  // no codec of the adapter's
    CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_CdcDecCreateInst(g, o)), 0x80080114u);
    CARD_CHECK(p->stDecInst.pDecInst == nullptr);
    p->stGrpAttr.enCodecType = PT_MJPEG;
    CARD_CHECK_EQ(ZV_CdcDecCreateInst(g, o), 0);
    auto* w = static_cast<VCDecDecoderWrapper*>(p->stDecInst.pDecInst);
    CARD_CHECK(w && w->codec == VCDEC_CODEC_JPEG);
    ZV_VDEC_CDC_GRP_T* r = ZV_CdcDecGrpRecords(g);
    CARD_CHECK(r && r->stInitCfg.ppu_cfg[0].enabled == 1 && r->stInitCfg.stream_consumed_cb == nullptr);

    auto send = [p](const bytes& b) -> ZV_S32 {
        ZV_VDEC_INPUT_DATA_T pkt{};
        pkt.stStream.pu8Addr = const_cast<ZV_U8*>(b.data());
        pkt.stStream.u32StreamPackLen = static_cast<ZV_U32>(b.size());
        pkt.stStream.u64PTS = b.size();
        pkt.stInputCtrlInfo.bChnEnable[0] = 1;  // the channel is on, as the send path records it
        if (ZV_S32 rc = ZV_Vdec_InputD_Writing(&p->stInputD, &pkt)) return rc;
        ZV_VDEC_INPUT_DATA_T* got = nullptr;
        if (ZV_S32 rc = ZV_Vdec_InputD_Reading(&p->stInputD, 1000, &got)) return rc;
        return ZV_CdcDecProcess(9, &p->stObj, got);
    };
    auto check_picture = [w](const media::picture& ref, ZV_U64 pts) { return next_picture_is(w, ref, pts); };
    for (size_t i = 0; i < pkts.size(); ++i) {
        CARD_CHECK_EQ(send(pkts[i]), 0);
        if (i == 0) CARD_CHECK(r->bHdrsReady && r->bFrameBufAdded && r->au32BlkAdded[0] == 2);
        CARD_CHECK_EQ(o->u64DecodedNum, static_cast<ZV_U64>(i + 1));
        if (const int rc = check_picture(refs[i], pkts[i].size())) return rc;
        if (i == 0) {  // a corrupt packet between the first two
            CARD_CHECK_EQ(static_cast<ZV_U32>(send(bad)), 0x80080181u);
            CARD_CHECK_EQ(p->stVdecDecErr.s32PackErr, 1);
            CARD_CHECK_EQ(p->u64ErrFrameNum, 1u);
            CARD_CHECK_EQ(JpegDecQueuedPictures(static_cast<JpegDecContainer*>(w->inst)), 0u);
        }
    }
    // Two pictures queued, then the end of stream: pictures first, the end of stream from then on.
    CARD_CHECK_EQ(send(pkts[0]), 0);
    CARD_CHECK_EQ(send(pkts[1]), 0);
    CARD_CHECK_EQ(VCDecEndOfStream(w), 0);
    if (const int rc = check_picture(refs[0], pkts[0].size())) return rc;
    if (const int rc = check_picture(refs[1], pkts[1].size())) return rc;
    DecPictureSet none{};
    CARD_CHECK_EQ(VCDecNextPicture(w, &none), 10);
    CARD_CHECK_EQ(VCDecNextPicture(w, &none), 10);
    // An abort that drops the list wakes a waiting reader; the abort's end clears it.
    CARD_CHECK_EQ(VCDecAbortAfter(w, 1), 0);  // the end of stream is cleared too
    std::atomic<ZV_S32> woke{1000};
    std::thread reader([&] {
        DecPictureSet s{};
        woke = VCDecNextPicture(w, &s);
    });
    CARD_CHECK_EQ(VCDecAbort(w, 5), 0);
    reader.join();
    CARD_CHECK_EQ(woke.load(), DEC_ABORTED);
    CARD_CHECK_EQ(VCDecAbortAfter(w, 1), 0);
    CARD_CHECK_EQ(send(pkts[2]), 0);  // decoding goes on after the abort
    if (const int rc = check_picture(refs[2], pkts[2].size())) return rc;
    // In stream mode a packet's images are counted and decoded one by one, each to its own EOI.
    p->stGrpAttr.enInputMode = ZV_VDEC_INPUT_MODE_STREAM;
    const ZV_U64 before = o->u64DecodedNum;
    CARD_CHECK_EQ(send(multi), 0);
    CARD_CHECK_EQ(o->u64DecodedNum, before + multi_refs.size());
    for (const media::picture& ref : multi_refs)
        if (const int rc = check_picture(ref, multi.size())) return rc;
    CARD_CHECK_EQ(JpegDecQueuedPictures(static_cast<JpegDecContainer*>(w->inst)), 0u);

    CARD_CHECK_EQ(ZV_CdcDecDestroyInst(g, o), 0);
    CARD_CHECK_EQ(static_cast<ZV_U32>(ZV_CdcDecDestroyInst(g, o)), 0x8008010Bu);
    CARD_CHECK(ZV_CdcDecGrpRecords(g) == nullptr);
    if (o->stChn[0].bPrivPoolCreated) CARD_CHECK_EQ(ZV_Vdec_DestroyPrivatePool(o, 0), 0);
    CARD_CHECK_EQ(ZV_Vdec_InputD_Destroy(&p->stInputD), 0);
    CARD_CHECK_EQ(DWLRelease(dwl), 0);
    ZV_VdecSP_Free(p);
    return 0;
}

// A JPEG group in multi-core mode: the adapter passes the stream-consumed callback and leaves
// each packet's release to the codec. A baseline picture's decode step returns while its core
// runs (the first two pictures meet on the two cores) and its packet stays fetched until the
// core is done; a corrupt packet's stream error comes with its turn at the reader, its buffer
// back in the queue; a stream-mode packet of a progressive and a baseline image is released
// once, after its last image. Every picture equals the reference decoder's, in packet order;
// the end of stream leaves no packet unreleased and every frame buffer back.
int mc_group_in_card(const std::vector<bytes>& pkts, const std::vector<media::picture>& refs, const bytes& bad, const bytes& multi,
                     const std::vector<media::picture>& multi_refs) {
    constexpr ZV_U32 g = 10;
    auto* p = static_cast<ZV_VDEC_GRP_ENG_T*>(ZV_VdecSP_Calloc(1, sizeof(ZV_VDEC_GRP_ENG_T)));
    CARD_CHECK(p);
    ZV_VDEC_GRP_OBJ_T* o = &p->stObj;
    o->VdGrp = g;
    o->enModId = ZV_ID_JDEC;
    o->uMaxChnNum = 1;
    o->stChn[0].bChnEnable = 1;
    p->bVdecMc = 1;
    p->stGrpAttr.enCodecType = PT_MJPEG;
    p->stGrpAttr.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
    p->stGrpAttr.u32MaxPicWidth = p->stGrpAttr.u32MaxPicHeight = 640;
    DwlInitRecord rec{g, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    p->stDecInst.pDwl = dwl;
    p->stDecInst.s32DecFd = -1;
    PpUnitConfig& u = p->astPpuCfg[0];
    u.enabled = 1;
    u.pp_filter = 1;
    u.x_filter_param = u.y_filter_param = 2;
    p->astChn[0].stChnAttr.u32FrameBufCnt = 6;  // every picture of the test in flight at once
    p->astChn[0].stChnAttr.u32FrameBufSize = 96 * 64 * 2;
    p->aenPoolSrc[0] = 1;
    ZV_VDEC_INPUTD_INFO_T info{};
    info.uInFifoDepth = 8;
    info.u32BufferSize = 256 * 1024;
    info.u32ModId = ZV_ID_JDEC;
    info.VdGrp = g;
    info.VdChn = -1;
    info.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
    info.enCodecType = PT_MJPEG;
    CARD_CHECK_EQ(ZV_Vdec_InputD_Create(&p->stInputD, &info), 0);
    p->stInputD.stRingBuf.disableRingBuf = 1;
    // A stream input that hands out a packet only after the last one's release keeps the
    // group's pictures waiting for their cores.
    CARD_CHECK_EQ(ZV_CdcDecCreateInst(g, o), 0);
    CARD_CHECK(ZV_CdcDecGrpRecords(g)->stInitCfg.stream_consumed_cb == nullptr);
    CARD_CHECK_EQ(JpegDecMultiCore(static_cast<JpegDecContainer*>(static_cast<VCDecDecoderWrapper*>(p->stDecInst.pDecInst)->inst)), 0u);
    CARD_CHECK_EQ(ZV_CdcDecDestroyInst(g, o), 0);
    p->stInputD.bMultiCore = 1;  // packets fetched ahead of their release
    CARD_CHECK_EQ(ZV_CdcDecCreateInst(g, o), 0);
    auto* w = static_cast<VCDecDecoderWrapper*>(p->stDecInst.pDecInst);
    CARD_CHECK(w && w->codec == VCDEC_CODEC_JPEG);
    ZV_VDEC_CDC_GRP_T* r = ZV_CdcDecGrpRecords(g);
    CARD_CHECK(r && r->stInitCfg.stream_consumed_cb != nullptr);
    CARD_CHECK_EQ(JpegDecMultiCore(static_cast<JpegDecContainer*>(w->inst)), 1u);
    auto send = [p, o](const bytes& b) -> ZV_S32 {
        ZV_VDEC_INPUT_DATA_T pkt{};
        pkt.stStream.pu8Addr = const_cast<ZV_U8*>(b.data());
        pkt.stStream.u32StreamPackLen = static_cast<ZV_U32>(b.size());
        pkt.stStream.u64PTS = b.size();
        pkt.stInputCtrlInfo.bChnEnable[0] = 1;  // the channel is on, as the send path records it
        if (ZV_S32 rc = ZV_Vdec_InputD_Writing(&p->stInputD, &pkt)) return rc;
        ZV_VDEC_INPUT_DATA_T* got = nullptr;
        if (ZV_S32 rc = ZV_Vdec_InputD_Reading(&p->stInputD, 1000, &got)) return rc;
        return ZV_CdcDecProcess(o->VdGrp, o, got);
    };
    // The first picture's core waits for the second's to start: its packet is still held.
    CARD_CHECK_EQ(send(pkts[0]), 0);
    CARD_CHECK_EQ(ZV_VdecInputD_GetFilledNum(g), 1);
    CARD_CHECK_EQ(send(pkts[1]), 0);
    CARD_CHECK_EQ(send(pkts[2]), 0);
    CARD_CHECK_EQ(send(bad), 0);  // its run fails once the step has returned
    p->stGrpAttr.enInputMode = ZV_VDEC_INPUT_MODE_STREAM;  // a packet's images one by one
    CARD_CHECK_EQ(send(multi), 0);
    CARD_CHECK_EQ(VCDecEndOfStream(w), 0);
    for (size_t i = 0; i < 3; ++i)
        if (const int rc = next_picture_is(w, refs[i], pkts[i].size())) return rc;
    DecPictureSet failed{};
    CARD_CHECK_EQ(VCDecNextPicture(w, &failed), DEC_STRM_ERROR);
    for (const media::picture& ref : multi_refs)
        if (const int rc = next_picture_is(w, ref, multi.size())) return rc;
    // each picture's packet was released before the picture was handed out
    CARD_CHECK_EQ(ZV_VdecInputD_GetFilledNum(g), 0);
    DecPictureSet none{};
    CARD_CHECK_EQ(VCDecNextPicture(w, &none), 10);
    auto* dec = static_cast<JpegDecContainer*>(w->inst);
    CARD_CHECK_EQ(JpegDecFreeBuffers(dec), JpegDecBufferCount(dec));
    CARD_CHECK_EQ(ZV_CdcDecDestroyInst(g, o), 0);
    if (o->stChn[0].bPrivPoolCreated) CARD_CHECK_EQ(ZV_Vdec_DestroyPrivatePool(o, 0), 0);
    CARD_CHECK_EQ(ZV_Vdec_InputD_Destroy(&p->stInputD), 0);
    CARD_CHECK_EQ(DWLRelease(dwl), 0);
    ZV_VdecSP_Free(p);
    return 0;
}

// The instance's output buffers: badly placed buffers refused, at most 16 taken; a picture handed
// back through a channel other than 0 (channel 0 disabled) finds its buffer.
int buffers_in_card() {
    DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    JpegDecInitConfig cfg{k_grp, 0, 0, nullptr};
    JpegDecContainer* dec = nullptr;
    CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
    static ZV_U8 mem[17][64];
    struct add_case {
        ZV_U64 bus;
        ZV_S32 want;
    };
    for (const add_case& c : {add_case{32, -1}, add_case{100, -1}, add_case{64, 0}, add_case{96, 0}}) {
        DwlLinearBuf b{};
        b.virtual_address = mem[0];
        b.bus_address = c.bus;
        b.size = 64;
        CARD_CHECK_EQ(JpegDecAddBuffer(dec, &b), c.want);
    }
    for (ZV_U32 k = 2; k < 17; ++k) {
        DwlLinearBuf b{};
        b.virtual_address = mem[k];
        b.bus_address = 0x1000 * (k + 1);
        b.size = 64;
        CARD_CHECK_EQ(JpegDecAddBuffer(dec, &b), k < 16 ? 0 : -1);
    }
    CARD_CHECK_EQ(JpegDecBufferCount(dec), 16u);
    JpegDecOutput o{};
    o.pictures[1].output_picture_y.virtual_address = mem[1];
    o.pictures[1].output_picture_y.bus_address = 0x2000;
    o.pictures[1].output_picture_y.qid = 1;
    CARD_CHECK_EQ(JpegDecPictureConsumed(dec, &o), DEC_OK);
    JpegDecOutput empty{};
    CARD_CHECK_EQ(JpegDecPictureConsumed(dec, &empty), DEC_ERROR);
    JpegDecRelease(dec);
    CARD_CHECK_EQ(DWLRelease(dwl), 0);
    return 0;
}

// A picture larger than the instance's buffer: the decode call waits for a larger one and names
// the small one once; the larger one takes its place in the queue, is decoded into at once and
// circulates from then on.
int realloc_in_card(const bytes& small, const media::picture& small_ref, const bytes& big, const media::picture& big_ref) {
    DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    JpegDecInitConfig cfg{k_grp, 0, 0, nullptr};
    JpegDecContainer* dec = nullptr;
    CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
    PpUnitConfig ext[3] = {};
    for (ZV_U32 i = 0; i < 3; ++i) ext[i].ppu_id = i;
    ext[0].enabled = 1;
    ext[0].pp_filter = 1;
    ext[0].x_filter_param = ext[0].y_filter_param = 2;
    CARD_CHECK_EQ(set_units(dec, ext), DEC_OK);
    constexpr ZV_U32 k_ring = 64 * 1024;
    ZV_U64 strm_bus = 0;
    ZV_VOID* strm = nullptr;
    CARD_CHECK_EQ(ZV_SYS_MemAlloc(&strm_bus, &strm, k_ring, 256, reinterpret_cast<const ZV_S8*>("jpeg_strm")), 0);
    JpegDecInput in{};
    in.pp_frm_enabled[0] = 1;
    in.stream_buffer.virtual_address = strm;
    in.stream_buffer.bus_address = strm_bus;
    in.stream_buffer.logical_size = k_ring;
    in.p_image_start = static_cast<const ZV_U8*>(strm);
    auto load = [&](const bytes& b) {
        std::memcpy(strm, b.data(), b.size());
        in.stream_length = static_cast<ZV_U32>(b.size());
    };
    auto alloc = [](ZV_U32 size, DwlLinearBuf* b) {
        std::memset(b, 0, sizeof(*b));
        b->size = b->logical_size = size;
        return ZV_SYS_MemAlloc(&b->bus_address, &b->virtual_address, size, 4096, reinterpret_cast<const ZV_S8*>("jpeg_out"));
    };
    // Decodes the loaded image and takes its picture: in `want`'s buffer with `ref`'s luma.
    auto decode = [&](const DwlLinearBuf& want, const media::picture& ref) -> int {
        JpegDecOutput out{};
        CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_PIC_RDY);
        JpegDecOutput got{};
        CARD_CHECK_EQ(JpegDecNextPicture(dec, &got, nullptr), DEC_PIC_RDY);
        const JpegDecPicture& p = got.pictures[0];
        CARD_CHECK(p.output_picture_y.bus_address >= want.bus_address &&
                   p.output_picture_y.bus_address < want.bus_address + want.size);
        CARD_CHECK_EQ(p.pic_width, static_cast<ZV_U32>(ref.width));
        const auto* luma = static_cast<const uint8_t*>(want.virtual_address) + (p.output_picture_y.bus_address - want.bus_address);
        for (int y = 0; y < ref.height; ++y)
            CARD_CHECK(std::memcmp(luma + static_cast<size_t>(y) * p.pic_stride, &ref.p8[0][static_cast<size_t>(y) * ref.width],
                                   static_cast<size_t>(ref.width)) == 0);
        CARD_CHECK_EQ(JpegDecPictureConsumed(dec, &got), DEC_OK);
        return 0;
    };

    load(small);
    JpegImageInfo ii{};
    CARD_CHECK_EQ(JpegDecGetInfo(dec, &in, &ii), DEC_OK);
    JpegDecBufferInfo bi{};
    CARD_CHECK_EQ(JpegDecGetBufferInfo(dec, &bi), DEC_OK);
    const ZV_U32 small_size = bi.next_buf_size;
    CARD_CHECK(small_size != 0 && bi.buf_num == 1 && bi.buf_to_free.bus_address == 0);
    DwlLinearBuf a{}, b{};
    CARD_CHECK_EQ(alloc(small_size, &a), 0);
    CARD_CHECK_EQ(JpegDecAddBuffer(dec, &a), 0);
    if (const int rc = decode(a, small_ref)) return rc;

    load(big);
    JpegDecOutput out{};
    CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_WAITING_FOR_BUFFER);
    CARD_CHECK_EQ(JpegDecDecode(dec, &in, &out), DEC_WAITING_FOR_BUFFER);  // not replaced yet
    CARD_CHECK_EQ(JpegDecGetBufferInfo(dec, &bi), DEC_OK);
    CARD_CHECK_EQ(bi.buf_to_free.bus_address, a.bus_address);
    const ZV_U32 big_size = bi.next_buf_size;
    CARD_CHECK(big_size > small_size && bi.buf_num == 1);
    CARD_CHECK_EQ(JpegDecGetBufferInfo(dec, &bi), DEC_OK);  // named once
    CARD_CHECK(bi.buf_to_free.bus_address == 0 && bi.next_buf_size == big_size);
    CARD_CHECK_EQ(JpegDecAddBuffer(dec, &a), -1);  // still too small
    CARD_CHECK_EQ(ZV_SYS_MemFree(a.bus_address, a.virtual_address), 0);
    CARD_CHECK_EQ(alloc(big_size, &b), 0);
    CARD_CHECK_EQ(JpegDecAddBuffer(dec, &b), 0);
    CARD_CHECK_EQ(JpegDecBufferCount(dec), 1u);
    if (const int rc = decode(b, big_ref)) return rc;
    if (const int rc = decode(b, big_ref)) return rc;  // from the queue now
    load(small);
    if (const int rc = decode(b, small_ref)) return rc;
    JpegDecRelease(dec);
    CARD_CHECK_EQ(ZV_SYS_MemFree(b.bus_address, b.virtual_address), 0);
    CARD_CHECK_EQ(ZV_SYS_MemFree(strm_bus, strm), 0);
    CARD_CHECK_EQ(DWLRelease(dwl), 0);
    return 0;
}


class vdec_jpeg_group_card : public vdec_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    switch_list switches() const override { return {{"mode", GetParam()}, {"timeout_ms", "2000"}}; }

};

bytes jpeg_of(int index, int quality, int width = 96, int height = 64) {
    media::jpeg_options o;
    o.width = width;
    o.height = height;
    o.sub_x = o.sub_y = 2;
    o.index = index;
    o.quality = quality;
    const media::stream s = media::write_jpeg(o);
    EXPECT_TRUE(s.ok()) << s.error;
    return s.bytes;
}

TEST_P(vdec_jpeg_group_card, a_jpeg_group_decodes_through_the_codec_adapter) {
    std::vector<bytes> pkts;
    std::vector<media::picture> refs;
    for (int i = 0; i < 3; ++i) {
        pkts.push_back(jpeg_of(i, 60 + 10 * i));
        std::string err;
        const std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, pkts.back(), &err);
        ASSERT_EQ(r.size(), 1u) << err;
        refs.push_back(r[0]);
    }
    bytes bad = pkts[0];
    size_t data = 0;
    for (size_t i = 0; i + 3 < bad.size() && data == 0; ++i)
        if (bad[i] == 0xFF && bad[i + 1] == 0xDA) data = i + 2 + ((static_cast<size_t>(bad[i + 2]) << 8) | bad[i + 3]);
    for (size_t i = data; i + 2 < bad.size(); ++i) bad[i] = 0xFE;
    // one packet: a progressive image, then a baseline one (the channel has two frame blocks)
    media::jpeg_options po;
    po.width = 96;
    po.height = 64;
    po.progressive = true;
    po.index = 4;
    const media::stream prog = media::write_jpeg(po);
    ASSERT_TRUE(prog.ok()) << prog.error;
    bytes multi = prog.bytes;
    multi.insert(multi.end(), pkts[2].begin(), pkts[2].end());
    std::string perr;
    const std::vector<media::picture> pr = media::reference_decode(media::codec::jpeg, prog.bytes, &perr);
    ASSERT_EQ(pr.size(), 1u) << perr;
    const std::vector<media::picture> multi_refs{pr[0], refs[2]};
    EXPECT_EQ(on_vdec_card([&] { return group_in_card(pkts, refs, bad, multi, multi_refs); }), 0);
    if (std::string(GetParam()) == "register") {
        EXPECT_EQ(on_vdec_card(buffers_in_card), 0);
    }
}

TEST_P(vdec_jpeg_group_card, a_multi_core_group_leaves_each_packet_to_the_codec) {
    std::vector<bytes> pkts;
    std::vector<media::picture> refs;
    for (int i = 0; i < 3; ++i) {
        pkts.push_back(jpeg_of(i, 60 + 10 * i));
        std::string err;
        const std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, pkts.back(), &err);
        ASSERT_EQ(r.size(), 1u) << err;
        refs.push_back(r[0]);
    }
    bytes bad = pkts[0];
    size_t data = 0;
    for (size_t i = 0; i + 3 < bad.size() && data == 0; ++i)
        if (bad[i] == 0xFF && bad[i + 1] == 0xDA) data = i + 2 + ((static_cast<size_t>(bad[i + 2]) << 8) | bad[i + 3]);
    for (size_t i = data; i + 2 < bad.size(); ++i) bad[i] = 0xFE;
    media::jpeg_options po;
    po.width = 96;
    po.height = 64;
    po.progressive = true;
    po.index = 4;
    const media::stream prog = media::write_jpeg(po);
    ASSERT_TRUE(prog.ok()) << prog.error;
    bytes multi = prog.bytes;  // a progressive image (on one core), then a baseline one
    const bytes last = jpeg_of(5, 75);
    multi.insert(multi.end(), last.begin(), last.end());
    std::string err;
    const std::vector<media::picture> pr = media::reference_decode(media::codec::jpeg, prog.bytes, &err);
    const std::vector<media::picture> lr = media::reference_decode(media::codec::jpeg, last, &err);
    ASSERT_TRUE(pr.size() == 1 && lr.size() == 1) << err;
    // the first two runs meet on the two cores; the long time-out holds the first until then
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "timeout_ms", "120000"), "ok");
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "jpeg_meet", "2"), "ok");
    EXPECT_EQ(on_vdec_card([&] { return mc_group_in_card(pkts, refs, bad, multi, {pr[0], lr[0]}); }), 0);
    const std::string t = s_platform->node_control(1, "/dev/zv_vdec", "", "");
    EXPECT_NE(t.find("jpeg_peak=2"), std::string::npos) << t;
}

// The send path's stream check runs on the sender's thread while the group's decode thread
// decodes on the same instance: the check answers the packet's size and leaves the instance's
// header state (the size, stream position and tables of the picture being decoded) as it was.
// Once it rewrote them, and a decode in flight programmed the checked picture's rounded height.
int check_beside_decode_in_card(const bytes& decoding, const bytes& checked, ZV_U32 w, ZV_U32 h) {
    DwlInitRecord rec{k_grp, ZV_ID_JDEC, k_client, -1, 0};
    DARUDEDWL* dwl = DWLInit(&rec);
    CARD_CHECK(dwl);
    JpegDecInitConfig cfg{k_grp, 0, 0, nullptr};
    JpegDecContainer* dec = nullptr;
    CARD_CHECK_EQ(JpegDecInit(&dec, dwl, &cfg), DEC_OK);
    JpegDecInput in{};
    in.p_image_start = decoding.data();
    in.stream_length = static_cast<ZV_U32>(decoding.size());
    in.stream_buffer.virtual_address = const_cast<ZV_U8*>(decoding.data());
    in.stream_buffer.logical_size = in.stream_length;
    JpegImageInfo info{};
    CARD_CHECK_EQ(JpegDecGetInfo(dec, &in, &info), DEC_OK);  // as the decode call reads its picture
    std::vector<ZV_U8> hdr(sizeof(dec->hdr)), image(sizeof(dec->image_info));
    std::memcpy(hdr.data(), &dec->hdr, hdr.size());
    std::memcpy(image.data(), &dec->image_info, image.size());
    CARD_CHECK(&VCDecJpegOps != nullptr && VCDecJpegOps.StreamCheck != nullptr);
    for (int k = 0; k < 2; ++k) {
        DecInput di{};
        di.stream = checked.data();
        di.strm_len = static_cast<ZV_U32>(checked.size());
        DecOutput out{};
        DecSequenceInfo si{};
        CARD_CHECK_EQ(VCDecJpegOps.StreamCheck(dec, &out, &di, &si), DEC_OK);
        CARD_CHECK_EQ(si.pic_width, w);
        CARD_CHECK_EQ(si.pic_height, h);
        CARD_CHECK(std::memcmp(hdr.data(), &dec->hdr, hdr.size()) == 0);
        CARD_CHECK(std::memcmp(image.data(), &dec->image_info, image.size()) == 0);
    }
    JpegDecRelease(dec);
    CARD_CHECK_EQ(DWLRelease(dwl), 0);
    return 0;
}

TEST_P(vdec_jpeg_group_card, the_send_paths_stream_check_leaves_the_decoding_picture_alone) {
    // 1080 rows: the decode rounds them to 1088, the check reads 1080
    const bytes decoding = jpeg_of(0, 70, 1920, 1080), checked = jpeg_of(1, 70, 192, 136);
    EXPECT_EQ(on_vdec_card([&] { return check_beside_decode_in_card(decoding, checked, 192, 136); }), 0);
    EXPECT_EQ(on_vdec_card([&] { return check_beside_decode_in_card(decoding, decoding, 1920, 1080); }), 0);
}

TEST_P(vdec_jpeg_group_card, a_picture_larger_than_the_buffer_waits_for_a_larger_one) {
    const bytes small = jpeg_of(0, 70), big = jpeg_of(1, 70, 192, 128);
    std::string err;
    const std::vector<media::picture> rs = media::reference_decode(media::codec::jpeg, small, &err);
    const std::vector<media::picture> rb = media::reference_decode(media::codec::jpeg, big, &err);
    ASSERT_TRUE(rs.size() == 1 && rb.size() == 1) << err;
    EXPECT_EQ(on_vdec_card([&] { return realloc_in_card(small, rs[0], big, rb[0]); }), 0);
}

// Channel 0's chroma in a slice buffer: aligned width times the slice's rows; a tiled unit
// four times the width over a quarter of the rows; a scaled unit by its scaled width.
TEST(jpeg_slice_layout, chroma_follows_the_slice_luma) {
    struct layout_case {
        ZV_U32 align, tiled, crop_w, scale_w, rows, want;
    };
    for (const layout_case& c : {layout_case{4, 0, 100, 0, 2, 112 * 32}, layout_case{0, 0, 100, 0, 2, 100 * 32},
                                 layout_case{4, 1, 100, 0, 2, 400 * 8}, layout_case{6, 1, 100, 0, 1, 448 * 4},
                                 layout_case{0, 0, 100, 64, 1, 64 * 16}}) {
        PpUnitIntConfig u{};
        u.enabled = 1;
        u.align = c.align;
        u.tiled_e = c.tiled;
        u.crop.width = c.crop_w;
        u.scale.enabled = c.scale_w != 0;
        u.scale.width = c.scale_w;
        EXPECT_EQ(JpegSliceChromaOffset(&u, c.rows), c.want) << c.align << " " << c.tiled << " " << c.rows;
    }
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_jpeg_group_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
