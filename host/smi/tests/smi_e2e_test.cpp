// quil_smi end to end on two emulated cards running the card's own daemon and worker: the program
// as an operator runs it, against the card files and shell of each card.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "engine_api_models.hpp"
#include "quil_npu_api.h"
#include "quil_emu/run_records.hpp"
#include "quil_rt_api.h"
#include "smi_run.hpp"

namespace {

using namespace std::chrono_literals;
using smi_test::outcome;
namespace models = zv::engine_api_test;

const std::string k_program = QUIL_SMI_PROGRAM;
constexpr const char* k_models = "/dev/zv_hw_model";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// The lines of the tool's standard output that are not the runtime's own log lines.
std::vector<std::string> tool_lines(const std::string& text) {
    std::vector<std::string> out;
    for (auto& l : lines_of(text))
        if (l.rfind("[20", 0) != 0)
            out.push_back(l);
    return out;
}

// The value after "<label>: " of a report line.
std::string report_value(const std::string& text, const std::string& label) {
    for (const auto& l : lines_of(text)) {
        char padded[32];
        std::snprintf(padded, sizeof padded, "%-20s: ", label.c_str());
        if (l.rfind(padded, 0) == 0)
            return l.substr(std::strlen(padded));
    }
    return "<none>";
}

// The pending-signal masks of `pid` are empty: a signal sent before was taken.
bool no_signal_pending(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool empty = true;
    while (std::getline(in, line))
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            empty = empty && line.find_first_not_of("0\t ", 7) == std::string::npos;
    return empty;
}

bool wait_signal_taken(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!no_signal_pending(pid))
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::yield();
    return true;
}

// The card kernel serves the card files through /dev/fuse; without it a card has none.
bool card_files_possible() { return ::access("/dev/fuse", R_OK | W_OK) == 0; }

class SmiE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!rt_e2e::real_card_built())
            return;
        std::string error;
        s_platform = quil::emu::testing::platform::start(rt_e2e::card_options(2, false), &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        if (!rt_e2e::real_card_built())
            GTEST_SKIP() << "the card's worker is not built";
        if (!card_files_possible())
            GTEST_SKIP() << "the card files need /dev/fuse, which this machine does not give this user";
        ASSERT_TRUE(s_platform);
        for (int card = 1; card <= 2; ++card)
            ASSERT_EQ(s_platform->node_control(card, k_models, "thermal.reset"), "ok");
    }
    static outcome smi(const std::vector<std::string>& args, const std::string& input = "") {
        return smi_test::run_smi(k_program, args, input, 90000);
    }
    static std::string control(int card, const std::string& key, const std::string& value = "") {
        return s_platform->node_control(card, k_models, key, value);
    }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

// A host process that loads a model on card 1 under a name holding its pid and runs it until
// told to stop; its NPU blocks are named "npu_e_pid<pid>".
class npu_helper {
public:
    npu_helper() {
        if (pipe(m_ready) < 0 || pipe(m_stop) < 0)
            return;
        const int ready = m_ready[1], stop = m_stop[0], theirs[2] = {m_ready[0], m_stop[1]};
        m_child = quil::emu::testing::run_as_host([ready, stop, theirs] {
            close(theirs[0]);  // the stop pipe ends when the test closes its end
            close(theirs[1]);
            if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0)
                return 10;
            ZV_ENGINE_NPU_ATTR_T attr{ZV_ENGINE_VIRTUAL_NPU_STD, {}};
            if (QUIL_ENGINE_Init(&attr) != 0)
                return 11;
            const std::string model = models::model_file(models::echo_model());
            void *image = nullptr, *in = nullptr, *out = nullptr;
            if (quilrtMalloc(&image, model.size(), QUIL_MEM_MALLOC_HUGE_FIRST) != 0 ||
                quilrtMemcpy(image, model.data(), model.size(), QUIL_MEMCPY_HOST_TO_DEVICE) != 0 ||
                quilrtMalloc(&in, 64, QUIL_MEM_MALLOC_HUGE_FIRST) != 0 ||
                quilrtMalloc(&out, 64, QUIL_MEM_MALLOC_HUGE_FIRST) != 0)
                return 12;
            char name[32];
            std::snprintf(name, sizeof name, "pid%d", static_cast<int>(getpid()));
            ZV_ENGINE_HANDLE_EXTRA_T extra{1, reinterpret_cast<s8*>(name), {}};
            ZV_ENGINE_HANDLE h = nullptr;
            ZV_ENGINE_CONTEXT_T ctx = nullptr;
            if (QUIL_ENGINE_CreateHandleV2(&h, image, static_cast<u32>(model.size()), &extra) != 0 ||
                QUIL_ENGINE_CreateContextV2(h, &ctx) != 0)
                return 13;
            ZV_ENGINE_IO_BUFFER_T ib{}, ob{};
            ib.phyAddr = reinterpret_cast<uintptr_t>(in);
            ib.nSize = 64;
            ob.phyAddr = reinterpret_cast<uintptr_t>(out);
            ob.nSize = 64;
            ZV_ENGINE_IO_T io{};
            io.pInputs = &ib;
            io.nInputSize = 1;
            io.pOutputs = &ob;
            io.nOutputSize = 1;
            if (QUIL_ENGINE_RunSyncV2(h, ctx, &io) != 0)
                return 14;
            const char r = 'r';
            if (write(ready, &r, 1) != 1)
                return 15;
            for (;;) {  // keeps the NPU busy until the stop pipe is readable or closed
                pollfd p{stop, POLLIN, 0};
                if (poll(&p, 1, 0) != 0)
                    return 0;
                if (QUIL_ENGINE_RunSyncV2(h, ctx, &io) != 0)
                    return 16;
            }
        });
        close(m_ready[1]);
        close(m_stop[0]);
    }
    ~npu_helper() {
        close(m_stop[1]);
        if (m_child)
            m_child->wait(30000);
        close(m_ready[0]);
    }
    // Waits for the first run; false when the helper failed (its status in `status`).
    bool ready(int& status) {
        pollfd p{m_ready[0], POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, 60000) == 1 && read(m_ready[0], &c, 1) == 1 && c == 'r')
            return true;
        status = m_child ? m_child->wait(1000) : -3;
        return false;
    }
    pid_t pid() const { return m_child ? m_child->pid() : -1; }

private:
    int m_ready[2] = {-1, -1}, m_stop[2] = {-1, -1};
    std::unique_ptr<quil::emu::testing::child> m_child;
};

TEST_F(SmiE2E, StatusTableShowsBothCardsAndTheHelperProcess) {
    ASSERT_EQ(control(1, "npu.delay_us", "20000"), "ok");  // each run holds the NPU for 20 ms
    ASSERT_EQ(control(1, "thermal.temp", "45500"), "ok");
    ASSERT_EQ(control(2, "thermal.fail", "1"), "ok");
    // the card's NPU monitor, switched on through its proc files on the card
    for (const char* cmd : {"echo 100 > /proc/zv_proc/npu/top_period_ms", "echo 1 > /proc/zv_proc/npu/enable"})
        ASSERT_EQ(tool_lines(smi({"sh", cmd}).out), std::vector<std::string>{""}) << cmd;
    npu_helper helper;
    int status = 0;
    ASSERT_TRUE(helper.ready(status)) << "helper status " << status;

    // the NPU's utilisation is measured over periods: wait for one with the helper's runs
    bool busy = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; !busy && std::chrono::steady_clock::now() < end;) {
        auto o = smi({"info", "--npu"});
        for (const auto& l : lines_of(o.out))
            if (l.rfind("vnpu", 0) == 0 && std::atoi(l.substr(l.find(": ") + 2).c_str()) > 0)
                busy = true;
    }
    ASSERT_TRUE(busy) << "the NPU never reported use";

    const auto table = smi({});
    EXPECT_EQ(control(1, "npu.delay_us", "0"), "ok");
    smi({"sh", "echo 0 > /proc/zv_proc/npu/enable"});
    ASSERT_EQ(table.status, 0);
    const auto rows = tool_lines(table.out);
    for (const auto& l : rows)
        EXPECT_TRUE(l.empty() || l.size() == 98) << "[" << l << "]";
    const auto meminfo = smi({"sh", "cat", "/proc/meminfo"});
    uint32_t total = 0;
    std::sscanf(meminfo.out.c_str() + meminfo.out.find("MemTotal:"), "MemTotal: %u", &total);
    uint32_t cmm_total = static_cast<uint32_t>(std::atoi(report_value(smi({"info", "--cmm"}).out, "CMM Total").c_str()));
    ASSERT_GT(total, 0u);
    ASSERT_GT(cmm_total, 0u);
    // The card kernel's own memory (3 GiB of DDR less the 1 GiB partition), not the machine's.
    EXPECT_EQ(total, 2097152u) << meminfo.out;
    uint32_t mem_free = 0;
    ASSERT_NE(meminfo.out.find("MemFree:"), std::string::npos) << meminfo.out;
    std::sscanf(meminfo.out.c_str() + meminfo.out.find("MemFree:"), "MemFree: %u", &mem_free);
    EXPECT_LT(mem_free, total);
    EXPECT_GT(mem_free, 0u);

    // card rows: number, chip, firmware, bus id, memory; then fan, temperature, CPU, NPU, CMM
    int cards_seen = 0;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        unsigned card = 0, used = 0, tot = 0, cmm_used = 0, cmm_tot = 0;
        char name[32] = {}, fw[32] = {}, bus[32] = {};
        if (std::sscanf(rows[i].c_str(), "| %u %31s %31s | %31s | %u MiB / %u MiB |", &card, name, fw, bus, &used, &tot) !=
            6)
            continue;
        char fan[16] = {}, temp[16] = {}, cpu[16] = {}, npu[16] = {};
        ASSERT_EQ(std::sscanf(rows[i + 1].c_str(), "| %15s %15s -- / -- | %15s %15s | %u MiB / %u MiB |", fan, temp, cpu, npu,
                              &cmm_used, &cmm_tot),
                  6)
            << rows[i + 1];
        EXPECT_EQ(card, static_cast<unsigned>(cards_seen));
        EXPECT_STREQ(name, "VK460N");
        EXPECT_STREQ(fw, "V3.0.2");
        EXPECT_EQ(std::string(bus), card == 0 ? "0000:01:00.0" : "0000:02:00.0");
        EXPECT_EQ(tot, total >> 10);
        EXPECT_LE(used, tot);
        EXPECT_GT(used, 0u);
        EXPECT_EQ(cmm_tot, cmm_total >> 10);
        EXPECT_STREQ(fan, "--");
        EXPECT_STREQ(temp, card == 0 ? "46C" : "--");  // 45.5 °C rounds up; card 2's reading fails
        EXPECT_NE(std::string(cpu).find('%'), std::string::npos);
        if (card == 0) {
            EXPECT_GT(std::atoi(npu), 0) << npu;
        }
        ++cards_seen;
    }
    EXPECT_EQ(cards_seen, 2) << table.out;

    // the helper's process row on card 0, with its path and its NPU blocks
    const std::string pid = std::to_string(helper.pid());
    char exe[260] = {};
    ASSERT_GT(readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof exe - 1), 0);
    bool found = false;
    for (const auto& l : rows) {
        unsigned card = 0, p = 0, kib = 0;
        char path[128] = {};
        if (std::sscanf(l.c_str(), "| %u %u %127s %u KiB |", &card, &p, path, &kib) == 4 && std::to_string(p) == pid) {
            found = true;
            EXPECT_EQ(card, 0u);
            EXPECT_EQ(std::string(path), std::string(exe).substr(0, 68));
            EXPECT_GT(kib, 0u);
        }
        EXPECT_EQ(l.find("| " + std::to_string(getpid()) + " "), std::string::npos);
    }
    EXPECT_TRUE(found) << table.out;
    EXPECT_EQ(rows.back(), "+" + std::string(96, '-') + "+");
}

TEST_F(SmiE2E, InfoReportsOfEachFlag) {
    ASSERT_EQ(control(2, "thermal.temp", "45000"), "ok");
    auto t = smi({"info", "--temp", "-d", "1"});  // -d after the command: card index 1, card id 2
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(report_value(t.out, "Device ID"), "2 (0x2)");
    EXPECT_EQ(report_value(t.out, "temperature"), "45000");
    ASSERT_EQ(control(2, "thermal.fail", "1"), "ok");
    EXPECT_EQ(report_value(smi({"-d", "1", "info", "--temp"}).out, "temperature"), "--");

    auto m = smi({"info", "--mem"});
    EXPECT_EQ(report_value(m.out, "Device ID"), "1 (0x1)");
    const std::string mem_total = report_value(m.out, "MemTotal");
    EXPECT_EQ(mem_total.size(), 11u) << mem_total;  // right-aligned in 11 columns
    EXPECT_NE(mem_total.find("kB"), std::string::npos);
    EXPECT_NE(report_value(m.out, "CmaTotal"), "<none>");

    auto c = smi({"info", "--cmm"});
    const int total = std::atoi(report_value(c.out, "CMM Total").c_str());
    const int used = std::atoi(report_value(c.out, "CMM Used").c_str());
    EXPECT_GT(total, 0);
    EXPECT_NE(c.out.find(" kiB\n"), std::string::npos);
    EXPECT_EQ(std::atoi(report_value(c.out, "CMM Remain").c_str()), total - used);

    auto u = smi({"info", "--cpu"});
    EXPECT_NE(report_value(u.out, "CPU Usage (%)").find("%"), std::string::npos);
    EXPECT_NE(report_value(u.out, "CPU").find(" nic "), std::string::npos);
    EXPECT_NE(report_value(u.out, "Load average"), "<none>");

    auto n = smi({"info", "--npu"});
    EXPECT_EQ(report_value(n.out, "engine version"), "2.11.0a");
    for (const auto& l : lines_of(n.out)) {
        if (l.rfind("vnpu", 0) == 0) {
            EXPECT_EQ(l.find("%%"), std::string::npos) << l;  // one "%"
        }
    }
}

TEST_F(SmiE2E, ProcFilesAndAMissingOne) {
    auto cmm = smi({"proc", "--cmm"});
    EXPECT_NE(cmm.out.find("total size="), std::string::npos) << cmm.out;
    auto link = smi({"-d", "1", "proc", "--link"});
    EXPECT_NE(link.out.find("Link Table"), std::string::npos) << link.out;
    auto pool = smi({"proc", "--pool"});
    EXPECT_FALSE(tool_lines(pool.out).empty());
    auto venc = smi({"proc", "--venc"});  // no encoder driver on this card: the card's cat fails
    EXPECT_EQ(venc.status, 1);
    EXPECT_TRUE(tool_lines(venc.out).empty()) << venc.out;
    auto version = smi({"sh", "cat", "/proc/zv_proc/version"});
    EXPECT_NE(version.out.find("V3.0.2_20250326020141"), std::string::npos);
}

TEST_F(SmiE2E, CpuFrequencyIsSetAndReadBack) {
    for (const char* freq : {"1400000", "1200000"}) {
        auto s = smi({"set", "-f", freq});
        EXPECT_EQ(s.status, 0);
        EXPECT_NE(s.out.find(std::string("set cpu frequency ") + freq + " to device 1 succeed.\n\n"), std::string::npos)
            << s.out;
        auto r = smi({"sh", "cat", "/sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq"});
        EXPECT_EQ(tool_lines(r.out).at(0), freq);
    }
    // a value the card does not list fails the write, and so the shell line
    auto bad = smi({"sh", "--", "echo", "1300000", ">", "/sys/devices/system/cpu/cpufreq/policy0/scaling_setspeed"});
    EXPECT_NE(bad.out.find("execute shell echo on device 1 fail, ret = 0x8030090c"), std::string::npos) << bad.out;
    auto r = smi({"sh", "cat", "/sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq"});
    EXPECT_EQ(tool_lines(r.out).at(0), "1200000");
    auto vdec = smi({"sh", "--", "echo", "500000000", ">",
                     "/sys/devices/platform/soc/19000000.vdec/devfreq/19000000.vdec/userspace/set_freq"});
    EXPECT_EQ(vdec.out.find("execute shell"), std::string::npos) << vdec.out;
    EXPECT_NE(control(1, "files").find("vdec_freq=500000000"), std::string::npos);
}

TEST_F(SmiE2E, LogArchiveHoldsTheSystemLogOnly) {
    char dir[] = "/tmp/quil_smi_logs_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out_dir = std::string(dir) + "/logs";  // made by the runtime
    auto l = smi({"log", "-t", "16", "-o", out_dir});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.out.find("dump log from device"), std::string::npos) << l.out;
    auto ls = smi_test::run_smi("/bin/sh", {"-c", "ls " + out_dir + " && tar tzf " + out_dir + "/dev1_*"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    const auto names = lines_of(ls.out);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0].rfind("dev1_", 0), 0u);
    for (size_t i = 1; i < names.size(); ++i) {
        EXPECT_EQ(names[i].rfind("ZVSyslog/", 0), 0u) << names[i];
    }
    // a type with no log kind: the card sends its text in place of an archive, and the run fails,
    // the second time too (the file is there already)
    for (const char* type : {"4", "0", "4"}) {
        auto bad = smi({"log", "-t", type, "-o", out_dir});
        EXPECT_EQ(bad.status, 1) << type << ": " << bad.out;
        EXPECT_NE(bad.out.find("dump log from device 1 fail: invalid log type (written to " + out_dir +
                               "/dev1_failed.txt)"),
                  std::string::npos)
            << bad.out;
        EXPECT_EQ(bad.out.find("log dump finished"), std::string::npos) << bad.out;
    }
    EXPECT_EQ(smi({"log", "-t", "16", "-o", out_dir}).status, 0) << "the failure file of before fails no later dump";
    smi_test::run_smi("/bin/rm", {"-rf", dir});
}

TEST_F(SmiE2E, CardShellCommands) {
    auto ls = smi({"sh", "--", "ls", "-l", "/opt/data"});
    EXPECT_EQ(ls.status, 0);
    EXPECT_NE(ls.out.find("total "), std::string::npos) << ls.out;  // "-l" reached the card
    EXPECT_NE(ls.out.find("quilLog"), std::string::npos) << ls.out;
    EXPECT_EQ(ls.out.substr(ls.out.size() - 2), "\n\n");  // the output and one line break more
    auto f = smi({"sh", "false"});
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.out.find("][E][smi][quil_smi_execute_shell_cmd]["), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("]: execute shell false on device 1 fail, ret = 0x8030090c\n"), std::string::npos) << f.out;
    // the machine's "/proc" stays usable on the card
    auto self = smi({"sh", "--", "test", "-e", "/proc/self/status", "&&", "echo", "ok"});
    EXPECT_EQ(tool_lines(self.out).at(0), "ok");
    auto range = smi({"-d", "2", "info", "--temp"});
    EXPECT_EQ(range.status, 1);
    EXPECT_NE(range.out.find("device index 2 is out of connected devices number 2"), std::string::npos);
}

// The run's exit status: 0 when the command did what it was asked, 1 when its card call failed or
// the card index is out of range (the parser's errors are 1 too).
TEST_F(SmiE2E, ExitStatusSaysWhetherTheCommandFailed) {
    const struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{}, 0},
        {{"info", "--cmm"}, 0},
        {{"sh", "true"}, 0},
        {{"-d", "1", "proc", "--cmm"}, 0},
        {{"sh", "false"}, 1},
        {{"sh", "--", "cat", "/nonexistent"}, 1},
        {{"-d", "2", "sh", "true"}, 1},
        {{"-d", "7", "info", "--temp"}, 1},
        {{"log", "-o", "/proc/quil-smi-no-such-folder"}, 1},
        {{"info"}, 1},
    };
    for (const auto& r : rows) {
        std::string what;
        for (const auto& a : r.args)
            what += a + " ";
        const auto o = smi(r.args);
        EXPECT_EQ(o.status, r.status) << what << ": " << o.out << o.err;
    }
}

TEST_F(SmiE2E, RebootAsksFirst) {
    const long before = rt_e2e::host_driver_stat(s_platform->dir(), 1, "reboots");
    for (const char* answer : {"n\n", "", " \n x\n"}) {
        auto r = smi({"reboot"}, answer);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Do you want to reboot device 0 ? (y/n): "), std::string::npos);
    }
    EXPECT_EQ(rt_e2e::host_driver_stat(s_platform->dir(), 1, "reboots"), before);
    auto y = smi({"reboot"}, "\n y\n");
    EXPECT_EQ(y.status, 0);
    EXPECT_EQ(rt_e2e::host_driver_stat(s_platform->dir(), 1, "reboots"), before + 1);
    auto back = smi({"info", "--temp"});  // the card is back
    EXPECT_EQ(report_value(back.out, "Device ID"), "1 (0x1)");
    EXPECT_NE(report_value(back.out, "temperature"), "<none>");
}

TEST_F(SmiE2E, OneInstanceAndThreeInterrupts) {
    {
        smi_test::smi_process first(k_program, {"reboot"});
        ASSERT_TRUE(first.wait_output("(y/n): ", 60000));
        auto second = smi({"-v"});
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.out, "quil_smi is already running, please try later.\n");
        // the guard is keyed by the platform: a run against another one is another instance
        const char* mine = std::getenv("QUIL_EMU_DIR");
        ASSERT_NE(mine, nullptr);
        const std::string here = mine;
        setenv("QUIL_EMU_DIR", (here + "-elsewhere").c_str(), 1);
        auto elsewhere = smi({"-v"});
        setenv("QUIL_EMU_DIR", here.c_str(), 1);
        EXPECT_EQ(elsewhere.status, 0) << elsewhere.out;
        EXPECT_EQ(elsewhere.out.rfind("QUIL-SMI ", 0), 0u) << elsewhere.out;
        kill(first.pid(), SIGINT);
        ASSERT_TRUE(wait_signal_taken(first.pid()));
        kill(first.pid(), SIGQUIT);
        ASSERT_TRUE(wait_signal_taken(first.pid()));
        first.write_input("n\n");  // two interrupts survived: the answer still counts
        auto o = first.finish(60000);
        EXPECT_EQ(o.status, 0);
    }
    smi_test::smi_process p(k_program, {"reboot"});
    ASSERT_TRUE(p.wait_output("(y/n): ", 60000));
    for (int sig : {SIGINT, SIGINT, SIGQUIT}) {
        kill(p.pid(), sig);
        if (sig != SIGQUIT) {
            ASSERT_TRUE(wait_signal_taken(p.pid()));
        }
    }
    EXPECT_EQ(p.finish(60000).status, 1);
    // the killed instance's claim is stale: a new one starts
    EXPECT_EQ(smi({"-v"}).out.rfind("QUIL-SMI ", 0), 0u);
}

}  // namespace

namespace {

// Reads a card file in a card process: its text, or "" with `err` set.
std::string read_card_file(const char* path, int& err) {
    err = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return "";
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    if (n < 0)
        err = errno;
    close(fd);
    return text;
}

// The card files are served by the card kernel, and the card's processes read them; once the
// kernel is gone the card goes with it (the first process of its PID namespace ends with its
// kernel): a card process then ends, it never hangs in a read.
TEST(SmiCardFiles, CardProcessesEndWithTheCardKernel) {
    if (!rt_e2e::real_card_built())
        GTEST_SKIP() << "the card's worker is not built";
    if (!card_files_possible())
        GTEST_SKIP() << "the card files need /dev/fuse, which this machine does not give this user";
    std::string error;
    auto plat = quil::emu::testing::platform::start(rt_e2e::card_options(1, false), &error);
    ASSERT_TRUE(plat) << error;
    int seen[2];
    ASSERT_EQ(pipe(seen), 0);
    auto card = quil::emu::testing::run_as_card(1, [&] {
        close(seen[0]);
        int err = 0;
        if (read_card_file("/proc/zv_proc/version", err).find("V3.0.2_20250326020141") == std::string::npos)
            return 1;
        if (std::atoi(read_card_file("/sys/class/thermal/thermal_zone0/temp", err).c_str()) < 1000)
            return 2;
        if (read_card_file("/proc/meminfo", err).find("MemTotal:") == std::string::npos)
            return 3;
        if (read_card_file("/proc/self/status", err).find("Pid:") == std::string::npos)
            return 4;  // the machine's entries through the card's view
        char c = 'r';
        if (write(seen[1], &c, 1) != 1)
            return 5;
        for (;;) {  // reads on until the card ends
            for (const char* path : {"/proc/zv_proc/version", "/proc/meminfo", "/proc/zv_proc/mem_cmm_info",
                                     "/sys/class/thermal/thermal_zone0/temp",
                                     "/sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq"})
                (void)read_card_file(path, err);
        }
        return 0;
    });
    close(seen[1]);
    char c = 0;
    pollfd p{seen[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    ASSERT_EQ(read(seen[0], &c, 1), 1) << "card process status " << card->wait(1000);
    quil::emu::records::process kernel;
    ASSERT_TRUE(quil::emu::records::read_pid_file(quil::emu::records::kernel_pid_file(plat->dir(), 1), kernel));
    ASSERT_EQ(kill(kernel.pid, SIGKILL), 0);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (quil::emu::records::alive(kernel) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_FALSE(quil::emu::records::alive(kernel));
    EXPECT_EQ(card->wait(30000), -2) << "the card process outlived its card's kernel";
    close(seen[0]);
}

}  // namespace
