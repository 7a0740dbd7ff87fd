// libzv_utility in card processes on an emulated card: the file helpers in each access mode and
// the asynchronous writer under load.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "zv_sys_api.h"
#include "zv_utility_api.h"

namespace {

using zv::test::card_suite;
using zv::test::stat_value;

// Drives the file helpers and the asynchronous writer from lambdas that on_card runs, and judges
// each run by the code the lambda returns. The direct tests write a pattern, read it back and
// compare the bytes, then turn to refused arguments and missing files. The writer tests collect
// callback results in g_results and read that list after ZV_UTIL_FOPS_DeinitAsync has drained the
// queue. Each lambda keeps its work between ZV_SYS_Init and ZV_SYS_Deinit, on a platform started
// once for the suite.
constexpr int k_bad_arg = static_cast<int>(ZV_ERR_UTIL_ILLEGAL_PARAM);
constexpr int k_state = static_cast<int>(ZV_ERR_UTIL_STATE);
constexpr int k_io = static_cast<int>(ZV_ERR_UTIL_IO);

// The result points into `text` and is good only while that string lives. A literal passed in
// becomes a temporary that lasts to the end of the full expression, which covers the call it is
// used in.
const ZV_S8* path(const std::string& text) { return reinterpret_cast<const ZV_S8*>(text.c_str()); }

// A page-aligned buffer (direct I/O needs it) with a pattern that differs per byte position.
struct buffer {
    explicit buffer(size_t n, uint8_t seed = 1) : size(n) {
        // A failed allocation leaves `data` null while `size` still holds n; the fill is then
        // skipped.
        if (posix_memalign(&data, 4096, n) != 0) data = nullptr;
        // i * 31 repeats every 256 bytes, so without i / 4096 all pages would look alike. With
        // seed 1, byte 0 is 1 and byte 4096 is 0 + 1 + 1 = 2, which shows up a page written in its
        // neighbour's place.
        for (size_t i = 0; data && i < n; ++i) bytes()[i] = static_cast<uint8_t>(i * 31 + seed + i / 4096);
    }
    ~buffer() { std::free(data); }
    uint8_t* bytes() const { return static_cast<uint8_t*>(data); }
    void* data = nullptr;
    size_t size;
};

// A failed stat gives -1, so the tests also use this to prove that a file does not exist.
off_t file_size(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

class zv_utility : public card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
};

TEST_F(zv_utility, save_and_read_back_in_each_mode) {
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        constexpr uint32_t mib = 1u << 20;
        buffer data(10 * mib);
        struct {
            // A 4 MiB chunk cuts the 10 MiB into 4, 4 and 2, so the last piece is short. Chunk 0
            // names no size. 3000 leaves a tail of 760 bytes after 3495 full chunks and is paired
            // with mode 1, since mode 2 refuses chunks that are not whole pages.
            uint32_t mode;
            uint32_t chunk;
        } cases[] = {{0, 4 * mib}, {1, 4 * mib}, {2, 4 * mib}, {0, 0}, {1, 0}, {2, 0}, {1, 3000}};
        for (const auto& c : cases) {
            std::string file = "/tmp/save_" + std::to_string(c.mode) + "_" + std::to_string(c.chunk);
            // A physical address and a buffer are both given; the comparison further down passes
            // only if the bytes came from the buffer.
            CARD_CHECK_EQ(ZV_UTIL_FOPS_SaveFileFromData(path(file), 0x1234, data.data, 10 * mib, c.chunk, c.mode), 0);
            CARD_CHECK_EQ(file_size(file), static_cast<off_t>(10 * mib));
            buffer back(10 * mib, 0);
            // Seed 0 still fills in a pattern, so the memory is cleared to start the read from a
            // known state.
            std::memset(back.data, 0, back.size);
            CARD_CHECK_EQ(ZV_UTIL_FOPS_GetDataFromFile(path(file), back.data, 10 * mib, c.chunk, c.mode), 0);
            CARD_CHECK(std::memcmp(back.data, data.data, data.size) == 0);
            ::unlink(file.c_str());
        }
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(zv_utility, save_card_memory_by_physical_address) {
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        ZV_U64 phys = 0;
        void* virt = nullptr;
        CARD_CHECK_EQ(ZV_SYS_MemAlloc(&phys, &virt, 0x20000, 0, reinterpret_cast<const ZV_S8*>("dump")), 0);
        // Mixing in the second byte of the index makes neighbouring 256-byte blocks differ: offset
        // 0 holds 0x00 and offset 0x100 holds 0x01.
        for (uint32_t i = 0; i < 0x20000; ++i) static_cast<uint8_t*>(virt)[i] = static_cast<uint8_t>(i ^ (i >> 8));
        // With no buffer the physical address is the source. 0x20000 bytes in chunks of 0x8000
        // make four pieces, each a whole number of 4096-byte pages, as mode 2 needs.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_SaveFileFromData(path("/tmp/card.bin"), phys, nullptr, 0x20000, 0x8000, 2), 0);
        buffer back(0x20000, 0);
        // Reading in another mode than the one that wrote keeps an error common to both directions
        // of mode 2 from cancelling itself out.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_GetDataFromFile(path("/tmp/card.bin"), back.data, 0x20000, 0, 1), 0);
        CARD_CHECK(std::memcmp(back.data, virt, 0x20000) == 0);
        // Physical memory that no mapping reaches.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_SaveFileFromData(path("/tmp/none.bin"), 0x1, nullptr, 0, 0, 2), k_io);
        CARD_CHECK_EQ(ZV_SYS_MemFree(phys, virt), 0);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(zv_utility, arguments_modes_and_file_facts) {
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        buffer data(8192);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_SaveFileFromData(nullptr, 0, data.data, 8192, 0, 1), k_bad_arg);
        // A null buffer is refused here because the physical address is 0 as well, which leaves no
        // source at all.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_SaveFileFromData(path("/tmp/x"), 0, nullptr, 8192, 0, 1), k_bad_arg);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_GetDataFromFile(path("/tmp/x"), nullptr, 8192, 0, 1), k_bad_arg);
        // Only the three access modes of the table.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_SaveFileFromData(path("/tmp/x"), 0, data.data, 8192, 0, 3), k_bad_arg);
        // The largest 32-bit value would turn into -1 in a signed comparison and slip past a plain
        // upper limit.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_GetDataFromFile(path("/tmp/x"), data.data, 8192, 0, 0xffffffffu), k_bad_arg);
        // The refusals above must come before the file is opened, or an empty /tmp/x would be left
        // behind.
        CARD_CHECK_EQ(file_size("/tmp/x"), -1);

        // Reading: never beyond the end of the file, and a missing file is not created.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_SaveFileFromData(path("/tmp/short"), 0, data.data, 4096, 0, 2), 0);
        for (uint32_t mode : {0u, 1u, 2u}) {
            // The file holds 4096 bytes and 8192 are asked for: a short file is a failure, not a
            // partial success. The buffer has room for the full request.
            CARD_CHECK_EQ(ZV_UTIL_FOPS_GetDataFromFile(path("/tmp/short"), data.data, 8192, 0, mode), k_io);
            CARD_CHECK_EQ(ZV_UTIL_FOPS_GetDataFromFile(path("/tmp/missing"), data.data, 4096, 0, mode), k_io);
        }
        CARD_CHECK_EQ(file_size("/tmp/missing"), -1);
        // Mapped chunks sit at multiples of the chunk size: more than one needs whole pages.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_SaveFileFromData(path("/tmp/odd"), 0, data.data, 8192, 3000, 2), k_io);

        // The start values are ones the call does not report here, so a result that was never
        // written is noticed.
        ZV_S32 exists = -1, dir = -1;
        ZV_U32 size = 99;
        CARD_CHECK_EQ(ZV_UTIL_FOPS_GetFileInfo(path("/tmp/missing"), &exists, &size, &dir), 0);
        // A missing path is still a successful query with return code 0; callers must look at
        // `exists`. The directory result is 2 here, 1 for a directory and 0 for a regular file.
        CARD_CHECK(exists == 0 && size == 0 && dir == 2);
        // A single result may be left out with a null pointer; leaving out all three is refused
        // further down.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_GetFileInfo(path("/tmp"), &exists, nullptr, &dir), 0);
        CARD_CHECK(exists == 1 && dir == 1);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_GetFileInfo(path("/tmp/short"), &exists, &size, &dir), 0);
        CARD_CHECK(exists == 1 && size == 4096 && dir == 0);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_GetFileInfo(path("/tmp/short"), nullptr, nullptr, nullptr), k_bad_arg);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_GetFileInfo(nullptr, &exists, nullptr, nullptr), k_bad_arg);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// Results of the asynchronous writer's callbacks, per process.
std::mutex g_results_mtx;
// Filled by writer threads and by calling threads, hence the mutex. The tests read it without the
// lock once DeinitAsync has returned and no queued callback can still run.
std::vector<std::pair<std::string, int>> g_results;
void record_result(const ZV_S8* p, ZV_U64, ZV_VOID*, ZV_U32, ZV_S32 result) {
    std::lock_guard<std::mutex> lock(g_results_mtx);
    // A refused call with a null path still reports, so null is stored as an empty string.
    g_results.emplace_back(p ? reinterpret_cast<const char*>(p) : "", result);
}

TEST_F(zv_utility, async_writer_states) {
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        buffer data(4096);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_WriteAsync(path("/tmp/early"), 0, data.data, 4096, record_result), k_state);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_DeinitAsync(), k_state);
        // The third field is the number of threads, and 0 is refused. A refused configuration
        // leaves the writer stopped, which is why the default start below can succeed.
        ZV_UTIL_FOPS_ASYNC_CFG_T no_threads{2, 0, 0};
        CARD_CHECK_EQ(ZV_UTIL_FOPS_InitAsync(&no_threads), k_bad_arg);
        ZV_UTIL_FOPS_ASYNC_CFG_T bad_mode{7, 0, 2};
        CARD_CHECK_EQ(ZV_UTIL_FOPS_InitAsync(&bad_mode), k_bad_arg);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_InitAsync(nullptr), 0);  // the defaults
        CARD_CHECK_EQ(ZV_UTIL_FOPS_InitAsync(nullptr), k_state);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_WriteAsync(nullptr, 0, data.data, 4096, record_result), k_bad_arg);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_WriteAsync(path("/tmp/a1"), 0, data.data, 4096, record_result), 0);
        // Queueing succeeds although the directory is missing; the I/O failure reaches the caller
        // through the callback alone.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_WriteAsync(path("/tmp/nodir/a2"), 0, data.data, 4096, record_result), 0);
        // Without a callback the outcome is reported to no one, so this job is judged by the size
        // of its file.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_WriteAsync(path("/tmp/a3"), 0, data.data, 4096, nullptr), 0);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_DeinitAsync(), 0);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_WriteAsync(path("/tmp/late"), 0, data.data, 4096, record_result), k_state);
        // Each outcome once: refused ones on the caller's thread, queued ones by a writer.
        std::vector<std::pair<std::string, int>> want = {
            {"/tmp/early", k_state}, {"", k_bad_arg}, {"/tmp/a1", 0}, {"/tmp/nodir/a2", k_io}, {"/tmp/late", k_state}};
        // Six writes were asked for and one had no callback, which leaves five results. The
        // matching count and the search for five different pairs together prove that each came
        // exactly once, in whatever order.
        CARD_CHECK_EQ(g_results.size(), want.size());
        for (const auto& w : want)
            CARD_CHECK(std::find(g_results.begin(), g_results.end(), w) != g_results.end());
        CARD_CHECK_EQ(file_size("/tmp/a3"), 4096);
        // A stopped writer starts again.
        CARD_CHECK_EQ(ZV_UTIL_FOPS_InitAsync(nullptr), 0);
        CARD_CHECK_EQ(ZV_UTIL_FOPS_DeinitAsync(), 0);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(zv_utility, async_writer_under_load) {
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        constexpr int producers = 4, jobs_each = 50;
        constexpr uint32_t size = 64 * 1024;
        // Held by pointer so that a growing vector moves pointers and not buffers: a copied buffer
        // would free the same block twice.
        std::vector<std::unique_ptr<buffer>> data;
        for (int p = 0; p < producers; ++p) data.push_back(std::make_unique<buffer>(size, static_cast<uint8_t>(p + 1)));
        // Each 64 KiB job is written in four chunks of 16 KiB, with three writers serving four
        // producers.
        ZV_UTIL_FOPS_ASYNC_CFG_T cfg{ZV_UTIL_FOPS_MODE_BUFFER, 16 * 1024, 3};
        CARD_CHECK_EQ(ZV_UTIL_FOPS_InitAsync(&cfg), 0);
        // Atomic because the producers count refusals at the same time.
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        // p is captured by value, since the loop changes it while the threads run. The name string
        // ends with its iteration, but the data buffer is shared by the 50 jobs of a producer and
        // stays unchanged until the queue is drained.
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                for (int j = 0; j < jobs_each; ++j) {
                    std::string file = "/tmp/job_" + std::to_string(p) + "_" + std::to_string(j);
                    if (ZV_UTIL_FOPS_WriteAsync(path(file), 0, data[p]->data, size, record_result) != 0) ++refused;
                }
            });
        // The producers must finish before the writer stops, or their late writes would be refused
        // for its state.
        for (auto& t : threads) t.join();
        CARD_CHECK_EQ(ZV_UTIL_FOPS_DeinitAsync(), 0);  // returns after every queued job's callback
        CARD_CHECK_EQ(refused.load(), 0);
        CARD_CHECK_EQ(g_results.size(), static_cast<size_t>(producers * jobs_each));
        for (const auto& r : g_results) CARD_CHECK_EQ(r.second, 0);
        buffer back(size, 0);
        for (int p = 0; p < producers; ++p)
            for (int j = 0; j < jobs_each; ++j) {
                std::string file = "/tmp/job_" + std::to_string(p) + "_" + std::to_string(j);
                CARD_CHECK_EQ(ZV_UTIL_FOPS_GetDataFromFile(path(file), back.data, size, 0, 0), 0);
                // Each producer has its own seed, so a job written from another producer's buffer
                // is caught here.
                CARD_CHECK(std::memcmp(back.data, data[p]->data, size) == 0);
                ::unlink(file.c_str());
            }
        ZV_SYS_Deinit();
        return 0;
    });
    // Stops the test on failure, because the heap figures below mean nothing if the card part
    // broke off early.
    ASSERT_EQ(rc, 0);
    // Every job, its path copy and the thread table went back to the heap of module USER.
    std::string stats = control("os_mem.module", std::to_string(ZV_ID_USER));
    EXPECT_EQ(stat_value(stats, "cur_allocs"), 0) << stats;
    EXPECT_EQ(stat_value(stats, "cur_bytes"), 0) << stats;
    // Shows that the heap was really used, so the zeros above are not those of counters that never
    // moved.
    EXPECT_GE(stat_value(stats, "peak_allocs"), 2) << stats;
}

}  // namespace
