// ZV_VDEC_Init and ZV_VDEC_Deinit from card processes: attribute refusals, counted init and
// deinit, the module check, registration with the status interface and the monitor thread, a
// teardown that fails half-way and the init that takes over its context.
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "card_check.hpp"
#include "quil_dev.h"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_grp_id.h"
#include "vdec_module.h"
#include "vdec_proc_ioctl.h"
#include "zv_sys_api.h"
#include "zv_vdec_api.h"

namespace {

using zv::test::vdec_card_suite;
using zv::test::stat_value;

constexpr ZV_S32 k_not_init = static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_INIT);
constexpr ZV_S32 k_bad_grp = static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);

long long driver_stat(const std::string& key) {
    return stat_value(quil::emu::client::node_control(1, "/dev/zv_vdec", ""), key);
}

// The kernel state letter of the thread of this process named `name`, or 0 when there is none.
char thread_state(const std::string& name) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    char state = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string text;
        std::getline(stat, text);
        const size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size()) state = text[close + 2];
    }
    closedir(dir);
    return state;
}

// Waits (bounded, for a hung case) until this process has a thread named `name`.
bool thread_appears(const std::string& name) {
    for (int i = 0; i < 100000; ++i) {
        if (thread_state(name) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string read_report() {
    int fd = quil_dev_open(ZV_VDEC_PROC_NODE, O_RDONLY);
    if (fd < 0) return "<open failed>";
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = quil_dev_read(fd, buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
    quil_dev_close(fd);
    return text;
}

ZV_VDEC_MOD_ATTR_T mod_attr(ZV_U32 groups, ZV_S32 module, bool mc, ZV_S32 virt_chn) {
    return ZV_VDEC_MOD_ATTR_T{groups, module, mc ? ZV_TRUE : ZV_FALSE, virt_chn};
}

class vdec_module_card : public vdec_card_suite {
protected:
    void TearDown() override {
        // Every registration and decoder instance went with its process.
        for (int i = 0; i < 20000 && stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "procs") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "procs"), 0);
    }
};

TEST_F(vdec_module_card, init_attribute_checks) {
    EXPECT_EQ(on_vdec_card([] {
                  struct row {
                      ZV_VDEC_MOD_ATTR_T attr;
                      ZV_S32 result;
                      ZV_U32 groups;  // the count in force after a successful Init
                  };
                  const row rows[] = {
                      {mod_attr(165, 0, false, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM), 0},
                      {mod_attr(4, 0, false, 3), static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM), 0},
                      {mod_attr(4, 0, false, -1), static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM), 0},  // compared unsigned
                      {mod_attr(4, ZV_ENABLE_ONLY_JDEC, false, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT), 0},
                      {mod_attr(0, 0, false, 0), 0, 164},
                      {mod_attr(4, ZV_ENABLE_ONLY_VDEC, false, 2), 0, 4},
                      {mod_attr(164, 0, true, 1), 0, 164},
                  };
                  for (const row& r : rows) {
                      CARD_CHECK_EQ(ZV_VDEC_Init(&r.attr), r.result);
                      if (r.result != 0) {
                          CARD_CHECK_EQ(_zv_vdec_gstdec_check(0), k_not_init);
                          continue;
                      }
                      CARD_CHECK_EQ(_zv_vdec_gstdec_check(static_cast<ZV_S32>(r.groups) - 1), 0);
                      CARD_CHECK_EQ(_zv_vdec_gstdec_check(static_cast<ZV_S32>(r.groups)), k_bad_grp);
                      CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  }
                  // Defaults without attributes; the group-less pseudo id passes only the
                  // group-less calls' check.
                  CARD_CHECK_EQ(ZV_VDEC_Init(nullptr), 0);
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(163), 0);
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(164), k_bad_grp);
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(-1), k_bad_grp);
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(ZV_VDEC_GRPLESS_ID), k_bad_grp);
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check_grpless(), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  return 0;
              }),
              0);
}

TEST_F(vdec_module_card, counted_init_and_deinit_with_server_and_monitor) {
    EXPECT_EQ(on_vdec_card([] {
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);  // without Init: nothing to do
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(0), k_not_init);
                  const long long ends = driver_stat("dwl_ends");
                  ZV_VDEC_MOD_ATTR_T attr = mod_attr(8, 0, false, 0);
                  CARD_CHECK_EQ(ZV_VDEC_Init(&attr), 0);
                  ZV_VDEC_MOD_ATTR_T illegal = mod_attr(500, 7, false, 9);
                  CARD_CHECK_EQ(ZV_VDEC_Init(&illegal), 0);  // counted; the first attributes stay
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(8), k_bad_grp);
                  CARD_CHECK_EQ(driver_stat("procs"), 1);
                  CARD_CHECK(thread_appears("ZvVdProc"));  // the report server names itself once it runs
                  CARD_CHECK(thread_state("ZvVdMot0") != 0);   // the monitor, parked until a group starts
                  const std::string text = read_report();
                  CARD_CHECK(text.find("ZV_VDEC_PID: " + std::to_string(getpid())) != std::string::npos);
                  CARD_CHECK(text.find("\n8                     0                       -1                   \n") !=
                             std::string::npos);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);  // only lowers the count
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);  // tears down
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(0), k_not_init);
                  CARD_CHECK_EQ(driver_stat("procs"), 0);
                  CARD_CHECK_EQ(driver_stat("dwl_ends"), ends + 2);  // both decoder instances ended
                  CARD_CHECK_EQ(thread_state("ZvVdProc"), 0);
                  CARD_CHECK_EQ(thread_state("ZvVdMot0"), 0);
                  return 0;
              }),
              0);
}

// A teardown whose unregistering fails keeps the context with the count at 0; the next Init
// takes it over with a new group count and the next Deinit ends it cleanly.
TEST_F(vdec_module_card, an_init_after_a_failed_deinit_takes_over_its_context) {
    EXPECT_EQ(on_vdec_card([] {
                  ZV_VDEC_MOD_ATTR_T attr = mod_attr(8, 0, false, 0);
                  CARD_CHECK_EQ(ZV_VDEC_Init(&attr), 0);
                  const std::string end = std::to_string(ZV_VDEC_IOCT_PROC_END);
                  CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_vdec", "fail", end) == "ok");
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(0), k_not_init);  // the count is 0
                  CARD_CHECK_EQ(thread_state("ZvVdMot0"), 0);             // the monitor had gone
                  ZV_VDEC_MOD_ATTR_T more = mod_attr(20, 0, false, 0);
                  CARD_CHECK_EQ(ZV_VDEC_Init(&more), 0);
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(19), 0);  // slots 8 to 19 prepared too
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(20), k_bad_grp);
                  CARD_CHECK(thread_state("ZvVdMot0") != 0);  // back
                  CARD_CHECK_EQ(driver_stat("procs"), 1);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  CARD_CHECK_EQ(driver_stat("procs"), 0);
                  CARD_CHECK_EQ(thread_state("ZvVdMot0"), 0);
                  // Clean again: a fresh Init and Deinit.
                  CARD_CHECK_EQ(ZV_VDEC_Init(nullptr), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  return 0;
              }),
              0);
}

// Group ids from the driver: card-wide, held by the process that reserved them and given back
// when it ends, even killed.
TEST_F(vdec_module_card, group_ids_are_card_wide_and_come_back_with_their_process) {
    auto holder = quil::emu::testing::run_as_card(1, [] {
        if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 1;
        ZV_S32 id = -1;
        if (ZvVdecGrpAllocate(&id) != 0 || id != 0) return 2;
        if (ZvVdecGrpCheckReserve(5) != 0) return 3;
        pause();  // holds ids 0 and 5 until killed
        return 0;
    });
    ASSERT_TRUE(holder);
    for (int i = 0; i < 20000 && stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "grp_ids") != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(on_vdec_card([] {
                  CARD_CHECK_EQ(ZvVdecGrpAllocate(nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
                  ZV_S32 id = -1;
                  CARD_CHECK_EQ(ZvVdecGrpAllocate(&id), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));  // before Init
                  CARD_CHECK_EQ(ZV_VDEC_Init(nullptr), 0);
                  CARD_CHECK_EQ(ZvVdecGrpCheckReserve(5), static_cast<ZV_S32>(ZV_ERR_VDEC_EXIST));  // the other's
                  CARD_CHECK_EQ(ZvVdecGrpRelease(5), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));   // not ours
                  CARD_CHECK_EQ(ZvVdecGrpAllocate(&id), 0);
                  CARD_CHECK_EQ(id, 1);
                  CARD_CHECK_EQ(ZvVdecGrpCheckReserve(164), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
                  CARD_CHECK_EQ(ZvVdecGrpCheckReserve(163), 0);
                  CARD_CHECK_EQ(ZvVdecGrpRelease(163), 0);
                  CARD_CHECK_EQ(ZvVdecGrpRelease(1), 0);
                  // All others taken: the driver has no id left.
                  for (int i = 0; i < 162; ++i) CARD_CHECK_EQ(ZvVdecGrpAllocate(&id), 0);
                  CARD_CHECK_EQ(ZvVdecGrpAllocate(&id), static_cast<ZV_S32>(ZV_ERR_VDEC_NO_AVAILABLE_GRP));
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);  // its files go: so do its ids
                  CARD_CHECK_EQ(driver_stat("grp_ids"), 2);
                  return 0;
              }),
              0);
    holder->kill(SIGKILL);
    holder->wait(20000);
    for (int i = 0; i < 20000 && stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "grp_ids") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "grp_ids"), 0);
    EXPECT_EQ(on_vdec_card([] {
                  CARD_CHECK_EQ(ZV_VDEC_Init(nullptr), 0);
                  CARD_CHECK_EQ(ZvVdecGrpCheckReserve(5), 0);  // free again
                  CARD_CHECK_EQ(ZvVdecGrpRelease(5), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  return 0;
              }),
              0);
}

// A driver that refuses the status registration: the module works without the report server
// and its teardown still succeeds.
TEST_F(vdec_module_card, a_refused_status_registration_leaves_init_and_deinit_working) {
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "fail", std::to_string(ZV_VDEC_IOCT_CREATE_PROC)), "ok");
    EXPECT_EQ(on_vdec_card([] {
                  CARD_CHECK_EQ(ZV_VDEC_Init(nullptr), 0);
                  CARD_CHECK_EQ(driver_stat("procs"), 0);
                  CARD_CHECK_EQ(thread_state("ZvVdProc"), 0);
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  CARD_CHECK_EQ(_zv_vdec_gstdec_check(0), k_not_init);
                  return 0;
              }),
              0);
}

}  // namespace
