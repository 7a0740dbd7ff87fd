// The worker's channel over a scripted transport: what reaches the sinks, what goes back to the
// transport, the send flags, the offline state and the end of the listeners on a dead link.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "quil_package.hpp"
#include "worker/channel/channel.hpp"

namespace {

using quil::worker::channel;
using quil::worker::channel_data;

// Hands out the queued packages of each receive flag; once closed (or `hang_up`), receives
// return 0 and the link reads as down.
class scripted_comm : public quil::comm::icomm {
public:
    void push(int64_t flag, std::vector<uint8_t> pkg) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue[flag].push_back(std::move(pkg));
        m_cv.notify_all();
    }
    void hang_up() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_down = true;
        m_cv.notify_all();
    }
    bool open(const quil::comm::comm_args_t*) override { return true; }
    void close() override { hang_up(); }
    size_t send(const void*, size_t size, int64_t flag, int32_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sends.push_back({size, flag});
        return size;
    }
    size_t recv(void** buffer, int64_t flag, int32_t) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_down || !m_queue[flag].empty(); });
        if (m_queue[flag].empty())
            return 0;
        auto pkg = std::move(m_queue[flag].front());
        m_queue[flag].pop_front();
        *buffer = std::malloc(pkg.size());
        std::memcpy(*buffer, pkg.data(), pkg.size());
        ++m_given;
        return pkg.size();
    }
    void free(void* buffer) override {
        std::free(buffer);
        ++m_returned;
    }
    bool get_attr(const char* name, quil::comm::attr_value& v) override {
        if (std::strcmp(name, quil::comm::ATTR_LINK_DOWN) != 0)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        v = uint32_t{m_down ? 1u : 0u};
        return true;
    }
    bool set_attr(const char*, const quil::comm::attr_value&) override { return true; }

    std::vector<std::pair<size_t, int64_t>> sends() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sends;
    }
    std::atomic<int> m_given{0}, m_returned{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_queue[2];
    std::vector<std::pair<size_t, int64_t>> m_sends;
    bool m_down = false;
};

class recording_sink : public quil::worker::sinker {
public:
    void on_channel_data(std::shared_ptr<channel_data> data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (data->size)
            m_sizes.push_back(data->size);
        m_cv.notify_all();
    }
    bool wait_count(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_sizes.size() >= n; });
    }
    std::vector<size_t> sizes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sizes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<size_t> m_sizes;
};

std::vector<uint8_t> package(size_t size, uint32_t type, uint32_t context = 3) {
    std::vector<uint8_t> p(size, 0x5c);
    quil::pkg::head h{type, 1, 1, context, 1};
    std::memcpy(p.data(), &h, std::min(size, sizeof h));
    return p;
}

bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 6000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

TEST(worker_channel, hands_packages_to_each_sink_once_and_gives_every_buffer_back) {
    auto comm = std::make_shared<scripted_comm>();
    recording_sink sink;
    int downs = 0;
    {
        channel ch(comm, {1, 2, 3, 4});
        ch.set_link_down_handler([&] { ++downs; });
        ASSERT_TRUE(ch.register_sink(&sink));
        ASSERT_TRUE(ch.register_sink(&sink));  // twice: still one entry
        ASSERT_TRUE(ch.start());
        comm->push(0, package(25, 0x00010000));  // the shortest package
        comm->push(0, package(24, 0x00010000));  // a head alone: refused
        comm->push(1, package(53, 0x41050100));  // a memory-copy frame: the transport's
        comm->push(1, package(4096, 0x00000100));
        ASSERT_TRUE(sink.wait_count(2));
        EXPECT_TRUE(eventually([&] { return comm->m_returned == 4; })) << "a buffer was kept";
        comm->hang_up();  // the host's end goes: both listeners end, the owner hears it once
        ch.stop();
    }
    auto sizes = sink.sizes();
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{25, 4096}));
    EXPECT_EQ(comm->m_given, comm->m_returned);
    EXPECT_EQ(downs, 1);
}

TEST(worker_channel, answers_take_the_plain_path_up_to_1024_bytes_and_nothing_goes_offline) {
    auto comm = std::make_shared<scripted_comm>();
    channel ch(comm, {1, 2, 3, 4});
    const std::vector<uint8_t> buf(2048);
    struct row {
        size_t size;
        int64_t flag, sent_flag;
    };
    for (const row& r : {row{1024, -1, 0}, row{1025, -1, 1}, row{25, 0, 0}, row{25, 2, 2}, row{2048, 0, 0}})
        EXPECT_TRUE(ch.send(buf.data(), r.size, r.flag, -1));
    const auto sent = comm->sends();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], (std::pair<size_t, int64_t>{1024, 0}));
    EXPECT_EQ(sent[1], (std::pair<size_t, int64_t>{1025, 1}));
    EXPECT_EQ(sent[2].second, 0);
    EXPECT_EQ(sent[3].second, 2);
    ch.offline();
    EXPECT_FALSE(ch.send(buf.data(), 25, -1, -1));
    EXPECT_EQ(comm->sends().size(), 5u) << "an offline channel reached the transport";
}

TEST(worker_channel, closing_an_offline_channel_is_not_a_link_down) {
    auto comm = std::make_shared<scripted_comm>();
    int downs = 0;
    channel ch(comm, {1, 2, 3, 4});
    ch.set_link_down_handler([&] { ++downs; });
    ASSERT_TRUE(ch.start());
    ch.offline();
    comm->close();
    ch.stop();
    EXPECT_EQ(downs, 0);
}

}  // namespace
