// "/dev/ivps_vppN" from card processes of an emulated card of their own: a user work queue
// created, configured with caller outputs, started, sent real frames in card memory, polled,
// read, released, stopped and destroyed, outputs against the test's reference; the checks of
// user addresses and releases, the check command while a job runs.
#include <unistd.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "card_check.hpp"
#include "quil_dev.h"
#include "quil_emu_client.hpp"
#include "vpp_reference.hpp"
#include "zv_block_list.hpp"
#include "zv_ivps_ioctl.h"
#include "zv_sys_api.h"
#include "zv_vpp_attr.h"

#define EXPECT_CARD(...)                     \
    do {                                     \
        int card_rc_ = on_card(__VA_ARGS__); \
        EXPECT_EQ(card_rc_, 0);              \
    } while (0)

namespace {

using namespace vpp_ref;
using zv::test::block_gone;
using zv::test::block_listed;

constexpr unsigned CMD_SEND = 0x1011, CMD_CREATE = 0x1012, CMD_DESTROY = 0x1013, CMD_START = 0x1014,
                   CMD_STOP = 0x1015, CMD_ATTR_SET = 0x1017, CMD_ATTR_GET = 0x1018, CMD_CHECK = 0x1019,
                   CMD_RELEASE = 0x101a;

// A block of card memory mapped into this card process.
struct block {
    ZV_U64 phy = 0;
    uint8_t* vir = nullptr;
    ~block() {
        if (vir) ZV_SYS_MemFree(phy, vir);
    }
    bool alloc(uint32_t bytes) {
        void* v = nullptr;
        if (ZV_SYS_MemAlloc(&phy, &v, bytes, 64, reinterpret_cast<const ZV_S8*>("vpp_test")) != 0 || !v) return false;
        vir = static_cast<uint8_t*>(v);
        std::memset(vir, 0, bytes);
        return true;
    }
};

// The driver's negative answers come back as -1 with errno = -answer.
int ioc(int fd, unsigned cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    return rc < 0 ? -errno : rc;
}

std::string hw(const std::string& key, const std::string& value = "") {
    return quil::emu::client::node_control(1, "/dev/zv_hw_model", key, value);
}

// A user work queue on `fd` whose NV12 64x32 job reads `in` and writes the caller output `out`.
bool user_job_queue(int fd, ZV_U64 out, ivps_frame* f, ZV_U64 in) {
    if (ioc(fd, CMD_CREATE, nullptr) < 0) return false;
    auto attr = std::make_unique<vpp_wq_attr>();
    std::memset(attr.get(), 0, sizeof(*attr));
    attr->user_outputs = 1;
    attr->out[0].format = G_NV12;
    attr->out[0].width = 64;
    attr->out[0].height = 32;
    attr->out[0].stride = 64;
    std::memcpy(attr->out_tile, &out, sizeof(out));
    if (ioc(fd, CMD_ATTR_SET, attr.get()) != 0 || ioc(fd, CMD_START, nullptr) != 0) return false;
    *f = ivps_frame{};
    f->format = G_NV12;
    f->w = 64;
    f->h = 32;
    f->stride = 64;
    f->blk.addr = in;
    f->blk.addr_c = in + 64 * 32;
    return true;
}

class zv_vpp_card : public zv::test::card_suite {
protected:
    static void SetUpTestSuite() { start_platform(options{}); }
    void SetUp() override {
        card_suite::SetUp();
        ASSERT_EQ(hw_control("vpp.reset"), "ok");
    }
    void TearDown() override { hw_control("vpp.reset"); }
};

// One user work queue on node 0: caller output, NV12 in, RGB888 out, exact against the reference.
TEST_F(zv_vpp_card, a_user_work_queue_runs_a_job_end_to_end) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int wi = 96, hi = 64, wo = 48, ho = 32, so = wo * 3;
        block in, out, stray;
        CARD_CHECK(in.alloc(wi * hi * 3 / 2) && out.alloc(so * ho) && stray.alloc(4096));
        for (int k = 0; k < wi * hi * 3 / 2; k++) in.vir[k] = uint8_t((k % wi) * 3 + (k / wi) * 5);
        int fd = quil_dev_open("/dev/ivps_vpp0", O_RDWR);
        CARD_CHECK(fd >= 0);
        // no work queue on the node yet: poll answers an error
        struct pollfd none = {fd, POLLIN, 0};
        CARD_CHECK(quil_dev_poll(&none, 1, 1000) == 1 && (none.revents & POLLERR));
        int wq = ioc(fd, CMD_CREATE, nullptr);
        CARD_CHECK_EQ(wq, 0);
        // scale coefficient levels: range 8 level 6 kept and read back, a level of 7 refused
        uint32_t coef[6] = {8, 0, 6, 0, 0, 0};
        CARD_CHECK_EQ(ioc(fd, 0x101b, coef), 0);
        uint32_t bad_coef[6] = {8, 0, 0, 0, 7, 0};
        CARD_CHECK_EQ(ioc(fd, 0x101b, bad_coef), -10);
        uint32_t read_coef[6] = {8, 0, 0, 0, 0, 0};
        CARD_CHECK_EQ(ioc(fd, 0x101c, read_coef), 0);
        CARD_CHECK_EQ(read_coef[2], 6u);
        CARD_CHECK_EQ(ioc(fd, 0x1016, nullptr), 0);
        uint32_t reset_coef[6] = {8, 0, 0, 0, 0, 0};
        CARD_CHECK_EQ(ioc(fd, 0x101b, reset_coef), 0);
        auto attr = std::make_unique<vpp_wq_attr>();
        std::memset(attr.get(), 0, sizeof(*attr));
        attr->pool_id = 0xFFFFFFFFu;
        attr->user_outputs = 1;
        attr->out[0].format = G_RGB888;
        attr->out[0].width = wo;
        attr->out[0].height = ho;
        attr->out[0].stride = so;
        // an output outside any allocated block is refused
        uint64_t bad = 0x10;
        std::memcpy(attr->out_tile, &bad, sizeof(bad));
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), -10);
        attr->out[0].format = G_RGB888;
        std::memcpy(attr->out_tile, &out.phy, sizeof(out.phy));
        // an overlay bitmap outside any allocated block, or running past its block's end, too
        vpp_overlay_cfg& ov = attr->overlay[100];  // beyond the 12 layers: in-place jobs read it
        ov.en = 1;
        ov.format = ARGB8888;
        ov.width = 16;
        ov.height = 8;
        ov.stride = 16;  // 64 bytes a line
        for (uint64_t a : {uint64_t(0x10), uint64_t(stray.phy + 4096 - 256)}) {
            ov.addr = a;
            attr->out[0].format = G_RGB888;
            CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), -10);
        }
        ov = vpp_overlay_cfg{};
        attr->out[0].format = G_RGB888;
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), 0);
        auto back = std::make_unique<vpp_wq_attr>();
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_GET, back.get()), 0);
        CARD_CHECK_EQ(back->out[0].format, RGB888);  // stored in the internal code
        CARD_CHECK_EQ(ioc(fd, CMD_START, nullptr), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_START, nullptr), -17);
        // check over indices 1..3 (free; index 0 started, nothing on the hardware) passes
        uint32_t three = 3;
        CARD_CHECK_EQ(ioc(fd, CMD_CHECK, &three), 0);

        ivps_frame f{};
        f.format = G_NV12;
        f.w = wi;
        f.h = hi;
        f.stride = wi;
        f.blk.addr = in.phy;
        f.blk.addr_c = in.phy + wi * hi;
        // planes that do not lie in one allocated block are refused before they are queued
        ivps_frame wild = f;
        wild.blk.addr = stray.phy;
        wild.blk.addr_c = stray.phy + wi * hi;
        CARD_CHECK_EQ(ioc(fd, CMD_SEND, &wild), -10);
        // the node's mask: writable only while the output fifo is empty, then readable too
        struct pollfd mask = {fd, POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM, 0};
        CARD_CHECK(quil_dev_poll(&mask, 1, 0) == 1 && mask.revents == 0x104);
        CARD_CHECK_EQ(ioc(fd, CMD_SEND, &f), 0);
        struct pollfd p = {fd, POLLIN, 0};
        CARD_CHECK(quil_dev_poll(&p, 1, 20000) == 1);
        CARD_CHECK(quil_dev_poll(&mask, 1, 0) == 1 && mask.revents == 0x145);
        ivps_frame got[2] = {};
        CARD_CHECK_EQ(quil_dev_read(fd, got, 33), -1);  // 1..32 frames
        CARD_CHECK_EQ(quil_dev_read(fd, got, 2), 1);
        CARD_CHECK_EQ(got[0].w, wo);
        CARD_CHECK_EQ(got[0].format, G_RGB888);
        CARD_CHECK_EQ(got[0].blk.addr, out.phy);
        auto want = reference(in.vir, NV12, wi, hi, wi, RGB888, wo, ho, so);
        CARD_CHECK_EQ(std::memcmp(out.vir, want.data(), want.size()), 0);
        // a caller output holds no block: nothing was lent, so a release is refused
        CARD_CHECK_EQ(ioc(fd, CMD_RELEASE, &got[0]), -10);
        // the caller's output freed after the attribute set: the next send is refused, unqueued
        CARD_CHECK_EQ(ZV_SYS_MemFree(out.phy, out.vir), 0);
        out.vir = nullptr;
        CARD_CHECK_EQ(ioc(fd, CMD_SEND, &f), -10);
        CARD_CHECK_EQ(quil_dev_poll(&p, 1, 0), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_STOP, nullptr), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_STOP, nullptr), -2047);
        CARD_CHECK_EQ(ioc(fd, CMD_DESTROY, nullptr), 0);
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

// A node opened twice keeps its work queue through the first close; the second destroys it.
TEST_F(zv_vpp_card, the_last_close_of_a_node_destroys_its_work_queue) {
    EXPECT_CARD([] {
        int first = quil_dev_open("/dev/ivps_vpp0", O_RDWR), second = quil_dev_open("/dev/ivps_vpp0", O_RDWR);
        CARD_CHECK(first >= 0 && second >= 0);
        CARD_CHECK_EQ(ioc(first, CMD_CREATE, nullptr), 0);
        quil_dev_close(first);
        CARD_CHECK_EQ(ioc(second, CMD_START, nullptr), 0);  // still there
        CARD_CHECK_EQ(ioc(second, CMD_STOP, nullptr), 0);
        quil_dev_close(second);
        int again = quil_dev_open("/dev/ivps_vpp0", O_RDWR);
        CARD_CHECK(again >= 0);
        CARD_CHECK(ioc(again, CMD_START, nullptr) < 0);
        CARD_CHECK_EQ(ioc(again, CMD_CREATE, nullptr), 0);  // index 0 is free again
        quil_dev_close(again);
        return 0;
    });
}

// Outputs from a pool are lent to the reader: each is taken back once, by the work queue that
// lent it (a second release, or one through another work queue, is refused); destroy gives back
// the blocks still lent, so the pool has all its blocks again.
TEST_F(zv_vpp_card, pool_outputs_are_taken_back_once_by_the_work_queue_that_lent_them) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int w = 64, h = 32, size = w * h * 3 / 2, n = 3;
        ZV_POOL_CONFIG_T pc{};
        pc.MetaSize = 4096;
        pc.BlkSize = size;
        pc.BlkCnt = n;
        ZV_POOL pool = ZV_POOL_CreatePool(&pc);
        CARD_CHECK(pool != ZV_INVALID_POOLID);
        block in;
        CARD_CHECK(in.alloc(size));
        for (int k = 0; k < size; k++) in.vir[k] = uint8_t(k * 7);
        int fd = quil_dev_open("/dev/ivps_vpp0", O_RDWR), other = quil_dev_open("/dev/ivps_vpp1", O_RDWR);
        CARD_CHECK(fd >= 0 && other >= 0);
        CARD_CHECK(ioc(fd, CMD_CREATE, nullptr) >= 0 && ioc(other, CMD_CREATE, nullptr) >= 0);
        auto attr = std::make_unique<vpp_wq_attr>();
        std::memset(attr.get(), 0, sizeof(*attr));
        attr->pool_id = pool;
        attr->out[0].format = G_NV12;
        attr->out[0].width = w;
        attr->out[0].height = h;
        attr->out[0].stride = w;
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_START, nullptr), 0);
        ivps_frame f{};
        f.format = G_NV12;
        f.w = w;
        f.h = h;
        f.stride = w;
        f.blk.addr = in.phy;
        f.blk.addr_c = in.phy + w * h;
        ivps_frame got[n] = {};
        for (int k = 0; k < n; k++) {
            ivps_frame s = f;
            CARD_CHECK_EQ(ioc(fd, CMD_SEND, &s), 0);
            struct pollfd p = {fd, POLLIN, 0};
            CARD_CHECK(quil_dev_poll(&p, 1, 20000) == 1);
            CARD_CHECK_EQ(quil_dev_read(fd, &got[k], 1), 1);
            CARD_CHECK(got[k].blk.blk_id != 0);
            CARD_CHECK_EQ(ZV_POOL_Handle2PoolId(got[k].blk.blk_id), pool);
        }
        auto want = reference(in.vir, NV12, w, h, w, NV12, w, h, w);
        void* v = ZV_SYS_Mmap(got[0].blk.addr, size);
        CARD_CHECK(v != nullptr);
        CARD_CHECK_EQ(std::memcmp(v, want.data(), want.size()), 0);
        ZV_SYS_Munmap(v, size);
        // every block of the pool is lent now
        CARD_CHECK_EQ(ZV_POOL_GetBlock(pool, size, nullptr), ZV_INVALID_BLOCKID);
        CARD_CHECK_EQ(ioc(fd, CMD_RELEASE, &got[0]), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_RELEASE, &got[0]), -10);
        CARD_CHECK_EQ(ioc(other, CMD_RELEASE, &got[1]), -10);
        ivps_frame forged = got[1];
        forged.blk.blk_id ^= 0x10000;
        CARD_CHECK_EQ(ioc(fd, CMD_RELEASE, &forged), -10);
        CARD_CHECK_EQ(ioc(fd, CMD_STOP, nullptr), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_DESTROY, nullptr), 0);
        CARD_CHECK_EQ(ioc(other, CMD_DESTROY, nullptr), 0);
        ZV_BLK again[n];
        for (int k = 0; k < n; k++) {
            again[k] = ZV_POOL_GetBlock(pool, size, nullptr);
            CARD_CHECK(again[k] != ZV_INVALID_BLOCKID);
        }
        for (ZV_BLK b : again) ZV_POOL_ReleaseBlock(b);
        quil_dev_close(other);
        quil_dev_close(fd);
        CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
        ZV_SYS_Deinit();
        return 0;
    });
}

// The check command answers -17 while a job is on the hardware; a closed node's work queue goes.
TEST_F(zv_vpp_card, check_is_refused_while_a_job_runs) {
    // the model's counters run on across the cases of one process
    auto passes = [] { return std::stoul(hw_control("vpp").substr(hw_control("vpp").find("passes=") + 7)); };
    const unsigned long before = passes();
    ASSERT_EQ(hw_control("vpp.never_complete", "1"), "ok");
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block in, out;
        CARD_CHECK(in.alloc(64 * 32 * 3 / 2) && out.alloc(64 * 32 * 3 / 2));
        int fd = quil_dev_open("/dev/ivps_vpp0", O_RDWR);
        CARD_CHECK(fd >= 0);
        int wq = ioc(fd, CMD_CREATE, nullptr);
        CARD_CHECK_EQ(wq, 0);
        auto attr = std::make_unique<vpp_wq_attr>();
        std::memset(attr.get(), 0, sizeof(*attr));
        attr->user_outputs = 1;
        attr->out[0].format = G_NV12;
        attr->out[0].width = 64;
        attr->out[0].height = 32;
        attr->out[0].stride = 64;
        std::memcpy(attr->out_tile, &out.phy, sizeof(out.phy));
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), 0);
        ivps_frame f{};
        f.format = G_NV12;
        f.w = 64;
        f.h = 32;
        f.stride = 64;
        f.blk.addr = in.phy;
        f.blk.addr_c = in.phy + 64 * 32;
        CARD_CHECK_EQ(ioc(fd, CMD_SEND, &f), 0);
        uint32_t n = 0;
        CARD_CHECK_EQ(ioc(fd, CMD_CHECK, &n), -17);
        CARD_CHECK(hw("vpp.never_complete", "0") == "ok");
        struct pollfd p = {fd, POLLIN, 0};
        CARD_CHECK(quil_dev_poll(&p, 1, 20000) == 1);
        // the output is readable as the completion hands it over; the engine goes idle just after
        int rc = -17;
        for (int i = 0; i < 20000 && rc == -17; ++i) {
            rc = ioc(fd, CMD_CHECK, &n);
            if (rc == -17) ::usleep(1000);
        }
        CARD_CHECK_EQ(rc, 0);
        quil_dev_close(fd);  // the last close destroys the work queue
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(passes(), before + 1) << hw_control("vpp");
}

// The blocks a user job names stay allocated while it runs, though their owner frees them, and go
// once it ends, on each way a job ends: completion, failure, and the watchdog's reset of a held
// job whose work queue is being destroyed.
TEST_F(zv_vpp_card, a_jobs_blocks_are_held_until_it_ends_on_every_path) {
    for (const char* path : {"completion", "failure", "reset"}) {
        SCOPED_TRACE(path);
        const std::string end = path;
        EXPECT_CARD([end] {
            CARD_CHECK_EQ(ZV_SYS_Init(), 0);
            const int size = 64 * 32 * 3 / 2;
            block in, out;
            CARD_CHECK(in.alloc(size) && out.alloc(size));
            int fd = quil_dev_open("/dev/ivps_vpp0", O_RDWR);
            CARD_CHECK(fd >= 0);
            ivps_frame f{};
            CARD_CHECK(user_job_queue(fd, out.phy, &f, in.phy));
            CARD_CHECK(hw(end == "failure" ? "vpp.fault_next" : "vpp.never_complete", "1") == "ok");
            CARD_CHECK_EQ(ioc(fd, CMD_SEND, &f), 0);
            const ZV_U64 in_phy = in.phy, out_phy = out.phy;
            CARD_CHECK_EQ(ZV_SYS_MemFree(in.phy, in.vir), 0);
            CARD_CHECK_EQ(ZV_SYS_MemFree(out.phy, out.vir), 0);
            in.vir = out.vir = nullptr;
            if (end != "failure") CARD_CHECK(block_listed(in_phy) && block_listed(out_phy));
            struct pollfd p = {fd, POLLIN, 0};
            ivps_frame got{};
            if (end == "reset") {
                CARD_CHECK_EQ(ioc(fd, CMD_STOP, nullptr), 0);
                CARD_CHECK_EQ(ioc(fd, CMD_DESTROY, nullptr), 0);  // waits for the watchdog's reset
            } else {
                if (end == "completion") CARD_CHECK(hw("vpp.never_complete", "0") == "ok");
                CARD_CHECK(quil_dev_poll(&p, 1, 20000) == 1);
                const int n = quil_dev_read(fd, &got, 1);
                CARD_CHECK(end == "completion" ? n == 1 : n < 0);
            }
            CARD_CHECK(block_gone(in_phy) && block_gone(out_phy));
            quil_dev_close(fd);
            ZV_SYS_Deinit();
            return 0;
        });
    }
}

// A process whose job is on the engine dies: its memory file's release frees the job's blocks, but
// they stay allocated until the job has ended, so another process's memory allocated meanwhile
// is never where the engine writes; they go once the job ends. The engine is kept busy (its bus
// stop never completes), so its watchdog keeps the job past the dead process's destroy.
TEST_F(zv_vpp_card, a_dead_processs_running_job_writes_no_other_processs_memory) {
    EXPECT_CARD([] {
        const int size = 64 * 32 * 3 / 2;
        int pipefd[2];
        CARD_CHECK_EQ(::pipe(pipefd), 0);
        CARD_CHECK(hw("vpp.never_complete", "1") == "ok" && hw("vpp.bus_busy", "1") == "ok");
        pid_t child = ::fork();
        if (child == 0) {
            // the dying process: a job in flight, its blocks and a marker never freed by it
            ::close(pipefd[0]);
            ZV_U64 phys[3] = {};
            block in, out, marker;
            ivps_frame f{};
            int fd = -1;
            bool ok = ZV_SYS_Init() == 0 && out.alloc(size) && in.alloc(size) && marker.alloc(4096);
            if (ok) fd = quil_dev_open("/dev/ivps_vpp0", O_RDWR);
            for (int k = 0; ok && k < size; k++) in.vir[k] = uint8_t(k * 13 + 1);
            ok = ok && fd >= 0 && user_job_queue(fd, out.phy, &f, in.phy) && ioc(fd, CMD_SEND, &f) == 0;
            phys[0] = ok ? in.phy : 0;
            phys[1] = out.phy;
            phys[2] = marker.phy;
            (void)!::write(pipefd[1], phys, sizeof(phys));
            ::_exit(0);
        }
        ::close(pipefd[1]);
        ZV_U64 phys[3] = {};
        CARD_CHECK_EQ(::read(pipefd[0], phys, sizeof(phys)), ssize_t(sizeof(phys)));
        CARD_CHECK(phys[0] != 0);
        int status = 0;
        CARD_CHECK_EQ(::waitpid(child, &status, 0), child);
        // its memory file released: the marker goes, the job's blocks stay
        CARD_CHECK(block_gone(phys[2]));
        CARD_CHECK(block_listed(phys[0]) && block_listed(phys[1]));
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        // as large as both freed blocks: without their holds it would take their memory
        const int span = 2 * 4096;
        block victim;
        CARD_CHECK(victim.alloc(span));
        for (ZV_U64 at : {phys[0], phys[1]}) CARD_CHECK(victim.phy + span <= at || victim.phy >= at + size);
        std::memset(victim.vir, 0x5A, span);
        CARD_CHECK(hw("vpp.bus_busy", "0") == "ok" && hw("vpp.never_complete", "0") == "ok");
        CARD_CHECK(block_gone(phys[1]) && block_gone(phys[0]));
        int changed = 0;
        for (int k = 0; k < span; k++) changed += victim.vir[k] != 0x5A;
        CARD_CHECK_EQ(changed, 0);
        ZV_SYS_Deinit();
        return 0;
    });
}

}  // namespace
