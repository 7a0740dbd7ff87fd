// End to end over the emulated link: this process is the host, the card peer program the card.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dma_buffer.hpp"
#include "e2e_link.hpp"
#include "hangup.hpp"
#include "test_util.hpp"

using namespace quil::comm;
using comm_test::e2e_link;
using comm_test::log_capture;
using comm_test::MiB;
using quil::emu::testing::platform;

namespace {

const auto attach_capture = log_capture();

using steady = std::chrono::steady_clock;
long ms_since(steady::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count());
}

quil::pkg::head make_head(uint32_t type, uint64_t seq = 1) { return quil::pkg::head{type, seq, 1, 1, 0}; }

template <typename T>
std::vector<uint8_t> bytes_of(const T& v) {
    std::vector<uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

quil::pkg::memcpy_frame frame(uint8_t kind, uint64_t src, uint64_t dst, const void* host, uint32_t size) {
    quil::pkg::memcpy_frame f{};
    quil::pkg::head h = make_head(quil::pkg::raw_memcpy_type, 77);
    f.frame_head = h;
    f.kind = kind;
    f.phy_src = src;
    f.phy_dst = dst;
    f.host_buf = reinterpret_cast<uintptr_t>(host);
    f.size = size;
    return f;
}

}  // namespace

class pcie_e2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QUIL_PCIE_HANDSHAKE_MS", "5000", 1);  // these tests check the transport's own bound
        std::string error;
        s_platform = platform::start(1, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        if (!s_platform)
            GTEST_SKIP() << "no emulated platform";
        log_capture()->clear();
    }

    // A card memory block of `size` bytes, allocated by the card peer.
    static uint64_t card_alloc(e2e_link& link, uint32_t size) {
        peer::alloc_req r{make_head(peer::ALLOC), size};
        auto rsp = link.call(bytes_of(r), PCIE_MSG);
        if (!rsp || rsp->bytes.size() != sizeof(peer::alloc_rsp))
            return 0;
        peer::alloc_rsp out;
        std::memcpy(&out, rsp->bytes.data(), sizeof out);
        return out.phy;
    }
    static std::vector<uint8_t> card_read(e2e_link& link, uint64_t phy, uint32_t size) {
        peer::mem_req r{make_head(peer::READ), phy, size, 0};
        auto rsp = link.call(bytes_of(r), PCIE_MSG);
        if (!rsp || rsp->bytes.size() < sizeof(quil::pkg::head))
            return {};
        return std::vector<uint8_t>(rsp->bytes.begin() + sizeof(quil::pkg::head), rsp->bytes.end());
    }
    static bool card_fill(e2e_link& link, uint64_t phy, uint32_t size, uint32_t seed) {
        peer::mem_req r{make_head(peer::FILL), phy, size, seed};
        return link.call(bytes_of(r), PCIE_MSG).has_value();
    }
    static bool echoes(e2e_link& link, int64_t flag, size_t size = 4096, uint32_t seed = 5) {
        const auto pkg = comm_test::package(size, seed);
        auto got = link.call(pkg, flag);
        return got && got->bytes == pkg;
    }

    static std::unique_ptr<platform> s_platform;
};

std::unique_ptr<platform> pcie_e2e::s_platform;

TEST_F(pcie_e2e, packages_of_every_size_plain_and_by_transfer) {
    e2e_link link(*s_platform);
    ASSERT_TRUE(link.ready());
    ASSERT_TRUE(link.open(0x80000));  // below the minimum: raised to 1 MiB
    EXPECT_EQ(link.host->tx_mem().total_size, 0x100000u);
    EXPECT_TRUE(log_capture()->wait_for("dma buf size 524288 is too small, adjust to min. size 1048576", 2000));
    EXPECT_TRUE(log_capture()->wait_for("handshake to 1: send done", 2000));

    uint32_t seed = 100;
    for (size_t size : comm_test::package_sizes()) {
        for (int64_t flag : {int64_t{PCIE_MSG}, int64_t{PCIE_DMA}}) {
            if (flag == PCIE_MSG && size > pcie::plain_capacity)
                continue;
            const auto pkg = comm_test::package(size, ++seed);
            auto got = link.call(pkg, flag);
            ASSERT_TRUE(got) << "size " << size << " flag " << flag;
            EXPECT_EQ(got->flag, flag) << size;
            EXPECT_TRUE(got->bytes == pkg) << "size " << size << " flag " << flag;
        }
    }
    // RAWDATA carries any payload under the id 0xffffffff; PCIE_DMA needs the 4-byte id
    const uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(link.host->send(three, 3, PCIE_DMA, 1000), 0u);
    EXPECT_TRUE(log_capture()->wait_for("send size: 3 is invalid", 2000));
    ASSERT_EQ(link.host->send(three, 3, RAWDATA, 1000), 3u);
    auto got = link.next(5000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, std::vector<uint8_t>(three, three + 3));
    // a plain package the receiver could not take whole is refused, not lost
    const auto big = comm_test::package(1025, 1);
    EXPECT_EQ(link.host->send(big.data(), big.size(), PCIE_MSG, 1000), 0u);
    EXPECT_TRUE(log_capture()->wait_for("plain package size 1025 exceeds 1024", 2000));
    EXPECT_TRUE(echoes(link, PCIE_DMA));
}

TEST_F(pcie_e2e, dma_buf_size_setting) {
    struct {
        attr_value value;
        uint32_t expected;
    } cases[] = {{uint32_t{0x100000}, 0x100000}, {int32_t{0x200000}, 0x400000}, {uint32_t{0x180000}, 0x180000}};
    for (const auto& c : cases) {
        e2e_link link(*s_platform);
        ASSERT_TRUE(link.ready());
        link.host->set_attr(ATTR_DMA_BUF_SIZE, c.value);
        ASSERT_TRUE(link.open(0));
        EXPECT_EQ(link.host->tx_mem().total_size, c.expected);
        EXPECT_EQ(link.host->rx_mem().total_size, c.expected);
        EXPECT_TRUE(echoes(link, PCIE_DMA, 3 * MiB));
    }
}

TEST_F(pcie_e2e, handshake_times_out_without_peer) {
    {
        // host side: nobody answers on the ports
        e2e_link link(*s_platform, {}, false);
        ASSERT_TRUE(link.ready());
        const auto t0 = steady::now();
        EXPECT_FALSE(link.open());
        const long took = ms_since(t0);
        EXPECT_GE(took, 4900);
        EXPECT_LT(took, 30000);  // it ends (how soon after its bound depends on the machine's load)
        EXPECT_TRUE(log_capture()->wait_for("handshake to 1 timeout", 30000));
        EXPECT_TRUE(log_capture()->wait_for("handshake fail", 30000));
        EXPECT_TRUE(link.host->link_down());
        EXPECT_EQ(link.host->target(), -1);
    }
    {
        // card side: its own bound, above the host's default so that load cannot mimic it;
        // nobody sends SYNC
        const auto t0 = steady::now();
        e2e_link link(*s_platform, {"0", "7000"});
        ASSERT_TRUE(link.ready());
        EXPECT_EQ(link.card()->wait(60000), peer::EXIT_OPEN_FAILED);
        EXPECT_GE(ms_since(t0), 6900);
    }
}

TEST_F(pcie_e2e, handshake_with_a_card_that_starts_late) {
    // The host repeats SYNC while nobody answers; the card answers the newest only, so no stale
    // acknowledgement is left for the host's transfer listener to trip over.
    // The card process is up beforehand and opens its end on a signal, sent once the host has
    // sent SYNC twice: the late start does not count its process start-up.
    e2e_link link(*s_platform, {}, false);
    ASSERT_TRUE(link.ready());
    link.start_card({"0x100000"}, {"--wait-usr1"});
    ASSERT_TRUE(comm_test::signal_caught(link.card()->pid(), SIGUSR1));
    const size_t syncs = log_capture()->count("send sync");
    std::thread late([&] {
        for (int i = 0; i < 30000 && log_capture()->count("send sync") < syncs + 2; ++i) {
            quil::logger::get_instance()->flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        link.card()->kill(SIGUSR1);
    });
    const bool opened = link.open();
    late.join();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(echoes(link, PCIE_DMA, 4096, 1));
    EXPECT_TRUE(echoes(link, PCIE_DMA, 2 * MiB, 2));
    EXPECT_TRUE(echoes(link, PCIE_MSG, 64, 3));
    quil::logger::get_instance()->flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log_capture()->count("is not TRANSFER_REQUEST"), 0u);
}

TEST_F(pcie_e2e, a_done_sent_after_the_cards_wait_for_it_still_completes_the_handshake) {
    // This process plays a host held off the CPU between the card's acknowledgement and its DONE,
    // longer than the card waits for the DONE: the card takes the late DONE instead of waiting
    // for a SYNC the host will never send again.
    e2e_link link(*s_platform, {"0", "60000"});
    ASSERT_TRUE(link.ready());
    ASSERT_TRUE(comm_test::peer_opening(link.card()->pid()));
    ASSERT_TRUE(link.open(0x100000, false, false));
    pcie& h = *link.host;
    const uint32_t seq = 4711;
    ASSERT_TRUE(h.send_ctrl(h.port(0), HANDSHAKE_SYNC, seq));
    uint32_t ack = 0;
    ASSERT_TRUE(h.recv_handshake_sync_ack_msg(h.port(1), ack, 30000));
    EXPECT_EQ(ack, seq + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the held-off host
    ASSERT_TRUE(h.send_ctrl(h.port(0), HANDSHAKE_DONE, seq + 2));
    EXPECT_EQ(link.card()->wait(60000), peer::EXIT_HANDSHAKE_OK);
}

TEST_F(pcie_e2e, message_layer_refuses_malformed_messages) {
    // The card writes raw messages on its transfer send port; this process reads them with the
    // typed receivers of its transfer receive port (no listeners run).
    e2e_link link(*s_platform);
    ASSERT_TRUE(link.ready());
    ASSERT_TRUE(link.open(0x100000, true, false));
    pcie& h = *link.host;
    const int32_t port = h.port(1);
    auto ctrl = [](uint8_t type, uint32_t a, size_t len = sizeof(pcie_msg)) {
        std::vector<uint8_t> m(len, 0);
        m[0] = type;
        std::memcpy(m.data() + 1, &a, std::min<size_t>(4, len - 1));
        return m;
    };
    auto list = [](uint8_t type, uint8_t cnt, const std::vector<dma_list_blk>& blks) {
        std::vector<uint8_t> m = {type, cnt};
        for (const auto& b : blks) {
            const auto* p = reinterpret_cast<const uint8_t*>(&b);
            m.insert(m.end(), p, p + sizeof b);
        }
        return m;
    };
    std::vector<dma_list_blk> full(64);
    for (uint32_t i = 0; i < 64; ++i)
        full[i] = {0x10000ull * (i + 1), 4096};
    const std::vector<std::vector<uint8_t>> raw = {
        ctrl(HANDSHAKE_SYNC_ACK, 9),
        ctrl(12, 1),
        ctrl(TRANSFER_REQUEST, 1, 16),
        list(DMA_SGLIST_INFO, 64, full),
        list(DMA_SGLIST_INFO, 3, {{0x1000, 1}, {0x2000, 1}}),
        list(DMA_LINKED_LIST, 1, {{0x1000, 1}}),
        list(DMA_SGLIST_INFO, 0, {}),
        list(DMA_SGLIST_INFO, 2, {{0x1000, 1}, {0x2000, 0}}),
        ctrl(TRANSFER_REQUEST, peer::ECHO),  // announces 0 bytes
    };
    std::vector<uint8_t> cmd = bytes_of(make_head(peer::RAW_SEND));
    for (const auto& m : raw) {
        const uint16_t len = static_cast<uint16_t>(m.size());
        cmd.insert(cmd.end(), reinterpret_cast<const uint8_t*>(&len), reinterpret_cast<const uint8_t*>(&len) + 2);
        cmd.insert(cmd.end(), m.begin(), m.end());
    }
    ASSERT_EQ(h.send(cmd.data(), cmd.size(), PCIE_DMA, 5000), cmd.size());

    uint32_t a = 1, b = 1;
    EXPECT_FALSE(h.recv_handshake_done_msg(port, a, 5000));
    EXPECT_EQ(a, 0u);
    EXPECT_TRUE(log_capture()->wait_for("recv msg HANDSHAKE_SYNC_ACK is not HANDSHAKE_DONE", 2000));
    EXPECT_FALSE(h.recv_transfer_request_msg(port, a, b, 5000));
    EXPECT_TRUE(log_capture()->wait_for("recv msg UNKNOWN is not TRANSFER_REQUEST", 2000));
    pcie_msg m;
    EXPECT_FALSE(h.recv_msg(port, m, 5000));
    EXPECT_TRUE(log_capture()->wait_for("recv msg TRANSFER_REQUEST fail, recv size = 16", 2000));
    dma_list_msg l;
    EXPECT_TRUE(h.recv_dma_sglist_mem_msg(port, l, 5000));
    EXPECT_EQ(l.blk_cnt, 64);
    EXPECT_FALSE(h.recv_dma_sglist_mem_msg(port, l, 5000));
    EXPECT_TRUE(log_capture()->wait_for("recv msg DMA_SGLIST_INFO fail, recv size 26 != 38", 2000));
    EXPECT_FALSE(h.recv_dma_sglist_mem_msg(port, l, 5000));
    EXPECT_TRUE(log_capture()->wait_for("recv msg 9 is not DMA_SGLIST_INFO", 2000));
    EXPECT_FALSE(h.recv_dma_sglist_mem_msg(port, l, 5000));
    EXPECT_TRUE(log_capture()->wait_for("recv sg blk cnt is 0", 2000));
    EXPECT_FALSE(h.recv_dma_sglist_mem_msg(port, l, 5000));
    EXPECT_TRUE(log_capture()->wait_for("recv invalid sg[1], phy 8192 size 0", 2000));
    void* buf = nullptr;
    EXPECT_EQ(h.recv(&buf, PCIE_DMA, 5000), 0u);
    EXPECT_TRUE(log_capture()->wait_for("recv transfer size msg fail, type: 256, size: 0", 2000));
    EXPECT_FALSE(h.link_down());

    // the senders refuse an entry without an address or a size before anything is sent
    dma_list_msg bad{};
    bad.blk_cnt = 2;
    bad.blks[0] = {0x1000, 64};
    bad.blks[1] = {0, 16};
    bad.type = DMA_SGLIST_INFO;
    EXPECT_FALSE(h.send_dma_sglist_mem_msg(port, bad));
    EXPECT_TRUE(log_capture()->wait_for("invalid sg[1], phy 0 size 16", 2000));
    bad.type = DMA_LINKED_LIST;
    bad.blks[1] = {0x3000, 0};
    EXPECT_FALSE(h.send_dma_linked_list_msg(port, bad));
    EXPECT_TRUE(log_capture()->wait_for("invalid dma linked list[1], src phy 12288 size 0", 2000));
}

TEST_F(pcie_e2e, scatter_gather_host_buffers_of_many_blocks) {
    // the host's buffers come as 64 blocks: every chunk's linked list spans all of them
    ASSERT_EQ(s_platform->node_control(0, "/dev/zv_mmb_dev", "sg_blocks", "64"), "ok");
    e2e_link link(*s_platform);
    ASSERT_TRUE(link.ready());
    const bool opened = link.open(0x100000);
    s_platform->node_control(0, "/dev/zv_mmb_dev", "sg_blocks", "0");
    ASSERT_TRUE(opened);
    EXPECT_EQ(link.host->tx_mem().blk_cnt, 64u);
    EXPECT_EQ(link.host->rx_mem().blk_cnt, 64u);
    EXPECT_TRUE(log_capture()->wait_for("dma sg buffers[1] num 64", 2000));
    uint32_t seed = 900;
    for (size_t size : {size_t{1024}, size_t{100000}, MiB - 1, MiB, MiB + 1, 2 * MiB + MiB / 2}) {
        EXPECT_TRUE(echoes(link, PCIE_DMA, size, ++seed)) << size;
    }
}

TEST_F(pcie_e2e, memory_copies_in_every_direction) {
    e2e_link link(*s_platform);
    ASSERT_TRUE(link.ready());
    ASSERT_TRUE(link.open(0x100000));
    const uint32_t n = 2 * MiB + MiB / 2 + 3;  // three chunks through the 1 MiB buffers
    const uint64_t card = card_alloc(link, 4 * MiB);
    ASSERT_NE(card, 0u);
    dma_buffer host_phys;
    ASSERT_TRUE(host_phys.alloc(n, false, false));
    const dma_mem& hp = host_phys.get();

    // 1: host buffer to card memory
    const auto src = comm_test::pattern(n, 1);
    auto f = frame(quil::pkg::HOST_TO_DEVICE, 0, card, src.data(), n);
    ASSERT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 10000), sizeof f);
    EXPECT_TRUE(card_read(link, card, n) == src);

    // 0: card memory to a host buffer
    ASSERT_TRUE(card_fill(link, card, n, 2));
    std::vector<uint8_t> dst(n);
    f = frame(quil::pkg::DEVICE_TO_HOST, card, 0, dst.data(), n);
    ASSERT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 10000), sizeof f);
    EXPECT_TRUE(dst == comm_test::pattern(n, 2));

    // 3: host physical memory to card memory
    const auto phys_src = comm_test::pattern(n, 3);
    std::memcpy(hp.blks[0].vir, phys_src.data(), n);
    f = frame(quil::pkg::HOST_PHY_TO_DEVICE, hp.blks[0].phy, card, nullptr, n);
    ASSERT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 10000), sizeof f);
    EXPECT_TRUE(card_read(link, card, n) == phys_src);

    // 2, and any other kind: card memory to host physical memory
    for (uint8_t kind : {uint8_t{quil::pkg::DEVICE_TO_HOST_PHY}, uint8_t{7}}) {
        ASSERT_TRUE(card_fill(link, card, n, 4 + kind));
        std::memset(hp.blks[0].vir, 0, n);
        f = frame(kind, card, hp.blks[0].phy, nullptr, n);
        ASSERT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 10000), sizeof f);
        EXPECT_EQ(std::memcmp(hp.blks[0].vir, comm_test::pattern(n, 4 + kind).data(), n), 0) << int(kind);
    }

    // a copy of nothing is done at once on both sides; the link goes on
    f = frame(quil::pkg::HOST_TO_DEVICE, 0, card, src.data(), 0);
    EXPECT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 2000), sizeof f);
    EXPECT_TRUE(echoes(link, PCIE_DMA));

    // bad frames: refused by the host, and the card stays in step
    EXPECT_EQ(link.host->send(&f, 52, PCIE_DMA, 2000), 0u);
    EXPECT_TRUE(log_capture()->wait_for("buff size 52 is not equal to 53", 2000));
    f = frame(quil::pkg::HOST_TO_DEVICE, 0, 0, src.data(), n);
    EXPECT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 2000), 0u);
    EXPECT_TRUE(echoes(link, PCIE_DMA));
    EXPECT_TRUE(echoes(link, PCIE_MSG, 100));

    // a card address outside card memory: the card's DMA refuses, both ends report it
    f = frame(quil::pkg::HOST_TO_DEVICE, 0, 0x7fff00000000ull, src.data(), 4096);
    EXPECT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 5000), 0u);
    EXPECT_TRUE(echoes(link, PCIE_DMA));
}

// Host-to-card copies small enough for one piece send their block list at once; around that size
// every copy lands exactly, and one the card's copy check refuses, small or not, fails on the host
// while both ends stay in step.
TEST_F(pcie_e2e, small_copies_to_the_card_and_their_refusal) {
    e2e_link link(*s_platform, {}, false);
    ASSERT_TRUE(link.ready());
    link.start_card({"0x100000"}, {"--refuse-777-copies"});
    ASSERT_TRUE(link.open(0x100000));
    const uint64_t card = card_alloc(link, 256 * 1024);
    ASSERT_NE(card, 0u);
    dma_buffer host_phys;
    ASSERT_TRUE(host_phys.alloc(128 * 1024, false, false));
    const dma_mem& hp = host_phys.get();
    uint32_t seed = 700;
    for (uint32_t n : {1u, 24u, 4096u, 65535u, 65536u, 65537u, 100000u}) {
        SCOPED_TRACE(n);
        const auto src = comm_test::pattern(n, ++seed);
        auto f = frame(quil::pkg::HOST_TO_DEVICE, 0, card, src.data(), n);
        ASSERT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 10000), sizeof f);
        EXPECT_TRUE(card_read(link, card, n) == src);
        if (n > hp.blks[0].size)
            continue;
        const auto phys = comm_test::pattern(n, ++seed);
        std::memcpy(hp.blks[0].vir, phys.data(), n);
        f = frame(quil::pkg::HOST_PHY_TO_DEVICE, hp.blks[0].phy, card, nullptr, n);
        ASSERT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 10000), sizeof f);
        EXPECT_TRUE(card_read(link, card, n) == phys);
    }
    for (uint32_t n : {777u, 3777u, 70777u}) {
        SCOPED_TRACE(n);
        const auto src = comm_test::pattern(n, ++seed);
        auto f = frame(quil::pkg::HOST_TO_DEVICE, 0, card, src.data(), n);
        EXPECT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 5000), 0u);
        EXPECT_TRUE(echoes(link, PCIE_DMA, 8192, ++seed)) << "the card is out of step after the refusal";
        const auto next = comm_test::pattern(4096, ++seed);
        f = frame(quil::pkg::HOST_TO_DEVICE, 0, card, next.data(), 4096);
        ASSERT_EQ(link.host->send(&f, sizeof f, PCIE_DMA, 10000), sizeof f);
        EXPECT_TRUE(card_read(link, card, 4096) == next);
    }
}

TEST_F(pcie_e2e, failed_dma_task_is_reported_by_both_ends) {
    e2e_link link(*s_platform);
    ASSERT_TRUE(link.ready());
    ASSERT_TRUE(link.open(0x100000));
    const uint64_t card = card_alloc(link, 64 * 1024);
    ASSERT_NE(card, 0u);

    // host to card: the card's task fails, it answers a zero DMA_READ_DONE
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_pcie_dma", "fail_next", "1"), "ok");
    const auto pkg = comm_test::package(8192, 40);
    EXPECT_EQ(link.host->send(pkg.data(), pkg.size(), PCIE_DMA, 5000), 0u);
    EXPECT_TRUE(log_capture()->wait_for("recv dma size 0 is not equal to 8192", 2000));
    EXPECT_TRUE(echoes(link, PCIE_DMA, 8192, 41));

    // card to host: the task of the card's reply fails, the host sees a zero DMA_TASK_DONE
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_pcie_dma", "fail_next", "1"), "ok");
    const auto read = bytes_of(peer::mem_req{make_head(peer::READ), card, 8192, 0});
    ASSERT_EQ(link.host->send(read.data(), read.size(), PCIE_MSG, 1000), read.size());
    EXPECT_TRUE(log_capture()->wait_for("recv dma task done msg fail, size: 0", 5000));
    EXPECT_FALSE(link.next(200));
    EXPECT_TRUE(echoes(link, PCIE_DMA, 8192, 42));
    EXPECT_EQ(card_read(link, card, 8192).size(), 8192u);
}

TEST_F(pcie_e2e, concurrent_senders) {
    e2e_link link(*s_platform);
    ASSERT_TRUE(link.ready());
    ASSERT_TRUE(link.open(0x100000));
    constexpr int threads = 4, per_thread = 12;
    const std::vector<size_t> sizes = {24, 1000, 1023, 1024, 1025, 70000, MiB + 1, 2 * MiB};
    std::atomic<int> send_failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                const size_t size = sizes[(t + i) % sizes.size()];
                const int64_t flag = (size <= 1024 && i % 2) ? PCIE_MSG : PCIE_DMA;
                const auto pkg = comm_test::package(size, static_cast<uint32_t>(t * 1000 + i));
                if (link.host->send(pkg.data(), pkg.size(), flag, 10000) != pkg.size())
                    ++send_failures;
            }
        });
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(send_failures, 0);
    int ok = 0;
    for (int i = 0; i < threads * per_thread; ++i) {
        auto got = link.next(10000);
        ASSERT_TRUE(got) << "echo " << i << " missing";
        ASSERT_GE(got->bytes.size(), 12u);
        uint64_t seed;
        std::memcpy(&seed, got->bytes.data() + 4, 8);
        ok += got->bytes == comm_test::package(got->bytes.size(), static_cast<uint32_t>(seed));
    }
    EXPECT_EQ(ok, threads * per_thread);
}

TEST_F(pcie_e2e, announced_sizes_are_bounded_by_the_receiver) {
    e2e_link link(*s_platform);
    ASSERT_TRUE(link.ready());
    ASSERT_TRUE(link.open(0x100000));
    auto marker = [&](uint64_t seq) {
        auto got = link.next(5000);
        quil::pkg::head h{};
        if (got && got->bytes.size() >= sizeof h)
            std::memcpy(&h, got->bytes.data(), sizeof h);
        return h.type == peer::MARKER && h.seq_num == seq;
    };

    // card to host: a transfer far above the limit is refused before any allocation
    auto cmd = bytes_of(make_head(peer::ROGUE_OVERSIZE, 11));
    ASSERT_EQ(link.host->send(cmd.data(), cmd.size(), PCIE_MSG, 1000), cmd.size());
    EXPECT_TRUE(marker(11));
    EXPECT_TRUE(log_capture()->wait_for("size 4026531840 exceeds the limit 268435456, refused", 2000));

    // card to host: a DMA chunk larger than the transfer is refused before the copy
    cmd = bytes_of(make_head(peer::ROGUE_TASK_DONE, 12));
    ASSERT_EQ(link.host->send(cmd.data(), cmd.size(), PCIE_MSG, 1000), cmd.size());
    EXPECT_TRUE(marker(12));
    EXPECT_TRUE(log_capture()->wait_for("dma task done size 8192 exceeds the 4096 bytes expected", 2000));

    // host to card, this process playing a faulty host on the transfer port
    pcie& h = *link.host;
    const int32_t port = h.port(0);
    dma_list_msg sg;
    ASSERT_TRUE(h.send_ctrl(port, TRANSFER_REQUEST, peer::ECHO, 0xF0000000u));
    EXPECT_FALSE(h.recv_dma_sglist_mem_msg(port, sg, 5000));
    EXPECT_TRUE(log_capture()->wait_for("transfer refused by the peer", 2000));
    EXPECT_TRUE(echoes(link, PCIE_DMA));

    // a linked list that names more bytes than the transfer holds
    ASSERT_TRUE(h.send_ctrl(port, TRANSFER_REQUEST, peer::ECHO, 4096));
    ASSERT_TRUE(h.recv_dma_sglist_mem_msg(port, sg, 5000));
    dma_list_msg list{};
    list.type = DMA_LINKED_LIST;
    list.blk_cnt = 1;
    list.blks[0] = {h.tx_mem().blks[0].phy, 8192};
    ASSERT_TRUE(h.send_dma_linked_list_msg(port, list));
    uint32_t done = 1;
    EXPECT_TRUE(h.recv_dma_read_done_msg(port, done, 5000));
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(echoes(link, PCIE_DMA));
    EXPECT_TRUE(echoes(link, PCIE_DMA, 3 * MiB));
}

TEST_F(pcie_e2e, peer_killed_mid_transfer) {
    e2e_link link(*s_platform);
    ASSERT_TRUE(link.ready());
    ASSERT_TRUE(link.open(0x100000));
    // slow DMA tasks make every transfer long, so the card dies inside one
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_pcie_dma", "delay_ms", "5"), "ok");
    const auto die = bytes_of(peer::die_req{make_head(peer::DIE), 150});
    ASSERT_EQ(link.host->send(die.data(), die.size(), PCIE_MSG, 1000), die.size());
    const auto pkg = comm_test::package(16 * MiB, 3);
    const auto t0 = steady::now();
    size_t sent = pkg.size();
    int transfers = 0;
    while (sent == pkg.size() && ms_since(t0) < 15000) {
        sent = link.host->send(pkg.data(), pkg.size(), PCIE_DMA, -1);
        ++transfers;
    }
    s_platform->node_control(1, "/dev/zv_pcie_dma", "delay_ms", "0");
    EXPECT_EQ(sent, 0u) << "the sender noticed the dead peer";
    EXPECT_LT(ms_since(t0), 15000);
    EXPECT_EQ(link.card()->wait(5000), peer::EXIT_DIED);
    EXPECT_TRUE(link.host->link_down());
    attr_value v;
    ASSERT_TRUE(link.host->get_attr(ATTR_LINK_DOWN, v));
    EXPECT_EQ(std::get<1>(v), 1u);

    // both listeners report the link down once and end
    const auto t1 = steady::now();
    while (link.link_down_reports() < 2 && ms_since(t1) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(link.link_down_reports(), 2);

    // later calls on the dead link return at once, whatever their time-out
    auto h = link.host;
    size_t r = 1;
    ASSERT_TRUE(comm_test::returns_within(3000, [h] {
        void* b = nullptr;
        return h->recv(&b, PCIE_DMA, -1);
    }, r));
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(link.host->send(pkg.data(), 4096, PCIE_DMA, 1000), 0u);
    link.close();
}

TEST_F(pcie_e2e, close_waits_for_transfers_in_flight) {
    e2e_link link(*s_platform);
    ASSERT_TRUE(link.ready());
    ASSERT_TRUE(link.open(0x100000));
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_pcie_dma", "delay_ms", "20"), "ok");
    const auto pkg = comm_test::package(8 * MiB, 8);
    std::atomic<size_t> sent{1};
    std::thread sender([&] { sent = link.host->send(pkg.data(), pkg.size(), PCIE_DMA, -1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const auto t0 = steady::now();
    link.close();  // the sender is inside the DMA protocol, using the transmit buffer
    sender.join();
    s_platform->node_control(1, "/dev/zv_pcie_dma", "delay_ms", "0");
    EXPECT_EQ(sent, 0u);
    EXPECT_LT(ms_since(t0), 5000);
    EXPECT_EQ(link.card()->wait(5000), peer::EXIT_OK);  // the card saw the host go and ended
}

// The surviving end of a link whose peer is SIGKILLed while it sends or receives: whichever of
// its threads meets the hang-up first, every later call returns at once with the link down.
TEST_F(pcie_e2e, hang_up_ends_every_call_on_the_surviving_end) {
    // slow DMA tasks make a 16 MiB transfer take many of them, so the peer dies inside one
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_pcie_dma", "delay_ms", "5"), "ok");
    struct reset_delay {
        platform& p;
        ~reset_delay() { p.node_control(1, "/dev/zv_pcie_dma", "delay_ms", "0"); }
    } reset{*s_platform};
    using comm_test::first_seer;
    const std::string transfer = std::to_string(16 * MiB);
    const struct {
        bool host_survives;
        first_seer first;
        const char* seer_name;
        std::vector<std::string> dying;  // what the peer does until it dies
    } rows[] = {
        {true, first_seer::sender, "sender", {"--drain"}},
        {true, first_seer::plain, "plain", {"--drain", "--stream", "64", "0"}},
        {true, first_seer::transfer, "transfer", {"--drain", "--stream", transfer, "1"}},
        {false, first_seer::sender, "sender", {"--drain"}},
        {false, first_seer::plain, "plain", {"--drain", "--stream", "64", "0"}},
        {false, first_seer::transfer, "transfer", {"--drain", "--stream", transfer, "1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.host_survives ? "host" : "card") + " survives, first seer " + row.seer_name);
        std::vector<std::string> dying = row.dying;
        dying.insert(dying.end(), {"--die-after", "400"});
        if (row.host_survives) {
            e2e_link link(*s_platform, {}, false);
            ASSERT_TRUE(link.ready());
            link.start_card({"0x100000"}, dying);
            ASSERT_TRUE(link.open(0x100000, true, false));
            const int faults = comm_test::survive_hangup(link.host, row.first);
            EXPECT_EQ(faults, 0) << comm_test::hangup_faults(faults);
            EXPECT_EQ(link.card()->wait(5000), -2);  // killed
        } else {
            auto ports = s_platform->allocate_ports(1, 4);
            ASSERT_TRUE(ports);
            // the card opens once the host's handshake is under way: neither waits for the
            // other's process start
            auto card = comm_test::spawn_peer(false, {"--wait-usr1", "--survive", row.seer_name}, ports->ports(),
                                              {"0x100000"});
            dying.insert(dying.begin(), "--host");
            auto host = comm_test::spawn_peer(true, dying, ports->ports(), {"0x100000"});
            ASSERT_TRUE(comm_test::signal_caught(card->pid(), SIGUSR1));
            ASSERT_TRUE(comm_test::peer_opening(host->pid()));
            card->kill(SIGUSR1);
            const int rc = card->wait(30000);
            EXPECT_EQ(rc, peer::EXIT_SURVIVED)
                << (rc >= peer::EXIT_FAULTS ? comm_test::hangup_faults(rc - peer::EXIT_FAULTS) : "");
            EXPECT_EQ(host->wait(5000), -2);
        }
    }

    // as a worker: the card serves on its two listeners and echoes from them; the host streams
    // 16 MiB transfers but takes no echo, so the card's echo send waits for the host and meets
    // its SIGKILL; the card ends by itself
    auto ports = s_platform->allocate_ports(1, 4);
    ASSERT_TRUE(ports);
    auto card = comm_test::spawn_peer(false, {"--wait-usr1"}, ports->ports(), {"0x100000"});
    auto host = comm_test::spawn_peer(true, {"--host", "--deaf", "--stream", transfer, "1", "--die-after", "400"},
                                      ports->ports(), {"0x100000"});
    ASSERT_TRUE(comm_test::signal_caught(card->pid(), SIGUSR1));
    ASSERT_TRUE(comm_test::peer_opening(host->pid()));
    card->kill(SIGUSR1);
    EXPECT_EQ(card->wait(10000), peer::EXIT_OK);
    EXPECT_EQ(host->wait(5000), -2);
}

// Two transports of one process on the same ports: the second open is refused as busy and
// its close leaves the first working.
TEST_F(pcie_e2e, second_transport_on_the_same_ports_is_refused) {
    e2e_link link(*s_platform);
    ASSERT_TRUE(link.ready());
    ASSERT_TRUE(link.open(0x100000));
    for (bool handshake : {false, true}) {
        auto second = std::make_shared<pcie>();
        comm_args_t args{};
        args.pcie.handshake = handshake;
        args.pcie.target = 1;
        for (int i = 0; i < 4; ++i)
            args.pcie.port[i] = link.ports()[i];
        EXPECT_FALSE(second->open(&args)) << handshake;
        EXPECT_TRUE(log_capture()->wait_for(fmt::format("port: {}) fail, ret = -0x6", link.ports()[0]), 2000));
        second->close();
        EXPECT_TRUE(echoes(link, PCIE_MSG, 64, 20 + handshake));
        EXPECT_TRUE(echoes(link, PCIE_DMA, 2 * MiB, 30 + handshake));
        EXPECT_FALSE(link.host->link_down());
    }
}
