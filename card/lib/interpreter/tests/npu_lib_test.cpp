// libzv_interpreter over an in-process "/dev/npu": initialisation counting, handles and their IO
// description, task sizes, synchronous runs (untimed, timed out and withdrawn, timed out while
// running), weight-set names and the argument checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_npu_node.hpp"
#include "quil_test_npu_blob.hpp"
#include "npu_ioctl.h"
#include "zv_npu_api.h"

namespace {

namespace node = zv::npu_node_fake;
namespace nb = quil::test::npu_blob;

// Swaps just the IO description of the simple model and leaves the rest as it is, so tests differ
// in nothing but their tensors.
std::vector<uint8_t> blob_with_io(std::vector<nb::tensor> inputs, std::vector<nb::tensor> outputs) {
    nb::model m = nb::simple_model();
    nb::io_spec io;
    io.inputs = std::move(inputs);
    io.outputs = std::move(outputs);
    m.io = io;
    return nb::build(m);
}

class npu_lib : public ::testing::Test {
protected:
    // The fake node is shared by the whole process; without the reset, its settings, records and
    // log would carry over from the test before.
    void SetUp() override { node::reset(); }
    // The library's count lives as long as the process too, so whatever a test left initialised,
    // also after a failed ASSERT, is released here until the driver counts none.
    void TearDown() override {
        while (node::init_count() > 0) ZV_NPU_Deinit();
        // One more release, for a library that still holds the device although the driver counts
        // no initialisation. With nothing initialised it does nothing.
        ZV_NPU_Deinit();
        EXPECT_EQ(node::open_files(), 0);
    }
    void init() {
        npu_hal_attr_t a{};
        ASSERT_EQ(ZV_NPU_Init_with_attr(&a), 0);
    }
    // Searches everything logged since the last reset() or clear_log(), so a test that repeats an
    // action has to clear the log in between.
    bool logged(const std::string& text) const { return node::log_text().find(text) != std::string::npos; }
};

TEST_F(npu_lib, initialisations_are_counted_and_a_mode_clash_is_refused) {
    EXPECT_EQ(ZV_NPU_Deinit(), 0);  // without initialisation: nothing
    EXPECT_TRUE(node::requests().empty());

    npu_hal_attr_t standard{};
    standard.hard_mode = 1;
    ASSERT_EQ(ZV_NPU_Init_with_attr(&standard), 0);
    ASSERT_EQ(ZV_NPU_Init_with_attr(&standard), 0);
    EXPECT_EQ(node::count(NPU_IO_CTL_CMD_GET_VNPU_NUM), 1);  // asked at the first one only
    npu_hal_attr_t other{};
    other.hard_mode = 2;
    EXPECT_EQ(static_cast<uint32_t>(ZV_NPU_Init_with_attr(&other)), NPU_STATUS_ILLEGAL);
    // The refused call has not changed the driver's mode either, and the device is still open just
    // once.
    EXPECT_EQ(node::mode(), 1u);
    EXPECT_EQ(node::open_files(), 1);

    ASSERT_EQ(ZV_NPU_Deinit(), 0);
    EXPECT_EQ(node::open_files(), 1);  // one initialisation still in force
    ASSERT_EQ(ZV_NPU_Deinit(), 0);
    EXPECT_EQ(node::open_files(), 0);
    // Each release that matches an initialisation reaches the driver, while the file closes at the
    // last one. The unmatched release at the top sent nothing.
    EXPECT_EQ(node::count(NPU_IO_CTL_CMD_DEV_DEINIT), 2);

    // Set once the device is closed, because an initialisation opens the node just when it is the
    // first.
    node::settings().open_fails = true;
    EXPECT_EQ(static_cast<uint32_t>(ZV_NPU_Init()), ZV_NPU_ERR_OPEN);
    EXPECT_TRUE(logged("[Zenvra version]: ")) << node::log_text();
}

TEST_F(npu_lib, a_failed_first_initialisation_closes_the_device) {
    // The two failures sit at different steps. Here the driver refuses DEV_INIT, so there is
    // nothing to undo but the open file.
    node::settings().init_status = static_cast<int32_t>(NPU_STATUS_FAILED);
    EXPECT_EQ(static_cast<uint32_t>(ZV_NPU_Init()), NPU_STATUS_FAILED);
    EXPECT_EQ(node::open_files(), 0);

    node::settings().init_status = 0;
    // Here DEV_INIT succeeds and the next request fails, so the library has to send a DEV_DEINIT
    // before it closes the file.
    node::settings().vnpu_query_fails = true;
    EXPECT_EQ(static_cast<uint32_t>(ZV_NPU_Init()), ZV_NPU_ERR_NOMEM);
    EXPECT_EQ(node::open_files(), 0);
    EXPECT_EQ(node::init_count(), 0u);  // the driver's initialisation was undone
    EXPECT_TRUE(logged("get vnpu num failed")) << node::log_text();

    node::settings().vnpu_query_fails = false;
    ASSERT_EQ(ZV_NPU_Init(), 0);  // and a later one starts afresh
    EXPECT_EQ(node::open_files(), 1);
}

TEST_F(npu_lib, completion_threads_pause_when_the_driver_refuses_at_once) {
    // A thread whose request is refused at once pauses 10 ms; one whose request took 5 ms or more
    // (a busy machine) asks again at once. Between a thread's first and k-th request lie k-2
    // whole rounds of request and pause, at least 5 ms each, however slowly the threads run: a
    // spinning thread asks k times within microseconds.
    constexpr size_t k = 12;
    // Must be in force before init(), after which the completion threads start asking; otherwise
    // their first requests would not be refused.
    node::settings().complete_refused = true;
    init();
    // One request number for each of the fake's two vNPUs, so each thread is timed by itself.
    const unsigned long cmds[] = {NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO0, NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO1};
    for (unsigned long cmd : cmds) {
        auto t = node::request_times(cmd);
        // Waits at least 60 s for the twelve requests, so a slow machine passes and a stopped
        // thread still ends the test.
        for (int i = 0; i < 60000 && t.size() < k; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            t = node::request_times(cmd);
        }
        ASSERT_GE(t.size(), k) << "the completion thread stopped asking";
        // With k = 12 there are 10 whole rounds, so at least 50 ms must lie between the first and
        // the twelfth request.
        EXPECT_GE(t[k - 1] - t[0], std::chrono::milliseconds(5 * (k - 2))) << std::hex << cmd;
    }
}

TEST_F(npu_lib, handles_keep_the_io_description_of_their_blob) {
    init();
    // The third field of a tensor is optional: set to true, as for "b", it makes the entry's kind
    // 2; left empty, the kind is 0.
    auto blob = blob_with_io({{"a", 0x100, {}}, {"b", 0x200, true}},
                             {{"x", 0x10, {}}, {"y", 0x20, {}}, {"z", 0x30, {}}});
    uint32_t h = 99;
    ASSERT_EQ(ZV_NPU_Create_handle(&h, blob.data(), static_cast<uint32_t>(blob.size()), nullptr), 0);
    io_infos* io = ZV_NPU_Get_io_info(h);
    ASSERT_NE(io, nullptr);
    ASSERT_EQ(io->count, 5u);
    const char* names[] = {"a", "b", "x", "y", "z"};
    const uint32_t sizes[] = {0x100, 0x200, 0x10, 0x20, 0x30};
    // Entries run through the inputs and then the outputs in blob order, so the first two are
    // inputs.
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(io->infos[i].name, names[i]);
        EXPECT_EQ(io->infos[i].size, sizes[i]);
        EXPECT_EQ(io->infos[i].direction, i < 2 ? 0u : 1u);
        EXPECT_EQ(io->infos[i].kind, i == 1 ? 2u : 0u);
    }
    // Buffers below the IO count go by address; the fourth one on a 3-entry handle is copied.
    auto small = blob_with_io({{"a", 4, {}}, {"b", 4, {}}}, {{"x", 4, {}}});
    uint32_t h3 = 0;
    ASSERT_EQ(ZV_NPU_Create_handle(&h3, small.data(), static_cast<uint32_t>(small.size()), nullptr), 0);
    // Three buffers match the handle's three tensors; the fourth has a size of its own, 20, so its
    // contents can be told apart in the task size below.
    ZV_NPU_SDK_BUF_T bufs[4] = {{0x1000, 0, 4, 0}, {0x2000, 0, 4, 0}, {0x3000, 0, 4, 0}, {0x4000, 0, 20, 0}};
    uint32_t id = 0;
    ZV_NPU_TASK_IO_T task{bufs, 4, nullptr, nullptr};
    ASSERT_EQ(ZV_NPU_Create_task(h3, &task, nullptr, &id), 0);
    // A blob without IO description: every buffer carries contents.
    nb::model bare = nb::simple_model();
    bare.io.reset();
    auto none = nb::build(bare);
    uint32_t h0 = 0;
    ASSERT_EQ(ZV_NPU_Create_handle(&h0, none.data(), static_cast<uint32_t>(none.size()), nullptr), 0);
    EXPECT_EQ(ZV_NPU_Get_io_info(h0), nullptr);
    task.nBufNum = 2;
    ASSERT_EQ(ZV_NPU_Create_task(h0, &task, nullptr, &id), 0);
    auto tasks = node::tasks();
    ASSERT_EQ(tasks.size(), 2u);
    // A fixed 92 bytes, 24 for each of the four buffers, and the 20 bytes of the fourth one's
    // contents.
    EXPECT_EQ(tasks[0].info_size, 92u + 96u + 20u);
    EXPECT_EQ(tasks[0].io_num, 3u);
    // The same 92 bytes, 2 x 24 for the buffers, and 4 + 4 bytes of contents, because with an IO
    // count of 0 neither buffer goes by address alone.
    EXPECT_EQ(tasks[1].info_size, 92u + 48u + 8u);
    EXPECT_EQ(tasks[1].io_num, 0u);
    for (uint32_t x : {h, h3, h0}) EXPECT_EQ(ZV_NPU_Destroy_handle(x), 0);
    EXPECT_EQ(ZV_NPU_Get_io_info(h), nullptr);
}

TEST_F(npu_lib, a_nameless_output_fails_with_its_index_in_the_output_vector) {
    init();
    auto blob = blob_with_io({{"a", 4, {}}}, {{"x", 4, {}}, {std::nullopt, 4, {}}});
    // Starts at 77 so that the 0 found below proves that the failing call did store the driver's
    // id.
    uint32_t h = 77;
    EXPECT_EQ(static_cast<uint32_t>(ZV_NPU_Create_handle(&h, blob.data(), static_cast<uint32_t>(blob.size()), nullptr)),
              ZV_NPU_ERR_IO_NAME);
    // The index counts outputs alone: the nameless one is number 1 there, though it would be 2 in
    // the joint list a, x, nameless.
    EXPECT_TRUE(logged("iftrs[1] name error")) << node::log_text();
    EXPECT_EQ(ZV_NPU_Get_io_info(h), nullptr);
    EXPECT_EQ(h, 0u);  // the driver's handle stays made; the caller destroys it
    EXPECT_EQ(ZV_NPU_Destroy_handle(h), 0);
}

TEST_F(npu_lib, handle_ids_outside_the_table_are_given_back) {
    init();
    // Valid ids end at ZV_NPU_MAX_HANDLES - 1, so this is the first one without a place in the
    // table.
    node::settings().next_handle = ZV_NPU_MAX_HANDLES;
    auto blob = blob_with_io({{"a", 4, {}}}, {{"x", 4, {}}});
    uint32_t h = 0;
    EXPECT_EQ(static_cast<uint32_t>(ZV_NPU_Create_handle(&h, blob.data(), static_cast<uint32_t>(blob.size()), nullptr)),
              NPU_STATUS_FAILED);
    // The library destroys the handle itself, since the caller has no usable id to do it with.
    EXPECT_EQ(node::count(NPU_IO_CTL_CMD_DESTROY_HANDLE), 1);
    EXPECT_EQ(ZV_NPU_Get_io_info(h), nullptr);
}

TEST_F(npu_lib, synchronous_runs_end_with_the_task_or_its_withdrawal) {
    init();
    auto blob = blob_with_io({{"a", 4, {}}}, {{"x", 4, {}}});
    uint32_t h = 0;
    ASSERT_EQ(ZV_NPU_Create_handle(&h, blob.data(), static_cast<uint32_t>(blob.size()), nullptr), 0);
    ZV_NPU_SDK_BUF_T bufs[2] = {{0x1000, 0, 4, 0}, {0x2000, 0, 4, 0}};
    ZV_NPU_SDK_IO_T io{reinterpret_cast<uintptr_t>(bufs), 2, 0};

    // task_result, hold and cancel_refused set up the fake; expected is the run's answer, and
    // cancelled tells whether the withdrawal succeeds. In "timed, running" the 50 ms pass, the
    // cancel is refused, and the run waits on and returns the task's 0x8006008a instead of a
    // time-out.
    struct run_case {
        const char* what;
        int32_t task_result;
        bool hold;
        bool cancel_refused;
        ZV_NPU_RUN_ATTR_T attr;
        uint32_t expected;
        bool cancelled;
    } cases[] = {
        {"untimed, done", 0, false, false, {3, 0, 0}, 0, false},
        {"untimed, task failed", static_cast<int32_t>(0x8006008au), false, false, {0, 0, 0}, 0x8006008au, false},
        {"timed, withdrawn", 0, true, false, {0, 1, 150}, ZV_NPU_ERR_SYNC_TIMEOUT, true},
        {"timed, running: its result", static_cast<int32_t>(0x8006008au), true, true, {0, 1, 50}, 0x8006008au, false},
        {"negative time-out: at once", 0, true, false, {0, 1, -1000}, ZV_NPU_ERR_SYNC_TIMEOUT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        node::settings().task_result = c.task_result;
        node::settings().hold_tasks = c.hold;
        node::settings().cancel_refused = c.cancel_refused;
        node::clear_log();
        std::thread releaser;
        // Just this case needs help to end: a held task leaves the queue when its cancel is
        // accepted, and here it is not.
        if (c.cancel_refused) {
            // The task is let go once the run has tried to withdraw it (bounded for a hung case).
            const int cancels = node::count(NPU_IO_CTL_CMD_CANCEL_TASK);
            releaser = std::thread([&c, cancels] {
                for (int i = 0; i < 30000 && node::count(NPU_IO_CTL_CMD_CANCEL_TASK) == cancels; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                node::release_held(c.task_result);
            });
        }
        EXPECT_EQ(static_cast<uint32_t>(ZV_NPU_Run_task(h, &io, &c.attr)), c.expected);
        // The thread refers to c and must end before the next case changes the settings.
        if (releaser.joinable()) releaser.join();
        // An attempt to withdraw is logged whether or not it works; "success" follows just when
        // the driver accepted it.
        EXPECT_EQ(logged("cancel task["), c.cancelled || c.cancel_refused);
        EXPECT_EQ(logged("success"), c.cancelled);
        EXPECT_EQ(node::tasks().back().wbt_index, c.attr.wbt_index);
    }
    node::settings().hold_tasks = false;
    EXPECT_EQ(ZV_NPU_Destroy_handle(h), 0);
}

TEST_F(npu_lib, weight_set_names_are_fetched_once) {
    init();
    auto blob = blob_with_io({{"a", 4, {}}}, {{"x", 4, {}}});
    uint32_t h = 0, g = 0;
    ASSERT_EQ(ZV_NPU_Create_handle(&h, blob.data(), static_cast<uint32_t>(blob.size()), nullptr), 0);
    // Neither a null pointer nor a zero count to begin with, so the checks show that the call
    // writes both even when there are no names.
    char** names = reinterpret_cast<char**>(1);
    uint32_t count = 9;
    // The second pass must be answered from what the first one found: an empty list is remembered
    // too, hence the single size request.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ZV_NPU_Model_wbt_params_list(h, &names, &count), 0);
        EXPECT_EQ(names, nullptr);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(node::count(NPU_IO_CTL_CMD_WBT_NAME_TOTAL_SIZE), 1);

    node::settings().wbt_names = {"day", "night"};
    // A new handle, because h already has its empty answer; what was fetched is kept for each
    // handle separately.
    ASSERT_EQ(ZV_NPU_Create_handle(&g, blob.data(), static_cast<uint32_t>(blob.size()), nullptr), 0);
    ASSERT_EQ(ZV_NPU_Model_wbt_params_list(g, &names, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(names[0], "day");
    EXPECT_STREQ(names[1], "night");
    EXPECT_EQ(ZV_NPU_Destroy_handle(h), 0);
    EXPECT_EQ(ZV_NPU_Destroy_handle(g), 0);
}

TEST_F(npu_lib, argument_checks_and_requests_without_a_device) {
    EXPECT_EQ(ZV_NPU_Hard_reset(), -1);
    EXPECT_TRUE(logged("reset failed, npu initialization is required first"));
    EXPECT_TRUE(logged("reset failed, ret is -1"));
    EXPECT_EQ(ZV_NPU_Set_affinity(0, 1), -1);  // the device is closed
    init();
    // These calls are answered without the driver, with null arguments where one is needed; the
    // request count below confirms that none was sent.
    EXPECT_EQ(ZV_NPU_Model_has_dynamic_params(0, nullptr), 0);
    EXPECT_EQ(ZV_NPU_Get_model_cmm_info(0, nullptr), -1);
    EXPECT_EQ(static_cast<uint32_t>(ZV_NPU_Get_attr(nullptr)), ZV_NPU_ERR_ILLEGAL);
    EXPECT_EQ(static_cast<uint32_t>(ZV_NPU_Run_task(0, nullptr, nullptr)), ZV_NPU_ERR_ILLEGAL);
    uint32_t type = 7;
    EXPECT_EQ(static_cast<uint32_t>(ZV_NPU_Get_dot_qev_type(nullptr, 4, &type)), ZV_NPU_ERR_ILLEGAL);
    auto blob = nb::build(nb::simple_model());
    // The type is read from the blob's bytes alone, so no handle is needed.
    ASSERT_EQ(ZV_NPU_Get_dot_qev_type(blob.data(), static_cast<uint32_t>(blob.size()), &type), 0);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(node::requests().size(), 2u);  // init and the vNPU count only

    uint32_t h = 0;
    ASSERT_EQ(ZV_NPU_Create_handle(&h, blob.data(), static_cast<uint32_t>(blob.size()), nullptr), 0);
    // From here on, destroying the handle still answers 0 but no longer reaches the driver.
    EXPECT_EQ(ZV_NPU_Reserve_kernel_handle(h), 0);
    EXPECT_EQ(ZV_NPU_Destroy_handle(h), 0);
    EXPECT_EQ(node::count(NPU_IO_CTL_CMD_DESTROY_HANDLE), 0);  // kept for its kernel user
}

}  // namespace
