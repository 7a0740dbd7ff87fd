// libzv_ivps of the emulated card: each call is one command on the core's nodes, reached through
// the device-node seam. Node descriptors are opened on first use and kept until CloseAllFd (or
// Deinit); one mutex guards the table of them.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "quil_dev.h"
#include "zv_ivps_api.h"

namespace {

// Most calls here pick a cached descriptor with grp_fd, chn_fd or rgn_fd, hand it to command, and
// return the driver's answer mapped by lib_code. Attribute calls first fill an ivps_grp_attr_ext
// and go through ext, which routes by group, channel, filter and type. Descriptor getters take the
// table's mutex and release it before the ioctl runs, so a blocking command does not hold up other
// threads' lookups. The two limits size the table's arrays and bound the indexes checked before a
// lookup.
constexpr int k_grps = IVPS_MAX_GRP;
constexpr int k_chns = IVPS_MAX_CHN;

// Besides the descriptors, mtx also covers canvas, which is written after a region configuration
// and read back by zv_ivps_rgn_last_canvas.
struct nodes {
    std::mutex mtx;  // guards the descriptors
    int grp[k_grps];
    int chn[k_grps][k_chns];
    int rgn = -1;
    ivps_rgn_canvas canvas[IVPS_MAX_RGN];
    nodes() {
        // -1 marks a slot as not open; zero would not do, since 0 is a valid descriptor.
        for (auto& g : grp) g = -1;
        for (auto& row : chn)
            for (auto& c : row) c = -1;
        std::memset(canvas, 0, sizeof(canvas));
    }
};

nodes& table() {
    // The function-local static is built on first use, and C++ makes that construction
    // thread-safe, so callers need no set-up step before their first command.
    static nodes n;
    return n;
}

void log_error(const char* func, int rc) { std::fprintf(stderr, "[IVPS][E] %s: %d\n", func, rc); }

// The caller must hold the table's mutex, because the slot is tested and then filled. A failed
// open leaves the slot at -1, so the next call tries again instead of remembering the failure.
int open_node(int* slot, const std::string& path) {
    if (*slot >= 0) return *slot;
    int fd = quil_dev_open(path.c_str(), O_RDWR);
    if (fd < 0) return -1;
    *slot = fd;
    return fd;
}

int grp_fd(IVPS_GRP grp) {
    // The range check comes before the array access; a bad index yields -1, which raw_command
    // turns into an error without reaching the driver.
    if (grp < 0 || grp >= k_grps) return -1;
    nodes& n = table();
    std::lock_guard<std::mutex> lock(n.mtx);
    return open_node(&n.grp[grp], "/dev/ivps_grp" + std::to_string(grp));
}

int chn_fd(IVPS_GRP grp, IVPS_CHN chn) {
    if (grp < 0 || grp >= k_grps || chn < 0 || chn >= k_chns) return -1;
    nodes& n = table();
    std::lock_guard<std::mutex> lock(n.mtx);
    return open_node(&n.chn[grp][chn], "/dev/ivps_grp" + std::to_string(grp) + "_chn" + std::to_string(chn));
}

int rgn_fd() {
    nodes& n = table();
    std::lock_guard<std::mutex> lock(n.mtx);
    return open_node(&n.rgn, "/dev/ivps_rgn0");
}

// The library's code of a core result: 0 and positive results as they are, the core's small
// negative codes as 0x800D0100 | code (the core's numbers are the common low codes).
int32_t lib_code(int rc) {
    if (rc >= 0) return rc;
    // Widening to long before negating avoids int overflow for INT_MIN where long is 64 bits.
    // Example: -0x22 gives low 0x22 and the code 0x800D0122, while -2047 (0x7FF) does not fit in
    // the low byte and becomes code 0x0A.
    const unsigned low = static_cast<unsigned>(-static_cast<long>(rc));
    return ZV_ERR_IVPS_CODE(low <= 0xFFu ? low : 0x0Au);
}

// One command; the driver's raw result (its negative codes come back as errno).
int raw_command(int fd, unsigned cmd, void* arg, const char* func) {
    // Getters report a bad index or a failed open as a negative descriptor, so this one check
    // serves the callers that pass their result straight in. The -0x10 becomes low code 0x10 in
    // lib_code.
    if (fd < 0) {
        log_error(func, ZV_ERR_IVPS_NODE);
        return -0x10;
    }
    int rc = quil_dev_ioctl(fd, cmd, arg);
    // errno is read right after the ioctl, before the logging below can overwrite it. Other
    // negative results are passed on unchanged.
    if (rc == -1) rc = -errno;
    if (rc < 0) log_error(func, rc);
    return rc;
}

int32_t command(int fd, unsigned cmd, void* arg, const char* func) { return lib_code(raw_command(fd, cmd, arg, func)); }

// Channel attributes also travel through the group's node: the channel is named by e->chn, with -1
// meaning the group itself. The caller fills the payload member that matches type before a set, or
// reads it from e after a get.
int ext(IVPS_GRP grp, int32_t chn, uint8_t filter, uint32_t type, unsigned cmd, ivps_grp_attr_ext* e,
        const char* func) {
    e->grp = grp;
    e->chn = chn;
    e->filter = filter;
    e->type = type;
    return command(grp_fd(grp), cmd, e, func);
}

// A group's (chn -1) or a channel's GDC filter LDC attribute.
int32_t ldc_set(IVPS_GRP grp, int32_t chn, IVPS_FILTER filter, const ZV_IVPS_LDC_ATTR_T* attr, const char* func) {
    if (!attr) return ZV_ERR_IVPS_NULL_PTR;
    // Just filters 0 and 1 are accepted, and the check precedes the narrowing to uint8_t, which
    // would otherwise fold a value such as 256 onto 0.
    if (filter < 0 || filter > 1) return ZV_ERR_IVPS_CODE(0x0A);
    ivps_grp_attr_ext e{};
    e.ldc = *attr;
    return ext(grp, chn, static_cast<uint8_t>(filter), IVPS_ATTR_LDC, IVPS_GRP_ATTR_SET_EXT, &e, func);
}

int32_t ldc_get(IVPS_GRP grp, int32_t chn, IVPS_FILTER filter, ZV_IVPS_LDC_ATTR_T* attr, const char* func) {
    if (!attr) return ZV_ERR_IVPS_NULL_PTR;
    if (filter < 0 || filter > 1) return ZV_ERR_IVPS_CODE(0x0A);
    ivps_grp_attr_ext e{};
    const int32_t rc = ext(grp, chn, static_cast<uint8_t>(filter), IVPS_ATTR_LDC, IVPS_GRP_ATTR_GET_EXT, &e, func);
    // The caller's structure is written only on success, so a failed get leaves its old contents
    // intact.
    if (rc == 0) *attr = e.ldc;
    return rc;
}

}  // namespace

extern "C" {

int32_t ZV_IVPS_Init(void) {
    uint32_t type = IVPS_CHECK_INIT_INC;
    int rc = raw_command(grp_fd(0), IVPS_GRP_CHECK, &type, __func__);
    // The raw result is needed here: lib_code would fold -2047 into the general 0x0A code, and it
    // could no longer be told apart and reported as success.
    return rc == -2047 ? 0 : lib_code(rc);
}

int32_t ZV_IVPS_Deinit(void) {
    uint32_t type = IVPS_CHECK_INIT_DEC;
    int rc = raw_command(grp_fd(0), IVPS_GRP_CHECK, &type, __func__);
    // Descriptors are closed only on a plain 0; the -2047 answer also returns success but leaves
    // them open. The close must come after the command, which itself needs group 0's node.
    if (rc == 0) ZV_IVPS_CloseAllFd();
    return rc == -2047 ? 0 : lib_code(rc);
}

int32_t ZV_IVPS_CreateGrp(IVPS_GRP grp, const ZV_IVPS_GRP_ATTR_T* attr) {
    return command(grp_fd(grp), IVPS_GRP_CREATE, const_cast<ZV_IVPS_GRP_ATTR_T*>(attr), __func__);
}

int32_t ZV_IVPS_CreateGrpEx(IVPS_GRP* grp, const ZV_IVPS_GRP_ATTR_T* attr) {
    if (!grp || !attr) return ZV_ERR_IVPS_NULL_PTR;
    // The new group's number comes back as the non-negative result. Error codes have the top bit
    // set, so they are negative as int32_t and the test below separates the two.
    int rc = command(grp_fd(0), IVPS_GRP_IDQUERY_CREATE, const_cast<ZV_IVPS_GRP_ATTR_T*>(attr), __func__);
    if (rc < 0) return rc;
    *grp = rc;
    grp_fd(rc);  // this process holds the group's node from now on
    return 0;
}

int32_t ZV_IVPS_DestoryGrp(IVPS_GRP grp) { return command(grp_fd(grp), IVPS_GRP_DESTROY, nullptr, __func__); }
int32_t ZV_IVPS_SetPipelineAttr(IVPS_GRP grp, ZV_IVPS_PIPELINE_ATTR_T* attr) {
    return command(grp_fd(grp), IVPS_GRP_ATTR_SET, attr, __func__);
}
int32_t ZV_IVPS_GetPipelineAttr(IVPS_GRP grp, ZV_IVPS_PIPELINE_ATTR_T* attr) {
    return command(grp_fd(grp), IVPS_GRP_ATTR_GET, attr, __func__);
}
int32_t ZV_IVPS_StartGrp(IVPS_GRP grp) { return command(grp_fd(grp), IVPS_GRP_START, nullptr, __func__); }
int32_t ZV_IVPS_StopGrp(IVPS_GRP grp) { return command(grp_fd(grp), IVPS_GRP_STOP, nullptr, __func__); }
int32_t ZV_IVPS_ResetGrp(IVPS_GRP grp) { return command(grp_fd(grp), IVPS_GRP_RESET, nullptr, __func__); }
int32_t ZV_IVPS_EnableChn(IVPS_GRP grp, IVPS_CHN chn) {
    return command(chn_fd(grp, chn), IVPS_CHN_ENABLE, nullptr, __func__);
}
int32_t ZV_IVPS_DisableChn(IVPS_GRP grp, IVPS_CHN chn) {
    return command(chn_fd(grp, chn), IVPS_CHN_DISABLE, nullptr, __func__);
}

int32_t ZV_IVPS_SendFrame(IVPS_GRP grp, const ZV_VIDEO_FRAME_T* frame, int32_t timeout_ms) {
    if (!frame) return ZV_ERR_IVPS_NULL_PTR;
    // The timeout and a copy of the frame travel in one argument, so the caller's const frame is
    // not handed to the driver.
    ivps_grp_send_arg a{};
    a.timeout = timeout_ms;
    a.frame = *frame;
    return command(grp_fd(grp), IVPS_GRP_SEND, &a, __func__);
}

int32_t ZV_IVPS_GetChnFrame(IVPS_GRP grp, IVPS_CHN chn, ZV_VIDEO_FRAME_T* frame, int32_t timeout_ms) {
    if (!frame) return ZV_ERR_IVPS_NULL_PTR;
    int fd = chn_fd(grp, chn);
    // Getting a frame takes two steps on the same descriptor: this command carries the timeout,
    // then the read fetches the frame. Any non-zero result, positive ones included, ends the call
    // before the read.
    int rc = command(fd, IVPS_CHN_READ_TIMEOUT, &timeout_ms, __func__);
    if (rc != 0) return rc;
    ssize_t n = quil_dev_read(fd, frame, sizeof(*frame));
    if (n < 0) {
        // errno is saved first because the fprintf inside log_error may change it before the code
        // is returned.
        const int err = errno;
        log_error(__func__, -err);
        return lib_code(-err);
    }
    // The read's result is compared with 1, not with the structure's size; any other non-negative
    // count is reported as a timeout.
    return n == 1 ? 0 : ZV_ERR_IVPS_TIMEOUT;
}

int32_t ZV_IVPS_ReleaseChnFrame(IVPS_GRP grp, IVPS_CHN chn, const ZV_VIDEO_FRAME_T* frame) {
    if (!frame) return ZV_ERR_IVPS_NULL_PTR;
    ZV_VIDEO_FRAME_T copy = *frame;
    return command(chn_fd(grp, chn), IVPS_CHN_FRAME_RELEASE, &copy, __func__);
}

int32_t ZV_IVPS_GetGrpFrame(IVPS_GRP grp, ZV_VIDEO_FRAME_T* frame, int32_t timeout_ms) {
    if (!frame) return ZV_ERR_IVPS_NULL_PTR;
    std::memset(frame, 0, sizeof(*frame));
    // The timeout goes in through the frame's private data field, so it must be set after the
    // memset. The cast to uint32_t keeps the upper half zero: -1 is passed as 0x00000000FFFFFFFF,
    // not as 64 one bits.
    frame->u64PrivateData = static_cast<uint32_t>(timeout_ms);
    const int32_t rc = command(grp_fd(grp), IVPS_GRP_FIFO_GET, frame, __func__);
    // a wait that ends without a frame ("input empty" of the core) is the empty wait's code
    return rc == ZV_ERR_IVPS_CODE(0x22) ? ZV_ERR_IVPS_TIMEOUT : rc;
}

int32_t ZV_IVPS_ReleaseGrpFrame(IVPS_GRP grp, const ZV_VIDEO_FRAME_T* frame) {
    if (!frame) return ZV_ERR_IVPS_NULL_PTR;
    // The ioctl takes a non-const pointer, so a local copy keeps the caller's frame unchanged
    // whatever the driver writes back.
    ZV_VIDEO_FRAME_T copy = *frame;
    return command(grp_fd(grp), IVPS_GRP_FIFO_RLS, &copy, __func__);
}

int32_t ZV_IVPS_GetChnFd(IVPS_GRP grp, IVPS_CHN chn) {
    int fd = chn_fd(grp, chn);
    // The table still owns the returned descriptor. A caller may wait on it but must not close it,
    // and it becomes stale after ZV_IVPS_CloseAllFd.
    return fd >= 0 ? fd : ZV_ERR_IVPS_NODE;
}

int32_t ZV_IVPS_GetDebugFifoFrame(IVPS_GRP grp, ZV_VIDEO_FRAME_T* frame) {
    return command(grp_fd(grp), IVPS_GRP_DEBUGFIFO_GET, frame, __func__);
}

int32_t ZV_IVPS_ReleaseDebugFifoFrame(IVPS_GRP grp, const ZV_VIDEO_FRAME_T* frame) {
    if (!frame) return ZV_ERR_IVPS_NULL_PTR;
    ZV_VIDEO_FRAME_T copy = *frame;
    return command(grp_fd(grp), IVPS_GRP_FRAME_RELEASE, &copy, __func__);
}

int32_t ZV_IVPS_CloseAllFd(void) {
    nodes& n = table();
    // The lock is held for the whole sweep, so no lookup sees a half-closed table. Slots go back
    // to -1 and the next call reopens its node; the saved canvases are left as they are.
    std::lock_guard<std::mutex> lock(n.mtx);
    for (auto& row : n.chn)
        for (auto& c : row)
            if (c >= 0) {
                quil_dev_close(c);
                c = -1;
            }
    for (auto& g : n.grp)
        if (g >= 0) {
            quil_dev_close(g);
            g = -1;
        }
    if (n.rgn >= 0) quil_dev_close(n.rgn);
    n.rgn = -1;
    return 0;
}

int32_t ZV_IVPS_SetGrpPoolAttr(IVPS_GRP grp, const ZV_IVPS_POOL_ATTR_T* attr) {
    ivps_grp_attr_ext e{};
    e.pool = *attr;
    return ext(grp, -1, 0, IVPS_ATTR_POOL, IVPS_GRP_ATTR_SET_EXT, &e, __func__);
}
int32_t ZV_IVPS_SetChnPoolAttr(IVPS_GRP grp, IVPS_CHN chn, const ZV_IVPS_POOL_ATTR_T* attr) {
    ivps_grp_attr_ext e{};
    e.pool = *attr;
    return ext(grp, chn, 0, IVPS_ATTR_POOL, IVPS_GRP_ATTR_SET_EXT, &e, __func__);
}
int32_t ZV_IVPS_SetGrpUserFRC(IVPS_GRP grp, const ZV_IVPS_USER_FRAME_RATE_CTRL_T* attr) {
    ivps_grp_attr_ext e{};
    e.user_frc = *attr;
    return ext(grp, -1, 0, IVPS_ATTR_USER_FRAME_RATE, IVPS_GRP_ATTR_SET_EXT, &e, __func__);
}
int32_t ZV_IVPS_SetChnUserFRC(IVPS_GRP grp, IVPS_CHN chn, const ZV_IVPS_USER_FRAME_RATE_CTRL_T* attr) {
    ivps_grp_attr_ext e{};
    e.user_frc = *attr;
    return ext(grp, chn, 0, IVPS_ATTR_USER_FRAME_RATE, IVPS_GRP_ATTR_SET_EXT, &e, __func__);
}
int32_t ZV_IVPS_SetGrpCrop(IVPS_GRP grp, const ZV_IVPS_CROP_INFO_T* crop) {
    ivps_grp_attr_ext e{};
    e.crop = *crop;
    return ext(grp, -1, 0, IVPS_ATTR_GRP_CROP, IVPS_GRP_ATTR_SET_EXT, &e, __func__);
}
int32_t ZV_IVPS_GetGrpCrop(IVPS_GRP grp, ZV_IVPS_CROP_INFO_T* crop) {
    ivps_grp_attr_ext e{};
    int rc = ext(grp, -1, 0, IVPS_ATTR_GRP_CROP, IVPS_GRP_ATTR_GET_EXT, &e, __func__);
    if (rc == 0) *crop = e.crop;
    return rc;
}
int32_t ZV_IVPS_SetChnAttr(IVPS_GRP grp, IVPS_CHN chn, IVPS_FILTER filter, const ZV_IVPS_CHN_ATTR_T* attr) {
    ivps_grp_attr_ext e{};
    e.chn_attr = *attr;
    // The low four bits of filter are sent, so 0x13 reaches the driver as 3.
    return ext(grp, chn, static_cast<uint8_t>(filter & 0xf), IVPS_ATTR_CHN, IVPS_GRP_ATTR_SET_EXT, &e, __func__);
}
int32_t ZV_IVPS_GetChnAttr(IVPS_GRP grp, IVPS_CHN chn, IVPS_FILTER filter, ZV_IVPS_CHN_ATTR_T* attr) {
    ivps_grp_attr_ext e{};
    int rc = ext(grp, chn, static_cast<uint8_t>(filter & 0xf), IVPS_ATTR_CHN, IVPS_GRP_ATTR_GET_EXT, &e, __func__);
    if (rc == 0) *attr = e.chn_attr;
    return rc;
}
int32_t ZV_IVPS_EnableBackupFrame(IVPS_GRP grp, uint8_t depth) {
    ivps_grp_attr_ext e{};
    e.backup_cnt = depth;
    return ext(grp, -1, 0, IVPS_ATTR_BACKUP_ENABLE, IVPS_GRP_ATTR_SET_EXT, &e, __func__);
}
int32_t ZV_IVPS_DisableBackupFrame(IVPS_GRP grp) {
    ivps_grp_attr_ext e{};
    return ext(grp, -1, 0, IVPS_ATTR_BACKUP_DISABLE, IVPS_GRP_ATTR_SET_EXT, &e, __func__);
}
int32_t ZV_IVPS_GetEngineDutyCycle(ZV_IVPS_DUTY_CYCLE_ATTR_T* duty) {
    // The request names no group, so it goes through group 0's node.
    return command(grp_fd(0), IVPS_GRP_DUTY_CYCLE, duty, __func__);
}

// A non-negative result is the new region's handle, which lib_code passes through unchanged; a
// negative one is an error code.
IVPS_RGN_HANDLE ZV_IVPS_RGN_Create(void) { return command(rgn_fd(), IVPS_RGN_CREATE, nullptr, __func__); }

int32_t ZV_IVPS_RGN_Destroy(IVPS_RGN_HANDLE handle) {
    uint32_t h = static_cast<uint32_t>(handle);
    return command(rgn_fd(), IVPS_RGN_DESTROY, &h, __func__);
}

int32_t ZV_IVPS_RGN_AttachToFilter(IVPS_RGN_HANDLE handle, IVPS_GRP grp, IVPS_FILTER filter) {
    if (handle < 0 || handle > 255 || grp < 0 || grp >= k_grps) return ZV_ERR_IVPS_CODE(0x0A);
    // Handle, group and filter are packed into one word, which is why the handle must fit in eight
    // bits. Handle 3, group 2 and filter 0x11 give 0x00030211.
    uint32_t word = static_cast<uint32_t>(handle) << 16 | static_cast<uint32_t>(grp) << 8 | (filter & 0xff);
    return command(rgn_fd(), IVPS_RGN_ATTACH, &word, __func__);
}

// The handle alone identifies the attachment to the driver; the group and filter arguments are
// ignored.
int32_t ZV_IVPS_RGN_DetachFromFilter(IVPS_RGN_HANDLE handle, IVPS_GRP, IVPS_FILTER) {
    uint32_t h = static_cast<uint32_t>(handle);
    return command(rgn_fd(), IVPS_RGN_DETACH, &h, __func__);
}

int32_t ZV_IVPS_RGN_Update(IVPS_RGN_HANDLE handle, const ZV_IVPS_RGN_DISP_GROUP_T* disp) {
    if (!disp) return ZV_ERR_IVPS_NULL_PTR;
    // The upper bound protects the canvas array indexed below, and the check precedes the
    // narrowing to int16_t.
    if (handle < 0 || handle >= IVPS_MAX_RGN) return ZV_ERR_IVPS_CODE(0x0A);
    ivps_rgn_cfg cfg{};
    cfg.handle = static_cast<int16_t>(handle);
    cfg.disp = *disp;
    int fd = rgn_fd();
    // The configuration is sent first and the update command follows only if it was accepted.
    int rc = command(fd, IVPS_RGN_GRP_CFG, &cfg, __func__);
    if (rc != 0) return rc;
    {
        // The canvas is taken from the configuration after the command has run, and is stored
        // before the update, so it stays recorded even if the update then fails. The inner block
        // drops the mutex before the second ioctl.
        nodes& n = table();
        std::lock_guard<std::mutex> lock(n.mtx);
        n.canvas[handle] = cfg.canvas;
    }
    uint32_t h = static_cast<uint32_t>(handle);
    return command(fd, IVPS_RGN_UPDATE, &h, __func__);
}

int32_t zv_ivps_rgn_last_canvas(IVPS_RGN_HANDLE handle, ivps_rgn_canvas* canvas) {
    if (!canvas) return ZV_ERR_IVPS_NULL_PTR;
    if (handle < 0 || handle >= IVPS_MAX_RGN) return ZV_ERR_IVPS_CODE(0x0A);
    nodes& n = table();
    // Copying under the lock keeps a concurrent update from giving a mixed canvas. A region that
    // was never configured reads as all zeros, from the table's constructor.
    std::lock_guard<std::mutex> lock(n.mtx);
    *canvas = n.canvas[handle];
    return 0;
}

// The LDC attribute of a group's (chn -1) or a channel's GDC filter.
int32_t ZV_IVPS_SetGrpLDCAttr(IVPS_GRP grp, IVPS_FILTER filter, const ZV_IVPS_LDC_ATTR_T* attr) {
    return ldc_set(grp, -1, filter, attr, __func__);
}
int32_t ZV_IVPS_GetGrpLDCAttr(IVPS_GRP grp, IVPS_FILTER filter, ZV_IVPS_LDC_ATTR_T* attr) {
    return ldc_get(grp, -1, filter, attr, __func__);
}
int32_t ZV_IVPS_SetChnLDCAttr(IVPS_GRP grp, IVPS_CHN chn, IVPS_FILTER filter, const ZV_IVPS_LDC_ATTR_T* attr) {
    // The channel is checked here because ldc_set uses the group's node and never goes through
    // chn_fd; a -1 let through would address the group's own attribute.
    if (chn < 0 || chn >= k_chns) return ZV_ERR_IVPS_CODE(0x0A);
    return ldc_set(grp, chn, filter, attr, __func__);
}
int32_t ZV_IVPS_GetChnLDCAttr(IVPS_GRP grp, IVPS_CHN chn, IVPS_FILTER filter, ZV_IVPS_LDC_ATTR_T* attr) {
    if (chn < 0 || chn >= k_chns) return ZV_ERR_IVPS_CODE(0x0A);
    return ldc_get(grp, chn, filter, attr, __func__);
}

using frame = ZV_VIDEO_FRAME_T;

// The TDP calls: ivps_tdp_oneshot.cpp.

// The VPP calls: ivps_vpp_oneshot.cpp.

// The VGP calls: ivps_vgp_oneshot.cpp.

// The drawing calls: ivps_draw.cpp.

// The pyramid calls: ivps_pyra.cpp.

// The fisheye point queries: ivps_fisheye.cpp.

}  // extern "C"
