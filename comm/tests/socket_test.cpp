#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "quil_comm.hpp"
#include "test_util.hpp"

using namespace quil::comm;
using comm_test::log_capture;

namespace {

const auto attach_capture = log_capture();

using steady = std::chrono::steady_clock;

long ms_since(steady::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count());
}

bool port_free(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A port P with P and P - 1 free.
int free_port_pair() {
    std::mt19937 gen(static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(steady::now().time_since_epoch().count()));
    for (int i = 0; i < 200; ++i) {
        const int p = std::uniform_int_distribution<int>(20001, 60000)(gen);
        if (port_free(p) && port_free(p - 1))
            return p;
    }
    return 0;
}

comm_args_t socket_args(SOCKET_TYPE type, int port, const char* ip = "") {
    comm_args_t a{};
    a.socket.type = type;
    a.socket.port = port;
    std::snprintf(a.socket.ip, sizeof a.socket.ip, "%s", ip);
    return a;
}

// A linked server and client on loopback.
struct socket_pair {
    std::shared_ptr<icomm> server = quil_create_comm_instance(COMM_TYPE_SOCKET);
    std::shared_ptr<icomm> client = quil_create_comm_instance(COMM_TYPE_SOCKET);
    int port = free_port_pair();

    bool open() {
        comm_args_t cs = socket_args(SOCKET_TYPE_SERVER, port), cc = socket_args(SOCKET_TYPE_CLIENT, port);
        // the client must be subscribed before the server announces itself: its SUB socket
        // connects (and is logged) before the server binds
        auto c = std::async(std::launch::async, [&] { return client->open(&cc); });
        const bool subscribed = log_capture()->wait_for("open: tcp://localhost:" + std::to_string(port), 60000);
        const bool s = subscribed && server->open(&cs);
        return c.get() && s;
    }
    ~socket_pair() {
        server->close();
        client->close();
    }
};

bool exchange(icomm& from, icomm& to, const std::vector<uint8_t>& pkg) {
    if (from.send(pkg.data(), pkg.size(), PCIE_DMA, 1000) != pkg.size())
        return false;
    void* buf = nullptr;
    const size_t n = to.recv(&buf, PCIE_DMA, 5000);
    const bool same = n == pkg.size() && buf && std::memcmp(buf, pkg.data(), n) == 0;
    if (buf)
        to.free(buf);
    return same;
}

// True when a TCP listener on `port` is bound to the loopback address only.
bool listens_on_loopback_only(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    bool loopback = false, any = false;
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    while (std::getline(in, line)) {
        if (line.find(std::string(hex) + " ") == std::string::npos || line.find(" 0A ") == std::string::npos)
            continue;  // 0A: LISTEN
        std::istringstream ss(line);
        std::string slot, local;
        ss >> slot >> local;
        if (local == "0100007F" + std::string(hex))
            loopback = true;
        if (local == "00000000" + std::string(hex))
            any = true;
    }
    return loopback && !any;
}

}  // namespace

TEST(socket_transport, exchanges_every_size_both_ways) {
    socket_pair p;
    ASSERT_NE(p.port, 0);
    ASSERT_TRUE(p.open());
    uint32_t seed = 1;
    for (size_t size : comm_test::package_sizes()) {
        EXPECT_TRUE(exchange(*p.server, *p.client, comm_test::package(size, seed++))) << "server to client " << size;
        EXPECT_TRUE(exchange(*p.client, *p.server, comm_test::package(size, seed++))) << "client to server " << size;
    }
    // a zero-length package is published, and the receiver skips it for the next one
    const auto next = comm_test::package(100, 99);
    uint8_t none = 0;
    EXPECT_EQ(p.server->send(&none, 0, PCIE_MSG, 1000), 0u);
    EXPECT_TRUE(exchange(*p.server, *p.client, next));
    EXPECT_TRUE(log_capture()->wait_for("zmq_msg_recv fail: [0] / [empty message]", 2000));
}

TEST(socket_transport, binds_loopback_by_default) {
    socket_pair p;
    ASSERT_TRUE(p.open());
    EXPECT_TRUE(listens_on_loopback_only(p.port)) << "server PUB";
    EXPECT_TRUE(listens_on_loopback_only(p.port - 1)) << "client PUB";
    EXPECT_TRUE(log_capture()->wait_for("open: tcp://127.0.0.1:" + std::to_string(p.port), 2000));
}

TEST(socket_transport, bind_address_is_a_setting) {
    auto server = quil_create_comm_instance(COMM_TYPE_SOCKET);
    ASSERT_TRUE(server->set_attr(ATTR_SOCKET_BIND_ADDR, attr_value(uint32_t{0})));  // all interfaces
    const int port = free_port_pair();
    comm_args_t a = socket_args(SOCKET_TYPE_SERVER, port);
    ASSERT_TRUE(server->open(&a));
    EXPECT_FALSE(listens_on_loopback_only(port));
    EXPECT_TRUE(log_capture()->wait_for("open: tcp://*:" + std::to_string(port), 2000));
    server->close();
}

TEST(socket_transport, recv_ends_on_timeout_and_on_close) {
    socket_pair p;
    ASSERT_TRUE(p.open());
    void* buf = nullptr;
    auto t0 = steady::now();
    EXPECT_EQ(p.client->recv(&buf, PCIE_MSG, 150), 0u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_GE(ms_since(t0), 140);  // its time-out, at least (a recv that never ends is the run's time-out)

    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        void* b = nullptr;
        p.server->recv(&b, PCIE_MSG, -1);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.server->close();
    waiter.join();  // the close ended the wait for ever
    EXPECT_TRUE(returned);
    EXPECT_EQ(p.server->send("abcd", 4, PCIE_MSG, 100), 0u);  // closed: "socket is null!"
}

TEST(socket_transport, bad_arguments) {
    auto t = quil_create_comm_instance(COMM_TYPE_SOCKET);
    EXPECT_EQ(t->send("abcd", 4, PCIE_MSG, 100), 0u);
    EXPECT_TRUE(log_capture()->wait_for("socket is null!", 2000));
    EXPECT_EQ(t->recv(nullptr, PCIE_MSG, 100), 0u);
    EXPECT_TRUE(log_capture()->wait_for("nil parameter", 2000));
    // a role of 2 builds no addresses: the SUB connect fails
    comm_args_t a = socket_args(static_cast<SOCKET_TYPE>(2), 5000);
    EXPECT_FALSE(t->open(&a));
    EXPECT_TRUE(log_capture()->wait_for("zmq_connect sub  fail", 2000));
    // an `ip` that fills all 24 bytes is read as 24 characters, not past them
    comm_args_t c = socket_args(SOCKET_TYPE_CLIENT, free_port_pair());
    std::memset(c.socket.ip, 'x', sizeof c.socket.ip);
    EXPECT_FALSE(t->open(&c));  // nobody announces: the client gives up after its bounded wait
    EXPECT_TRUE(log_capture()->wait_for("no \"create: pub\" from the server within 5000 ms", 2000));
    EXPECT_TRUE(log_capture()->wait_for("tcp://" + std::string(24, 'x') + ":", 2000));
}
