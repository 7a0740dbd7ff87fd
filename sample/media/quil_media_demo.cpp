// quil_media_demo: on card 1 (QUIL_EMU_DIR names the emulated platform), fills, copies and
// checksums card memory with the card's DMA engine, then loads a DSP program from a host file and
// asks the DSP for its CRC, then runs one vision operator and one crop, then an image-processing
// group's crop-resize and a one-shot colour conversion, printing each check and the checksums of
// their results, then encodes generated frames as H.264 on the card's encoder and writes the packs
// to a file (argument 1, default quil_media_demo.h264 in the current folder) that any standard
// decoder plays, then encodes generated pictures as JPEG on the card (an MJPEG clip, written to
// argument 2, default quil_media_demo.mjpeg in the current folder) and decodes the clip on the
// card's decoder, printing the frame count and a CRC-32 of the decoded pictures. Exit status 0
// when every check held, 1 when one failed, 2 for a bad command line.
//
//   quil_media_demo [H264_OUT [MJPEG_OUT]]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quil_dmadim_api.h"
#include "quil_dsp_api.h"
#include "quil_ive_api.h"
#include "quil_ivps_api.h"
#include "quil_sys_api.h"
#include "quil_rt_api.h"
#include "quil_vdec_api.h"
#include "quil_venc_api.h"

namespace {

// Shared by the demo's steps through check(); main() derives the summary line and the exit status
// from these two counters.
int failures = 0;
int checks = 0;

// Records a result and carries on, so one failed step does not hide the outcome of later ones.
// Lines printed with [info] bypass this function and therefore do not affect the exit status.
void check(bool ok, const std::string& what) {
    ++checks;
    std::printf("[%s] %s\n", ok ? " ok " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

// Bitwise CRC-32 in its reflected form, low bit first, with the register inverted at the start and
// at the end. An empty vector gives 0, since the start value is simply inverted back.
uint32_t crc32(const std::vector<uint8_t>& v) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : v) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// The pointers that quilrtMalloc returns are used as physical card addresses throughout; this only
// changes the type, and card() does the reverse.
ZV_U64 phy(void* p) { return static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(p)); }
// Card memory named by its physical address, as quilrtMemcpy takes it.
void* card(ZV_U64 a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }

// An 8-bit image of w x h over card memory at `p`.
ZV_IVE_IMAGE_T image(void* p, ZV_U32 w, ZV_U32 h) {
    ZV_IVE_IMAGE_T im{};
    im.au64PhyAddr[0] = phy(p);
    im.au64VirAddr[0] = phy(p);
    // The rows are packed without padding, so the stride equals the width.
    im.au32Stride[0] = w;
    im.u32Width = w;
    im.u32Height = h;
    return im;
}

// The vision engine: the XOR of two patterned images, its task waited for, and a crop of three
// boxes; the checksums of the results in card memory.
void vision() {
    constexpr ZV_U32 w = 64, h = 32, size = w * h;
    void *a = nullptr, *b = nullptr, *o = nullptr, *c = nullptr;
    // The chain stops at the first failed allocation and leaves the later pointers null, which the
    // freeing loop at the end allows for.
    const bool mem = quilrtMalloc(&a, size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0 &&
                     quilrtMalloc(&b, size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0 &&
                     quilrtMalloc(&o, size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0 &&
                     quilrtMalloc(&c, 3 * 16 * 16, QUIL_MEM_MALLOC_HUGE_FIRST) == 0;
    check(mem && QUIL_IVE_Init() == 0, "vision engine opened, four images of card memory");
    if (mem) {
        std::vector<uint8_t> pa(size), pb(size), want(size), back(size);
        for (ZV_U32 i = 0; i < size; ++i) {
            pa[i] = static_cast<uint8_t>(i * 13 + 1);
            // With 64 pixels to a row, i >> 6 is the row number, so the second image shifts by one
            // more step on each row. The expected result is computed on the host beside it.
            pb[i] = static_cast<uint8_t>(i * 7 + (i >> 6));
            want[i] = pa[i] ^ pb[i];
        }
        (void)quilrtMemcpy(a, pa.data(), size, QUIL_MEMCPY_HOST_TO_DEVICE);
        (void)quilrtMemcpy(b, pb.data(), size, QUIL_MEMCPY_HOST_TO_DEVICE);
        ZV_IVE_IMAGE_T ia = image(a, w, h), ib = image(b, w, h), io = image(o, w, h);
        ZV_IVE_HANDLE task = 0;
        ZV_BOOL done = ZV_FALSE;
        // The operator is started without waiting and the query then blocks on its handle. The
        // read-back has to come after it, or it could see the output image before the engine has
        // finished.
        const bool ran = QUIL_IVE_Xor(&task, &ia, &ib, &io, ZV_FALSE) == 0 &&
                         QUIL_IVE_Query(task, &done, ZV_TRUE) == 0 && done;
        const bool read = quilrtMemcpy(back.data(), o, size, QUIL_MEMCPY_DEVICE_TO_HOST) == 0;
        check(ran && read && back == want, "vision XOR of two images, CRC-32 " + std::to_string(crc32(back)) +
                                               " = " + std::to_string(crc32(want)));

        ZV_IVE_IMAGE_T dst[3];
        ZV_IVE_IMAGE_T* pdst[3];
        ZV_IVE_RECT_U16_T box[3];
        ZV_IVE_RECT_U16_T* pbox[3];
        for (int i = 0; i < 3; ++i) {
            // Each destination is 16 x 16 = 256 bytes, so the three start at offsets 0, 256 and
            // 512 of block c, which was allocated with 768 bytes.
            dst[i] = image(static_cast<uint8_t*>(c) + i * 256, 16, 16);
            pdst[i] = &dst[i];
            // The boxes start at x = 0, 16 and 32 on the top row, side by side and inside the
            // 64-pixel-wide source, the first XOR input.
            box[i] = {static_cast<ZV_U16>(i * 16), 0, 16, 16};
            pbox[i] = &box[i];
        }
        ZV_IVE_CROP_IMAGE_CTRL_T ctrl{3};
        // The status is printed and not passed to check(), so a crop that the card does not carry
        // out leaves the exit status alone.
        const ZV_S32 rc = QUIL_IVE_CropImage(&task, &ia, pdst, pbox, &ctrl, ZV_IVE_ENGINE_VPP, ZV_TRUE);
        std::vector<uint8_t> crops(3 * 256);
        (void)quilrtMemcpy(crops.data(), c, crops.size(), QUIL_MEMCPY_DEVICE_TO_HOST);
        char status[16];
        std::snprintf(status, sizeof status, "%#x", static_cast<unsigned>(rc));
        std::printf("[info] vision crop of three boxes: status %s, CRC-32 of the destinations %u\n", status,
                    crc32(crops));
        QUIL_IVE_Exit();
    }
    for (void* p : {a, b, o, c})
        if (p)
            quilrtFree(p);
}

// The encoder: `frames` generated NV12 pictures (gradients and a moving square) from card
// memory encoded as H.264 on channel 0, each pack read straight from the encoder's stream buffer
// with quilrtMemcpy, released and appended to `path`.
void encode(const char* path) {
    // NV12 takes a full-size luma plane plus half as much for chroma: 160 * 96 * 3 / 2 = 23040
    // bytes.
    constexpr ZV_U32 w = 160, h = 96, frame_size = w * h * 3 / 2;
    constexpr int frames = 25;
    ZV_VENC_MOD_ATTR_T mod{};
    mod.enVencType = ZV_VENC_VIDEO_ENCODER;
    ZV_VENC_CHN_ATTR_T attr{};
    attr.stVencAttr.enType = PT_H264;
    attr.stVencAttr.u32MaxPicWidth = attr.stVencAttr.u32PicWidthSrc = w;
    attr.stVencAttr.u32MaxPicHeight = attr.stVencAttr.u32PicHeightSrc = h;
    // Room for four uncompressed pictures, 92160 bytes. The loop below uses the same figure as the
    // upper limit for a pack's length.
    attr.stVencAttr.u32BufSize = frame_size * 4;
    attr.stVencAttr.enProfile = ZV_VENC_PROFILE_H264_HIGH;
    attr.stRcAttr.enRcMode = ZV_VENC_RC_MODE_H264CBR;
    attr.stRcAttr.stFrameRate.fSrcFrameRate = attr.stRcAttr.stFrameRate.fDstFrameRate = 25;
    attr.stRcAttr.stH264Cbr = {10, 800};  // an IDR every 10 pictures, 800 kbit/s
    // The channel is told to expect exactly as many pictures as the loop sends, which is why the
    // query after the loop can ask for the end of the stream.
    ZV_VENC_RECV_PIC_PARAM_T recv{frames};
    // The order matters: the module is initialised before the channel is created, and the channel
    // exists before it starts to receive.
    const bool up = QUIL_VENC_Init(&mod) == 0 && QUIL_VENC_CreateChn(0, &attr) == 0 &&
                    QUIL_VENC_StartRecvFrame(0, &recv) == 0;
    check(up, "encoder channel 0: H.264 160x96, 25 pictures");
    void* frame = nullptr;
    const bool mem = quilrtMalloc(&frame, frame_size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0;
    FILE* out = std::fopen(path, "wb");
    int packs = 0;
    size_t bytes = 0;
    ZV_S32 last = 0;
    // If the set-up, the memory or the output file is not there, the loop does not run, packs
    // stays 0 and the check after it reports the failure.
    for (int i = 0; up && mem && out && i < frames; ++i) {
        std::vector<uint8_t> pic(frame_size);
        for (ZV_U32 y = 0; y < h; ++y)
            for (ZV_U32 x = 0; x < w; ++x) {
                // The 24 x 24 square moves four pixels per picture. In the last one, i = 24, it
                // covers x = 96 to 119, still inside the 160-pixel width.
                const bool square = x >= ZV_U32(i * 4) && x < ZV_U32(i * 4 + 24) && y >= 36 && y < 60;
                // The gradient stays within 16 to 215, so the square at 235 stands out from it
                // everywhere.
                pic[y * w + x] = square ? 235 : static_cast<uint8_t>(16 + (x + y + i * 3) % 200);
            }
        // The chroma bytes are interleaved in pairs, hence the step of two. The first of a pair
        // runs from 96 to 158 and the second from 96 to 143 over the 48 chroma rows.
        for (ZV_U32 k = 0; k < w * h / 2; k += 2) {
            pic[w * h + k] = static_cast<uint8_t>(128 + (k % 64) - 32);
            pic[w * h + k + 1] = static_cast<uint8_t>(96 + (k / w) % 64);
        }
        ZV_VIDEO_FRAME_INFO_T f{};
        f.stVFrame.u32Width = w;
        f.stVFrame.u32Height = h;
        f.stVFrame.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;  // NV12
        f.stVFrame.u32PicStride[0] = f.stVFrame.u32PicStride[1] = w;
        f.stVFrame.u64PhyAddr[0] = phy(frame);
        // The chroma plane follows the luma directly, 160 * 96 = 15360 bytes further on.
        f.stVFrame.u64PhyAddr[1] = phy(frame) + w * h;
        // Steps of 40000 are one picture period at 25 pictures a second when counted in
        // microseconds.
        f.stVFrame.u64PTS = static_cast<ZV_U64>(i) * 40000;
        f.stVFrame.u64SeqNum = static_cast<ZV_U64>(i);
        ZV_VENC_STREAM_T st{};
        // Each call stores its status in last before it is tested, so after a break the final
        // message shows the code of the step that failed. One picture goes in and one pack comes
        // out per turn, so the single frame buffer is not refilled until the previous picture's
        // pack has been taken.
        if ((last = quilrtMemcpy(frame, pic.data(), frame_size, QUIL_MEMCPY_HOST_TO_DEVICE)) != 0 ||
            (last = QUIL_VENC_SendFrame(0, &f, 5000)) != 0 || (last = QUIL_VENC_GetStream(0, &st, 5000)) != 0)
            break;
        const ZV_U32 len = st.stPack.u32Len;
        std::vector<uint8_t> au(len);
        // A length beyond the stream buffer is refused before the copy. The copy must also come
        // before the release below, which gives the pack's memory back to the encoder.
        const bool read = len <= attr.stVencAttr.u32BufSize &&
                          quilrtMemcpy(au.data(), card(st.stPack.ulPhyAddr), len, QUIL_MEMCPY_DEVICE_TO_HOST) == 0;
        // Released even when the read failed, so that the pack is not left held when the loop
        // ends.
        last = QUIL_VENC_ReleaseStream(0, &st);
        if (!read || last != 0 || std::fwrite(au.data(), 1, len, out) != len)
            break;
        ++packs;
        bytes += len;
    }
    ZV_VENC_STREAM_T st{};
    // Uses a timeout of 0: after the last pack the channel must already answer with the end of the
    // stream, and another pack or an empty queue fails the check.
    const bool ended = QUIL_VENC_GetStream(0, &st, 0) == ZV_ERR_VENC_FLOW_END;
    if (out)
        std::fclose(out);
    char status[16];
    std::snprintf(status, sizeof status, "%#x", static_cast<unsigned>(last));
    check(packs == frames && ended, std::to_string(packs) + " packs, " + std::to_string(bytes) + " bytes of H.264 in " +
                                        path + " (last status " + status + "), then end of stream");
    (void)QUIL_VENC_StopRecvFrame(0);
    (void)QUIL_VENC_DestroyChn(0);
    (void)QUIL_VENC_Deinit();
    if (frame)
        quilrtFree(frame);
}

// The image-processing engines: a group whose channel crop-resizes the group's 64 x 32 NV12 input
// (cropped to its left half) to 16 x 8, and a one-shot NV12 to RGB888 conversion; the statuses
// and the checksums of the outputs in card memory (engines not served yet answer not supported).
void image() {
    // A 64 x 32 NV12 picture is 3072 bytes, which is also the block size of the pool.
    constexpr ZV_U32 w = 64, h = 32, nv12 = w * h * 3 / 2;
    check(QUIL_IVPS_Init() == 0, "image processing initialised");
    ZV_POOL_CONFIG_T cfg{};
    cfg.BlkSize = nv12;
    cfg.BlkCnt = 4;  // the uploaded picture and the channel's outputs
    cfg.MetaSize = 0x2000;
    std::snprintf(reinterpret_cast<char*>(cfg.PartitionName), sizeof cfg.PartitionName, "anonymous");
    const ZV_POOL pool = QUIL_POOL_CreatePool(&cfg);
    // A block handle of 0 stands for no block, both here when the pool was not created and in the
    // tests further down.
    const ZV_BLK blk = pool == ZV_INVALID_POOLID ? 0 : QUIL_POOL_GetBlock(pool, nv12, nullptr);
    void* rgb = nullptr;
    const bool mem = blk != 0 && quilrtMalloc(&rgb, w * h * 3, QUIL_MEM_MALLOC_HUGE_FIRST) == 0;
    check(mem, "a pool block and card memory for the picture");
    if (mem) {
        std::vector<uint8_t> picture(nv12);
        // Luma is a horizontal ramp from 0 to 252 in steps of four, the same on each row; the
        // chroma bytes cycle through 128 to 135.
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<uint8_t>(i < w * h ? (i % w) * 4 : 128 + (i & 7));
        const ZV_U64 at = QUIL_POOL_Handle2PhysAddr(blk);
        check(quilrtMemcpy(card(at), picture.data(), nv12, QUIL_MEMCPY_HOST_TO_DEVICE) == 0,
              "NV12 picture uploaded into the pool block, CRC-32 " + std::to_string(crc32(picture)));
        ZV_VIDEO_FRAME_T in{};
        in.u32Width = w;
        in.u32Height = h;
        in.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
        in.u32PicStride[0] = in.u32PicStride[1] = w;
        in.u64PhyAddr[0] = at;
        in.u64PhyAddr[1] = at + w * h;
        // The frame names its pool block as well as the addresses inside it; the block stays held
        // until both the group and the conversion have used the picture.
        in.u32BlkId[0] = blk;
        in.u32FrameSize = nv12;

        ZV_IVPS_GRP_ATTR_T ga{};
        IVPS_GRP g = -1;
        const bool created = QUIL_IVPS_CreateGrpEx(&g, &ga) == 0;
        check(created, "group " + std::to_string(g) + " created");
        // The attributes are built in zeroed memory, so the filters that are not filled in below
        // remain disengaged.
        std::vector<uint8_t> pipe_mem(sizeof(ZV_IVPS_PIPELINE_ATTR_T), 0);
        auto* pipe = reinterpret_cast<ZV_IVPS_PIPELINE_ATTR_T*>(pipe_mem.data());
        pipe->nOutChnNum = 1;
        pipe->nOutFifoDepth[0] = 2;
        ZV_IVPS_FILTER_T& f = pipe->tFilter[1][0];
        f.bEngage = ZV_TRUE;
        f.eEngine = ZV_IVPS_ENGINE_VPP;
        f.nDstPicWidth = 16;
        f.nDstPicHeight = 8;
        f.nDstPicStride = 16;
        f.eDstPicFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
        ZV_IVPS_CROP_INFO_T crop{};
        crop.bEnable = ZV_TRUE;
        // The left 32 x 32 half is scaled to 16 x 8, so the picture shrinks by two across and by
        // four down.
        crop.tCropRect = ZV_IVPS_RECT_T{0, 0, 32, 32};
        const ZV_S32 set = QUIL_IVPS_SetPipelineAttr(g, pipe);
        const ZV_S32 cropped = set == 0 ? QUIL_IVPS_SetGrpCrop(g, &crop) : set;
        // From here rc holds the first failure: each later step runs only while it is 0, so the
        // printed status belongs to the step that stopped the chain.
        ZV_S32 rc = cropped;
        ZV_IVPS_POOL_ATTR_T outputs{};  // the channel takes its output blocks from this pool
        outputs.ePoolSrc = POOL_SOURCE_USER;
        outputs.PoolId = pool;
        if (rc == 0)
            rc = QUIL_IVPS_SetChnPoolAttr(g, 0, &outputs);
        if (rc == 0)
            rc = QUIL_IVPS_EnableChn(g, 0);
        if (rc == 0)
            rc = QUIL_IVPS_StartGrp(g);
        if (rc == 0)
            rc = QUIL_IVPS_SendFrame(g, &in, 1000);
        ZV_VIDEO_FRAME_T out{};
        if (rc == 0)
            rc = QUIL_IVPS_GetChnFrame(g, 0, &out, 1000);
        // Stays 0 when no output frame arrived, so the printed checksum has a meaning only beside
        // a status of 0.
        ZV_U32 sum = 0;
        // Sums the 16 * 8 * 3 / 2 = 192 bytes of the output while the frame is still held; once
        // released, its block may be used for another picture.
        if (rc == 0) {
            (void)QUIL_DMA_CheckSum(&sum, out.u64PhyAddr[0], 16 * 8 * 3 / 2);
            (void)QUIL_IVPS_ReleaseChnFrame(g, 0, &out);
        }
        std::printf("[info] group crop-resize to 16 x 8: status %#x, output checksum %u\n", static_cast<unsigned>(rc),
                    sum);
        (void)QUIL_IVPS_StopGrp(g);
        (void)QUIL_IVPS_DisableChn(g, 0);
        // The group is stopped and its channel disabled first, whatever rc was, so the clean-up
        // also covers a chain that broke off halfway.
        check(QUIL_IVPS_DestoryGrp(g) == 0, "group destroyed");

        ZV_VIDEO_FRAME_T dst{};
        dst.u32Width = w;
        dst.u32Height = h;
        dst.enImgFormat = ZV_FORMAT_RGB888;
        // Three bytes per pixel make a row 192 bytes and the whole output 6144, the size allocated
        // for rgb.
        dst.u32PicStride[0] = w * 3;
        dst.u64PhyAddr[0] = phy(rgb);
        // Reads the uploaded picture again, uncropped. The status and the CRC are only printed,
        // and the CRC describes a converted picture only when the status is 0.
        const ZV_S32 csc = QUIL_IVPS_CscVpp(&in, &dst);
        std::vector<uint8_t> back(w * h * 3);
        (void)quilrtMemcpy(back.data(), rgb, back.size(), QUIL_MEMCPY_DEVICE_TO_HOST);
        std::printf("[info] one-shot NV12 to RGB888 conversion: status %#x, CRC-32 of the output %u\n",
                    static_cast<unsigned>(csc), crc32(back));
    }
    if (rgb)
        quilrtFree(rgb);
    // The block goes back before its pool is destroyed, as the pool cannot be taken down properly
    // around a block still in use.
    if (blk)
        (void)QUIL_POOL_ReleaseBlock(blk);
    if (pool != ZV_INVALID_POOLID)
        (void)QUIL_POOL_DestroyPool(pool);
    (void)QUIL_IVPS_Deinit();
}


// An NV12 picture of the moving pattern: gradients and a square that moves with `i`.
std::vector<uint8_t> pattern(ZV_U32 w, ZV_U32 h, int i) {
    std::vector<uint8_t> pic(w * h * 3 / 2);
    for (ZV_U32 y = 0; y < h; ++y)
        for (ZV_U32 x = 0; x < w; ++x) {
            // Moves eight pixels per picture; for the five pictures of the clip the square starts
            // at x = 0 to 32 and stays inside the 96-pixel width.
            const bool square = x >= ZV_U32(i * 8) && x < ZV_U32(i * 8 + 24) && y >= 20 && y < 44;
            pic[y * w + x] = square ? 235 : static_cast<uint8_t>(16 + (x * 2 + y + i * 5) % 200);
        }
    for (ZV_U32 k = 0; k < w * h / 2; k += 2) {
        pic[w * h + k] = static_cast<uint8_t>(128 + (k % 48) - 24);
        // Adding i shifts the second chroma byte from picture to picture, so colour changes along
        // with brightness.
        pic[w * h + k + 1] = static_cast<uint8_t>(100 + (k / w + i) % 56);
    }
    return pic;
}

// The decoder: `frames` generated NV12 pictures encoded as JPEG by the card's encoder (an MJPEG
// clip, also written to `path`), sent from host memory to an MJPEG group of the card's decoder;
// each decoded frame is read straight from its block with quilrtMemcpy (its rows without padding
// go into one CRC-32 over the clip) and given back; then the end of the stream.
void decode(const char* path) {
    // One picture takes 96 * 64 * 3 / 2 = 9216 bytes. jpeg_room bounds one encoded picture and
    // frame_room bounds what is read back for one decoded frame.
    constexpr ZV_U32 w = 96, h = 64, frame_size = w * h * 3 / 2, jpeg_room = 64 * 1024, frame_room = 256 * 1024;
    constexpr int frames = 5;
    ZV_VENC_MOD_ATTR_T mod{};
    mod.enVencType = ZV_VENC_JPEG_ENCODER;
    void *frame = nullptr, *jpeg = nullptr;
    const bool mem = quilrtMalloc(&frame, frame_size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0 &&
                     quilrtMalloc(&jpeg, jpeg_room, QUIL_MEM_MALLOC_HUGE_FIRST) == 0;
    std::vector<std::vector<uint8_t>> clip;
    // The encoder is shut down inside this block, so only after an initialisation that succeeded,
    // and before the decoder is set up.
    if (mem && QUIL_VENC_Init(&mod) == 0) {
        for (int i = 0; i < frames; ++i) {
            const std::vector<uint8_t> pic = pattern(w, h, i);
            ZV_JPEG_ENCODE_ONCE_PARAMS_T p{};
            p.u32Width = w;
            p.u32Height = h;
            p.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;  // NV12
            p.u32PicStride[0] = p.u32PicStride[1] = w;
            p.u64PhyAddr[0] = phy(frame);
            p.u64PhyAddr[1] = phy(frame) + w * h;
            p.ulPhyAddr = phy(jpeg);
            // Goes in as the room at the output address and is read afterwards as the size of the
            // JPEG, which is why 0 and values above the room are refused.
            p.u32Len = jpeg_room;
            p.stJpegParam.u32Qfactor = 85;
            if (quilrtMemcpy(frame, pic.data(), frame_size, QUIL_MEMCPY_HOST_TO_DEVICE) != 0 ||
                QUIL_VENC_JpegEncodeOneFrame(&p) != 0 || p.u32Len == 0 || p.u32Len > jpeg_room)
                break;
            // The next picture is encoded into the same card buffer, so the bytes have to be
            // copied out before the next turn.
            std::vector<uint8_t> bytes(p.u32Len);
            if (quilrtMemcpy(bytes.data(), jpeg, bytes.size(), QUIL_MEMCPY_DEVICE_TO_HOST) != 0)
                break;
            clip.push_back(std::move(bytes));
        }
        (void)QUIL_VENC_Deinit();
    }
    FILE* out = std::fopen(path, "wb");
    size_t clip_bytes = 0;
    // The clip is nothing more than the JPEG pictures one after another. If encoding broke off
    // early, the shorter clip is still written and the check below reports the missing pictures.
    for (const auto& b : clip) {
        clip_bytes += b.size();
        if (out)
            (void)std::fwrite(b.data(), 1, b.size(), out);
    }
    if (out)
        std::fclose(out);
    check(clip.size() == static_cast<size_t>(frames) && out,
          std::to_string(clip.size()) + " JPEG pictures of " + std::to_string(w) + "x" + std::to_string(h) +
              " encoded on the card, an MJPEG clip of " + std::to_string(clip_bytes) + " bytes in " + path);

    ZV_VDEC_GRP_ATTR_T ga{};
    ga.enCodecType = PT_MJPEG;
    ga.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;  // one picture per packet
    ga.u32MaxPicWidth = ga.u32MaxPicHeight = 640;
    ga.u32StreamBufSize = 64 * 1024;
    ga.u32RefNum = 2;
    ga.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_T ca{};
    ca.u32PicWidth = w;
    ca.u32PicHeight = h;
    ca.u32OutputFifoDepth = 2;
    ca.u32FrameBufCnt = 2;
    // Gives 12288 bytes, more than the 9216 of an unpadded picture, which leaves some room for
    // padding.
    ca.u32FrameBufSize = w * h * 2;
    ca.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
    ZV_VDEC_GRP g = -1;
    // Group, channel attributes, channel, then reception: each call builds on the one before it,
    // and the first failure skips the rest.
    const bool up = QUIL_VDEC_Init(nullptr) == 0 && QUIL_VDEC_CreateGrpEx(&g, &ga) == 0 &&
                    QUIL_VDEC_SetChnAttr(g, 0, &ca) == 0 && QUIL_VDEC_EnableChn(g, 0) == 0 &&
                    QUIL_VDEC_StartRecvStream(g, &recv) == 0;
    check(up, "decoder group " + std::to_string(g) + ": MJPEG, channel 0 NV12 " + std::to_string(w) + "x" +
                  std::to_string(h));
    int decoded = 0;
    ZV_S32 last = 0;
    // Grows to 5 * 9216 = 46080 bytes when the whole clip is decoded at 96 x 64.
    std::vector<uint8_t> pictures;  // every decoded picture's rows, in order
    // Works in lockstep, one packet sent and one frame taken back, so the decoded pictures are
    // collected in clip order.
    for (size_t i = 0; up && mem && i < clip.size(); ++i) {
        ZV_VDEC_STREAM_T s{};
        s.u64PTS = i * 40000;
        s.pu8Addr = clip[i].data();
        s.u32StreamPackLen = static_cast<ZV_U32>(clip[i].size());
        s.bEndOfFrame = ZV_TRUE;
        ZV_VIDEO_FRAME_INFO_T f{};
        if ((last = QUIL_VDEC_SendStream(g, &s, 5000)) != 0 || (last = QUIL_VDEC_GetChnFrame(g, 0, &f, 10000)) != 0)
            break;
        const ZV_VIDEO_FRAME_T& v = f.stVFrame;
        // The distance between the planes comes from the frame itself, because the decoder may pad
        // its rows or add lines below the luma. Without padding it would be 96 * 64 = 6144, and
        // the span 6144 + 96 * 32 = 9216.
        const ZV_U64 chroma = v.u64PhyAddr[1] - v.u64PhyAddr[0];
        const ZV_U64 span = chroma + ZV_U64(v.u32PicStride[1]) * v.u32Height / 2;
        std::vector<uint8_t> raw(span);
        const bool read = v.u64PhyAddr[1] > v.u64PhyAddr[0] && span <= frame_room &&
                          quilrtMemcpy(raw.data(), card(v.u64PhyAddr[0]), span, QUIL_MEMCPY_DEVICE_TO_HOST) == 0;
        if (read) {
            // Copies the width of each row and skips the rest of the stride, so the CRC does not
            // depend on padding bytes. The second loop does the same for the chroma, which has
            // half as many rows of the same byte width.
            for (ZV_U32 y = 0; y < v.u32Height; ++y)
                pictures.insert(pictures.end(), raw.begin() + size_t(y) * v.u32PicStride[0],
                                raw.begin() + size_t(y) * v.u32PicStride[0] + v.u32Width);
            for (ZV_U32 y = 0; y < v.u32Height / 2; ++y)
                pictures.insert(pictures.end(), raw.begin() + chroma + size_t(y) * v.u32PicStride[1],
                                raw.begin() + chroma + size_t(y) * v.u32PicStride[1] + v.u32Width);
        }
        // The frame is handed back whether or not it could be read, so the decoder gets its buffer
        // for the next picture.
        last = QUIL_VDEC_ReleaseChnFrame(g, 0, &f);
        if (!read || last != 0 || v.u32Width != w || v.u32Height != h)
            break;
        ++decoded;
    }
    // An empty packet that only carries the end mark; the decoder must then answer the next
    // request with the end of the stream instead of a frame.
    ZV_VDEC_STREAM_T eos{};
    eos.bEndOfStream = ZV_TRUE;
    ZV_VIDEO_FRAME_INFO_T end{};
    const bool ended = up && QUIL_VDEC_SendStream(g, &eos, 5000) == 0 &&
                       QUIL_VDEC_GetChnFrame(g, 0, &end, 10000) == ZV_ERR_VDEC_FLOW_END;
    // Printed for comparison between runs only. JPEG is lossy, so the decoded bytes cannot be
    // expected to match the generated pictures.
    std::printf("[info] MJPEG clip decoded on the card: %d frames, CRC-32 of the pictures %u\n", decoded,
                crc32(pictures));
    char status[16];
    std::snprintf(status, sizeof status, "%#x", static_cast<unsigned>(last));
    check(decoded == frames && ended, std::to_string(decoded) + " frames decoded, taken and released (last status " +
                                          status + "), then end of stream");
    (void)QUIL_VDEC_StopRecvStream(g);
    (void)QUIL_VDEC_DestroyGrp(g);
    (void)QUIL_VDEC_Deinit();
    for (void* p : {frame, jpeg})
        if (p)
            quilrtFree(p);
}

}  // namespace

// Checks the command line before touching the card, so help and usage errors work without one. The
// steps then run in a fixed order on device 1, each reporting through check(), and the device is
// reset only after the last of them has freed its memory.
int main(int argc, char** argv) {
    constexpr const char* k_usage = "usage: quil_media_demo [H264_OUT [MJPEG_OUT]]\n";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(k_usage, stdout);
            std::fputs("On card 1: DMA fill, copy and checksum of card memory, a DSP program loaded and asked,\n"
                       "vision and image-processing operators, generated frames encoded as H.264 into H264_OUT\n"
                       "(default quil_media_demo.h264 here) and an MJPEG clip encoded into MJPEG_OUT (default\n"
                       "quil_media_demo.mjpeg here) and decoded on the card. One line per check; exit status 0\n"
                       "when every check held, 1 when one failed, 2 for a bad command line.\n",
                       stdout);
            return 0;
        }
        // A leading dash is treated as an option, so an output file with such a name has to be
        // given with a path, as in ./-clip. An empty name is refused here too.
        if (argv[i][0] == '-' || argv[i][0] == '\0') {
            std::fprintf(stderr, "quil_media_demo: unknown option %s\n%s", argv[i], k_usage);
            return 2;
        }
    }
    // Comes after the loop, so a help option is honoured even among too many arguments.
    if (argc > 3) {
        std::fprintf(stderr, "quil_media_demo: more than two output files\n%s", k_usage);
        return 2;
    }
    // Without the card nothing else can run, so this returns directly, with no summary line.
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "quil_media_demo: no card 1\n");
        return 1;
    }
    constexpr size_t size = 1 << 20;
    void *a = nullptr, *b = nullptr;
    check(quilrtMalloc(&a, size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0 &&
              quilrtMalloc(&b, size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0,
          "two 1 MiB blocks of card memory");
    if (a && b) {
        check(QUIL_DMA_MemSet(phy(a), 0x5A, size) == 0, "DMA fill of block A with 0x5A");
        check(QUIL_DMA_MemCopy(phy(b), phy(a), size) == 0, "DMA copy of block A to block B");
        std::vector<uint8_t> back(size);
        // Compares the whole block on the host, which confirms the fill and the copy together, as
        // block B received its bytes only from block A.
        check(quilrtMemcpy(back.data(), b, size, QUIL_MEMCPY_DEVICE_TO_HOST) == 0 &&
                  back == std::vector<uint8_t>(size, 0x5A),
              "block B read back holds 0x5A in every byte");
        ZV_U32 sum = 0;
        // The engine's checksum is compared with the sum of the block's 32-bit words, cut to 32
        // bits. The block has 262144 words of 0x5A5A5A5A, whose sum leaves 0x69680000, printed as
        // 1768423424.
        const ZV_U32 expect = static_cast<ZV_U32>(0x5A5A5A5Aull * (size / 4));
        const bool summed = QUIL_DMA_CheckSum(&sum, phy(b), size) == 0;
        check(summed && sum == expect, "DMA checksum of block B " + std::to_string(sum) + " = " + std::to_string(expect));
    }
    if (a)
        quilrtFree(a);
    if (b)
        quilrtFree(b);

    // The content is a repeating byte pattern and not real DSP code; what matters is that host and
    // card compute the CRC over the same 64 KiB.
    std::vector<uint8_t> program(64 * 1024);
    for (size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<uint8_t>(i * 31 + 7);
    char path[] = "/tmp/quil_media_demo_XXXXXX";
    // mkstemp writes the final name into path, which the load below uses. The file is closed
    // before loading and removed right after it.
    const int fd = ::mkstemp(path);
    // A short write counts as a failure, since the DSP would then load fewer bytes than the CRC
    // covers.
    const bool written = fd >= 0 && ::write(fd, program.data(), program.size()) == static_cast<ssize_t>(program.size());
    if (fd >= 0)
        ::close(fd);
    check(written, std::string("DSP program file ") + path);
    // Power, program, then start: the core is enabled only after the load, so that it has a
    // program to run.
    check(QUIL_DSP_PowerOn(ZV_DSP_ID_0) == 0, "DSP 0 powered on");
    check(QUIL_DSP_LoadBin(ZV_DSP_ID_0, path, ZV_DSP_MEM_TYPE_IRAM) == 0, "program loaded into DSP 0");
    ::unlink(path);
    check(QUIL_DSP_EnableCore(ZV_DSP_ID_0) == 0, "DSP 0 enabled");
    ZV_DSP_MESSAGE_T msg{1, 42, {}}, answer{};
    ZV_DSP_HANDLE h = 0;
    check(QUIL_DSP_PRC(&h, &msg, ZV_DSP_ID_0, ZV_DSP_PRI_0) == 0, "message 42 posted");
    // Waits for the answer to the handle that the post filled in; the id 42 coming back ties the
    // answer to the message.
    const bool answered = QUIL_DSP_Query(ZV_DSP_ID_0, h, &answer, ZV_TRUE) == 0;
    // The CRC is expected in word 5 of the answer. A match shows that the whole program file
    // reached the DSP unchanged.
    check(answered && answer.u32MsgId == 42 && answer.u32Body[5] == crc32(program),
          "DSP answered with the program's CRC-32 " + std::to_string(answer.u32Body[5]));
    (void)QUIL_DSP_PowerOff(ZV_DSP_ID_0);
    // The four steps allocate and free their own memory and share only the counters, but they need
    // the device selected above.
    vision();
    image();
    encode(argc > 1 ? argv[1] : "quil_media_demo.h264");
    decode(argc > 2 ? argv[2] : "quil_media_demo.mjpeg");
    quilrtResetDevice(1);
    quilFinalize();
    std::printf("%d passed, %d failed\n", checks - failures, failures);
    // Any failed check gives 1, the same status as a missing card.
    return failures == 0 ? 0 : 1;
}
