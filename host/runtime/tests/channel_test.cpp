// The channel over a transport of the test's own: send flags, receive sizes, sinks, offline.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "channel.hpp"
#include "device.hpp"
#include "fake_comm.hpp"
#include "quil_package.hpp"

namespace {

using rt_test::fake_comm;
using namespace std::chrono_literals;

struct counting_sink : quil::rt::sinker {
    std::atomic<int> packages{0};
    std::atomic<int> offline{0};
    void on_data(std::shared_ptr<quil::rt::channel_data> d) override {
        if (d->size > sizeof(quil::pkg::head))
            ++packages;
    }
    void on_offline() override { ++offline; }
};

// A started channel over an open test transport with one sink registered.
struct started {
    std::shared_ptr<fake_comm> comm = std::make_shared<fake_comm>();
    std::unique_ptr<quil::rt::channel> ch;
    counting_sink sink;
    started() {
        comm->open(nullptr);
        ch = std::make_unique<quil::rt::channel>(comm);
        ch->register_sink(&sink);
        EXPECT_TRUE(ch->start());
    }
    ~started() {
        ch->offline();
        comm->close();
        ch->stop();
        ch->unregister_sink(&sink);
    }
};

template <typename P>
bool eventually(P p) {
    for (int i = 0; i < 6000; ++i) {
        if (p())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Channel, SendFlagFollowsSizeOnPcieOnlyAndLongPackagesGoByTransfer) {
    struct row {
        quil::comm::COMM_TYPE type;
        long flag;
        size_t size;
        int64_t expected;
    };
    const row rows[] = {
        {quil::comm::COMM_TYPE_PCIE, -1, 1024, 0},  {quil::comm::COMM_TYPE_PCIE, -1, 1025, 1},
        {quil::comm::COMM_TYPE_PCIE, 0, 1024, 0},   {quil::comm::COMM_TYPE_PCIE, 0, 4096, 1},
        {quil::comm::COMM_TYPE_PCIE, 1, 30, 1},     {quil::comm::COMM_TYPE_SOCKET, 0, 4096, 0},
        {quil::comm::COMM_TYPE_SOCKET, -1, 4096, -1},
    };
    for (const row& r : rows) {
        auto comm = std::make_shared<fake_comm>(r.type);
        comm->echo(false);
        quil::rt::channel ch(comm);
        std::vector<uint8_t> bytes(r.size, 7);
        ASSERT_TRUE(ch.send(bytes.data(), bytes.size(), r.flag, -1));
        const auto sent = comm->sent_packages();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flag, r.expected) << "size " << r.size << " flag " << r.flag;
    }
}

TEST(Channel, ConstructionNeedsTheTransportKind) {
    auto comm = std::make_shared<fake_comm>();
    comm->set_attr(quil::comm::ATTR_TYPE, quil::comm::attr_value{int32_t{0}});
    EXPECT_THROW(quil::rt::channel ch(comm), std::bad_variant_access);
}

TEST(Channel, ShortPackagesAreGivenBackAndLongerOnesDispatched) {
    started c;
    c.ch->register_sink(&c.sink);  // once per listener all the same
    c.comm->inject(std::vector<uint8_t>(24, 1));
    c.comm->inject(std::vector<uint8_t>());
    c.comm->inject(std::vector<uint8_t>(25, 1), 0);
    c.comm->inject(std::vector<uint8_t>(2000, 1), 1);
    EXPECT_TRUE(eventually([&] { return c.sink.packages == 2; }));
    EXPECT_TRUE(eventually([&] { return c.comm->outstanding() == 0; })) << "every buffer goes back";
    c.ch->unregister_sink(&c.sink);
    c.comm->inject(std::vector<uint8_t>(64, 1));
    EXPECT_TRUE(eventually([&] { return c.comm->outstanding() == 0; })) << "no sink: given back at once";
    EXPECT_EQ(c.sink.packages, 2);
}

TEST(Channel, OfflineRefusesSendsAndTellsEachSinkOnce) {
    started c;
    c.ch->offline();
    c.ch->offline();
    EXPECT_EQ(c.sink.offline, 1);
    uint8_t b[32] = {};
    EXPECT_FALSE(c.ch->send(b, sizeof b, 0, -1));
    EXPECT_TRUE(c.comm->sent_packages().empty());
}

TEST(Channel, LinkDownTakesTheChannelOfflineAndEndsTheListeners) {
    started c;
    c.comm->go_down();
    EXPECT_TRUE(eventually([&] { return c.sink.offline == 1; }));
    EXPECT_TRUE(c.ch->is_offline());
    c.ch->stop();  // joins: the listeners ended by themselves
}

}  // namespace

namespace {

TEST(Device, OpenNeedsFourPortsAndHandsTheDmaSizeToTheTransport) {
    auto comm = std::make_shared<fake_comm>();
    quil::rt::device d(nullptr, 3, comm);
    quil_device_info info{};
    info.port_num = 3;
    info.dma_buf_size = 0x200000;
    EXPECT_FALSE(d.open(info)) << "fewer than four ports";
    info.port_num = 4;
    ASSERT_TRUE(d.open(info));
    quil::comm::attr_value v{int32_t{0}};
    ASSERT_TRUE(comm->get_attr(quil::comm::ATTR_DMA_BUF_SIZE, v));
    ASSERT_EQ(v.index(), 1u) << "the unsigned alternative";
    EXPECT_EQ(std::get<uint32_t>(v), 0x200000u);
    d.close();
}

}  // namespace
