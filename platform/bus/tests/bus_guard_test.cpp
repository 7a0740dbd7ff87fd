// The bus as an adversary meets it: callers of another user, card ends asked for by processes
// that are not of the card, and callers that try to exhaust it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "emu_gtest.hpp"
#include "quil_bus_proto.hpp"
#include "quil_emu/env.hpp"
#include "quil_emu/wire.hpp"
#include "zv_pcie.h"

namespace {

using namespace quil::emu;
using namespace quil::emu::busproto;
using quil::emu::testing::platform;
using quil::emu::testing::run_as_card;
using quil::emu::testing::run_as_host;

constexpr int child_timeout_ms = 20000;
constexpr uid_t other_uid = 65534;

// One request on `sock`: the reply's result, or -errno when no reply came.
int ask(int sock, const request& req, reply* out = nullptr, int* fd = nullptr) {
    reply rep{};
    int nfds = 0;
    int got = -1;
    long n = wire::send_msg(sock, &req, sizeof(req));
    if (n == 0) n = wire::recv_msg(sock, &rep, sizeof(rep), &got, 1, &nfds, 5000);
    if (fd) {
        *fd = nfds == 1 ? got : -1;
    } else if (nfds == 1) {
        ::close(got);
    }
    if (n == 0) return -ECONNRESET;
    if (n < 0) return static_cast<int>(n);
    if (n != sizeof(rep)) return -EPROTO;
    if (out) *out = rep;
    return rep.result;
}

int alloc_on(int sock, int32_t card, uint32_t count, reply* out = nullptr) {
    return ask(sock, request{OP_ALLOC_PORTS, card, 0, 0, count, 0, 0}, out);
}

class BusGuardTest : public quil::emu::testing::platform_test {
protected:
    int connect_bus() const { return wire::connect_to(bus_socket(m_platform->dir())); }
};

// Another user who reaches the sockets (a run dir opened up by mistake) is served by neither the
// bus nor the drivers, and cannot stop the platform.
TEST_F(BusGuardTest, OtherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second uid";
    const std::string dir = m_platform->dir();
    for (const char* sub : {"", "/host", "/host/nodes", "/host/nodes/dev"}) ::chmod((dir + sub).c_str(), 0777);
    ::chmod(bus_socket(dir).c_str(), 0666);
    const std::string node = node_socket(dir, 0, "/dev/zv_mmb_dev");
    ::chmod(node.c_str(), 0666);
    auto intruder = run_as_host([&] {
        if (::setgid(other_uid) < 0 || ::setuid(other_uid) < 0) return 10;
        int sock = wire::connect_to(bus_socket(dir));
        if (sock < 0) return 11;  // the socket must be reachable for the test to mean anything
        int shut = ask(sock, request{OP_SHUTDOWN, 0, 0, 0, 0, 0, 0});
        ::close(sock);
        sock = wire::connect_to(bus_socket(dir));
        int alloc = sock < 0 ? sock : alloc_on(sock, 1, 4);
        if (sock >= 0) ::close(sock);
        int drv = wire::connect_to(node);
        if (drv < 0) return 12;
        uint32_t open_req[2] = {1, 2};  // a seam open of the node
        char answer[64];
        long n = wire::send_msg(drv, open_req, sizeof(open_req));
        if (n == 0) n = wire::recv_msg(drv, answer, sizeof(answer), nullptr, 0, nullptr, 5000);
        ::close(drv);
        if (shut >= 0 || alloc >= 0) return 13;
        return n > 0 ? 14 : 0;
    });
    EXPECT_EQ(intruder->wait(child_timeout_ms), 0);
    ::chmod(dir.c_str(), 0700);  // quil_emu down talks only to a private run dir
    EXPECT_GT(client::ping(dir), 0);  // still up, still serving its owner
    EXPECT_TRUE(m_platform->allocate_ports(1, 4));
}

// The card end of a port goes only to a process of that card: a host process that claims to be
// one through the environment is refused, a process in the card's namespace gets it.
TEST_F(BusGuardTest, CardEndOnlyForProcessesOfTheCard) {
    auto ports = m_platform->allocate_ports(1, 4);
    ASSERT_TRUE(ports);
    const int32_t p = ports->ports()[0];
    const std::string dir = m_platform->dir();
    auto pretender = run_as_host([&] {
        ::setenv(card_env, "1", 1);
        int sock = wire::connect_to(bus_socket(dir));
        int rc = ask(sock, request{OP_OPEN_PORT, 1, p, SIDE_CARD, 0, 0, 0});
        ::close(sock);
        if (rc != -EACCES) return 1;
        return ZV_PCIe_OpenMsgPort(0, p) == 0 ? 2 : 0;
    });
    EXPECT_EQ(pretender->wait(child_timeout_ms), 0);
    auto card_proc = run_as_card(1, [&] {
        if (ZV_PCIe_OpenMsgPort(0, p) != 0) return 1;
        ZV_PCIe_CloseMsgPort(0, p);
        return 0;
    });
    EXPECT_EQ(card_proc->wait(child_timeout_ms), 0);
    // The refused asks leased nothing: the card end was still free for the card.
}

// One connection, and one process over all its connections, hold a bounded number of port sets;
// the refusal is -EMFILE and others are still served.
TEST_F(BusGuardTest, PortSetsPerConnectionAndProcessAreBounded) {
    std::vector<int> socks;
    auto open_conn = [&] {
        socks.push_back(connect_bus());
        return socks.back();
    };
    int first = open_conn();
    ASSERT_GE(first, 0);
    for (uint32_t i = 0; i < max_sets_per_connection; ++i) ASSERT_EQ(alloc_on(first, 1, 1), 0) << i;
    EXPECT_EQ(alloc_on(first, 1, 1), -EMFILE);
    EXPECT_EQ(ask(first, request{OP_PING, 0, 0, 0, 0, 0, 0}), client::ping(m_platform->dir()));  // still served

    uint32_t held = max_sets_per_connection;
    while (held < max_sets_per_process) {
        int sock = open_conn();
        ASSERT_GE(sock, 0);
        for (uint32_t i = 0; i < max_sets_per_connection && held < max_sets_per_process; ++i, ++held)
            ASSERT_EQ(alloc_on(sock, 1, 1), 0) << held;
    }
    int extra = open_conn();
    EXPECT_EQ(alloc_on(extra, 1, 1), -EMFILE);  // a new connection of the same process

    auto other = run_as_host([&] { return m_platform->allocate_ports(1, 4) ? 0 : 1; });
    EXPECT_EQ(other->wait(child_timeout_ms), 0);

    ::close(first);  // its sets go with it
    socks.erase(socks.begin());
    int rc = -EMFILE;
    for (int i = 0; i < 250 && (rc = alloc_on(extra, 1, 1)) == -EMFILE; ++i) ::usleep(20000);
    EXPECT_EQ(rc, 0);
    for (int s : socks) ::close(s);
}

}  // namespace
