// Card processes driving zv_ivps on an emulated card of their own (with the loop-back test
// tables as engines 1 and 3): node helpers, frames in pool blocks, reference counts.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "emu_fixture.hpp"
#include "quil_dev.h"
#include "zv_ivps_ioctl.h"
#include "zv_pool_ioctl.h"

namespace ivps_test {

// Gives the card tests their tools: nodes that close themselves, pools whose blocks carry frames,
// builders for pipelines and frames, and a fixture that keeps one emulated card running for a
// suite. Driver answers come back as plain integers with errors negative, so a test can compare
// them directly. Blocks are taken and released under the one module id below, and their reference
// counts show whether the driver still holds a frame.
constexpr uint32_t k_user = 18;

// Only -1 is translated through errno; other results pass unchanged, since some commands answer
// with a number, such as the id of a created group.
inline int call(int fd, unsigned long cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    return rc == -1 ? -errno : rc;
}

// An open node, closed at the end of its scope.
class node {
public:
    node() = default;
    // A failed open is not reported here; callers look at fd().
    explicit node(const std::string& path) : m_fd(quil_dev_open(path.c_str(), O_RDWR)) {}
    // The source is set to -1 so that its destructor does not close the descriptor now owned here.
    // Declaring the move also removes copying, which would close one descriptor twice.
    node(node&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    // The old descriptor goes to the source and is closed with it, for a temporary at the end of
    // the statement.
    node& operator=(node&& o) noexcept {
        std::swap(m_fd, o.m_fd);
        return *this;
    }
    ~node() {
        if (m_fd >= 0) quil_dev_close(m_fd);
    }
    int fd() const { return m_fd; }
    int ioctl(unsigned long cmd, void* arg = nullptr) const { return call(m_fd, cmd, arg); }
    // The result is the driver's own answer, not a size to compare with the frame: the tests
    // expect 1 for a delivered frame and 0 for none.
    int read_frame(ZV_VIDEO_FRAME_T* f) const {
        ssize_t n = quil_dev_read(m_fd, f, sizeof(*f));
        return n < 0 ? -errno : static_cast<int>(n);
    }
    void close() {
        if (m_fd >= 0) quil_dev_close(m_fd);
        // Marks the node as closed, so a second close or the destructor does nothing.
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

inline node grp_node(int g) { return node("/dev/ivps_grp" + std::to_string(g)); }
inline node chn_node(int g, int c) { return node("/dev/ivps_grp" + std::to_string(g) + "_chn" + std::to_string(c)); }

inline ZV_IVPS_GRP_ATTR_T grp_attr(uint8_t depth = 0) {
    ZV_IVPS_GRP_ATTR_T a{};
    a.nInFifoDepth = depth;
    return a;
}

// A pipeline of `chns` channels; every channel's read fifo `depth`.
inline std::unique_ptr<ZV_IVPS_PIPELINE_ATTR_T> pipeline(uint8_t chns, uint8_t depth) {
    auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
    // Zero means that no filter is engaged; tests switch filters on with engage.
    std::memset(p.get(), 0, sizeof(*p));
    p->nOutChnNum = chns;
    p->nInDebugFifoDepth = 0;
    // Fills five entries whatever `chns` is, so pipeline(6, 2) can ask for a refused channel count
    // without writing a sixth entry.
    for (int c = 0; c < 5; ++c) p->nOutFifoDepth[c] = depth;
    return p;
}

// The stride is the width in bytes, which fits format 3 (NV12). The default size is that of the
// frames from frame_of.
inline void engage(ZV_IVPS_FILTER_T& f, int engine, uint32_t w = 64, uint32_t h = 32) {
    f.bEngage = 1;
    f.eEngine = engine;
    f.nDstPicWidth = w;
    f.nDstPicHeight = h;
    f.nDstPicStride = w;
    f.eDstPicFormat = 3;
}

// Pools and blocks through "/dev/zv_pool".
class pool {
public:
    pool(uint64_t blk, uint32_t cnt) : m_dev("/dev/zv_pool") {
        auto r = std::make_unique<pool_ioc_floorplan>();
        std::memset(r.get(), 0, sizeof(*r));
        r->PoolConfig.BlkSize = blk;
        r->PoolConfig.BlkCnt = cnt;
        r->PoolConfig.MetaSize = 8192;
        // The result is kept for rc(), as a constructor can't return it.
        m_rc = m_dev.ioctl(POOL_IOC_CREATE_POOL, r.get());
        m_id = r->PoolId;
        m_blk = blk;
    }
    // Runs while m_dev is still open, since members are destroyed after this body. A pool declared
    // before the groups that use it outlives them.
    ~pool() {
        pool_ioc_block b{};
        b.PoolId = m_id;
        m_dev.ioctl(POOL_IOC_DESTROY_POOL, &b);
    }
    int rc() const { return m_rc; }
    uint32_t id() const { return m_id; }
    // The argument starts zeroed, so 0 comes back if the driver fills in no block.
    uint32_t get() const {
        pool_ioc_block b{};
        b.PoolId = m_id;
        b.BlkSize = m_blk;
        b.ModId = k_user;
        m_dev.ioctl(POOL_IOC_GET_BLOCK, &b);
        return b.BlockId;
    }
    void put(uint32_t blk) const {
        pool_ioc_block b{};
        b.BlockId = blk;
        b.ModId = k_user;
        m_dev.ioctl(POOL_IOC_RELEASE_BLOCK, &b);
    }
    uint64_t phys(uint32_t blk) const {
        pool_ioc_block b{};
        b.BlockId = blk;
        m_dev.ioctl(POOL_IOC_HANDLE2PHYSADDR, &b);
        return b.PhysAddr;
    }
    // The sum of the block's reference counters.
    uint32_t refs(uint32_t blk) const {
        pool_ioc_block b{};
        b.BlockId = blk;
        // A failed query gives a value that no test expects as a count, so it is not mistaken for
        // a block without references.
        if (m_dev.ioctl(POOL_IOC_CHECKREF, &b) != 0) return 0xFFFFFFFFu;
        return b.RefCnt;
    }
    // Waits (bounded) until the block's counters sum to `want`.
    bool refs_become(uint32_t blk, uint32_t want, int ms = 20000) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Counts before looking at the clock, so the block is checked at least once even with a
        // limit of 0.
        while (refs(blk) != want) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    node m_dev;
    int m_rc = 0;
    uint32_t m_id = 0;
    uint64_t m_blk = 0;
};

// A frame held in `blk` with a recognisable sequence number.
inline ivps_grp_send_arg frame_of(const pool& p, uint32_t blk, uint64_t seq, int32_t timeout = 0) {
    // Takes no reference: the caller must already hold `blk`. Luma fills 64 * 32 = 2048 bytes and
    // chroma follows, 3072 in all. Sequence number 2 gives time stamp 1002 and user data 0xABC2.
    ivps_grp_send_arg a{};
    a.timeout = timeout;
    ZV_VIDEO_FRAME_T& f = a.frame;
    f.u32Width = 64;
    f.u32Height = 32;
    f.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    f.u32PicStride[0] = f.u32PicStride[1] = 64;
    f.u64PhyAddr[0] = p.phys(blk);
    f.u64PhyAddr[1] = f.u64PhyAddr[0] + 64 * 32;
    f.u32BlkId[0] = blk;
    f.u64PTS = 1000 + seq;
    f.u64SeqNum = seq;
    f.u64UserData = 0xABC0 + seq;
    f.u32FrameSize = 64 * 32 * 3 / 2;
    return a;
}

inline std::string read_text(const std::string& path) {
    int fd = quil_dev_open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::string();
    std::string out;
    char buf[4096];
    for (;;) {
        // Reads until the end or an error; text read before an error is still returned.
        ssize_t n = quil_dev_read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    quil_dev_close(fd);
    return out;
}

inline int write_text(const std::string& path, const std::string& text) {
    int fd = quil_dev_open(path.c_str(), O_WRONLY);
    if (fd < 0) return -errno;
    ssize_t n = quil_dev_write(fd, text.data(), text.size());
    // Taken before the close, which may change errno.
    int rc = n < 0 ? -errno : static_cast<int>(n);
    quil_dev_close(fd);
    return rc;
}

// One emulated card per suite, with the loop-back test tables as engines 1 and 3.
class card : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        quil::emu::testing::platform::options o;
        // The option has to be in place before the platform starts, because the module reads its
        // settings when it is loaded.
        o.files = {{"card1/modules.conf", "options zv_ivps test_engines=1\n"}};
        std::string error;
        s_platform = quil::emu::testing::platform::start(o, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        // Checked for each test, so that none runs on without a card if the start failed.
        ASSERT_TRUE(s_platform);
        ::setenv("QUIL_EMU_CARD", "1", 1);
    }
    // Keeps the card choice from leaking into tests of other suites in this process.
    void TearDown() override { ::unsetenv("QUIL_EMU_CARD"); }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

}  // namespace ivps_test
