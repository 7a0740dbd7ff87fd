// "/dev/zv_sys" and the zv_sys proc entries as card processes see them, on an emulated card
// of their own (quil_emu up in a temporary run directory).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "emu_fixture.hpp"
#include "quil_dev.h"
#include "zv_sys_ioctl.h"

namespace {

using quil::emu::testing::platform;

constexpr uint64_t timer_phys = 0x4E09000;

class zv_sys_card : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_platform = platform::start(1, &error);
        ASSERT_TRUE(m_platform) << error;
        // This process is a process of card 1.
        ::setenv("QUIL_EMU_CARD", "1", 1);
        m_fd = quil_dev_open("/dev/zv_sys", O_RDWR);
        ASSERT_GE(m_fd, 0) << strerror(errno);
    }
    void TearDown() override {
        if (m_fd >= 0) quil_dev_close(m_fd);
        ::unsetenv("QUIL_EMU_CARD");
        m_platform.reset();
    }

    // The ioctl's result as the driver gave it (errno values as -errno).
    static int call(int fd, unsigned long cmd, void* arg) {
        int rc = quil_dev_ioctl(fd, cmd, arg);
        return rc == -1 ? -errno : rc;
    }
    static sys_link_ioc_param link(ZV_MOD_ID_E sm, int sg, int sc, ZV_MOD_ID_E dm, int dg, int dc) {
        sys_link_ioc_param p{};
        p.stSrc = {sm, sg, sc};
        p.stDst = {dm, dg, dc};
        return p;
    }
    int do_link(unsigned long cmd, sys_link_ioc_param p) { return call(m_fd, cmd, &p); }
    static std::string read_node(const char* path) {
        int fd = quil_dev_open(path, O_RDONLY);
        if (fd < 0) return "open failed: " + std::string(strerror(errno));
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = quil_dev_read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
        quil_dev_close(fd);
        return text;
    }
    static uint64_t read_counter(volatile const uint64_t* word) { return *word; }

    std::unique_ptr<platform> m_platform;
    int m_fd = -1;
};

constexpr int k_invalid = static_cast<int>(ZV_ERR_SYS_LINK_ILLEGAL_PARAM);
constexpr int k_unsupported = static_cast<int>(ZV_ERR_SYS_LINK_NOT_SUPPORT);
constexpr int k_not_perm = static_cast<int>(ZV_ERR_SYS_LINK_NOT_PERM);
constexpr int k_unexist = static_cast<int>(ZV_ERR_SYS_LINK_UNEXIST);

TEST_F(zv_sys_card, time_base_clock_offset_and_counter) {
    uint64_t clock = 0;
    EXPECT_EQ(call(m_fd, SYS_IOC_GET_TMR64_CLOCK, &clock), 0);
    EXPECT_EQ(clock, 24000000u);
    int64_t offset = -123456789, back = 0;
    EXPECT_EQ(call(m_fd, SYS_IOC_SET_PTS_OFFSET, &offset), 0);
    EXPECT_EQ(call(m_fd, SYS_IOC_GET_PTS_OFFSET, &back), 0);
    EXPECT_EQ(back, offset);
    EXPECT_EQ(call(m_fd, SYS_IOC_GET_PTS_OFFSET, reinterpret_cast<void*>(8)), -EFAULT);

    // The counter, read through "/dev/mem" as the system library does, runs at the clock. A
    // mapping's first value is written within its mmap and the word only moves forward, so a value
    // read after a mapping lies between the counter at the mmap's start and at the read: two
    // mappings bound the counter's advance from both sides, however late the ticker thread runs.
    using clk = std::chrono::steady_clock;
    auto us = [](clk::duration d) { return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(d).count()); };
    struct sample {
        clk::time_point before, after;
        uint64_t value;
    };
    auto map_and_read = [&](sample& s, int& mem, void*& page) {
        mem = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
        ASSERT_GE(mem, 0);
        s.before = clk::now();
        page = quil_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, mem, static_cast<off_t>(timer_phys));
        ASSERT_NE(page, MAP_FAILED);
        s.value = read_counter(static_cast<volatile const uint64_t*>(page));
        s.after = clk::now();
    };
    sample s0{}, s1{};
    int mem0 = -1, mem1 = -1;
    void *page0 = nullptr, *page1 = nullptr;
    map_and_read(s0, mem0, page0);
    ASSERT_FALSE(HasFatalFailure());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    map_and_read(s1, mem1, page1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(s1.value, s0.value);
    EXPECT_LE(s1.value - s0.value, us(s1.after - s0.before) * 24 + 24) << "not faster than 24 MHz";
    EXPECT_GE(s1.value - s0.value + 24, us(s1.before - s0.after) * 24) << "not slower than 24 MHz";

    // While mapped the word keeps moving without a read of the kernel's: a value it shows later
    // was computed after the first and never ahead of the clock.
    auto* counter = static_cast<volatile const uint64_t*>(page1);
    uint64_t later = s1.value;
    for (int i = 0; i < 1000000 && later == s1.value; ++i) {
        int64_t any = 0;
        call(m_fd, SYS_IOC_GET_PTS_OFFSET, &any);
        later = read_counter(counter);
    }
    const auto after = clk::now();
    EXPECT_GT(later, s1.value) << "the mapped word is refreshed";
    EXPECT_LE(later - s0.value, us(after - s0.before) * 24 + 24);
    quil_dev_munmap(page1, 4096);
    quil_dev_close(mem1);
    quil_dev_munmap(page0, 4096);
    quil_dev_close(mem0);
}

TEST_F(zv_sys_card, unknown_commands_answer_an_error) {
    uint64_t arg = 0;
    EXPECT_EQ(call(m_fd, _IOWR('p', 0x40, uint64_t), &arg), -ENOTTY);
    EXPECT_EQ(call(m_fd, _IOWR('p', 0x2d, uint64_t), &arg), -ENOTTY);  // a pool number, not ours
    // zv_base's node is reachable too and has no commands.
    int base = quil_dev_open("/dev/zv_base", O_RDWR);
    ASSERT_GE(base, 0);
    EXPECT_EQ(call(base, _IO('b', 1), nullptr), -ENOTTY);
    quil_dev_close(base);
}

TEST_F(zv_sys_card, link_rules_and_lookups) {
    struct {
        sys_link_ioc_param p;
        int want;
    } cases[] = {
        {link(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, 1, 0), 0},
        {link(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, 1, 0), 0},            // the same pair again
        {link(ZV_ID_VDEC, 0, 0, ZV_ID_AO, 0, 0), k_unsupported},
        {link(ZV_ID_USER, 0, 0, ZV_ID_IVPS, 2, 0), k_unsupported},
        {link(ZV_ID_VDEC, 164, 0, ZV_ID_IVPS, 2, 0), k_invalid},
        {link(ZV_ID_VDEC, 0, 128, ZV_ID_IVPS, 2, 0), k_invalid},
        {link(ZV_ID_BUTT, 0, 0, ZV_ID_IVPS, 2, 0), k_invalid},
        {link(ZV_ID_VIN, 0, 0, ZV_ID_IVPS, 1, 0), k_not_perm},    // the destination has a source
    };
    for (auto& c : cases) EXPECT_EQ(do_link(SYS_IOC_LINK, c.p), c.want) << c.p.stSrc.enModId << "->" << c.p.stDst.enModId;

    for (int g = 2; g <= 6; ++g) EXPECT_EQ(do_link(SYS_IOC_LINK, link(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, g, 0)), 0);
    EXPECT_EQ(do_link(SYS_IOC_LINK, link(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, 7, 0)), k_not_perm);  // a seventh

    sys_link_ioc_param q = link(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, 0, 0);
    EXPECT_EQ(call(m_fd, SYS_IOC_GET_LINK_BY_SRC, &q), 0);
    ASSERT_EQ(q.stDestInfo.u32DestNum, 6u);
    for (unsigned i = 0; i < 6; ++i) {  // table order: descending entry values
        EXPECT_EQ(q.stDestInfo.astDestMod[i].enModId, ZV_ID_IVPS);
        EXPECT_EQ(q.stDestInfo.astDestMod[i].s32GrpId, static_cast<int>(6 - i));
    }
    q = link(ZV_ID_MIN, 0, 0, ZV_ID_IVPS, 4, 0);
    EXPECT_EQ(call(m_fd, SYS_IOC_GET_LINK_BY_DEST, &q), 0);
    EXPECT_EQ(q.stSrc.enModId, ZV_ID_VDEC);
    q = link(ZV_ID_MIN, 0, 0, ZV_ID_VENC, 4, 0);
    EXPECT_EQ(call(m_fd, SYS_IOC_GET_LINK_BY_DEST, &q), k_unexist);

    EXPECT_EQ(do_link(SYS_IOC_UNLINK, link(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, 4, 0)), 0);
    EXPECT_EQ(do_link(SYS_IOC_UNLINK, link(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, 4, 0)), k_unexist);
    EXPECT_EQ(do_link(SYS_IOC_UNLINK, link(ZV_ID_VDEC, 0, 0, ZV_ID_AO, 0, 0)), k_unsupported);
    for (int g : {1, 2, 3, 5, 6}) EXPECT_EQ(do_link(SYS_IOC_UNLINK, link(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, g, 0)), 0);
    EXPECT_EQ(do_link(SYS_IOC_UNLINK, link(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, 1, 0)),
              static_cast<int>(ZV_ERR_SYS_LINK_TABLE_EMPTY));
}

TEST_F(zv_sys_card, table_holds_256_links) {
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(do_link(SYS_IOC_LINK, link(ZV_ID_VIN, i / 6, 0, ZV_ID_IVPS, i / 128, i % 128)), 0) << i;
    EXPECT_EQ(do_link(SYS_IOC_LINK, link(ZV_ID_VIN, 100, 0, ZV_ID_VENC, 0, 0)),
              static_cast<int>(ZV_ERR_SYS_LINK_TABLE_FULL));
}

TEST_F(zv_sys_card, fifo_status_of_linked_destinations) {
    EXPECT_EQ(do_link(SYS_IOC_LINK, link(ZV_ID_VDEC, 3, 1, ZV_ID_IVPS, 1, 0)), 0);
    EXPECT_EQ(do_link(SYS_IOC_LINK, link(ZV_ID_VDEC, 3, 1, ZV_ID_VENC, 2, 0)), 0);
    sys_link_ioc_param q = link(ZV_ID_VDEC, 3, 1, ZV_ID_MIN, 0, 0);
    std::memset(&q.stFifoStatus, 0xAB, sizeof(q.stFifoStatus));
    EXPECT_EQ(call(m_fd, SYS_IOC_QUERY_FIFO_STATUS, &q), 0);
    EXPECT_EQ(q.stFifoStatus.u32Count, 2u);
    for (const auto& e : q.stFifoStatus.astEntry) EXPECT_EQ(e.u32Status, 0u);  // no module answers here
    q = link(ZV_ID_MIN, 3, 1, ZV_ID_MIN, 0, 0);
    EXPECT_EQ(call(m_fd, SYS_IOC_QUERY_FIFO_STATUS, &q), k_invalid);
    q = link(ZV_ID_VDEC, 9, 9, ZV_ID_MIN, 0, 0);
    EXPECT_EQ(call(m_fd, SYS_IOC_QUERY_FIFO_STATUS, &q), 0);
    EXPECT_EQ(q.stFifoStatus.u32Count, 0u);
    EXPECT_EQ(call(m_fd, SYS_IOC_QUERY_FIFO_STATUS, reinterpret_cast<void*>(16)),
              static_cast<int>(ZV_ERR_SYS_LINK_COPY_FROM_USER));
}

TEST_F(zv_sys_card, proc_entries) {
    EXPECT_EQ(do_link(SYS_IOC_LINK, link(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, 1, 0)), 0);
    std::string table = read_node("/proc/zv_proc/link_table");
    EXPECT_NE(table.find("--------------------SDK VERSION-------------------\n"), std::string::npos) << table;
    EXPECT_NE(table.find("[Zenvra version]: zv_sys V3.0.2_20250326020141"), std::string::npos);
    EXPECT_NE(table.find("(ModId   GrpId   ChnId) | (ModId   GrpId   ChnId)\n"), std::string::npos);
    EXPECT_NE(table.find("(VDEC\t    0\t    0) -> (IVPS\t    1\t    0)\n"), std::string::npos) << table;

    EXPECT_EQ(read_node("/proc/zv_proc/pts_debug_enable"), "pts_debug_enble=0\n");
    for (const auto& [text, want] : std::vector<std::pair<std::string, int>>{{"1\n", 1}, {"0", 0}, {"2", 0}, {"1", 1}}) {
        int fd = quil_dev_open("/proc/zv_proc/pts_debug_enable", O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(quil_dev_write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        quil_dev_close(fd);
        EXPECT_EQ(read_node("/proc/zv_proc/pts_debug_enable"), "pts_debug_enble=" + std::to_string(want) + "\n");
    }
    EXPECT_EQ(quil_dev_open("/proc/zv_proc/link_table", O_WRONLY), -1);  // read only
}

TEST_F(zv_sys_card, links_of_a_dead_process_go_and_the_last_close_clears_the_table) {
    EXPECT_EQ(do_link(SYS_IOC_LINK, link(ZV_ID_VDEC, 1, 0, ZV_ID_IVPS, 1, 0)), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    auto helper = quil::emu::testing::run_as_card(1, [&] {
        ::close(ready[0]);
        int fd = quil_dev_open("/dev/zv_sys", O_RDWR);
        sys_link_ioc_param p = link(ZV_ID_VDEC, 2, 0, ZV_ID_IVPS, 2, 0);
        char ok = (fd >= 0 && quil_dev_ioctl(fd, SYS_IOC_LINK, &p) == 0) ? 1 : 0;
        if (::write(ready[1], &ok, 1) != 1) return 1;
        for (;;) ::pause();  // killed with the node open
    });
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 1);
    const std::string theirs = "(VDEC\t    2\t    0) -> (IVPS\t    2\t    0)\n";
    EXPECT_NE(read_node("/proc/zv_proc/link_table").find(theirs), std::string::npos);
    // Its link is its own: this process neither sees it nor removes it.
    sys_link_ioc_param q = link(ZV_ID_VDEC, 2, 0, ZV_ID_MIN, 0, 0);
    EXPECT_EQ(call(m_fd, SYS_IOC_GET_LINK_BY_SRC, &q), k_unexist);
    q = link(ZV_ID_MIN, 0, 0, ZV_ID_IVPS, 2, 0);
    EXPECT_EQ(call(m_fd, SYS_IOC_GET_LINK_BY_DEST, &q), k_unexist);
    EXPECT_EQ(do_link(SYS_IOC_UNLINK, link(ZV_ID_VDEC, 2, 0, ZV_ID_IVPS, 2, 0)), k_not_perm);
    EXPECT_NE(read_node("/proc/zv_proc/link_table").find(theirs), std::string::npos);
    helper->kill(SIGKILL);
    EXPECT_EQ(helper->wait(5000), -2);

    // Its file is released: its link goes, ours stays.
    bool gone = false;
    for (int i = 0; i < 6000 && !gone; ++i) {
        gone = read_node("/proc/zv_proc/link_table").find(theirs) == std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    q = link(ZV_ID_VDEC, 1, 0, ZV_ID_MIN, 0, 0);
    EXPECT_EQ(call(m_fd, SYS_IOC_GET_LINK_BY_SRC, &q), 0);
    int rc = 1;

    // The last close clears the whole table.
    quil_dev_close(m_fd);
    m_fd = -1;
    for (int i = 0; i < 200 && rc != 0; ++i) {
        int fd = quil_dev_open("/dev/zv_sys", O_RDWR);
        ASSERT_GE(fd, 0);
        q = link(ZV_ID_VDEC, 1, 0, ZV_ID_MIN, 0, 0);
        rc = call(fd, SYS_IOC_GET_LINK_BY_SRC, &q) == k_unexist ? 0 : 1;
        quil_dev_close(fd);
        if (rc) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rc, 0);
}

TEST_F(zv_sys_card, pts_recorder_dumps_rings_to_the_card_file) {
    sys_pts_ioc_param p{};
    p.stModInfo = {ZV_ID_VDEC, 0, 0};
    p.u32BufNum = 3;
    // Off: the calls do nothing.
    EXPECT_EQ(call(m_fd, SYS_IOC_ALLOC_PTS_BUFFER, &p), 0);
    p.u32Index = 10;
    EXPECT_EQ(call(m_fd, SYS_IOC_RECORD_PTS, &p), 0);

    // On, then the next first open of the device opens the dump file. The release of our open
    // is seen done when the last close has cleared the link table.
    int en = quil_dev_open("/proc/zv_proc/pts_debug_enable", O_WRONLY);
    ASSERT_GE(en, 0);
    ASSERT_EQ(quil_dev_write(en, "1", 1), 1);
    quil_dev_close(en);
    EXPECT_EQ(do_link(SYS_IOC_LINK, link(ZV_ID_VDEC, 5, 0, ZV_ID_IVPS, 5, 0)), 0);
    quil_dev_close(m_fd);
    m_fd = -1;
    bool released = false;
    for (int i = 0; i < 300 && !released; ++i) {
        released = read_node("/proc/zv_proc/link_table").find("(VDEC") == std::string::npos;
        if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(released);
    int fd = quil_dev_open("/dev/zv_sys", O_RDWR);
    ASSERT_GE(fd, 0);
    p.u32Index = 0;
    EXPECT_EQ(call(fd, SYS_IOC_ALLOC_PTS_BUFFER, &p), 0);
    p.u32Index = 10;
    EXPECT_EQ(call(fd, SYS_IOC_RECORD_PTS, &p), static_cast<int>(ZV_ERR_SYS_TS_ILLEGAL_PARAM));
    for (uint64_t frame = 1; frame <= 4; ++frame) {
        p.u64FrameId = frame;
        p.u64SeqNum = 100 + frame;
        p.u32BlockId = 0x5E000000u + static_cast<uint32_t>(frame);
        p.u32Index = 1;
        p.u64TimeStamp = 1000 * frame;
        EXPECT_EQ(call(fd, SYS_IOC_RECORD_PTS, &p), 0);
    }
    // A second stamp of frame 2 keeps its other fields; 0 takes the current time.
    p.u64FrameId = 2;
    p.u64SeqNum = 0;
    p.u32BlockId = 0;
    p.u32Index = 5;
    p.u64TimeStamp = 0;
    EXPECT_EQ(call(fd, SYS_IOC_RECORD_PTS, &p), 0);
    EXPECT_EQ(call(fd, SYS_IOC_DUMP_ALL_PTS_BUFFER, nullptr), 0);
    quil_dev_close(fd);  // the last close writes the last dump and closes the file

    std::string path = m_platform->dir() + "/card1/root/tmp/pts_dump_data.bin";
    std::vector<char> bytes;
    for (int i = 0; i < 6000; ++i) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.size() >= 3 * sizeof(sys_pts_sample)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(bytes.size(), 3 * sizeof(sys_pts_sample));
    sys_pts_sample s[3];
    std::memcpy(s, bytes.data(), sizeof(s));
    uint64_t frames[3] = {s[0].u64FrameId, s[1].u64FrameId, s[2].u64FrameId};
    EXPECT_EQ(frames[0], 4u);  // the ring of 3 after frames 1..4
    EXPECT_EQ(frames[1], 2u);
    EXPECT_EQ(frames[2], 3u);
    EXPECT_EQ(s[0].stModInfo.enModId, ZV_ID_VDEC);
    EXPECT_EQ(s[0].u32BufNum, 3u);
    EXPECT_EQ(s[1].u64SeqNum, 102u);
    EXPECT_EQ(s[1].u32BlockId, 0x5E000002u);
    EXPECT_EQ(s[1].au64TimeStamp[1], 2000u);
    EXPECT_GT(s[1].au64TimeStamp[5], 0u);  // the card's microseconds
    EXPECT_EQ(s[2].au64TimeStamp[1], 3000u);

    // A card process finds the file at the card's "/tmp", and nothing of the card in the
    // machine's "/opt".
    auto reader = quil::emu::testing::run_as_card(1, [] {
        std::ifstream in("/tmp/pts_dump_data.bin", std::ios::binary | std::ios::ate);
        if (!in || in.tellg() != static_cast<std::streamoff>(3 * sizeof(sys_pts_sample))) return 1;
        std::ofstream mark("/opt/data/card_mark");
        return mark && ::access("/opt/bin/quilSlave", F_OK) == 0 ? 0 : 2;
    });
    EXPECT_EQ(reader->wait(5000), 0);
    EXPECT_EQ(::access((m_platform->dir() + "/card1/root/opt/data/card_mark").c_str(), F_OK), 0);
    EXPECT_NE(::access("/opt/data/card_mark", F_OK), 0);
}

}  // namespace
