// zv_npu's helpers: the task map against a reference set (red-black invariants checked after
// every change), the sticky event, threads that signal their end, and the OS layer's SRCU.
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "npu_fixture.hpp"
#include "npu_helper.h"

namespace {

using zv_npu_test::npu_fixture;
using helpers = npu_fixture;

// The map is intrusive: it links the entries inside these items, so an item must not move or die
// while its entry is in a tree.
struct item {
    npu_map_entry_t entry{};
};

// Black height of the subtree, or -1 when an invariant fails (order, red-red, black height, parent links).
int check(const npu_rb_node_t* n, const npu_rb_node_t* parent, uint64_t lo, uint64_t hi) {
    // An empty subtree counts as one black level, so an empty map yields 1 and passes the caller's
    // test for >= 0.
    if (!n) return 1;
    // The tree links point at the node embedded in the entry, so stepping back by its offset
    // reaches the key.
    const auto* e = reinterpret_cast<const npu_map_entry_t*>(reinterpret_cast<const char*>(n) - offsetof(npu_map_entry_t, node));
    // One word packs the parent pointer with the colour: the two low bits are masked off for the
    // address, and bit 0 set means black.
    if (reinterpret_cast<const npu_rb_node_t*>(n->parent_color & ~3ul) != parent) return -1;
    if (e->key < lo || e->key > hi) return -1;
    bool black = n->parent_color & 1;
    auto red = [](const npu_rb_node_t* c) { return c && !(c->parent_color & 1); };
    if (!black && (red(n->left) || red(n->right))) return -1;
    int l = check(n->left, n, lo, e->key == 0 ? 0 : uint64_t(e->key) - 1);
    // The bounds are inclusive and 64 bits wide: below key 0xffffffff the right range starts at
    // 0x100000000, above hi, so any child there fails instead of wrapping round to 0.
    int r = check(n->right, n, uint64_t(e->key) + 1, hi);
    if (l < 0 || r < 0 || l != r) return -1;
    return l + (black ? 1 : 0);
}

TEST_F(helpers, task_map_matches_a_reference_set) {
    npu_map_t map;
    EXPECT_EQ(npu_map_init(nullptr, 0), NPU_ERR_ILLEGAL);
    EXPECT_EQ(npu_map_init(&map, 1), NPU_ERR_ILLEGAL);
    ASSERT_EQ(npu_map_init(&map, 0), 0u);
    // Sized once and never resized, because the tree and ref both hold pointers into this vector.
    std::vector<item> items(600);
    std::map<uint32_t, item*> ref;
    // The fixed seed repeats the same sequence of operations, so a failing step number can be
    // reproduced.
    std::mt19937 rng(7);
    g_npu_log_level = NPU_LOG_ERR;  // lookups of absent keys log at debug level
    for (int step = 0; step < 4000; ++step) {
        // Keys fall in 0..899 or 0xfffffc00..0xffffff83; a signed comparison would put the second
        // group before the first and break the order check.
        uint32_t key = rng() % 900 + (step % 3 == 0 ? 0xfffffc00u : 0);  // unsigned order near the top too
        auto it = ref.find(key);
        if (it == ref.end()) {
            item* free_item = nullptr;
            for (auto& i : items)
                if (!i.entry.in_tree) {
                    free_item = &i;
                    break;
                }
            // The two key ranges hold 1800 values for 600 items, so the pool can run dry; such a
            // step changes nothing.
            if (!free_item) continue;
            ASSERT_EQ(npu_map_insert(&map, &key, &free_item->entry), 0u);
            ref[key] = free_item;
        } else if (rng() % 2) {
            ASSERT_EQ(npu_map_delete(&map, &it->second->entry), 0u);
            ref.erase(it);
        } else {
            // The key is present, so the insert must fail whichever entry is offered; the check
            // below then shows that the refusal left the tree sound.
            ASSERT_EQ(npu_map_insert(&map, &key, &items[0].entry), NPU_ERR_ILLEGAL);
        }
        ASSERT_GE(check(map.root, nullptr, 0, 0xffffffffull), 0) << "step " << step;
    }
    for (const auto& kv : ref) ASSERT_EQ(npu_map_get(&map, &kv.first), &kv.second->entry);
    // 950 lies between the two key ranges, so no step can have inserted it.
    uint32_t absent = 950;
    EXPECT_EQ(npu_map_get(&map, &absent), nullptr);
    EXPECT_EQ(npu_map_insert(&map, nullptr, &items[0].entry), NPU_ERR_ILLEGAL);
    EXPECT_EQ(npu_map_delete(nullptr, &items[0].entry), NPU_ERR_ILLEGAL);
    EXPECT_EQ(npu_map_destroy(&map), 0u);
    EXPECT_EQ(map.kind, 2u);
}

TEST_F(helpers, repeated_key_is_refused_until_deleted) {
    npu_map_t map;
    ASSERT_EQ(npu_map_init(&map, 0), 0u);
    item a, b;
    uint32_t five = 5;
    ASSERT_EQ(npu_map_insert(&map, &five, &a.entry), 0u);
    EXPECT_EQ(npu_map_insert(&map, &five, &b.entry), NPU_ERR_ILLEGAL);
    EXPECT_TRUE(logged("repeat insert"));
    EXPECT_EQ(npu_map_get(&map, &five), &a.entry);
    ASSERT_EQ(npu_map_delete(&map, &a.entry), 0u);
    EXPECT_EQ(npu_map_delete(&map, &a.entry), 0u);  // an entry out of the tree stays out
    EXPECT_EQ(npu_map_get(&map, &five), nullptr);
    // This also shows that the earlier refusal did not leave b marked as being in the tree.
    EXPECT_EQ(npu_map_insert(&map, &five, &b.entry), 0u);
    EXPECT_EQ(npu_map_get(&map, &five), &b.entry);
}

TEST_F(helpers, sticky_event_keeps_one_signal_for_one_waiter) {
    npu_thread_cond_t ev;
    npu_lock_schedule_t lock{};
    ASSERT_EQ(npu_lock_schedule_init(&lock), 0);
    ASSERT_EQ(npu_thread_cond_init(&ev), 0);
    npu_lock_schedule_lock(&lock);
    npu_thread_cond_broadcast(&ev);  // before the wait: kept
    EXPECT_EQ(npu_thread_cond_waittime(&ev, &lock, NPU_LOCK_SCHEDULE, 1000), 0);
    EXPECT_EQ(npu_thread_cond_waittime(&ev, &lock, NPU_LOCK_SCHEDULE, 20), -2);  // consumed
    // A zero timeout polls: with no signal kept it reports the same -2 as an expired wait.
    EXPECT_EQ(npu_thread_cond_waittime(&ev, &lock, NPU_LOCK_SCHEDULE, 0), -2);
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        npu_thread_cond_broadcast(&ev);  // during the wait: ends it
    });
    // If the signaller fires before this wait begins, the event keeps the signal, so the test does
    // not depend on thread timing; the 30 s only bound a lost signal.
    EXPECT_EQ(npu_thread_cond_waittime(&ev, &lock, NPU_LOCK_SCHEDULE, 30000), 0);
    npu_lock_schedule_unlock(&lock);
    signaller.join();
    // Under the interrupt-saving lock, as the interrupt rings use it.
    npu_lock_interrupt_t ilock{};
    ASSERT_EQ(npu_lock_interrupt_init(&ilock), 0);
    npu_lock_interrupt_lock(&ilock);
    npu_thread_cond_broadcast(&ev);
    // The kind argument has to match the lock passed, since the same event is used here with a
    // different lock type.
    EXPECT_EQ(npu_thread_cond_waittime(&ev, &ilock, NPU_LOCK_INTERRUPT, 10), 0);
    npu_lock_interrupt_unlock(&ilock);
    npu_lock_interrupt_destroy(&ilock);
    npu_thread_cond_destroy(&ev);
    npu_lock_schedule_destroy(&lock);
}

// Reaches the thread through its void* argument, as the lambda captures nothing.
std::atomic<int> g_runs{0};

TEST_F(helpers, threads_run_once_and_join) {
    g_runs = 0;
    npu_thread_t* t = npu_thread_create(
        [](void* arg) {
            ++*static_cast<std::atomic<int>*>(arg);
            return 0;
        },
        &g_runs, "npu_test_thread_name_longer_than_31", 1);
    ASSERT_NE(t, nullptr);
    // The name given has 35 characters; 31 of them are kept.
    EXPECT_EQ(std::string(t->name).size(), 31u);
    npu_thread_join(t);
    // Reading after the join makes the count final: 0 would mean the function never ran, 2 that it
    // ran twice.
    EXPECT_EQ(g_runs.load(), 1);
    EXPECT_EQ(npu_thread_create(nullptr, nullptr, "x", 0), nullptr);
    char* copy = back_up_string("model");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "model");
    free_string(copy);
    EXPECT_EQ(back_up_string(nullptr), nullptr);
    free_string(nullptr);
    uint64_t t0 = npu_get_time_us();
    EXPECT_EQ(npu_msleep(2), 0);
    // Only the lower bound is checked, because a sleep may last longer than asked on a busy
    // machine.
    EXPECT_GE(npu_get_time_us() - t0, 2000u);
}

TEST_F(helpers, srcu_synchronize_waits_for_earlier_readers_only) {
    ZV_OSAL_SYNC_srcu_t srcu{};
    ASSERT_EQ(ZV_OSAL_SYNC_srcu_init(&srcu), 0);
    // The index returned names the reader's side of the SRCU and must be handed back to the
    // matching unlock.
    int idx = ZV_OSAL_SYNC_srcu_read_lock(&srcu);
    std::atomic<bool> synced{false};
    std::thread sync([&] {
        ZV_OSAL_SYNC_synchronize_srcu(&srcu);
        synced = true;
    });
    // Gives the other thread time to enter synchronize; otherwise the reader taken below could
    // count as an earlier one and hold the wait up.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(synced.load());  // the reader is still inside
    int later = ZV_OSAL_SYNC_srcu_read_lock(&srcu);  // a reader entering after the synchronize started
    ZV_OSAL_SYNC_srcu_read_unlock(&srcu, idx);
    // The wait must end while `later` is still inside, which is why that reader is unlocked only
    // after the join.
    EXPECT_TRUE(eventually([&] { return synced.load(); }));
    sync.join();
    ZV_OSAL_SYNC_srcu_read_unlock(&srcu, later);
    ZV_OSAL_SYNC_synchronize_srcu(&srcu);  // nobody inside: returns
    ZV_OSAL_SYNC_srcu_cleanup(&srcu);
}

TEST_F(helpers, board_clocks_and_limiters) {
    ZV_OSAL_CLK_T* clk = npu_devm_clk_get_name(zv_npu_test::g_pdev, "napll_2400");
    ASSERT_NE(clk, nullptr);
    EXPECT_EQ(npu_clk_get_rate(clk), 2400000000ull);
    EXPECT_EQ(npu_devm_clk_get_name(zv_npu_test::g_pdev, "nope"), nullptr);
    EXPECT_TRUE(logged("ZV_OSAL_DEV_devm_clk_get error"));
    EXPECT_EQ(npu_devm_clk_get_name(nullptr, "gpll_24"), nullptr);
    // The fixture's SetUp has already registered these four limiters, so the test only looks at
    // them.
    for (int id = 20; id < 24; ++id) {
        auto s = m_kernel->bw_limiter(id);
        EXPECT_TRUE(s.registered);
        EXPECT_EQ(s.value, 800u);  // the fabric clock in MHz
    }
    EXPECT_EQ(npu_dev_bw_limiter_init(), -1);  // already registered
    EXPECT_TRUE(logged("fail to register proc node of bw limiter[20]"));
    EXPECT_EQ(npu_dev_bw_limiter_refresh(), 0);
    EXPECT_EQ(m_kernel->bw_limiter(23).refreshes, 1u);
}

}  // namespace

namespace {

// The target callback is a lambda without captures, so it records its calls in these globals.
int g_target_calls = 0;
unsigned long g_target_freq = 0;

TEST_F(helpers, board_reset_lines_operating_points_and_frequency_scaling) {
    ZV_OSAL_PLATFORM_DEVICE_T* dev = zv_npu_test::g_pdev;
    // The line has to exist in the kernel model before the driver call can find it; an unknown
    // name yields an error pointer, not null.
    m_kernel->add_reset("npu_rst");
    ZV_OSAL_RESET_T* rst = ZV_OSAL_DEV_devm_reset_control_get(dev, "npu_rst");
    ASSERT_FALSE(IS_ERR_OR_NULL(rst));
    EXPECT_EQ(ZV_OSAL_DEV_reset_control_assert(rst), 0);
    EXPECT_EQ(ZV_OSAL_DEV_reset_control_deassert(rst), 0);
    EXPECT_TRUE(IS_ERR(ZV_OSAL_DEV_devm_reset_control_get(dev, "nope")));
    EXPECT_EQ(ZV_OSAL_DEV_pm_opp_add(dev, 800000000ul, 800000), 0);
    EXPECT_EQ(ZV_OSAL_DEV_pm_opp_add(dev, 500000000ul, 700000), 0);
    // The frequency is the key: repeating it is refused and the count below stays at 2.
    EXPECT_EQ(ZV_OSAL_DEV_pm_opp_add(dev, 500000000ul, 700000), -EEXIST);
    EXPECT_EQ(ZV_OSAL_DEV_pm_opp_get_opp_count(dev), 2);
    ZV_OSAL_DEVFREQ_PROFILE_T profile{};
    profile.initial_freq = 800000000ul;
    profile.target = [](ZV_OSAL_PLATFORM_DEVICE_T*, unsigned long* freq, u32) {
        ++g_target_calls;
        g_target_freq = *freq;
        return 0;
    };
    // Before a device is added under this name there is nothing to scale, so the request fails
    // without reaching the target.
    EXPECT_EQ(m_kernel->devfreq_request("npu", 500000000ul), -ENOENT);
    ZV_OSAL_DEVFREQ_T* df = ZV_OSAL_DEV_devfreq_add_device(dev, &profile, "userspace", nullptr);
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(ZV_OSAL_DEV_devfreq_add_device(dev, &profile, "userspace", nullptr), nullptr);  // one per device
    EXPECT_EQ(m_kernel->devfreq_request("npu", 500000000ul), 0);
    // One call in total: neither adding the device with its initial 800 MHz nor the refused
    // requests ran the target.
    EXPECT_EQ(g_target_calls, 1);
    EXPECT_EQ(g_target_freq, 500000000ul);
    EXPECT_EQ(ZV_OSAL_DEV_devfreq_remove_device(df), 0);
    ZV_OSAL_DEV_pm_opp_remove_all(dev);
    EXPECT_EQ(ZV_OSAL_DEV_pm_opp_get_opp_count(dev), 0);
    // Injects failures into the limiters; the refresh then reports the first id, 20, and returns
    // -1.
    m_kernel->bw_limiter_fail(true);
    EXPECT_EQ(npu_dev_bw_limiter_refresh(), -1);
    EXPECT_TRUE(logged("fail to restore npu bw_limiter[20] value"));
    // Cleared again so that the fixture's TearDown removes the limiters without the injected
    // failure.
    m_kernel->bw_limiter_fail(false);
}

}  // namespace
