// zv_ive inside a card kernel of the test process, on the vision engine model: the OS layer's
// edge cases, handles, the finish list's overflow, and the engine's time-out and failed reset
// with their log lines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ive_hw.h"
#include "quil_hw.hpp"
#include "quil_ive_hw.hpp"
#include "quil_kernel.hpp"

namespace {

// The address is the start of the 64M pool that SetUp names in the zv_cmm.cmmpool parameter, so
// tasks write into memory that exists on this card.
constexpr uint64_t k_dst = 0x50000000ull;  // card memory the test's tasks write

// A card kernel with zv_ive probed on the engine model.
class ive_module : public ::testing::Test {
protected:
    // The board and the engine model are installed before load(), so that the driver finds its
    // hardware when it probes. g_ive_pdrv being set and the version line in the log then prove the
    // probe. An ASSERT that fails here skips the test body, but gtest still calls TearDown.
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/zv_ive_test_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        int err = 0;
        quil::kern::options opts;
        opts.card_mem = quil::emu::memory_file::open(m_dir + "/mem", 0x100000000ull, true, &err);
        ASSERT_TRUE(opts.card_mem) << err;
        opts.console_level = -1;
        opts.params = {"zv_cmm.cmmpool=anonymous,0,0x50000000,64M"};
        m_kernel = quil::kern::kernel::create(opts, nullptr, &err);
        ASSERT_TRUE(m_kernel) << err;
        m_board = quil::hw::install(*m_kernel, &err);
        ASSERT_TRUE(m_board) << err;
        m_model = quil::hw::ive::install(*m_kernel, &err);
        ASSERT_TRUE(m_model) << err;
        ASSERT_EQ(m_kernel->load(), 0);
        ASSERT_NE(g_ive_pdrv, nullptr);  // probed
        ASSERT_TRUE(logged("IVE Driver ([Zenvra version]: zv_ive V3.0.2_"));
    }
    void TearDown() override {
        // The kernel goes first, while the model and the board installed on it still exist. After
        // a SetUp that stopped early some of these pointers are null, and reset() does nothing on
        // those.
        m_kernel.reset();
        m_model.reset();
        m_board.reset();
        ::unlink((m_dir + "/mem").c_str());
        ::rmdir(m_dir.c_str());
    }
    bool logged(const std::string& text) const { return count_logged(text) > 0; }
    // Counts the log lines that contain the text, not its occurrences: a line that holds it twice
    // counts once.
    long count_logged(const std::string& text) const {
        auto lines = m_kernel->log_lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    std::string m_dir;
    std::unique_ptr<quil::kern::kernel> m_kernel;
    std::unique_ptr<quil::hw::board> m_board;
    std::unique_ptr<quil::hw::ive::model> m_model;
};

// Removing the driver while files are open stops the engine and frees everything, the task
// group of those files included.
TEST_F(ive_module, remove_with_open_files_frees_the_task_group) {
    ZV_OSAL_FILE_T a{}, b{};
    ASSERT_NE(g_ive_pdrv->dev->fops, nullptr);
    ASSERT_EQ(g_ive_pdrv->dev->fops->open(&a), 0);
    ASSERT_EQ(g_ive_pdrv->dev->fops->open(&b), 0);
    EXPECT_EQ(a.private_data, b.private_data);  // one group for every file
    EXPECT_GT(zv_os_mem_charged(IVE_MOD_ID), 0ul);
    // The files a and b are still open here, with no release call before. g_ive_pdrv is null
    // afterwards, so the device's fops can no longer be reached through it.
    m_kernel->unload();
    EXPECT_EQ(g_ive_pdrv, nullptr);
    EXPECT_EQ(zv_os_mem_charged(IVE_MOD_ID), 0ul);
    EXPECT_TRUE(logged("IVE Driver ([Zenvra version]: zv_ive V3.0.2_"));
    EXPECT_TRUE(logged("Exit Success!"));
}

// The engine brought up without a file, for the queue's own calls.
class ive_kernel : public ive_module {
protected:
    // Brings up the core, then the task layer, then the group that receives finish records. m_up
    // is set last, so a set-up that stops half way leaves it false and TearDown skips the engine
    // part.
    void SetUp() override {
        ive_module::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so the failure
        // has to be asked for here before the engine is touched.
        if (HasFatalFailure()) return;
        ASSERT_EQ(ive_core_init(), 0);
        ASSERT_EQ(ive_task_init(), 0u);
        ive_lock_no_schedule_init(&m_group.lock);
        ive_thread_cond_init(&m_group.cond);
        INIT_LIST_HEAD(&m_group.finish_list);
        ZV_OSAL_SYNC_atomic_init(&m_group.inflight);
        ZV_OSAL_SYNC_atomic_init(&g_task_run_count);
        ZV_OSAL_SYNC_atomic_set(&g_task_run_count, 0);
        m_up = true;
    }
    void TearDown() override {
        if (m_up) {
            // The queue and the core stop before the group is taken apart, because finishing tasks
            // add their records to m_group. The list is then emptied without its lock, and the
            // lock, the condition and the counters go last. The kernel has to outlive all this, so
            // the base TearDown comes at the end.
            ive_task_deinit();
            ive_core_deinit();
            task_fnode *f, *tmp;
            // The safe form of the loop keeps the next entry in tmp, since f is freed inside the
            // body.
            list_for_each_entry_safe(f, tmp, &m_group.finish_list, list) {
                list_del(&f->list);
                os_mem_free(f);
            }
            ive_lock_no_schedule_destroy(&m_group.lock);
            ive_thread_cond_destroy(&m_group.cond);
            ZV_OSAL_SYNC_atomic_destroy(&m_group.inflight);
            ZV_OSAL_SYNC_atomic_destroy(&g_task_run_count);
        }
        ive_module::TearDown();
    }
    // An instant (or queued) DMA that sets 16 bytes at k_dst; its handle.
    u32 submit_set(u32 instant) {
        // Every block comes from os_mem_malloc and none is freed here after the submit: the node
        // and all it points to are handed over with it. Locals would be gone once this function
        // returns, while a queued task may still need them.
        auto* node = static_cast<ive_task_node*>(os_mem_malloc(sizeof(ive_task_node)));
        auto* task = static_cast<ive_task_desc*>(os_mem_malloc(sizeof(ive_task_desc)));
        auto* img = static_cast<ZV_IVE_IMAGE_T*>(os_mem_malloc(2 * sizeof(ZV_IVE_IMAGE_T)));
        auto* ctrl = static_cast<ZV_IVE_DMA_CTRL_T*>(os_mem_malloc(sizeof(ZV_IVE_DMA_CTRL_T)));
        std::memset(node, 0, sizeof(*node));
        std::memset(task, 0, sizeof(*task));
        std::memset(img, 0, 2 * sizeof(*img));
        std::memset(ctrl, 0, sizeof(*ctrl));
        // Source and destination describe the same row of 16 bytes at k_dst. The bytes written
        // come from u64Val, so 16 bytes take the 8-byte value twice.
        for (int i = 0; i < 2; ++i) {
            img[i].au64PhyAddr[0] = k_dst;
            img[i].au32Stride[0] = 16;
            img[i].u32Width = 16;
            img[i].u32Height = 1;
        }
        ctrl->enMode = ZV_IVE_DMA_MODE_SET_8BYTE;
        ctrl->u64Val = 0x0102030405060708ull;
        task->pstSrc = img;  // one allocation per array, as the driver builds them
        task->u32SrcNum = 1;
        task->pstDst = static_cast<ZV_IVE_IMAGE_T*>(os_mem_malloc(sizeof(ZV_IVE_IMAGE_T)));
        *task->pstDst = img[1];
        task->u32DstNum = 1;
        task->pCtrl = ctrl;
        INIT_LIST_HEAD(&node->list);
        node->pstTask = task;
        node->u32Op = IVE_OP_DMA;
        // This callback, the group and tgid 42 decide where the result lands: in
        // m_group.finish_list, under the process number that finish_of looks for.
        node->pfnFinish = zv_ive_task_finish;
        node->pstGroup = &m_group;
        node->bInstant = instant;
        node->tgid = 42;
        u32 handle = 0;
        ZV_OSAL_SYNC_atomic_inc(&m_group.inflight);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. With bInstant
        // set, the finish record exists by the time this returns, and the tests rely on that when
        // they call finish_of at once.
        EXPECT_EQ(ive_task_submit(IVE_OP_DMA, &handle, node), 0);
        return handle;
    }
    // The finish record of `handle` (process 42): its bFinish, or -1 when there is none.
    int finish_of(u32 handle) {
        ive_lock_no_schedule_lock(&m_group.lock);
        int found = -1;
        task_fnode* f;
        // Handle and process must both match. The loop has no break, so if a handle was given out
        // twice the record nearer the end of the list decides.
        list_for_each_entry(f, &m_group.finish_list, list) if (f->u32Handle == handle && f->tgid == 42) found = f->bFinish;
        ive_lock_no_schedule_unlock(&m_group.lock);
        return found;
    }

    ive_task_group m_group{};
    bool m_up = false;
};

TEST_F(ive_kernel, bounded_add_admits_below_the_limit_only) {
    ZV_OSAL_SYNC_atomic_t a{};
    ZV_OSAL_SYNC_atomic_init(&a);
    ZV_OSAL_SYNC_atomic_set(&a, 127);
    // The result is the value before the call, whether or not the addition took place. A caller
    // learns from it whether it was admitted: 127 is below 128, so the counter moves to 128, while
    // the next call returns 128 and leaves the counter alone.
    EXPECT_EQ(ive_arch_atomic_fetch_add_le(&a, 1, 128), 127);
    EXPECT_EQ(ZV_OSAL_SYNC_atomic_read(&a), 128);
    EXPECT_EQ(ive_arch_atomic_fetch_add_le(&a, 1, 128), 128);
    EXPECT_EQ(ZV_OSAL_SYNC_atomic_read(&a), 128);
    ZV_OSAL_SYNC_atomic_set(&a, -5);  // signed comparison
    EXPECT_EQ(ive_arch_atomic_fetch_add_le(&a, 1, 128), -5);
    ZV_OSAL_SYNC_atomic_destroy(&a);
}

TEST_F(ive_kernel, a_broadcast_is_kept_for_one_waiter_and_the_second_times_out) {
    ive_cond c{};
    ive_lock_no_schedule_t l{};
    ive_thread_cond_init(&c);
    ive_lock_no_schedule_init(&l);
    ive_thread_cond_broadcast(&c);  // before anyone waits
    ive_lock_no_schedule_lock(&l);
    // Nobody broadcasts during this wait. It returns 0 because the earlier broadcast was
    // remembered, and taking it uses it up, which is why the next wait ends with -2.
    EXPECT_EQ(ive_thread_cond_waittime(&c, &l, IVE_LOCK_NO_SCHEDULE, 5000), 0);
    EXPECT_EQ(ive_thread_cond_waittime(&c, &l, IVE_LOCK_NO_SCHEDULE, 20), -2);  // consumed
    ive_lock_no_schedule_unlock(&l);
    // two waiters, one broadcast: one returns 0, the other times out
    std::atomic<int> zeros{0}, timeouts{0}, waiting{0};
    // The waiter announces itself while it holds the lock, so the second one can do so only after
    // the first has let go of the lock inside its wait.
    auto waiter = [&] {
        ive_lock_no_schedule_lock(&l);
        ++waiting;
        int rc = ive_thread_cond_waittime(&c, &l, IVE_LOCK_NO_SCHEDULE, 300);
        ive_lock_no_schedule_unlock(&l);
        (rc == 0 ? zeros : timeouts)++;
    };
    std::thread a(waiter), b(waiter);
    // Gives both threads about five seconds or more to announce themselves. The second may not
    // have reached its wait yet when the broadcast comes, but a broadcast is kept for one waiter,
    // so the counts come out the same.
    for (int i = 0; i < 5000 && waiting < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ive_thread_cond_broadcast(&c);
    a.join();
    b.join();
    EXPECT_EQ(zeros.load(), 1);
    EXPECT_EQ(timeouts.load(), 1);
    ive_lock_no_schedule_destroy(&l);
    ive_thread_cond_destroy(&c);
}

TEST_F(ive_kernel, a_thread_name_is_cut_to_31_characters_and_join_ends_it) {
    // Static, because a lambda passed as a plain function pointer cannot capture a local. The
    // comma expression in the lambda counts the run and returns 0, the value expected from the
    // join.
    static std::atomic<int> ran{0};
    ive_thread* t = ive_thread_create([](void*) { return ++ran, 0; }, nullptr, "0123456789012345678901234567890123456789", 0);
    ASSERT_NE(t, nullptr);
    // The name passed in has 40 characters and the first 31 remain. It is read before the join,
    // which ends the thread.
    EXPECT_EQ(std::string(t->name), "0123456789012345678901234567890");
    // The join has to come before ran is read: only then is it certain that the thread function
    // has run.
    EXPECT_EQ(ive_thread_join(t), 0);
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(ive_kernel, handles_run_to_0x7fffffff_and_start_again_at_1) {
    EXPECT_EQ(submit_set(1), 1u);
    // The next handle is g_handle plus one, so this value yields 0x7FFFFFFF. The one after wraps
    // to 1 and not to 0, and the status then announces 2.
    g_handle = 0x7FFFFFFE;
    EXPECT_EQ(submit_set(1), 0x7FFFFFFFu);
    EXPECT_EQ(submit_set(1), 1u);
    EXPECT_EQ(finish_of(0x7FFFFFFF), 1);
    ive_task_status st{};
    ive_get_task_status(&st);
    EXPECT_EQ(st.u32NextHandle, 2u);
    EXPECT_EQ(st.u32TaskNum, 3u);
    EXPECT_EQ(st.u32FinishNum, 3u);
}

// The oldest of 128 records is dropped for a new one, and its admission goes with it.
TEST_F(ive_kernel, a_full_finish_list_drops_the_oldest_record_with_its_admission) {
    ZV_OSAL_SYNC_atomic_set(&g_task_run_count, 129);  // as if 129 tasks were admitted
    // Calls the finish callback directly, without an engine run. Records 1 to 128 fill the list
    // and leave the run count at 129, since a record keeps its admission. The 129th pushes out
    // handle 1, which lowers the count to 128 and leaves handles 2 to 129.
    for (u32 h = 1; h <= 129; ++h) ASSERT_EQ(zv_ive_task_finish(h, IVE_OP_ADD, 0, 1, &m_group, 42), 0);
    EXPECT_EQ(m_group.u32FnodeNum, 128u);
    EXPECT_EQ(ZV_OSAL_SYNC_atomic_read(&g_task_run_count), 128);
    EXPECT_EQ(finish_of(1), -1);
    EXPECT_EQ(finish_of(2), 1);
    EXPECT_EQ(finish_of(129), 1);
}

TEST_F(ive_kernel, a_lost_interrupt_dumps_the_registers_and_resets_the_engine) {
    // The model now holds each run open, so no completion interrupt arrives and the instant submit
    // below returns only after the driver's own time-out.
    ASSERT_EQ(m_model->control("never_complete", "1"), "ok");
    ive_statis_info before{};
    ive_get_statis_info(&before);
    u32 h = submit_set(1);
    // 0 and not -1: a task that timed out still gets a finish record, marked as not completed.
    EXPECT_EQ(finish_of(h), 0);
    EXPECT_TRUE(logged("task id 0 wait irq timeout!"));
    EXPECT_TRUE(logged(">>>>>>>>>>> Dump IVE Register >>>>>>>>>>"));
    EXPECT_TRUE(logged("    offset-000 : [0x"));
    EXPECT_TRUE(logged("    offset-160 : [0x"));
    // The dump runs from offset 0x000 to 0x160 in steps of 16 bytes: 0x160 / 16 = 22, and the line
    // at 0 makes 23.
    EXPECT_EQ(count_logged("    offset-"), 2 * 23);  // 23 lines, through the module logger and printk
    EXPECT_TRUE(logged("<<<<<<<<<< Dump IVE Register <<<<<<<<<<"));
    EXPECT_TRUE(logged("ive rst status, [-0x0]: 0x"));
    EXPECT_NE(m_model->control("", "").find("busy=0"), std::string::npos);  // halted by the reset
    ive_statis_info after{};
    ive_get_statis_info(&after);
    // The run that timed out raised no interrupt, so the total must not have moved.
    EXPECT_EQ(after.u64TotalIntCnt, before.u64TotalIntCnt);
    // The hold has to be lifted before the next submit, or that task would time out as well. Its
    // completion shows that the engine is usable after the reset.
    ASSERT_EQ(m_model->control("never_complete", "0"), "ok");
    EXPECT_EQ(finish_of(submit_set(1)), 1);
}

// A run the engine cannot compute ends with its fault status: the task did not complete on the
// engine (its finish record says so, which the query answers as 0x80150053), one line is
// logged, and the next task completes.
TEST_F(ive_kernel, a_run_the_engine_cannot_compute_fails_its_task) {
    ASSERT_EQ(m_model->control("fault_next", "1"), "ok");
    u32 h = submit_set(1);
    EXPECT_EQ(finish_of(h), 0);
    // Taken before the next task runs, so the comparison at the end shows that a task that
    // completes adds no such line.
    const long lines = count_logged("task id 0 not computed by the engine!");  // its channels' lines
    EXPECT_GE(lines, 1);
    EXPECT_FALSE(logged("wait irq timeout!"));
    EXPECT_NE(m_model->control("", "").find("faults=1"), std::string::npos) << m_model->control("", "");
    EXPECT_EQ(finish_of(submit_set(1)), 1);
    EXPECT_EQ(count_logged("task id 0 not computed by the engine!"), lines) << "one message a failed task";
}

TEST_F(ive_kernel, an_engine_that_never_idles_fails_its_reset_and_the_task_never_starts) {
    ASSERT_EQ(m_model->control("halt_busy", "1"), "ok");
    // The reset reports the busy engine itself. A submit meets the same failure when it starts its
    // task, and the task still gets a finish record with 0, so its handle can be answered.
    EXPECT_EQ(ive_hw_reset(g_ive_pdrv), ZV_ERR_IVE_BUSY);
    u32 h = submit_set(1);
    EXPECT_EQ(finish_of(h), 0);
    EXPECT_TRUE(logged("reset hw failed!"));
    EXPECT_TRUE(logged("task start fail!"));
    // Once the engine can go idle again the same reset succeeds, so the earlier failure leaves
    // nothing behind that blocks it.
    ASSERT_EQ(m_model->control("halt_busy", "0"), "ok");
    EXPECT_EQ(ive_hw_reset(g_ive_pdrv), 0u);
}

// What each programmer writes, read back from the engine window (runs held, so nothing but the
// programming changes the registers).
TEST_F(ive_kernel, programmers_write_the_ports_parameters_and_control_words) {
    ASSERT_EQ(m_model->control("never_complete", "1"), "ok");
    uint8_t* win = m_kernel->phys(quil::hw::ive::reg_phys, quil::hw::ive::reg_size);
    ASSERT_NE(win, nullptr);
    // Copies the word out with memcpy, which avoids reading a byte buffer through a uint32_t
    // pointer.
    auto reg = [&](uint32_t off) {
        uint32_t v;
        std::memcpy(&v, win + off, 4);
        return v;
    };
    // The second plane lies 0x10000 above the first. The strides stay 0, and the expected line
    // words below follow from the width alone.
    auto image = [](uint64_t phys, uint32_t w, uint32_t h, int type) {
        ZV_IVE_IMAGE_T i{};
        i.au64PhyAddr[0] = phys;
        i.au64PhyAddr[1] = phys + 0x10000;
        i.u32Width = w;
        i.u32Height = h;
        i.enType = static_cast<ZV_IVE_IMAGE_TYPE_E>(type);
        return i;
    };
    struct expect {
        uint32_t off, value;
    };
    // One programming run: ctrl holds the raw bytes of the operator's control structure, and regs
    // the offsets and words expected afterwards. A register that is not listed is not checked.
    struct program_case {
        const char* what;
        u32 op;
        std::vector<uint8_t> ctrl;
        int src_type, dst2_type;
        uint32_t dst_w;
        std::vector<expect> regs;
    };
    // Lays each word out lowest byte first, as the card's structures hold it: 1 becomes 01 00 00
    // 00.
    auto bytes = [](std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> b;
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return b;
    };
    // 45 / 16 is 2, so the word is 0x20002, the same count in both halves. The Canny case has a
    // destination 200 wide, which would give 13, so a 2 there proves that the source width was
    // used.
    const uint32_t lw30 = (30 + 15) / 16 | ((30 + 15) / 16) << 16;  // 30 pixels of 8 bits
    // Line words count 16-byte units: 30 pixels of 16 bits are 60 bytes and give 4, 30 sums of 4
    // bytes are 120 and give 8. Port addresses are stored divided by 16, so 0x50001000 reads back
    // as 0x5000100. Control bytes are packed into words: THRESH places 10 and 20 in the upper half
    // of 0x0F4, and 30, 40, 50 and mode 3 in 0x100.
    const program_case cases[] = {
        {"SUB absolute leaves 0xEC", IVE_OP_SUB, bytes({0}), 0, 0, 30, {{0x0EC, 0xDEADBEEF}, {0x084, 0x100001}}},
        {"SUB shift", IVE_OP_SUB, bytes({1}), 0, 0, 30, {{0x0EC, 1}, {0x084, 0x100001}}},
        {"ADD weights", IVE_OP_ADD, {0x40, 0x30}, 0, 0, 30,
         {{0x0F4, 0x4030}, {0x084, 0x200001}, {0x02C, 0x5000000}, {0x034, 0x5000100}, {0x068, 30 | (20u << 16)}}},
        {"Canny line word from the source", IVE_OP_CANNYEDGE, {77}, 0, 0, 200, {{0x05C, lw30}, {0x0F0, 77u << 16}, {0x084, 0x101}}},
        {"CCL 8-connected", IVE_OP_CCL, bytes({1}), 0, 0, 30, {{0x0F8, 0}, {0x084, 0x21}, {0x060, 0x1000100}}},
        {"CCL 4-connected", IVE_OP_CCL, bytes({0}), 0, 0, 30, {{0x0F8, 1u << 27}}},
        {"THRESH", IVE_OP_THRESH, {3, 0, 0, 0, 10, 20, 30, 40, 50, 0, 0, 0}, 0, 0, 30,
         {{0x0F4, (10u << 16) | (20u << 24)}, {0x100, 30 | (40u << 8) | (50u << 16) | (3u << 26)}, {0x084, 0x9}}},
        {"16 to 8 bits", IVE_OP_16BIT_TO_8BIT, {2, 0, 0, 0, 0x34, 0x12, 0xFE, 0xFF}, 0, 0, 30,
         {{0x0FC, 0xFFFE1234}, {0x100, 2u << 24}, {0x084, 0x400009}, {0x054, (60 + 15) / 16 * 0x10001u}}},
        {"one-plane filter", IVE_OP_FILTER, std::vector<uint8_t>(100, 0), 0, 0, 30, {{0x084, 0x201}}},
        {"integral sum", IVE_OP_INTEG, bytes({1}), 0, 0, 30, {{0x0EC, 2}, {0x05C, (120 + 15) / 16 * 0x10001u}}},
        {"GMM colour", IVE_OP_GMM, std::vector<uint8_t>(16, 0), 10, 0, 30,
         {{0x084, 0x5 | (1u << 24)}, {0x058, (30 * 512 / 128) * 0x10001u}, {0x064, (30 * 512 / 128) * 0x10001u}}},
        {"GMM2 grey", IVE_OP_GMM2, std::vector<uint8_t>(20, 0), 0, 0, 30, {{0x084, 0x3}, {0x058, (30 * 384 / 128) * 0x10001u}}},
        {"histogram", IVE_OP_HIST, {}, 0, 0, 30, {{0x084, 0x2001}, {0x05C, 0x400040}, {0x06C, 0x10100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left in the parameter registers, then marks 0x0EC. A
        // programmer that does not write that register leaves the mark, which is what the first
        // case expects.
        std::memset(win + 0x0EC, 0, 0x40);
        uint32_t poison = 0xDEADBEEF;
        std::memcpy(win + 0x0EC, &poison, 4);
        ZV_IVE_IMAGE_T src[2] = {image(k_dst, 30, 20, c.src_type), image(k_dst + 0x1000, 30, 20, 0)};
        ZV_IVE_IMAGE_T dst[2] = {image(k_dst + 0x2000, c.dst_w, 20, 0), image(k_dst + 0x3000, 30, 20, c.dst2_type)};
        ZV_IVE_MEM_INFO_T mem{k_dst + 0x8000, 0, 4096};
        std::vector<uint8_t> ctrl = c.ctrl;
        // Two sources, two destinations and the memory block are offered to every operator,
        // whether it uses them or not. ctrl is a copy because the case is const, and an operator
        // without parameters gets a null pointer.
        ive_task_desc t{src, 2, dst, 2, &mem, ctrl.empty() ? nullptr : ctrl.data()};
        // Starts the engine directly, past the queue, so there is no handle and no finish record,
        // and the registers can be read while the run is held.
        ASSERT_EQ(ive_task_start(c.op, &t), 0u);
        for (const auto& e : c.regs) EXPECT_EQ(reg(e.off), e.value) << std::hex << "offset 0x" << e.off;
        ASSERT_EQ(ive_hw_reset(g_ive_pdrv), 0u);  // the held run halted
    }
    ive_task_desc none{};
    // IVE_OP_NUM, 22 as the log line shows, is the first number past the operators and is refused
    // with an error code. A null task gives 0xFFFFFFFF instead.
    EXPECT_EQ(ive_task_start(IVE_OP_NUM, &none), ZV_ERR_IVE_ILLEGAL_PARAM);
    EXPECT_TRUE(logged("Invalid task_id[22]!"));
    EXPECT_EQ(ive_task_start(IVE_OP_ADD, nullptr), static_cast<u32>(-1));
}

// Every start wrote bit 25 of the media global block, never anything else there.
TEST_F(ive_kernel, the_engine_sets_its_bit_of_the_media_global_block) {
    EXPECT_EQ(finish_of(submit_set(1)), 1);
    std::string stats = m_model->control("", "");
    EXPECT_EQ(stats.find("glb=0"), std::string::npos) << stats;
}

}  // namespace
