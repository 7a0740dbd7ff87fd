// "/dev/npu" between card processes: task buffers must lie in contiguous card memory, a handle
// serves only the process that made it, and hostile record sizes are refused before the card
// kernel allocates for them.
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "npu_card_support.hpp"

namespace {

using namespace zv_npu_card;

// Adds a memory reading to the card suite. The hostile-size test uses it to see whether refused
// requests leave the card kernel larger.
class npu_card_isolation : public npu_card_suite {
protected:
    // The resident set of card 1's kernel process, in KiB (-1: not found).
    static long kernel_rss_kib() {
        // Takes the pid from the platform's status text and then the resident size from /proc. A
        // line such as "VmRSS: 5120 kB" gives 5120, because stol skips leading blanks and stops at
        // the unit.
        std::istringstream status(s_platform->status());
        std::string line;
        const std::string key = "card 1: kernel pid ";
        long pid = -1;
        while (std::getline(status, line))
            if (line.rfind(key, 0) == 0) pid = std::stol(line.substr(key.size()));
        // No matching line leaves pid at -1, and the caller asserts that its first reading is
        // positive.
        if (pid <= 0) return -1;
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
};

// Reads one value written by the other card process (bounded wait); false on time-out or EOF.
template <typename T>
bool read_from(int fd, T& value, int timeout_ms = 20000) {
    // A hang-up wakes poll too; read then returns 0, which fails the size comparison. The value
    // travels as raw bytes, so T must be trivially copyable and the same type on both sides.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    return ::read(fd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}
// The records sent here are far below PIPE_BUF, so a pipe takes each one whole and the reader
// never sees half of it.
template <typename T>
bool write_to(int fd, const T& value) {
    return ::write(fd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

// Bits 3 and 4 of a task id select the completion queue: id 40 is 0b101000, so its queue is 1. The
// block must hold exactly this one completion, so call it only when no other task of that queue
// can finish. Judging the result is left to the caller.
int collect_one(npu_file& f, uint32_t task_id, uint32_t* result) {
    npu_hal_complete_block_t b;
    CARD_CHECK_EQ(f.collect((task_id >> 3) & 3, b, 10000), 0);
    CARD_CHECK_EQ(b.num, 1u);
    CARD_CHECK_EQ(b.info[0].task_id, task_id);
    *result = b.info[0].result;
    return 0;
}

// Collects the completions of two tasks of one queue, in one block or two; both results 0.
int collect_two(npu_file& f, uint32_t a, uint32_t b) {
    if (((a >> 3) & 3) != ((b >> 3) & 3)) {  // two queues: one completion each
        // Starts at 1, so a 0 can only come from the completion.
        uint32_t r = 1;
        CARD_CHECK_EQ(collect_one(f, a, &r), 0);
        CARD_CHECK_EQ(r, 0u);
        CARD_CHECK_EQ(collect_one(f, b, &r), 0);
        CARD_CHECK_EQ(r, 0u);
        return 0;
    }
    // Two flags instead of a fixed order, since the tasks may arrive either way round and in
    // separate blocks. Any other task id fails the check, and so does a collect that runs out of
    // its wait.
    bool seen_a = false, seen_b = false;
    while (!(seen_a && seen_b)) {
        npu_hal_complete_block_t blk;
        CARD_CHECK_EQ(f.collect((a >> 3) & 3, blk, 10000), 0);
        CARD_CHECK(blk.num >= 1u && blk.num <= 2u);
        for (uint32_t i = 0; i < blk.num; ++i) {
            CARD_CHECK(blk.info[i].task_id == a || blk.info[i].task_id == b);
            CARD_CHECK_EQ(blk.info[i].result, 0u);
            (blk.info[i].task_id == a ? seen_a : seen_b) = true;
        }
    }
    return 0;
}

// ---- task buffers ----

TEST_F(npu_card_isolation, buffers_outside_contiguous_card_memory_are_refused) {
    // Snapshot of the pool bytes that the first row below names as its output; they are compared
    // once the card process has ended.
    const std::string pool_before = card_memory(0x40001000, 64);
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 1)), &h), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        constexpr uint64_t p1_end = 0x60000000ull + 0x1000000ull;  // the test cards' last partition ends here
        struct bad_case {
            const char* what;
            uint32_t index;  // which buffer is spoilt
            uint64_t phys;
            // The sizes matter as much as the addresses. 0x4ffffff0 plus 32 ends at 0x50000010,
            // beyond the pool. p1_end - 16 with size 16 ends exactly at the partition's end, so
            // that row can fail only because the model's tensor is 32 bytes. 0xffffffffffffffe0
            // plus 32 is 2^64, which wraps to 0 and would pass a naive end check.
            uint32_t size;
        } const cases[] = {
            {"an output in the DMA buffer pool below the partitions", 1, 0x40001000ull, 32},
            {"an input in the DMA buffer pool", 0, 0x4ffff000ull, 32},
            {"an output reaching from the pool into the first partition", 1, 0x4ffffff0ull, 32},
            {"an output below card DDR (register windows)", 1, 0x16000000ull, 32},
            {"an output past the end of card memory", 1, 0x100000000ull, 32},
            {"an output between two partitions", 1, p1_end + 0x1000, 32},
            {"an output across a partition's end", 1, p1_end - 16, 32},
            {"a short output whose tensor crosses a partition's end", 1, p1_end - 16, 16},
            {"an address whose range wraps 64 bits", 1, 0xffffffffffffffe0ull, 32},
        };
        for (const auto& c : cases) {
            // Begins with a valid pair and spoils one entry, so the refusal can only be due to
            // that buffer. Index 0 is the input and index 1 the output.
            std::vector<ZV_NPU_SDK_BUF_T> bufs{buf_of(in, 32), buf_of(out, 32)};
            bufs[c.index].phyAddr = c.phys;
            bufs[c.index].nSize = c.size;
            task_request t(h, bufs);
            long long rc = t.submit(f);
            // The error code alone is not enough: the id must still read 0xffffffff, which shows
            // that no task was queued under a real id.
            if (rc != k_illegal || t.task_id != 0xffffffffu) {
                std::fprintf(stderr, "%s: %#llx, task id %#x\n", c.what, rc, t.task_id);
                return 1;
            }
        }
        // A weight area outside the partitions is refused as well.
        {
            std::vector<uint8_t> bytes = blob::build(echo_model(32, 1));
            // The weight area is passed by address within the creation record, so the request is
            // built by hand here. `w` holds 0xffff beforehand and must keep it, as a refused
            // creation hands out no handle.
            ZV_NPU_SDK_BUF_T area{0x40002000ull, 0, 64, 0};
            uint32_t w = 0xffff;
            npu_hal_handle_arg_t a{};
            a.model_addr = reinterpret_cast<uint64_t>(bytes.data());
            a.model_size = static_cast<uint32_t>(bytes.size());
            a.handle_addr = reinterpret_cast<uint64_t>(&w);
            a.prealloc_wbt_addr = reinterpret_cast<uint64_t>(&area);
            CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_CREATE_HANDLE, &a), k_illegal);
            CARD_CHECK_EQ(w, 0xffffu);
        }
        // Buffers of the partitions still run.
        uint32_t r = 1;
        // The same handle that saw nine refused submissions must still run a task, so a refusal
        // may not leave the model blocked.
        task_request ok(h, {buf_of(in, 32), buf_of(out, 32)});
        CARD_CHECK_EQ(ok.submit(f), 0);
        CARD_CHECK_EQ(collect_one(f, ok.task_id, &r), 0);
        CARD_CHECK_EQ(r, 0u);
        CARD_CHECK_EQ(out.virt[0], 1);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
    EXPECT_EQ(card_memory(0x40001000, 64), pool_before);  // nothing was written into the pool
}

// ---- handles of another process ----

TEST_F(npu_card_isolation, a_handle_serves_only_the_process_that_made_it) {
    // Must be set before either process starts. Otherwise the victim's first task could finish
    // before the attacker tries to cancel it, and its id would no longer be live.
    ASSERT_EQ(hw_control("npu.never_complete", "0xffff"), "ok");  // held until the attacker is done
    int to_attacker[2], to_victim[2];
    // Both pipes are made before the processes start, so that both hold the descriptors. Each pipe
    // carries one direction.
    ASSERT_EQ(::pipe(to_attacker), 0);
    ASSERT_EQ(::pipe(to_victim), 0);
    // What the victim gives away: live numbers, so the attacker's calls fail over ownership and
    // not because the numbers are unknown.
    struct shared_state {
        uint32_t handle, running_task, queued_task;
    };
    // The victim makes a model and keeps one task queued behind a running one, then waits until
    // the attacker is done and checks that its handle and both tasks are still its own.
    auto victim = quil::emu::testing::run_as_card(1, [&] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0, r = 1;
        // Affinity 0x1 keeps the model on a single vNPU. Its launch thread runs one task at a
        // time, so with completion held back the second task stays queued behind the first.
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 3)), &h, 0x1), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        task_request t1(h, {buf_of(in, 32), buf_of(out, 32)}, 1), t2(h, {buf_of(in, 32), buf_of(out, 32)}, 2);
        CARD_CHECK_EQ(t1.submit(f), 0);
        CARD_CHECK_EQ(t2.submit(f), 0);
        // Sent only after both submissions were accepted, so the ids are live when the attacker
        // reads them.
        CARD_CHECK(write_to(to_attacker[1], shared_state{h, t1.task_id, t2.task_id}));
        char done = 0;
        // Waits up to the default 20 seconds for the attacker's last step. Collecting earlier
        // would gain nothing, since the tasks are held until the test releases them.
        CARD_CHECK(read_from(to_victim[0], done));
        // Both complete (released together): the attacker's cancels withdrew nothing.
        CARD_CHECK_EQ(collect_two(f, t1.task_id, t2.task_id), 0);
        // Another file of the same process uses the handle, also once the first is closed.
        npu_file g;
        // The second file is set up before the first is closed, so the process has "/dev/npu" open
        // throughout. A handle tied to the file and not the process would fail from here on.
        CARD_CHECK_EQ(g.init(1), 0);
        f.close();
        uint32_t aff = 0;
        CARD_CHECK_EQ(g.get_affinity(h, &aff), 0);
        task_request t3(h, {buf_of(in, 32), buf_of(out, 32)}, 3);
        CARD_CHECK_EQ(t3.submit(g), 0);
        CARD_CHECK_EQ(collect_one(g, t3.task_id, &r), 0);
        CARD_CHECK_EQ(r, 0u);
        CARD_CHECK_EQ(out.virt[0], 3);
        CARD_CHECK_EQ(g.destroy(h), 0);
        CARD_CHECK_EQ(g.deinit(), 0);
        return 0;
    });
    auto attacker = quil::emu::testing::run_as_card(1, [&] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        shared_state v{};
        CARD_CHECK(read_from(to_attacker[0], v));
        // The attacker has an initialised file and valid buffers of its own, which leaves the
        // foreign handle as the only reason for a refusal.
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        uint32_t h = v.handle, aff = 0, fig[3] = {};
        task_request t(h, {buf_of(in, 32), buf_of(out, 32)});
        CARD_CHECK_EQ(t.submit(f), k_handle_invalid);
        CARD_CHECK_EQ(t.task_id, 0xffffffffu);
        // One queued and one running task, because cancelling them takes different paths. The
        // answer is the one for an unknown id, so it does not reveal that the task exists. Had the
        // queued one been withdrawn, the victim's collect_two would miss a completion.
        CARD_CHECK_EQ(f.cancel(v.queued_task), k_task_invalid);
        CARD_CHECK_EQ(f.cancel(v.running_task), k_task_invalid);
        CARD_CHECK_EQ(f.get_affinity(h, &aff), k_handle_invalid);
        CARD_CHECK_EQ(f.set_affinity(h, 0x2), k_handle_invalid);
        CARD_CHECK_EQ(f.cmm_info(h, fig), k_handle_invalid);
        uint32_t type = 0;
        // The remaining queries have no helper in the file wrapper and go through raw records.
        // Each takes the handle as its first field.
        npu_hal_handle_query_t q{h, 0, reinterpret_cast<uint64_t>(&type)};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_MODEL_TYPE, &q), k_handle_invalid);
        npu_hal_wbt_name_size_t ns{h, 0};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_WBT_NAME_TOTAL_SIZE, &ns), k_handle_invalid);
        char names[256];
        npu_hal_wbt_name_info_t ni{h, 0, reinterpret_cast<uint64_t>(names), 0, 0};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_WBT_NAME_INFO, &ni), k_handle_invalid);
        npu_hal_vm_info_t vm{h, 0, 0};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_MODEL_VM_INFO, &vm), k_handle_invalid);
        // Sharing its weights fails the creation, as for a handle that is gone.
        uint32_t mine = 0xffff;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 0)), &mine, 0, {h}), k_nomem);
        CARD_CHECK_EQ(mine, 0xffffu);
        // Asked twice, since a refused destroy must not change the handle's state; the second
        // answer has to equal the first. The victim goes on to use the handle afterwards.
        CARD_CHECK_EQ(f.destroy(h), k_handle_invalid);
        CARD_CHECK_EQ(f.destroy(h), k_handle_invalid);
        CARD_CHECK_EQ(f.deinit(), 0);
        // The very last step, after deinit, so whatever the victim checks next comes after every
        // attempt and after the attacker's own teardown.
        CARD_CHECK(write_to(to_victim[1], char{1}));
        return 0;
    });
    // The order matters: the attacker has to end before the tasks are released, and the victim can
    // end only after the release. These are EXPECTs, so a failing attacker still lets the release
    // happen.
    EXPECT_EQ(attacker->wait(30000), 0);
    EXPECT_EQ(hw_control("npu.release", "0xffff"), "ok");
    EXPECT_EQ(victim->wait(30000), 0);
    // The test kept its own copies of the write ends until now, so a process that died early would
    // not show up as end of file on the pipes. The time-out in read_from bounds that case.
    for (int fd : {to_attacker[0], to_attacker[1], to_victim[0], to_victim[1]}) ::close(fd);
}

// ---- hostile sizes ----

TEST_F(npu_card_isolation, hostile_record_sizes_are_refused_without_allocating) {
    // The card kernel's first requests grow it; measure after one round.
    auto round = [] {
        // One complete session in a card process: set up, send every hostile request several
        // times, and tear down. It is a lambda so that identical sessions can run before and
        // between the memory readings.
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 0)), &h), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        std::vector<uint8_t> model = blob::build(echo_model(32, 0));
        // Share lists hold 64-bit entries although a handle has 32 bits, so the byte size is eight
        // times the count.
        std::vector<uint64_t> share{h};
        npu_hal_cv_task_t cv{0, 0, 1};
        // Rows hold calls instead of data, because the requests use different records. The
        // closures refer to the model, buffers and handle above, which must outlive the loop.
        struct bad_case {
            const char* what;
            std::function<long long()> call;
            long long rc;
        } const cases[] = {
            {"a task copy of 4 GiB",
             [&] {
                 task_request t(h, {buf_of(in, 32), buf_of(out, 32)});
                 // The request is valid as constructed and only its size is then overwritten, so
                 // nothing else can cause the refusal.
                 t.arg.info_size = 0xffffffffu;
                 return t.submit(f);
             },
             k_illegal},
            {"a task copy just above its bound",
             [&] {
                 task_request t(h, {buf_of(in, 32), buf_of(out, 32)});
                 // The bound is 92 + 24 * 65535 + 65536 = 1638468 bytes; this asks for one more.
                 t.arg.info_size = 92u + 24u * 0xffffu + 0x10000u + 1u;
                 return t.submit(f);
             },
             k_illegal},
            {"more buffer records than a model has IOs",
             [&] {
                 task_request t(h, {buf_of(in, 32), buf_of(out, 32)});
                 // 65536 records is one above the limit of 65535. The size of 1572932 bytes stays
                 // below the copy bound, so it is the count that gets refused.
                 t.io.nBufNum = 0x10000u;
                 t.arg.info_size = 92u + 24u * 0xffffu;
                 return t.submit(f);
             },
             k_illegal},
            {"a CV copy of 4 GiB",
             [&] {
                 // The CV record itself is a valid local; only the size of 0xffffffff is hostile.
                 npu_hal_task_arg_t a{reinterpret_cast<uint64_t>(&cv), 0xffffffffu, 0};
                 return npu_call(f.fd(), NPU_IO_CTL_CMD_CV_RUN, &a);
             },
             k_illegal},
            {"a share list of 2^32 - 1 handles (32 GiB)",
             [&] {
                 uint32_t x = 0xffff;
                 npu_hal_handle_arg_t a{};
                 a.model_addr = reinterpret_cast<uint64_t>(model.data());
                 a.model_size = static_cast<uint32_t>(model.size());
                 a.handle_addr = reinterpret_cast<uint64_t>(&x);
                 a.shared_srcs_addr = reinterpret_cast<uint64_t>(share.data());
                 // Times eight bytes this is just under 32 GiB. Multiplied in 32 bits it would
                 // wrap to 0xfffffff8, so the count has to be checked before the multiplication.
                 a.shared_src_num = 0xffffffffu;
                 return npu_call(f.fd(), NPU_IO_CTL_CMD_CREATE_HANDLE, &a);
             },
             k_illegal},
            {"a share list of 1001 handles", [&] {
                 uint32_t x = 0xffff;
                 // All 1001 entries are really there and name a live handle, so the count alone is
                 // wrong. The task layer has 1000 model handles.
                 std::vector<uint64_t> many(1001, h);
                 npu_hal_handle_arg_t a{};
                 a.model_addr = reinterpret_cast<uint64_t>(model.data());
                 a.model_size = static_cast<uint32_t>(model.size());
                 a.handle_addr = reinterpret_cast<uint64_t>(&x);
                 a.shared_srcs_addr = reinterpret_cast<uint64_t>(many.data());
                 a.shared_src_num = 1001;
                 return npu_call(f.fd(), NPU_IO_CTL_CMD_CREATE_HANDLE, &a);
             },
             k_illegal},
            {"a completion request with a null record",
             [&] { return npu_call(f.fd(), NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO0, nullptr); }, k_illegal},
            {"a completion request with a misaligned, unmapped record",
             [&] {
                 // Address 1 gets past a plain null test and must still come back as an error, not
                 // as a fault in the kernel.
                 return npu_call(f.fd(), NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO3, reinterpret_cast<void*>(uintptr_t{1}));
             },
             k_illegal},
        };
        for (const auto& c : cases) {
            for (int i = 0; i < 4; ++i) {  // repeated: an allocation per request would add up
                long long rc = c.call();
                if (rc != c.rc) {
                    std::fprintf(stderr, "%s: %#llx\n", c.what, rc);
                    return 1;
                }
            }
        }
        // A share list within its bound still works.
        uint32_t s = 0xffff;
        // The accepted counterpart: one entry, the live handle. The sharing model is destroyed
        // before the one whose weights it uses.
        CARD_CHECK_EQ(f.create(model, &s, 0, share), 0);
        CARD_CHECK_EQ(f.destroy(s), 0);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    };
    EXPECT_CARD(round);
    long before = kernel_rss_kib();
    ASSERT_GT(before, 0);
    // Two more rounds send eight requests four times each, 64 refusals between the readings.
    // Growth must stay below 16 MiB, which leaves room for ordinary variation but not for one
    // multi-gigabyte buffer that was filled.
    EXPECT_CARD(round);
    EXPECT_CARD(round);
    long after = kernel_rss_kib();
    EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";
}

}  // namespace
