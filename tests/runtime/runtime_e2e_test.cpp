// The runtime against an emulated card: bring-up and teardown, memory round trips, package
// paths, threads with contexts and streams, control requests, log dump.

#include <dirent.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <thread>

#include "raw_enum_calls.h"
#include "dma_buffer.hpp"
#include "e2e.hpp"
#include "quil_emu_client.hpp"
#include "quil_package.hpp"
#include "quil_rt_type_internal.h"
#include "quil_token.h"
#include "runtime/latency.hpp"

namespace rt_e2e {

namespace {

size_t entries(const char* dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d) != nullptr)
            ++n;
        ::closedir(d);
    }
    return n;
}

s32 current_context_id() {
    quilrtContext c = nullptr;
    s32 id = -1;
    if (quilrtGetCurrentContext(&c) != 0 || quilrtGetContextId(c, &id) != 0)
        return -1;
    return id;
}

TEST_F(RuntimeE2E, BringUpAndTeardownLeaveNothingBehind) {
    quilSetLogLevel(2);  // the process logger (its thread and file) lives on: make it first
    const size_t threads = entries("/proc/self/task");
    const size_t fds = entries("/proc/self/fd");
    const long requests = host_driver_stat(run(), 1, "acks");
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilInit(""), 0) << "a second init only counts";
    u32 count = 0;
    EXPECT_EQ(quilrtGetDeviceCount(&count), 0);
    EXPECT_EQ(count, 2u);
    quilrtDeviceList list{};
    EXPECT_EQ(quilrtGetDeviceList(&list), 0);
    ASSERT_EQ(list.num, 2u);
    EXPECT_EQ(list.devices[0], 1);
    EXPECT_EQ(list.devices[1], 2);
    EXPECT_EQ(quilrtSetDevice(7), QUIL_ERR_DEVICE_INVALID_ID);

    ASSERT_EQ(quilrtSetDevice(1), 0);
    EXPECT_EQ(host_driver_stat(run(), 1, "acks"), requests + 1);
    s32 device = 0;
    EXPECT_EQ(quilrtGetDevice(&device), 0);
    EXPECT_EQ(device, 1);
    EXPECT_EQ(current_context_id(), 1) << "the default context is bound to the activating thread";
    EXPECT_EQ(quilrtLatencyLoopback("ping", 4, true), 0);

    std::thread other([&] {
        EXPECT_EQ(quilrtSetDevice(1), 0);
        EXPECT_EQ(current_context_id(), -1) << "a second activation binds the card, not a context";
        quilrtContext def = nullptr;
        EXPECT_EQ(quilrtGetDefaultContext(&def, 1), 0);
        EXPECT_EQ(quilrtSetCurrentContext(def), 0);
        EXPECT_EQ(quilrtLatencyLoopback("pong", 4, true), 0);
        EXPECT_EQ(quilrtResetDevice(1), 0);
        s32 d = 0;
        EXPECT_EQ(quilrtGetDevice(&d), QUIL_ERR_DEVICE_NO_ACTIVE_DEVICE);
    });
    other.join();
    EXPECT_EQ(host_driver_stat(run(), 1, "acks"), requests + 1) << "one port request per process and card";
    EXPECT_EQ(quilrtLatencyLoopback("still", 5, true), 0) << "one activation is left";
    EXPECT_EQ(quilrtResetDevice(1), 0);
    EXPECT_EQ(quilrtResetDevice(1), QUIL_ERR_DEVICE_NOT_ACTIVE);
    EXPECT_EQ(bounded([] { return quilrtLatencyLoopback("gone", 4, true); }), QUIL_ERR_TASK_EXECUTE_FAIL)
        << "a released card fails at once";

    EXPECT_EQ(quilFinalize(), 0);
    EXPECT_EQ(quilFinalize(), 0);
    EXPECT_EQ(quilFinalize(), 0) << "an unmatched finalize does nothing";
    EXPECT_EQ(quilrtGetDeviceCount(&count), 0);
    EXPECT_EQ(count, 0u);
    for (int i = 0; i < 100 && entries("/proc/self/task") != threads; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(entries("/proc/self/task"), threads) << "no thread is left";
    EXPECT_EQ(entries("/proc/self/fd"), fds) << "no descriptor is left";
}

// One host process per DMA buffer size and host scatter-gather block count (the configuration is
// read once per process): every copy kind over a table of sizes. Returns 0 or the failed step.
int memory_round_trips(uint32_t dma_buf_size, uint32_t sg_blocks) {
    const std::string cfg = write_config("{\"dma buf size\": " + std::to_string(dma_buf_size) + "}");
    quil::emu::client::node_control(0, "/dev/zv_mmb_dev", "sg_blocks", std::to_string(sg_blocks));
    if (quilInit(cfg.c_str()) != 0 || quilrtConfigGetDmaBufSize() != dma_buf_size)
        return 1;
    if (quilrtSetDevice(1) != 0)
        return 2;
    const size_t sizes[] = {1, 1023, 1024, 1025, 4096, 65537, (1u << 20) + 3, 4u << 20};
    int step = 10;
    for (size_t size : sizes) {
        void* a = nullptr;
        void* b = nullptr;
        if (quilrtMalloc(&a, size, QUIL_MEM_MALLOC_HUGE_FIRST) != 0 ||
            quilrtMallocCached(&b, size, QUIL_MEM_MALLOC_NORMAL_ONLY) != 0)
            return step + 1;
        const auto data = pattern(size, static_cast<uint32_t>(size));
        std::vector<uint8_t> back(size, 0);
        if (quilrtMemcpy(a, data.data(), size, QUIL_MEMCPY_HOST_TO_DEVICE) != 0 ||
            quilrtMemcpy(back.data(), a, size, QUIL_MEMCPY_DEVICE_TO_HOST) != 0 || back != data)
            return step + 2;
        if (quilrtMemcpy(b, a, size, QUIL_MEMCPY_DEVICE_TO_DEVICE) != 0 || quilrtMemcmp(a, b, size) != 0)
            return step + 3;
        if (quilrtMemset(b, 0x1A5, size) != 0 || quilrtMemcmp(a, b, size) == 0)
            return step + 4;
        std::fill(back.begin(), back.end(), 0);
        if (quilrtMemcpy(back.data(), b, size, QUIL_MEMCPY_DEVICE_TO_HOST) != 0 ||
            back != std::vector<uint8_t>(size, 0xA5))
            return step + 5;
        dma_buffer host;
        if (!host.alloc(size, false, false))
            return step + 6;
        auto* hv = static_cast<uint8_t*>(host.get().blks[0].vir);
        const auto phy = reinterpret_cast<void*>(host.get().blks[0].phy);
        if (quilrtMemcpy(phy, a, size, QUIL_MEMCPY_DEVICE_TO_HOST_PHY) != 0 || std::memcmp(hv, data.data(), size) != 0)
            return step + 7;
        std::memset(hv, 0x3C, size);
        if (quilrtMemcpy(b, phy, size, QUIL_MEMCPY_HOST_PHY_TO_DEVICE) != 0 ||
            quilrtMemcpy(back.data(), b, size, QUIL_MEMCPY_DEVICE_TO_HOST) != 0 ||
            back != std::vector<uint8_t>(size, 0x3C))
            return step + 8;
        if (quilrtMemFlush(a, size) != 0 || quilrtMemInvalidate(b, 1) != 0)
            return step + 9;
        if (quilrtFree(a) != 0 || quilrtFree(b) != 0 || quilrtFree(a) != QUIL_ERR_MEMORY_NOT_DEVICE_MEMORY)
            return step + 10;
        step += 20;
    }
    quilFinalize();
    std::remove(cfg.c_str());
    return 0;
}

TEST_F(RuntimeE2E, MemoryRoundTrips) {
    struct row {
        uint32_t dma_buf_size;
        uint32_t sg_blocks;
    };
    const row rows[] = {{0x100000, 0}, {0x100000, 5}, {0x400000, 0}, {0x400000, 3}};
    for (const row& r : rows) {
        auto host = quil::emu::testing::run_as_host([r] { return memory_round_trips(r.dma_buf_size, r.sg_blocks); });
        EXPECT_EQ(host->wait(120000), 0) << "dma buf " << std::hex << r.dma_buf_size << " sg blocks " << r.sg_blocks;
    }
    quil::emu::client::node_control(0, "/dev/zv_mmb_dev", "sg_blocks", "0");
}

// Payload sizes whose latency package is `target` bytes long.
size_t payload_for(size_t target) {
    for (size_t n = target > 200 ? target - 200 : 0; n <= target; ++n) {
        quil::pkg::host::latency_request r;
        std::string bytes(n, 'x');
        r.set_latency_data(bytes);
        r.set_env({1, 1});
        unsigned size = 0;
        r.encode(quil::pkg::head{0x10000, 1, 1, 1, 1}, size);
        if (size == target)
            return n;
    }
    return 0;
}

TEST_F(RuntimeE2E, LatencyLoopbackAcrossThePackagePaths) {
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    std::vector<size_t> sizes = {0, 1, 4096, 1u << 20};
    for (size_t package : {1023, 1024, 1025})
        sizes.push_back(payload_for(package));
    for (size_t size : sizes) {
        const auto data = pattern(size, 7);
        EXPECT_EQ(quilrtLatencyLoopback(data.data(), static_cast<u32>(size), true), 0) << size;
        EXPECT_EQ(quilrtLatencyLoopback(data.data(), static_cast<u32>(size), false), 0) << size;
    }
}

// Each thread: a context of its own with two streams; requests on both streams at once, every
// reply reaching its task.
TEST_F(RuntimeE2E, ThreadsWithContextsAndStreams) {
    ASSERT_EQ(quilInit(nullptr), 0);
    constexpr int threads = 4, per_stream = 25;
    std::atomic<int> replies{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            quilrtContext ctx = nullptr;
            if (quilrtCreateContext(&ctx, 1 + t % 2) != 0)
                return;
            quilrtStream streams[2] = {};
            if (quilrtCreateStream(&streams[0]) != 0 || quilrtCreateStream(&streams[1]) != 0)
                return;
            for (int n = 0; n < per_stream; ++n) {
                quilrtTask tasks[2] = {};
                quil::pkg::host::latency_request requests[2];
                std::string sent[2];
                for (int s = 0; s < 2; ++s) {
                    quilrtEnvironment env{};
                    quilrtGetEnviromentByStream(streams[s], &env);
                    const uint64_t seq = quilrtGetToken();
                    sent[s] = std::to_string(seq) + std::string(static_cast<size_t>(n * 61 % 2000), 'a' + s);
                    requests[s].set_latency_data(sent[s]);
                    unsigned size = 0;
                    const uint8_t* pkg = requests[s].encode(
                        quil::pkg::head{0x10000, seq, static_cast<uint32_t>(env.device),
                                        static_cast<uint32_t>(env.context), static_cast<uint32_t>(env.stream)},
                        size);
                    quilrtCreateTask(&tasks[s], streams[s], seq, pkg, size, 10000, true, 1);
                }
                for (int s = 0; s < 2; ++s) {
                    void* reply = nullptr;
                    u32 size = 0;
                    quil::pkg::host::latency_response response;
                    if (quilrtWaitTaskFinish(tasks[s]) == 0 && quilrtGetTaskResponse(tasks[s], &reply, &size) == 0 &&
                        response.decode(reply, size) && response.get_latency_data() == sent[s])
                        ++replies;
                    quilrtDestoryTask(tasks[s]);
                }
            }
            quilrtDestroyStream(streams[0]);
            quilrtDestroyStream(streams[1]);
            EXPECT_EQ(quilrtDestroyContext(ctx), 0);
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(replies, threads * per_stream * 2);
}

// Enum values outside the C API's enums are refused with the call's illegal-parameter code before
// anything reaches the card (an unknown copy kind used to run as a card-to-card copy).
TEST_F(RuntimeE2E, OutOfRangeEnumValuesAreRefused) {
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(quilrtMalloc(&a, 4096, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
    ASSERT_EQ(quilrtMalloc(&b, 4096, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
    const auto first = pattern(4096, 1), second = pattern(4096, 2);
    ASSERT_EQ(quilrtMemcpy(a, first.data(), 4096, QUIL_MEMCPY_HOST_TO_DEVICE), 0);
    ASSERT_EQ(quilrtMemcpy(b, second.data(), 4096, QUIL_MEMCPY_HOST_TO_DEVICE), 0);
    void* none = nullptr;
    struct row {
        const char* name;
        std::function<quilError()> call;
    };
    const std::vector<row> rows = {
        {"malloc policy 4", [&] { return raw_malloc(&none, 64, 4); }},
        {"malloc policy 99", [&] { return raw_malloc(&none, 64, 99); }},
        {"cached malloc policy 0xffffffff", [&] { return raw_malloc_cached(&none, 64, 0xFFFFFFFFu); }},
        {"memcpy kind 6", [&] { return raw_memcpy(b, a, 4096, 6); }},
        {"memcpy kind 99", [&] { return raw_memcpy(b, a, 4096, 99); }},
        {"memcpy kind 0x80000000", [&] { return raw_memcpy(b, a, 4096, 0x80000000u); }},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.call(), QUIL_ERR_MEMORY_ILLEGAL_PARAM) << r.name;
    EXPECT_EQ(none, nullptr);
    std::vector<uint8_t> back(4096);
    ASSERT_EQ(quilrtMemcpy(back.data(), b, 4096, QUIL_MEMCPY_DEVICE_TO_HOST), 0);
    EXPECT_EQ(back, second) << "no copy ran";
    ASSERT_EQ(quilrtMalloc(&none, 64, QUIL_MEM_MALLOC_SIZE_ALIGN), 0) << "the last policy is one";
    EXPECT_EQ(quilrtFree(none), 0);
    EXPECT_EQ(quilrtFree(a), 0);
    EXPECT_EQ(quilrtFree(b), 0);
}

// The process's standard output, where the process logger's console lines (warnings and errors)
// go, into a file of its own while this lives. The logger writes on a thread of its own: a line
// of this test's, logged after the ones it waits for, says that they were written.
class console_lines {
public:
    console_lines() {
        std::fflush(stdout);
        m_saved = ::dup(1);
        m_fd = ::mkstemp(m_path);
        if (m_saved >= 0 && m_fd >= 0)
            ::dup2(m_fd, 1);
    }
    ~console_lines() {
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, 1);
            ::close(m_saved);
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_path);
        }
    }
    bool ok() const { return m_saved >= 0 && m_fd >= 0; }
    // Every line logged until now, once the logger wrote them; empty when it did not within a
    // bound that ends a hung test.
    std::string until_now() {
        const std::string marker = "console_lines marker " + std::to_string(++m_markers);
        spdlog::get("quil_logger")->error("{}", marker);
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
            std::ifstream in(m_path);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find(marker) != std::string::npos)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::string();
    }

private:
    char m_path[32] = "/tmp/console_lines.XXXXXX";
    int m_saved = -1, m_fd = -1;
    int m_markers = 0;
};

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A copy the card refuses (past the end of a block, from a freed block) fails, and one line of
// the caller's log names the card range and why.
TEST_F(RuntimeE2E, ARefusedCopyNamesItsCardRange) {
    if (!real_card_built())
        GTEST_SKIP() << "the card's worker, whose transport judges the ranges, is not built";
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    console_lines lines;
    ASSERT_TRUE(lines.ok());
    void* block = nullptr;
    ASSERT_EQ(quilrtMalloc(&block, 4096, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
    std::vector<char> host(8192, 1);
    const auto at = reinterpret_cast<uintptr_t>(block);
    char range[64];
    EXPECT_NE(quilrtMemcpy(block, host.data(), 8192, QUIL_MEMCPY_HOST_TO_DEVICE), 0);
    std::snprintf(range, sizeof range, "to card memory %#lx..%#lx failed", static_cast<unsigned long>(at),
                  static_cast<unsigned long>(at + 8192));
    const std::string past = std::string("copy of 0x2000 bytes ") + range;
    ASSERT_EQ(quilrtFree(block), 0);
    EXPECT_NE(quilrtMemcpy(host.data(), block, 64, QUIL_MEMCPY_DEVICE_TO_HOST), 0);
    std::snprintf(range, sizeof range, "from card memory %#lx..%#lx failed", static_cast<unsigned long>(at),
                  static_cast<unsigned long>(at + 64));
    const std::string freed = std::string("copy of 0x40 bytes ") + range;
    const std::string text = lines.until_now();
    EXPECT_EQ(count_of(text, past), 1u) << text;
    EXPECT_EQ(count_of(text, freed), 1u) << text;
    EXPECT_EQ(count_of(text, "as it refuses a range this process does not hold"), 2u) << text;
    EXPECT_EQ(quilrtResetDevice(1), 0);
}

// No platform where the process looks: every quilInit fails, and the runtime says once where it
// looked and how to start a platform there.
TEST(RuntimeNoPlatform, AFailedOpenSaysOnceWhereItLookedAndHowToStartAPlatform) {
    const char* was = std::getenv("QUIL_EMU_DIR");
    const std::string saved = was ? was : "";
    const std::string nowhere = "/nonexistent/quil-rt-test-" + std::to_string(::getpid());
    ::setenv("QUIL_EMU_DIR", nowhere.c_str(), 1);
    quilSetLogLevel(2);  // the process logger first: its lines go where this test reads them
    std::string text;
    {
        console_lines lines;
        ASSERT_TRUE(lines.ok());
        EXPECT_NE(quilInit(nullptr), 0);
        EXPECT_NE(quilInit(nullptr), 0);
        text = lines.until_now();
    }
    if (was)
        ::setenv("QUIL_EMU_DIR", saved.c_str(), 1);
    else
        ::unsetenv("QUIL_EMU_DIR");
    EXPECT_EQ(count_of(text, "open /dev/quil_host fail, errno: 2"), 2u) << text;
    EXPECT_EQ(count_of(text, "no emulated platform serves /dev/quil_host: none runs in run dir " + nowhere +
                                 " (QUIL_EMU_DIR); start one there with `quil_emu up --dir " + nowhere + "`"),
              1u)
        << text;
}

TEST_F(RuntimeE2E, ControlRequests) {
    ASSERT_EQ(quilInit(nullptr), 0);
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtCreateContext(&ctx, 1), 0) << "activates the card and makes a second context";
    EXPECT_EQ(current_context_id(), 2);
    const char* out = nullptr;
    EXPECT_EQ(quilrtControlExecuteShellCmd("echo hello", nullptr, 0, &out, 5000), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "hello\n");
    const char* first = out;
    const char* args[] = {"a", "b"};
    std::thread other([] {
        quilrtContext c = nullptr;
        quilrtGetDefaultContext(&c, 1);
        quilrtSetCurrentContext(c);
        const char* o = nullptr;
        EXPECT_EQ(quilrtControlExecuteShellCmd("echo", nullptr, 0, &o, 5000), 0);
    });
    other.join();
    EXPECT_STREQ(first, "hello\n") << "another thread's command leaves this thread's text";
    EXPECT_EQ(quilrtControlExecuteShellCmd("echo", args, 2, &out, 5000), 0);
    EXPECT_STREQ(out, "a b\n");
    const char* kept = out;
    EXPECT_EQ(quilrtControlExecuteShellCmd("true", nullptr, 0, &out, 5000), 0);
    EXPECT_EQ(out, kept) << "an empty output leaves the pointer";
    EXPECT_EQ(quilrtControlExecuteShellCmd("true", nullptr, 0, nullptr, 5000), 0);
    EXPECT_EQ(quilrtControlExecuteShellCmd("exit 1", nullptr, 0, &out, 5000), QUIL_ERR_SYSCTRL_EXECUTE_FAIL);
    EXPECT_EQ(quilrtControlExecuteShellCmd(nullptr, nullptr, 0, &out, 5000), QUIL_ERR_SYSCTRL_NULL_POINTER);
    EXPECT_EQ(quilrtControlCreateContext(1), QUIL_ERR_SYSCTRL_CHECK) << "only the current context";
    EXPECT_EQ(quilrtDestroyContext(ctx), 0);
    EXPECT_EQ(current_context_id(), -1);
}

TEST_F(RuntimeE2E, LogDumpIntoAFolderMadeForIt) {
    namespace fs = std::filesystem;
    const fs::path nested = fs::path(run()) / "dumps" / "a" / "b";
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    ASSERT_EQ(quilrtLog(0x3, 0, nested.c_str()), 0) << "the folder and its parents are made";
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(nested)) {
        ++files;
        EXPECT_EQ(entry.path().filename().string().rfind("dev1_", 0), 0u) << entry.path();
        EXPECT_GT(fs::file_size(entry.path()), 0u);
    }
    EXPECT_EQ(files, 1u);
}

// The card names the dump file: only a plain file name of it is used, inside the caller's folder.
TEST_F(FaultE2E, LogDumpStaysInTheCallersFolder) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(run()) / "dumps";
    set_card_args(run(), 2, {"--log-name=../../../escape.tar.gz"});
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(2), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    const fs::path nested = root / "a" / "b";
    ASSERT_EQ(quilrtLog(0x3, 0, nested.c_str()), 0);
    const fs::path file = nested / "dev1_log_20250102030405.tar.gz";
    ASSERT_TRUE(fs::exists(file));
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "logs of kind 3");
    EXPECT_EQ(quilrtLog(0x10, 0, (nested.string() + "/").c_str()), 0) << "with a trailing slash: the same file";
    size_t files = 0;
    for (auto it = fs::directory_iterator(nested); it != fs::directory_iterator(); ++it)
        ++files;
    EXPECT_EQ(files, 1u) << "the second dump of that name replaced the first";

    quilrtContext card2 = nullptr;
    ASSERT_EQ(quilrtGetDefaultContext(&card2, 2), 0);
    ASSERT_EQ(quilrtSetCurrentContext(card2), 0);
    const fs::path inside = root / "c";
    ASSERT_EQ(quilrtLog(0x1, 0, inside.c_str()), 0);
    EXPECT_TRUE(fs::exists(inside / "dev2_escape.tar.gz")) << "the card's name is reduced to a file name";

    // a name that leaves no file name: refused, nothing written
    ASSERT_EQ(quilrtResetDevice(2), 0);
    set_card_args(run(), 2, {"--log-name=logs/.."});
    ASSERT_EQ(quilrtSetDevice(2), 0);
    ASSERT_EQ(quilrtSetCurrentContext(card2), 0);
    const fs::path none = root / "d";
    EXPECT_EQ(quilrtLog(0x1, 0, none.c_str()), QUIL_ERR_SYSLOG_DUMP);
    EXPECT_TRUE(fs::is_empty(none));
}

TEST_F(FaultE2E, ControlReplyForAnotherCommand) {
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    const char* out = nullptr;
    EXPECT_EQ(quilrtControlExecuteShellCmd("reply-with-another-command", nullptr, 0, &out, 5000),
              QUIL_ERR_SYSCTRL_UNEXPECT_RESPONSE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(quilrtLatencyLoopback("x", 1, true), 0) << "the task was destroyed, the link goes on";
}

}  // namespace
}  // namespace rt_e2e
