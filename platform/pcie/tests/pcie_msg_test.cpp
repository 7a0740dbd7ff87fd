// Message ports between a host process (the test) and a card process (a forked child), used as
// the transport uses them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "emu_gtest.hpp"
#include "zv_pcie.h"

namespace {

using quil::emu::testing::platform;
using quil::emu::testing::run_as_card;
using quil::emu::testing::run_as_host;

constexpr int32_t card = 1;
constexpr int child_timeout_ms = 60000;

// True when `fd` becomes readable within `ms` (a bound for a hung case).
bool readable_within(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

class PcieMsgTest : public quil::emu::testing::platform_test {
protected:
    void SetUp() override {
        platform_test::SetUp();
        if (HasFatalFailure()) return;
        m_ports = m_platform->allocate_ports(card, 4);
        ASSERT_TRUE(m_ports);
        ASSERT_EQ(m_ports->ports().size(), 4u);
    }
    void TearDown() override {
        for (int32_t p : m_ports ? m_ports->ports() : std::vector<int32_t>{}) ZV_PCIe_CloseMsgPort(card, p);
        m_ports.reset();
        platform_test::TearDown();
    }
    int32_t port(int i) const { return m_ports->ports()[i]; }

    std::unique_ptr<quil::emu::client::port_set> m_ports;
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

// Messages keep their boundaries and queue until read, in both directions of one port.
TEST_F(PcieMsgTest, MessagesKeepBoundariesAndQueue) {
    const std::vector<size_t> sizes = {1, 17, 770, 1023, 1024, 4096, ZV_PCIE_MSG_MAX_SIZE};
    const int32_t p0 = port(0);
    auto card_proc = run_as_card(card, [&] {
        if (ZV_PCIe_OpenMsgPort(0, p0) != 0) return 1;
        // Everything is written before the host reads anything.
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto bytes = pattern(sizes[i], static_cast<uint8_t>(i));
            if (ZV_PCIe_WriteMsg(0, p0, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) return 2;
        }
        // Then the host's message on the same port.
        std::vector<uint8_t> buf(2048);
        int32_t n = ZV_PCIe_ReadMsg(0, p0, buf.data(), static_cast<uint32_t>(buf.size()), 10000);
        if (n != 17 || std::memcmp(buf.data(), pattern(17, 99).data(), 17) != 0) return 3;
        return 0;
    });
    ASSERT_EQ(ZV_PCIe_OpenMsgPort(card, p0), 0);
    EXPECT_EQ(ZV_PCIe_OpenMsgPort(card, p0), ZV_PCIE_ERR_BUSY);  // already open here
    std::vector<uint8_t> buf(ZV_PCIE_MSG_MAX_SIZE + 100);
    for (size_t i = 0; i < sizes.size(); ++i) {
        int32_t n = ZV_PCIe_ReadMsg(card, p0, buf.data(), static_cast<uint32_t>(buf.size()), 10000);
        ASSERT_EQ(n, static_cast<int32_t>(sizes[i])) << i;
        EXPECT_EQ(std::memcmp(buf.data(), pattern(sizes[i], static_cast<uint8_t>(i)).data(), sizes[i]), 0) << i;
    }
    auto mine = pattern(17, 99);
    EXPECT_EQ(ZV_PCIe_WriteMsg(card, p0, mine.data(), 17), 0);
    EXPECT_EQ(card_proc->wait(child_timeout_ms), 0);
}

// A batch reads as its messages one by one, each whole, in order, whatever the reader's buffer:
// a first message too long for it is dropped alone. Another writer's messages never come between
// a batch's, and a read with no time-out takes the rest of a batch.
TEST_F(PcieMsgTest, BatchesReadAsTheirMessagesInOrder) {
    const int32_t p0 = port(0);
    constexpr int rounds = 200;
    auto card_proc = run_as_card(card, [&] {
        if (ZV_PCIe_OpenMsgPort(0, p0) != 0) return 1;
        std::thread other([&] {
            const auto single = pattern(40, 7);
            for (int i = 0; i < rounds; ++i)
                if (ZV_PCIe_WriteMsg(0, p0, single.data(), 40) != 0) return;
        });
        int rc = 0;
        for (int i = 0; i < rounds && rc == 0; ++i) {
            const auto a = pattern(17, static_cast<uint8_t>(i)), b = pattern(1023, static_cast<uint8_t>(i + 1));
            const void* data[2] = {a.data(), b.data()};
            const uint32_t size[2] = {17, 1023};
            if (ZV_PCIe_WriteMsgs(0, p0, data, size, 2) != 0) rc = 2;
        }
        other.join();
        // a first message longer than the reader's buffer, then three more
        const auto big = pattern(100, 1), m1 = pattern(1, 2), m2 = pattern(500, 3), m3 = pattern(64, 4);
        const void* data[4] = {big.data(), m1.data(), m2.data(), m3.data()};
        const uint32_t size[4] = {100, 1, 500, 64};
        if (rc == 0 && ZV_PCIe_WriteMsgs(0, p0, data, size, 4) != 0) rc = 3;
        return rc;
    });
    ASSERT_EQ(ZV_PCIe_OpenMsgPort(card, p0), 0);
    std::vector<uint8_t> buf(2048);
    int batches = 0, singles = 0;
    while (batches + singles < 2 * rounds) {
        int32_t n = ZV_PCIe_ReadMsg(card, p0, buf.data(), 17, 10000);  // room for a batch's first only
        if (n == ZV_PCIE_ERR_MSGSIZE) {  // a single message of 40 bytes
            ++singles;
            continue;
        }
        ASSERT_EQ(n, 17);
        ASSERT_EQ(std::memcmp(buf.data(), pattern(17, static_cast<uint8_t>(batches)).data(), 17), 0) << batches;
        n = ZV_PCIe_ReadMsg(card, p0, buf.data(), static_cast<uint32_t>(buf.size()), 0);
        ASSERT_EQ(n, 1023) << batches;
        ASSERT_EQ(std::memcmp(buf.data(), pattern(1023, static_cast<uint8_t>(batches + 1)).data(), 1023), 0);
        ++batches;
    }
    EXPECT_EQ(batches, rounds);
    EXPECT_EQ(singles, rounds);
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, p0, buf.data(), 64, 10000), ZV_PCIE_ERR_MSGSIZE);
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, p0, buf.data(), 64, 10000), 1);
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, p0, buf.data(), 64, 10000), ZV_PCIE_ERR_MSGSIZE);  // 500 bytes
    ASSERT_EQ(ZV_PCIe_ReadMsg(card, p0, buf.data(), 64, 10000), 64);
    EXPECT_EQ(std::memcmp(buf.data(), pattern(64, 4).data(), 64), 0);
    EXPECT_EQ(card_proc->wait(child_timeout_ms), 0);

    // what a batch may hold
    const std::vector<uint8_t> small(8, 1), rest(ZV_PCIE_BATCH_MAX_SIZE, 2);
    const void* data[5] = {small.data(), rest.data(), small.data(), small.data(), small.data()};
    const uint32_t too_long[2] = {8, ZV_PCIE_BATCH_MAX_SIZE};
    EXPECT_EQ(ZV_PCIe_WriteMsgs(card, p0, data, too_long, 2), ZV_PCIE_ERR_PARAM);
    const uint32_t five[5] = {8, 8, 8, 8, 8};
    EXPECT_EQ(ZV_PCIe_WriteMsgs(card, p0, data, five, 5), ZV_PCIE_ERR_PARAM);
    const uint32_t empty[2] = {8, 0};
    EXPECT_EQ(ZV_PCIe_WriteMsgs(card, p0, data, empty, 2), ZV_PCIE_ERR_PARAM);
}

// A writer whose peer's queue is full waits until the reader has room for it; nothing is lost.
TEST_F(PcieMsgTest, WriterWaitsForAFullQueue) {
    constexpr int count = 3000;
    const int32_t p2 = port(2);
    auto card_proc = run_as_card(card, [&] {
        if (ZV_PCIe_OpenMsgPort(0, p2) != 0) return 1;
        uint8_t buf[1024];
        for (int i = 0; i < count; ++i) {
            int32_t n = ZV_PCIe_ReadMsg(0, p2, buf, sizeof(buf), 10000);
            uint32_t seq = 0;
            std::memcpy(&seq, buf, sizeof(seq));
            if (n != 1000 || seq != static_cast<uint32_t>(i)) return 2;
        }
        return 0;
    });
    ASSERT_EQ(ZV_PCIe_OpenMsgPort(card, p2), 0);
    uint8_t msg[1000] = {};
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(msg, &i, sizeof(i));
        ASSERT_EQ(ZV_PCIe_WriteMsg(card, p2, msg, sizeof(msg)), 0) << i;
    }
    EXPECT_EQ(card_proc->wait(child_timeout_ms), 0);
}

TEST_F(PcieMsgTest, ReadTimesOutAndDropsTooLongMessages) {
    const int32_t p3 = port(3);
    ASSERT_EQ(ZV_PCIe_OpenMsgPort(card, p3), 0);
    uint8_t buf[64];
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, p3, buf, sizeof(buf), 0), 0);
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, p3, buf, sizeof(buf), 100), 0);

    auto card_proc = run_as_card(card, [&] {
        if (ZV_PCIe_OpenMsgPort(0, p3) != 0) return 1;
        std::vector<uint8_t> big(65, 1), small(64, 2);
        if (ZV_PCIe_WriteMsg(0, p3, big.data(), 65) != 0) return 2;
        if (ZV_PCIe_WriteMsg(0, p3, small.data(), 64) != 0) return 3;
        return 0;
    });
    EXPECT_EQ(card_proc->wait(child_timeout_ms), 0);
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, p3, buf, sizeof(buf), 5000), ZV_PCIE_ERR_MSGSIZE);
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, p3, buf, sizeof(buf), 5000), 64);  // the next one is whole
    EXPECT_EQ(buf[63], 2);
}

// Each read keeps its own time-out: one that waits for ever after a bounded one is not cut short,
// and a second reader of the port times out while the first waits.
TEST_F(PcieMsgTest, EveryReadKeepsItsOwnTimeOut) {
    const int32_t p3 = port(3);
    ASSERT_EQ(ZV_PCIe_OpenMsgPort(card, p3), 0);
    uint8_t buf[64];
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, p3, buf, sizeof(buf), 50), 0);
    auto forever = std::async(std::launch::async, [&] {
        uint8_t b[64];
        return ZV_PCIe_ReadMsg(card, p3, b, sizeof(b), -1);
    });
    EXPECT_EQ(forever.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    auto second = std::async(std::launch::async, [&] {
        uint8_t b[64];
        return ZV_PCIe_ReadMsg(card, p3, b, sizeof(b), 100);
    });
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.get(), 0);
    auto card_proc = run_as_card(card, [&] {
        if (ZV_PCIe_OpenMsgPort(0, p3) != 0) return 1;
        const auto msg = pattern(17, 5);
        return ZV_PCIe_WriteMsg(0, p3, msg.data(), 17) == 0 ? 0 : 2;
    });
    EXPECT_EQ(card_proc->wait(child_timeout_ms), 0);
    ASSERT_EQ(forever.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(forever.get(), 17);
}

// Closing a port ends a read blocked on it; the peer then reads a hang-up.
TEST_F(PcieMsgTest, CloseWakesABlockedReaderAndHangsUpThePeer) {
    const int32_t p1 = port(1);
    int opened[2];
    ASSERT_EQ(::pipe(opened), 0);
    auto card_proc = run_as_card(card, [&] {
        if (ZV_PCIe_OpenMsgPort(0, p1) != 0) return 1;
        const char c = 'o';
        if (::write(opened[1], &c, 1) != 1) return 4;  // the card end is open
        uint8_t buf[64];
        int32_t n = ZV_PCIe_ReadMsg(0, p1, buf, sizeof(buf), -1);
        if (n != ZV_PCIE_ERR_HANGUP) return 10 + (n < 0 ? -n : 9);
        uint8_t one = 1;
        return ZV_PCIe_WriteMsg(0, p1, &one, 1) == ZV_PCIE_ERR_HANGUP ? 0 : 3;
    });
    ASSERT_EQ(ZV_PCIe_OpenMsgPort(card, p1), 0);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t buf[64];
        return ZV_PCIe_ReadMsg(card, p1, buf, sizeof(buf), -1);
    });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Closed once the card has its end open (else the card's open would find a closed port).
    char c = 0;
    ASSERT_TRUE(readable_within(opened[0], child_timeout_ms));
    ASSERT_EQ(::read(opened[0], &c, 1), 1);
    ::close(opened[0]);
    ::close(opened[1]);
    EXPECT_EQ(ZV_PCIe_CloseMsgPort(card, p1), 0);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reader.get(), ZV_PCIE_ERR_INVALID);
    uint8_t buf[8];
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, p1, buf, sizeof(buf), 0), ZV_PCIE_ERR_INVALID);
    EXPECT_EQ(ZV_PCIe_WriteMsg(card, p1, buf, 1), ZV_PCIE_ERR_INVALID);
    EXPECT_EQ(card_proc->wait(child_timeout_ms), 0);
    // A closed end is not handed out again.
    EXPECT_EQ(ZV_PCIe_OpenMsgPort(card, p1), ZV_PCIE_ERR_INVALID);
}

TEST_F(PcieMsgTest, DeadPeerReadsAsHangUp) {
    const int32_t p0 = port(0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    auto card_proc = run_as_card(card, [&] {
        if (ZV_PCIe_OpenMsgPort(0, p0) != 0) return 1;
        uint8_t hello = 7;
        if (ZV_PCIe_WriteMsg(0, p0, &hello, 1) != 0) return 2;
        ssize_t ignored = ::write(ready[1], "x", 1);
        (void)ignored;
        ::pause();  // until killed
        return 3;
    });
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ZV_PCIe_OpenMsgPort(card, p0), 0);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t buf[64];
        int32_t first = ZV_PCIe_ReadMsg(card, p0, buf, sizeof(buf), 10000);  // queued before the death
        int32_t second = ZV_PCIe_ReadMsg(card, p0, buf, sizeof(buf), -1);
        return std::make_pair(first, second);
    });
    card_proc->kill(SIGKILL);
    EXPECT_EQ(card_proc->wait(child_timeout_ms), -2);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [first, second] = reader.get();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, ZV_PCIE_ERR_HANGUP);
    uint8_t one = 1;
    EXPECT_EQ(ZV_PCIe_WriteMsg(card, p0, &one, 1), ZV_PCIE_ERR_HANGUP);
}

TEST_F(PcieMsgTest, ReleasedPortsReadAsInvalid) {
    const int32_t p2 = port(2);
    ASSERT_EQ(ZV_PCIe_OpenMsgPort(card, p2), 0);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t buf[64];
        return ZV_PCIe_ReadMsg(card, p2, buf, sizeof(buf), -1);
    });
    EXPECT_EQ(m_ports->release(), 0);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reader.get(), ZV_PCIE_ERR_INVALID);
    EXPECT_EQ(ZV_PCIe_OpenMsgPort(card, port(3)), ZV_PCIE_ERR_INVALID);
}

// A set lives as long as the process that allocated it.
TEST_F(PcieMsgTest, PortsOfADeadAllocatorAreReleased) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    auto allocator = run_as_host([&] {
        auto set = m_platform->allocate_ports(card, 4);
        if (!set) return 1;
        int32_t first = set->ports()[0];
        return ::write(pipefd[1], &first, sizeof(first)) == sizeof(first) ? 0 : 2;
    });
    EXPECT_EQ(allocator->wait(child_timeout_ms), 0);
    int32_t first = -1;
    ASSERT_EQ(::read(pipefd[0], &first, sizeof(first)), static_cast<ssize_t>(sizeof(first)));
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    // The bus notices the end of the allocator's connection soon after its death.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_platform->status().find("port sets 1\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ZV_PCIe_OpenMsgPort(card, first), ZV_PCIE_ERR_INVALID);
}

TEST_F(PcieMsgTest, BadArgumentsAndSecondOpeners) {
    uint8_t buf[8] = {};
    EXPECT_EQ(ZV_PCIe_OpenMsgPort(0, port(0)), ZV_PCIE_ERR_PARAM);      // the host names a card
    EXPECT_EQ(ZV_PCIe_OpenMsgPort(card, -1), ZV_PCIE_ERR_PARAM);
    EXPECT_EQ(ZV_PCIe_OpenMsgPort(card, 9999), ZV_PCIE_ERR_INVALID);   // never allocated
    EXPECT_EQ(ZV_PCIe_OpenMsgPort(2, port(0)), ZV_PCIE_ERR_INVALID);   // a card without the port
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, port(0), buf, sizeof(buf), 0), ZV_PCIE_ERR_INVALID);  // not open
    EXPECT_EQ(ZV_PCIe_CloseMsgPort(card, port(0)), ZV_PCIE_ERR_INVALID);
    ASSERT_EQ(ZV_PCIe_OpenMsgPort(card, port(0)), 0);
    EXPECT_EQ(ZV_PCIe_WriteMsg(card, port(0), buf, 0), ZV_PCIE_ERR_PARAM);
    EXPECT_EQ(ZV_PCIe_WriteMsg(card, port(0), nullptr, 4), ZV_PCIE_ERR_PARAM);
    EXPECT_EQ(ZV_PCIe_WriteMsg(card, port(0), buf, ZV_PCIE_MSG_MAX_SIZE + 1), ZV_PCIE_ERR_PARAM);
    EXPECT_EQ(ZV_PCIe_ReadMsg(card, port(0), nullptr, 8, 0), ZV_PCIE_ERR_PARAM);
    // Each end has one holder: while another host process holds it, this one is refused.
    const int32_t p0 = port(0), p2 = port(2);
    int opened[2], done[2];
    ASSERT_EQ(::pipe(opened), 0);
    ASSERT_EQ(::pipe(done), 0);
    auto other_host = run_as_host([&] {
        int rc = ZV_PCIe_OpenMsgPort(card, p2);
        char c = rc == 0 ? 'y' : 'n';
        if (::write(opened[1], &c, 1) != 1) return 1;
        if (::read(done[0], &c, 1) != 1) return 2;
        return rc == 0 ? 0 : 3;
    });
    char c = 0;
    ASSERT_EQ(::read(opened[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(ZV_PCIe_OpenMsgPort(card, p2), ZV_PCIE_ERR_BUSY);
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    EXPECT_EQ(other_host->wait(child_timeout_ms), 0);
    for (int fd : {opened[0], opened[1], done[0], done[1]}) ::close(fd);
    auto card_proc = run_as_card(card, [&] {
        if (ZV_PCIe_OpenMsgPort(card, p0) != ZV_PCIE_ERR_PARAM) return 1;  // the card names the host (0)
        return ZV_PCIe_OpenMsgPort(0, p0) == 0 ? 0 : 2;
    });
    EXPECT_EQ(card_proc->wait(child_timeout_ms), 0);
}

}  // namespace
