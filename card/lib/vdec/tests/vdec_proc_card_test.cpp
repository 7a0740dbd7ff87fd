// The decoder status report from card processes: a process registered with the decoder driver
// answers reads of "/proc/zv_proc/vdec" with its report; unregistering releases the waiting
// server; a failed registration leaves the decoder working without it; a process that does not
// answer is skipped and a killed one is forgotten.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "quil_dev.h"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_proc.h"
#include "zv_sys_api.h"

namespace {

using zv::test::card_suite;
using zv::test::stat_value;

// The report as a card process reads it.
std::string read_report() {
    int fd = quil_dev_open(ZV_VDEC_PROC_NODE, O_RDONLY);
    if (fd < 0) return "<open failed>";
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = quil_dev_read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    quil_dev_close(fd);
    return text;
}

long long driver_stat(const std::string& key) {
    return stat_value(quil::emu::client::node_control(1, "/dev/zv_vdec", ""), key);
}

// A module as far as the status report needs it: the daemon and global contexts, the decoder node.
struct module {
    ZV_VDEC_DAEMON_CTX_T daemon{};
    ZV_VDEC_CTX_T* dec = nullptr;
    bool open() {
        dec = new ZV_VDEC_CTX_T();
        for (auto& s : dec->astGrpSlot) pthread_mutex_init(&s.mtxProc, nullptr);
        sem_init(&dec->semGrpNum, 0, 0);
        dec->stModAttr.u32MaxGroupCount = 164;
        dec->MaxGrpId = -1;
        daemon.vdec_pid = static_cast<ZV_U32>(getpid());
        daemon.pstDecA = dec;
        daemon.s32VdecFd = quil_dev_open("/dev/zv_vdec", O_RDWR);
        return daemon.s32VdecFd >= 0;
    }
    void add_group(ZV_U32 g, ZV_VDEC_GRP_OBJ_T* obj) {
        dec->pGrpObj[g] = obj;
        ZV_VdecProc_CreateGrp(g, dec);
        sem_post(&dec->semGrpNum);
        if (static_cast<ZV_S32>(g) > dec->MaxGrpId) dec->MaxGrpId = static_cast<ZV_S32>(g);
    }
    ~module() {
        if (daemon.s32VdecFd >= 0) quil_dev_close(daemon.s32VdecFd);
        if (dec) {
            sem_destroy(&dec->semGrpNum);
            delete dec;
        }
    }
};

class vdec_proc_card : public card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    void SetUp() override {
        card_suite::SetUp();
        ASSERT_EQ(sw("reset", ""), "ok");
        ASSERT_EQ(sw("proc_timeout_ms", "2000"), "ok");
    }
    void TearDown() override { EXPECT_TRUE(stat_becomes_here("procs", 0)) << s_platform->node_control(1, "/dev/zv_vdec", ""); }
    static std::string sw(const std::string& key, const std::string& value) {
        return s_platform->node_control(1, "/dev/zv_vdec", key, value);
    }
    static bool stat_becomes_here(const std::string& key, long long v) {
        for (int i = 0; i < 100000; ++i) {
            if (stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), key) == v) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static int on_vdec_card(std::function<int()> fn, const char* debug = nullptr) {
        return on_card([fn, debug] {
            if (debug)
                ::setenv("VDEC_DEBUG_PARAM", debug, 1);
            else
                ::unsetenv("VDEC_DEBUG_PARAM");
            ZV_VdecDebugParamInit();
            if (ZV_SYS_Init() != 0) return 200;
            const int rc = fn();
            ZV_SYS_Deinit();
            return rc;
        });
    }
};

TEST_F(vdec_proc_card, a_registered_process_answers_with_its_report) {
    EXPECT_EQ(on_vdec_card([] {
                  module m;
                  CARD_CHECK(m.open());
                  CARD_CHECK_EQ(VdecProcRegister(&m.daemon), 0);
                  CARD_CHECK_EQ(driver_stat("procs"), 1);
                  const std::string text = read_report();
                  const std::string banner = "\n=============================== ZV_VDEC_PID: " + std::to_string(getpid()) +
                                             " ===============================\n";
                  CARD_CHECK(text.rfind(banner, 0) == 0);
                  const char* limits =
                      "--------JDEC MODULE PARAM ------------------------\n"
                      "ZV_JDEC_MAX_WIDTH     ZV_JDEC_MAX_HEIGHT    ZV_JDEC_MIN_WIDTH     ZV_JDEC_MIN_HEIGHT    \n"
                      "32768                 32768                 48                    48                    \n"
                      "--------VDEC MODULE PARAM ------------------------\n"
                      "ZV_VDEC_MAX_WIDTH     ZV_VDEC_MAX_HEIGHT    ZV_VDEC_MIN_WIDTH     ZV_VDEC_MIN_HEIGHT    \n"
                      "8192                  8192                  144                   144                   \n";
                  CARD_CHECK(text.find(limits) == banner.size());
                  CARD_CHECK(text.find("\nZV_VDEC_MAX_GRP_NUM   ZV_VDEC_LIVING_GRP_NUM  ZV_VDEC_MAX_GRP_ID   \n"
                                       "164                   0                       -1                   \n") !=
                             std::string::npos);
                  // the group tables are there in order, without rows
                  size_t at = 0;
                  for (const char* head : {"\nGrp  DecType  InputMode  MaxPicW", "\n\nGrp  rb_phya_start  rb_vira_start",
                                           "\nGrp  inFps   instFps  avgFps", "\n\nGrp  Chn  ChnEnable  ChnAttr.W",
                                           "\n\nGrp  Chn  outW  outH  bLink  DispatchN"}) {
                      const size_t next = text.find(head, at);
                      CARD_CHECK(next != std::string::npos);
                      at = next + 1;
                  }
                  CARD_CHECK_EQ(text.find("\n0 ", 0), std::string::npos);
                  CARD_CHECK(text.find("avgIFrmDecTime") == std::string::npos);  // debug flags clear
                  CARD_CHECK(text.find("CMDBUF INFO") == std::string::npos);
                  // A second read is a new request, answered again.
                  CARD_CHECK(read_report().rfind(banner, 0) == 0);
                  CARD_CHECK_EQ(VdecProcUnRegister(), 0);  // the server waits in the driver: released
                  CARD_CHECK_EQ(driver_stat("procs"), 0);
                  CARD_CHECK(read_report().empty());
                  return 0;
              }),
              0);
}

// With debug flags 2, 8 and 16 the decode-time, DPB and command-buffer tables are there, with a
// row for each group the report may read; a group being destroyed is skipped.
TEST_F(vdec_proc_card, debug_tables_hold_readable_groups_only) {
    EXPECT_EQ(on_vdec_card(
                  [] {
                      module m;
                      CARD_CHECK(m.open());
                      // the group engine's records (the report reads past the infrastructure's part)
                      auto ea = std::make_unique<ZV_VDEC_GRP_ENG_T>(), eb = std::make_unique<ZV_VDEC_GRP_ENG_T>();
                      ZV_VDEC_GRP_OBJ_T& a = ea->stObj;
                      a.stDecTime.avgDecTime[0] = 11;
                      a.stDecTime.maxDecTime[0] = 17;
                      a.stDecTime.avgDecTime[1] = 5;
                      a.stDecTime.maxDecTime[1] = 9;
                      a.u32BufSize = 0x1000;
                      a.u32BufNum = 3;
                      a.enModId = static_cast<ZV_MOD_ID_E>(10);
                      m.add_group(2, &a);
                      m.add_group(5, &eb->stObj);
                      CARD_CHECK_EQ(ZV_VdecProc_Destroying(5, m.dec), 0);
                      CARD_CHECK_EQ(VdecProcRegister(&m.daemon), 0);
                      const std::string text = read_report();
                      CARD_CHECK(text.find("164                   2                       5                    \n") !=
                                 std::string::npos);
                      CARD_CHECK(text.find("\n\nGrp  avgIFrmDecTime  maxIFrmDecTime  avgPFrmDecTime  maxPFrmDecTime"
                                           "\n2    11              17              5               9             ") !=
                                 std::string::npos);
                      CARD_CHECK(text.find("\nGrp  DpbBufSize  DpbN\n2    4096        3   ") != std::string::npos);
                      CARD_CHECK(text.find("\n5    ") == std::string::npos);  // DESTROYING: skipped
                      CARD_CHECK(text.find("\n################ CMDBUF INFO################\n") != std::string::npos);
                      // The report let go of every group it read.
                      CARD_CHECK_EQ(m.dec->astGrpSlot[2].enProcStatus, static_cast<ZV_U32>(ZV_VDEC_PROC_STATUS_UNLOCK));
                      CARD_CHECK_EQ(VdecProcUnRegister(), 0);
                      return 0;
                  },
                  "26"),
              0);
}

TEST_F(vdec_proc_card, failing_driver_requests) {
    // A refused registration: 0, no server, no report.
    ASSERT_EQ(sw("fail", std::to_string(ZV_VDEC_IOCT_CREATE_PROC)), "ok");
    EXPECT_EQ(on_vdec_card([] {
                  module m;
                  CARD_CHECK(m.open());
                  CARD_CHECK_EQ(VdecProcRegister(&m.daemon), 0);
                  CARD_CHECK_EQ(driver_stat("procs"), 0);
                  CARD_CHECK(read_report().empty());
                  CARD_CHECK_EQ(VdecProcUnRegister(), 0);  // nothing to end: the teardown goes on
                  return 0;
              }),
              0);
    // A refused end of the wait: unregistering fails at once and leaves the registration.
    EXPECT_EQ(on_vdec_card([] {
                  module m;
                  CARD_CHECK(m.open());
                  CARD_CHECK_EQ(VdecProcRegister(&m.daemon), 0);
                  const std::string end = std::to_string(ZV_VDEC_IOCT_PROC_END);
                  CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_vdec", "fail", end) == "ok");
                  CARD_CHECK_EQ(VdecProcUnRegister(), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
                  CARD_CHECK_EQ(driver_stat("procs"), 1);
                  CARD_CHECK_EQ(VdecProcUnRegister(), 0);
                  return 0;
              }),
              0);
}

// A failing wait for requests does not make the server spin: each failure is followed by a pause
// before the next wait (the gaps between the failures are at least that long), and the wait
// after them serves the next report.
TEST_F(vdec_proc_card, a_failed_wait_pauses_before_the_next) {
    EXPECT_EQ(on_vdec_card([] {
                  static std::mutex mtx;
                  static std::vector<std::chrono::steady_clock::time_point> failed;
                  failed.clear();
                  ZV_VdecLogSetTap([](ZV_S32, const ZV_CHAR* line) {
                      if (!std::strstr(line, "ioctl ZV_VDEC_IOCG_PROC_WAIT FAILED")) return;
                      std::lock_guard<std::mutex> lock(mtx);
                      failed.push_back(std::chrono::steady_clock::now());
                  });
                  auto count = [] {
                      std::lock_guard<std::mutex> lock(mtx);
                      return failed.size();
                  };
                  const std::string wait = std::to_string(ZV_VDEC_IOCG_PROC_WAIT);
                  CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_vdec", "fail", wait) == "ok");
                  CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_vdec", "fail_times", "3") == "ok");
                  module m;
                  CARD_CHECK(m.open());
                  CARD_CHECK_EQ(VdecProcRegister(&m.daemon), 0);
                  for (int i = 0; i < 60000 && count() < 3; ++i)  // bound only: the failures come at once
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  CARD_CHECK_EQ(count(), 3u);
                  CARD_CHECK(!read_report().empty());
                  ZV_VdecLogSetTap(nullptr);
                  CARD_CHECK_EQ(count(), 3u);
                  for (size_t i = 1; i < 3; ++i) CARD_CHECK(failed[i] - failed[i - 1] >= std::chrono::milliseconds(10));
                  CARD_CHECK_EQ(VdecProcUnRegister(), 0);
                  return 0;
              }),
              0);
}

// Two registered processes: one that never answers is skipped after the bound, the other's
// report comes; a killed process's registration goes with its files.
TEST_F(vdec_proc_card, a_silent_process_is_skipped_and_a_killed_one_forgotten) {
    ASSERT_EQ(sw("proc_timeout_ms", "300"), "ok");
    auto silent = quil::emu::testing::run_as_card(1, [] {
        int fd = quil_dev_open("/dev/zv_vdec", O_RDWR);
        ZV_U32 pid = static_cast<ZV_U32>(getpid());
        if (fd < 0 || quil_dev_ioctl(fd, ZV_VDEC_IOCT_CREATE_PROC, &pid) != 0) return 1;
        pause();  // registered, never answers; killed by the test
        return 0;
    });
    ASSERT_TRUE(silent);
    ASSERT_TRUE(stat_becomes_here("procs", 1));
    EXPECT_EQ(on_vdec_card([] {
                  module m;
                  CARD_CHECK(m.open());
                  CARD_CHECK_EQ(VdecProcRegister(&m.daemon), 0);
                  const long long skipped = driver_stat("proc_skipped");
                  const std::string text = read_report();
                  // Only this process's report.
                  CARD_CHECK(text.rfind("\n=============================== ZV_VDEC_PID: " + std::to_string(getpid()), 0) == 0);
                  CARD_CHECK_EQ(text.find("ZV_VDEC_PID: ", 40), std::string::npos);
                  CARD_CHECK_EQ(driver_stat("proc_skipped"), skipped + 1);
                  CARD_CHECK_EQ(VdecProcUnRegister(), 0);
                  return 0;
              }),
              0);
    silent->kill(SIGKILL);
    silent->wait(20000);
    EXPECT_TRUE(stat_becomes_here("procs", 0));
}

}  // namespace
