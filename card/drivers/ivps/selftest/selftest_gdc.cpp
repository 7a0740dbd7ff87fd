// quil_ivps_selftest gdc: the GDC engine on pattern frames held in pool blocks.
//   - rotation by 180 degrees on a user work queue of "/dev/ivps_gdcN": exact against the
//     pattern read backwards;
//   - lens correction: a neutral lens moves the picture by half a pixel, a strong one changes it,
//     keeps its centre and gives the same output twice;
//   - a user map through a GDC work of libzv_ivps: a shift by 8 pixels, exact;
//   - LDC attributes of a channel's and of a group's GDC filter: the group's output is the user
//     work queue's for the same attribute, also after a change while the group runs; refusals.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ivps_gdc_attr.hpp"
#include "quil_dev.h"
#include "selftest_modes.hpp"
#include "zv_ivps_api.h"
#include "selftest_support.hpp"
#include "zv_sys_api.h"

namespace {

// Runs GDC jobs on one patterned NV12 input and compares their outputs with values worked out on
// the CPU or with an earlier job's output. run_gdc sets up the libraries, the pool and two blocks,
// then calls the checks in turn. node_job drives the device node directly, while gdc_group and
// group_frame go through the library's groups; check_group_ldc ties the two paths together by
// taking node_job's bytes as its reference. Failed checks add to this counter, which run_gdc
// returns.
int g_fail = 0;

// A failed check prints and counts but does not leave the function, so code that cannot go on has
// to test the value itself.
#define GCHECK(...) SELFTEST_CHECK(g_fail, __VA_ARGS__)

// One packed NV12 picture: 256 * 128 = 32768 luma bytes, then half as many bytes of interleaved
// chroma, 49152 in all. The chroma plane therefore starts at offset W * H.
constexpr uint32_t W = 256, H = 128, SIZE = W * H * 3 / 2;
constexpr unsigned k_send = 0x1011, k_create = 0x1012, k_destroy = 0x1013, k_start = 0x1014, k_stop = 0x1015,
                   k_attr_set = 0x1017, k_release = 0x101a;
constexpr uint16_t k_nv12 = 0x800A;

// Turns the -1 of a failed call into the negative errno, so that a check can print the cause.
// Other results pass through unchanged, which k_create needs because its result is the index of
// the new work queue.
int ioc(int fd, unsigned cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    return rc == -1 ? -errno : rc;
}

// An id of 0 or a null mem marks a step that failed or was not reached, and run_gdc undoes only
// what is set. There is no destructor, so the mapping and the block last until that explicit
// cleanup.
struct block {
    ZV_BLK id = 0;
    ZV_U64 phy = 0;
    uint8_t* mem = nullptr;
};

// One job on a user work queue of its own with attribute `a`; the output's bytes, empty on failure.
std::vector<uint8_t> node_job(const quil::ivps::gdc_chn_attr& a, const block& in) {
    std::vector<uint8_t> out;
    int fd = quil_dev_open("/dev/ivps_gdc0", O_RDWR);
    GCHECK(fd >= 0, "GDC node");
    if (fd < 0) return out;
    int idx = ioc(fd, k_create, nullptr);
    GCHECK(idx >= 0, "create: %d", idx);
    // Queue 0 is served by the node that is already open. Any other index has its own node, for
    // example /dev/ivps_gdc3 for index 3, and the rest of the job must use that descriptor.
    if (idx > 0) {
        int own = quil_dev_open(("/dev/ivps_gdc" + std::to_string(idx)).c_str(), O_RDWR);
        quil_dev_close(fd);
        fd = own;
        GCHECK(fd >= 0, "node %d", idx);
    }
    if (idx < 0 || fd < 0) {
        if (fd >= 0) quil_dev_close(fd);
        return out;
    }
    auto attr = std::make_unique<quil::ivps::gdc_chn_attr>(a);
    // The attributes from nv12_attr leave chn at 0, so the index just created is filled into a
    // copy and the caller can reuse its attribute for further jobs.
    attr->chn = static_cast<uint32_t>(idx);
    int rc = ioc(fd, k_attr_set, attr.get());
    GCHECK(rc == 0, "attribute: %d", rc);
    // From here rc keeps the first error: a refused attribute skips the start, and a failed start
    // skips the send and the wait.
    rc = rc ? rc : ioc(fd, k_start, nullptr);
    ivps_frame f{};
    f.format = 3;  // NV12, the system's code
    f.w = f.pic_w = W;
    f.h = f.pic_h = H;
    f.stride = f.stride_c = W;
    f.blk.blk_id = in.id;
    f.blk.addr = in.phy;
    f.blk.addr_c = in.phy + W * H;
    if (rc == 0) rc = ioc(fd, k_send, &f);
    GCHECK(rc == 0, "start and send: %d", rc);
    struct pollfd p = {fd, POLLIN, 0};
    // Waits up to 20 seconds. After a timeout or a failed read the vector stays empty, which the
    // check below counts and the callers take as a sign to skip their comparison.
    if (rc == 0 && quil_dev_poll(&p, 1, 20000) == 1) {
        ivps_frame got{};
        if (quil_dev_read(fd, &got, 1) == 1) {
            const auto* o = static_cast<const uint8_t*>(ZV_SYS_Mmap(got.blk.addr, SIZE));
            GCHECK(o != nullptr, "output mapping");
            // The bytes are copied while the output is still held, because the release that
            // follows gives the frame back to the driver.
            if (o) out.assign(o, o + SIZE);
            if (o) ZV_SYS_Munmap(const_cast<uint8_t*>(o), SIZE);
            GCHECK(ioc(fd, k_release, &got) == 0, "release");
        }
    }
    GCHECK(!out.empty(), "no output");
    // Stop and destroy also run after a failed job, so the queue is not left behind; their results
    // are ignored.
    ioc(fd, k_stop, nullptr);
    ioc(fd, k_destroy, nullptr);
    quil_dev_close(fd);
    return out;
}

quil::ivps::gdc_chn_attr nv12_attr(ZV_POOL pool) {
    quil::ivps::gdc_chn_attr a;
    // With the whole structure zeroed, rotation and lens fields have no effect until a check sets
    // them, and a zero lens is what check_lens calls neutral.
    std::memset(&a, 0, sizeof(a));
    a.pool_id = pool;
    // The attribute takes a different code for NV12 than the frame record, where node_job writes
    // 3.
    a.format = k_nv12;
    a.width = W;
    a.height = H;
    a.stride = a.stride_c = W;
    a.region_num = 1;
    return a;
}

void check_rotation(ZV_POOL pool, const block& in) {
    auto a = nv12_attr(pool);
    a.cfg.eRotation = 2;
    auto out = node_job(a, in);
    if (out.empty()) return;
    int bad = 0;
    // Both axes run backwards: output (0, 0) must be input (255, 127), which is luma byte 127 *
    // 256 + 255 = 32767, the last one of the plane.
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) bad += out[y * W + x] != in.mem[(H - 1 - y) * W + (W - 1 - x)];
    // Chroma is reversed in pairs, not in bytes: c is added after the mirrored position, so each
    // pair keeps its own byte order.
    for (uint32_t y = 0; y < H / 2; y++)
        for (uint32_t x = 0; x < W / 2; x++)
            for (int c = 0; c < 2; c++)
                bad += out[W * H + y * W + 2 * x + c] != in.mem[W * H + (H / 2 - 1 - y) * W + 2 * (W / 2 - 1 - x) + c];
    GCHECK(bad == 0, "rotation: %d samples differ", bad);
}

// Compares the first n samples only; a must hold at least n, and n must not be 0. check_lens
// passes W * H and so measures luma alone.
double mean_diff(const std::vector<uint8_t>& a, const uint8_t* b, size_t n) {
    double s = 0;
    for (size_t k = 0; k < n; k++) s += std::abs(int(a[k]) - int(b[k]));
    return s / double(n);
}

void check_lens(ZV_POOL pool, const block& in) {
    auto a = nv12_attr(pool);
    // The type is set in both places, inside cfg and beside it, and the distortion ratio is still
    // 0 for the first job.
    a.cfg.eDewarpType = a.dewarp_type = 3;
    auto neutral = node_job(a, in);
    if (!neutral.empty()) {
        // the neutral lens moves every source position by half a pixel: each output sample is the
        // mean of the 2 x 2 input square at its place (the last row and column repeated)
        int bad = 0;
        auto at = [&](uint32_t x, uint32_t y) { return int(in.mem[std::min(y, H - 1) * W + std::min(x, W - 1)]); };
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                // The 2 rounds to nearest. At (7, 0) the four samples are 3, 44, 3 and 44, where a
                // brighter square begins at x = 8, so ref is (94 + 2) / 4 = 24, and the output may
                // be 23 to 25.
                int ref = (at(x, y) + at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1) + 2) / 4;
                bad += std::abs(int(neutral[y * W + x]) - ref) > 1;
            }
        GCHECK(bad == 0, "neutral lens: %d samples off the half-pixel mean", bad);
    }
    a.cfg.u.tLdcAttr.nDistortionRatio = 6000;
    auto strong = node_job(a, in);
    // The identical attribute runs a second time on a new queue, so nothing may carry over from
    // one job to the next.
    auto again = node_job(a, in);
    if (strong.empty() || again.empty()) return;
    GCHECK(strong == again, "the same lens job gives two outputs");
    double d = mean_diff(strong, in.mem, W * H);
    GCHECK(d > 2.0, "a strong lens leaves the picture as it was: mean difference %.2f", d);
    // The centre (128, 64) is the corner of a checker square and holds 64 + 32 = 96, while its
    // left neighbour holds 63 + 32 + 40 = 135. A tolerance of 8 accepts interpolation inside the
    // square but not a slip of one pixel to the left.
    const uint32_t c = (H / 2) * W + W / 2;
    GCHECK(std::abs(int(strong[c]) - int(in.mem[c])) <= 8, "the lens moved the centre: %d against %d", strong[c],
           in.mem[c]);
}

void check_user_map(const block& in, const block& dst) {
    constexpr int NUM = 33, SHIFT = 8;
    // 33 * 33 points of 16 bytes each. Only the first 4 bytes of a point are written, the
    // horizontal offset; the rest stays 0, so nothing moves vertically.
    std::vector<uint8_t> map(NUM * NUM * 16, 0);
    for (int n = 0; n < NUM * NUM; ++n) {
        // Offsets count in 1/1024 pixel, so 8 * 1024 = 8192 makes each output sample come from 8
        // pixels further right.
        const int32_t x = SHIFT * 1024;
        std::memcpy(&map[n * 16], &x, 4);
    }
    ZV_IVPS_GDC_ATTR_T a{};
    a.eGdcType = ZV_IVPS_GDC_MAP_USER;
    a.tMapUserAttr.nMeshWidth = a.tMapUserAttr.nMeshHeight = 16;
    a.tMapUserAttr.nMeshNumH = a.tMapUserAttr.nMeshNumV = NUM;
    // The attribute holds a bare pointer, so map has to stay alive; it does so until after the
    // work is destroyed.
    a.tMapUserAttr.pUserMap = reinterpret_cast<ZV_S32*>(map.data());
    a.nSrcWidth = W, a.nSrcHeight = H, a.nDstWidth = W, a.nDstHeight = H, a.nDstStride = W;
    a.eDstFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    GDC_HANDLE h = -1;
    GCHECK(ZV_IVPS_GdcWorkCreate(&h) == 0, "work create");
    GCHECK(ZV_IVPS_GdcWorkAttrSet(h, &a) == 0, "work attribute");
    ZV_VIDEO_FRAME_T src{}, out{};
    src.u32Width = out.u32Width = W;
    src.u32Height = out.u32Height = H;
    src.enImgFormat = out.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    src.u32PicStride[0] = src.u32PicStride[1] = out.u32PicStride[0] = out.u32PicStride[1] = W;
    src.u64PhyAddr[0] = in.phy;
    src.u64PhyAddr[1] = in.phy + W * H;
    src.u32BlkId[0] = in.id;
    out.u64PhyAddr[0] = dst.phy;
    out.u64PhyAddr[1] = dst.phy + W * H;
    // Fills the output with a known value first, so that a job which writes nothing does not pass
    // on old contents.
    std::memset(dst.mem, 0xEE, SIZE);
    GCHECK(ZV_IVPS_GdcWorkRun(h, &src, &out) == 0, "work run");
    int bad = 0;
    // Past the right edge the last column repeats: x = 247 reads 255, and x = 250 would read 258
    // and is held at 255.
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) bad += dst.mem[y * W + x] != in.mem[y * W + std::min(x + SHIFT, W - 1)];
    // Chroma has half the columns, so the same shift is 4 pairs, held at pair 127.
    for (uint32_t y = 0; y < H / 2; y++)
        for (uint32_t x = 0; x < W / 2; x++)
            for (int c = 0; c < 2; c++)
                bad += dst.mem[W * H + y * W + 2 * x + c] !=
                       in.mem[W * H + y * W + 2 * std::min(x + SHIFT / 2, W / 2 - 1) + c];
    GCHECK(bad == 0, "user map: %d samples differ", bad);
    GCHECK(ZV_IVPS_GdcWorkDestroy(h) == 0, "work destroy");
}


// One frame through a started group; its channel 0 output bytes, empty on failure.
std::vector<uint8_t> group_frame(IVPS_GRP grp, const block& in) {
    std::vector<uint8_t> out;
    ZV_VIDEO_FRAME_T f{};
    f.u32Width = W;
    f.u32Height = H;
    f.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    f.u32PicStride[0] = f.u32PicStride[1] = W;
    f.u64PhyAddr[0] = in.phy;
    f.u64PhyAddr[1] = in.phy + W * H;
    f.u32BlkId[0] = in.id;
    f.u32FrameSize = SIZE;
    int rc = ZV_IVPS_SendFrame(grp, &f, -1);
    GCHECK(rc == 0, "group send: %x", rc);
    if (rc != 0) return out;
    ZV_VIDEO_FRAME_T got{};
    rc = ZV_IVPS_GetChnFrame(grp, 0, &got, 20000);
    GCHECK(rc == 0, "group output: %x", rc);
    if (rc != 0) return out;
    const auto* o = static_cast<const uint8_t*>(ZV_SYS_Mmap(got.u64PhyAddr[0], SIZE));
    GCHECK(o != nullptr, "group output mapping");
    if (o) {
        out.resize(SIZE);
        // Rows are gathered by the output's own strides into a packed picture, the layout node_job
        // returns, so the two vectors can be compared directly.
        for (uint32_t y = 0; y < H; ++y) std::memcpy(&out[y * W], o + y * got.u32PicStride[0], W);
        // Distance from luma to chroma in the output, which lets one mapping starting at the luma
        // address serve both planes.
        const uint64_t c = got.u64PhyAddr[1] - got.u64PhyAddr[0];
        for (uint32_t y = 0; y < H / 2; ++y) std::memcpy(&out[W * H + y * W], o + c + y * got.u32PicStride[1], W);
        ZV_SYS_Munmap(const_cast<uint8_t*>(o), SIZE);
    }
    // A frame that was fetched is given back even when its mapping failed.
    GCHECK(ZV_IVPS_ReleaseChnFrame(grp, 0, &got) == 0, "group release");
    return out;
}

// A group of one channel with a GDC filter at tFilter[pipe][0] (0 the group's, 1 channel 0's).
IVPS_GRP gdc_group(ZV_POOL pool, int pipe) {
    ZV_IVPS_GRP_ATTR_T ga{};
    IVPS_GRP grp = -1;
    GCHECK(ZV_IVPS_CreateGrpEx(&grp, &ga) == 0 && grp >= 0, "create a group");
    if (grp < 0) return grp;
    auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
    std::memset(p.get(), 0, sizeof(*p));
    p->nOutChnNum = 1;
    p->nOutFifoDepth[0] = 2;
    // Only this one filter is engaged. The others stay zeroed, which check_group_ldc relies on
    // when it expects refusals for empty filters.
    ZV_IVPS_FILTER_T& f = p->tFilter[pipe][0];
    f.bEngage = 1;
    f.eEngine = ZV_IVPS_ENGINE_GDC;
    f.nDstPicWidth = W;
    f.nDstPicHeight = H;
    f.nDstPicStride = W;
    f.eDstPicFormat = 3;
    GCHECK(ZV_IVPS_SetPipelineAttr(grp, p.get()) == 0, "pipeline");
    ZV_IVPS_POOL_ATTR_T user{};
    // The group and its channel both take their blocks from the caller's pool, the one node_job's
    // attributes name too.
    user.ePoolSrc = 2;
    user.PoolId = pool;
    GCHECK(ZV_IVPS_SetGrpPoolAttr(grp, &user) == 0 && ZV_IVPS_SetChnPoolAttr(grp, 0, &user) == 0, "pools");
    return grp;
}

// Undoes the start first and the enable second, the reverse of how check_group_ldc brings a group
// up.
void group_down(IVPS_GRP grp) {
    GCHECK(ZV_IVPS_StopGrp(grp) == 0, "stop");
    GCHECK(ZV_IVPS_DisableChn(grp, 0) == 0, "disable");
    GCHECK(ZV_IVPS_DestoryGrp(grp) == 0, "destroy");
}

void check_group_ldc(ZV_POOL pool, const block& in) {
    auto a = nv12_attr(pool);
    a.cfg.eDewarpType = a.dewarp_type = 3;
    const auto neutral = node_job(a, in);
    a.cfg.u.tLdcAttr.nDistortionRatio = 6000;
    a.cfg.u.tLdcAttr.nSpreadCoef = 4;
    const auto strong = node_job(a, in);
    // flat is all zero, the same lens settings the neutral reference was made with; lens carries
    // the settings of the strong one.
    const ZV_IVPS_LDC_ATTR_T lens = a.cfg.u.tLdcAttr, flat{};
    if (neutral.empty() || strong.empty()) return;

    // a channel's filter: refusals, the attribute set before the enable, then changed while it runs
    IVPS_GRP grp = gdc_group(pool, 1);
    if (grp < 0) return;
    // bad differs from the valid lens in one field, so its refusal can only come from nXRatio.
    ZV_IVPS_LDC_ATTR_T got{}, bad = lens;
    bad.nXRatio = 101;
    GCHECK(ZV_IVPS_SetGrpLDCAttr(grp, 0, &lens) == ZV_ERR_IVPS_NOT_SUPPORT, "LDC on the group's empty filter");
    GCHECK(ZV_IVPS_SetChnLDCAttr(grp, 0, 1, &lens) == ZV_ERR_IVPS_NOT_SUPPORT, "LDC on channel 0's empty filter 1");
    // Has to come before the first accepted set, as it expects that no attribute is stored yet;
    // the refused calls above must not have stored one.
    GCHECK(ZV_IVPS_GetChnLDCAttr(grp, 0, 0, &got) == ZV_ERR_IVPS_CODE(0x15), "an LDC attribute before any is set");
    GCHECK(ZV_IVPS_SetChnLDCAttr(grp, 0, 0, &bad) == ZV_ERR_IVPS_CODE(0x0A), "nXRatio 101 refused");
    GCHECK(ZV_IVPS_SetChnLDCAttr(grp, 0, 2, &lens) == ZV_ERR_IVPS_CODE(0x0A), "filter 2 refused");
    GCHECK(ZV_IVPS_SetChnLDCAttr(grp, 0, 0, nullptr) == ZV_ERR_IVPS_NULL_PTR, "no attribute");
    GCHECK(ZV_IVPS_SetChnLDCAttr(grp, 0, 0, &lens) == 0, "channel LDC");
    GCHECK(ZV_IVPS_GetChnLDCAttr(grp, 0, 0, &got) == 0 && std::memcmp(&got, &lens, sizeof(got)) == 0,
           "the channel's LDC attribute read back");
    GCHECK(ZV_IVPS_EnableChn(grp, 0) == 0 && ZV_IVPS_StartGrp(grp) == 0, "enable and start");
    GCHECK(group_frame(grp, in) == strong, "the channel's lens output differs from the work queue's");
    // group_frame has already waited for its output, so no frame of this test is under way when
    // the lens changes, and the next output must show the new lens entirely.
    GCHECK(ZV_IVPS_SetChnLDCAttr(grp, 0, 0, &flat) == 0, "channel LDC while running");
    GCHECK(group_frame(grp, in) == neutral, "the changed lens is not the work queue's neutral one");
    group_down(grp);

    // the group's own filter, set while it runs
    grp = gdc_group(pool, 0);
    if (grp < 0) return;
    GCHECK(ZV_IVPS_EnableChn(grp, 0) == 0 && ZV_IVPS_StartGrp(grp) == 0, "enable and start");
    GCHECK(ZV_IVPS_SetGrpLDCAttr(grp, 0, &lens) == 0, "group LDC");
    GCHECK(ZV_IVPS_GetGrpLDCAttr(grp, 0, &got) == 0 && std::memcmp(&got, &lens, sizeof(got)) == 0,
           "the group's LDC attribute read back");
    GCHECK(group_frame(grp, in) == strong, "the group's lens output differs from the work queue's");
    group_down(grp);
}

}  // namespace

int run_gdc() {
    // The system library comes up before IVPS and goes down after it.
    GCHECK(ZV_SYS_Init() == 0, "system library");
    GCHECK(ZV_IVPS_Init() == 0, "init");
    ZV_POOL_CONFIG_T pc{};
    pc.MetaSize = 4096;
    pc.BlkSize = SIZE;
    pc.BlkCnt = 12;
    ZV_POOL pool = ZV_POOL_CreatePool(&pc);
    GCHECK(pool != ZV_INVALID_POOLID, "pool");
    block in, dst;
    for (block* b : {&in, &dst}) {
        // Each step runs only if the one before it succeeded; otherwise the field stays 0 or null
        // and the tests below are skipped.
        b->id = pool != ZV_INVALID_POOLID ? ZV_POOL_GetBlock(pool, SIZE, nullptr) : 0;
        b->phy = b->id ? ZV_POOL_Handle2PhysAddr(b->id) : 0;
        b->mem = b->phy ? static_cast<uint8_t*>(ZV_SYS_Mmap(b->phy, SIZE)) : nullptr;
        GCHECK(b->mem != nullptr, "a block");
    }
    if (in.mem && dst.mem) {
        // a smooth picture with detail: gradients and a checker of 8-pixel squares
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++)
                in.mem[y * W + x] = static_cast<uint8_t>(x / 2 + y / 2 + (((x / 8) ^ (y / 8)) & 1) * 40);
        // Chroma values lie between 64 and 191, and the two bytes of a pair differ, so exchanged
        // components would show up.
        for (uint32_t k = W * H; k < SIZE; k++) in.mem[k] = static_cast<uint8_t>(64 + (k * 3) % 128);
        check_rotation(pool, in);
        check_lens(pool, in);
        check_user_map(in, dst);
        check_group_ldc(pool, in);
    }
    // Mappings and blocks go first, then the pool they came from, and the libraries last.
    for (block* b : {&in, &dst}) {
        if (b->mem) ZV_SYS_Munmap(b->mem, SIZE);
        if (b->id) ZV_POOL_ReleaseBlock(b->id);
    }
    if (pool != ZV_INVALID_POOLID) ZV_POOL_DestroyPool(pool);
    GCHECK(ZV_IVPS_Deinit() == 0, "deinit");
    ZV_SYS_Deinit();
    return g_fail;
}
