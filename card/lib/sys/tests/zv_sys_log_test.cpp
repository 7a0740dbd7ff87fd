// The system log: the ring of target 1, the log configuration file as the card's log control
// area receives it, and lines written to standard error and to the card's system log by card
// processes on an emulated card.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "card_check.hpp"
#include "log_ring.hpp"
#include "quil_emu_client.hpp"
#include "zv_sys_api.h"

namespace {

using zv::sys::log_ring;
using zv::test::card_suite;

constexpr uint64_t logctl_phys = 0x4310000;
constexpr const char* config_path = "/opt/data/ZVSyslog/zvsyslog.conf";
constexpr const char* syslog_path = "/opt/data/ZVSyslog/syslog/syslog.log";

// ---- the ring, with no console thread to drain it ----

// The ring's clock, set by the test: the loss warnings are spaced by it, not by the machine.
int64_t g_fake_ms = 1000;
int64_t fake_clock() { return g_fake_ms; }

TEST(log_ring_test, fills_exactly_and_drops_what_does_not_fit) {
    g_fake_ms = 1000;
    auto ring = log_ring::create(4096, fake_clock);
    ASSERT_TRUE(ring);
    std::string line(1000, 'a');
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ring->write(line.data(), 1000), 1000u);
    g_fake_ms += 499;
    EXPECT_EQ(ring->write(line.data(), 1000), 96u);  // the first part, up to the free space
    EXPECT_EQ(ring->write(line.data(), 1000), 0u);   // later lines are dropped whole
    std::string warnings = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ring->used(), 4096u);
    // Creation stamps the warning time: within 500 ms no loss is reported.
    EXPECT_EQ(warnings, "");

    g_fake_ms += 1;
    ::testing::internal::CaptureStdout();
    ring->write(line.data(), 700);
    g_fake_ms += 499;
    ring->write(line.data(), 300);
    warnings = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(warnings.find("possible lost 700 byte(s) of data tm_pass:500ms"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("possible lost 300"), std::string::npos) << "one report per 500 ms";
    g_fake_ms += 1;
    ::testing::internal::CaptureStdout();
    ring->write(line.data(), 200);
    warnings = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(warnings.find("possible lost 200 byte(s) of data tm_pass:500ms"), std::string::npos) << warnings;

    // Reading wraps around the end; nothing already queued was overwritten.
    std::vector<char> out(5000);
    EXPECT_EQ(ring->read(out.data(), 3000), 3000u);
    EXPECT_EQ(ring->write("0123456789", 10), 10u);
    EXPECT_EQ(ring->read(out.data(), 5000), 1106u);
    EXPECT_EQ(std::string(out.data() + 1096, 10), "0123456789");
    EXPECT_EQ(ring->read(out.data(), 5000), 0u);
}

TEST(log_ring_test, size_from_the_environment) {
    struct {
        const char* value;
        uint32_t size;
        bool warns;
    } cases[] = {{nullptr, 4096, false}, {"8192", 8192, false}, {"3000", 4096, true}, {"0", 4096, true}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("zv_syslog_buffer_size", c.value, 1);
        else
            ::unsetenv("zv_syslog_buffer_size");
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(log_ring::size_from_env(), c.size) << (c.value ? c.value : "unset");
        std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(text.find("is not power of 2") != std::string::npos, c.warns) << text;
    }
    ::unsetenv("zv_syslog_buffer_size");
}

// ---- on an emulated card ----

class zv_sys_log : public card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }

    void SetUp() override {
        card_suite::SetUp();
        std::ofstream truncate(host_path(syslog_path), std::ios::trunc);  // the receiver appends
    }

    void write_config(const std::string& text) {
        std::ofstream out(host_path(config_path));
        out << text;
        ASSERT_TRUE(out.flush());
    }
    std::string syslog_text() { return read_file(host_path(syslog_path)); }

    struct area {
        uint8_t ustate, kstate, target;
        uint64_t configured;
    };
    area read_area() {
        std::string h = card_memory(logctl_phys, 184);
        area a{};
        std::memcpy(&a.configured, h.data() + 24, 8);
        a.ustate = static_cast<uint8_t>(h[48]);
        a.kstate = static_cast<uint8_t>(h[49]);
        a.target = static_cast<uint8_t>(h[52]);
        return a;
    }
    struct entry {
        std::string name;
        int id, level, klevel;
    };
    entry read_entry(int id) {
        std::string e = card_memory(logctl_phys + 184 + static_cast<uint64_t>(id) * 15, 15);
        return {std::string(e.c_str()), static_cast<uint8_t>(e[12]), static_cast<uint8_t>(e[13]),
                static_cast<uint8_t>(e[14])};
    }
    // A card process that opens the log (and nothing else).
    void open_log() {
        ASSERT_EQ(on_card([] {
                      ZV_SYS_LogOpen();
                      return ZV_SYS_LogClose();
                  }),
                  0);
    }
};

TEST_F(zv_sys_log, configuration_file_configures_the_area_once) {
    write_config(
        "# card log\n"
        "ulog_state = on\n"
        "ulog_target = console\n"
        "klog_state = off\n"
        "\n"
        "  # modules\n"
        "vdec 8 6 5\n"
        "venc 7 9 9\n"
        "bad 0 3 3\n"
        "short 5\n"
        "averyveryverylongname 21 2 2\n"
        "vdec2 8 3 3\n"
        "last 19 1 2");  // no newline at the end
    open_log();
    area a = read_area();
    EXPECT_NE(a.configured, 0u);
    EXPECT_EQ(a.ustate, 1);
    EXPECT_EQ(a.kstate, 0);
    EXPECT_EQ(a.target, 1);
    struct {
        int id;
        entry want;
    } cases[] = {
        {8, {"vdec2", 8, 3, 3}},        // a later line of the same id replaces the earlier
        {7, {"venc", 7, 4, 4}},         // levels outside 0..7 become 4
        {21, {"averyveryve", 21, 2, 2}}, // the name is cut to 11 characters
        {19, {"last", 19, 1, 2}},
        {5, {"", 0, 0, 0}},             // too few fields
    };
    for (const auto& c : cases) {
        entry e = read_entry(c.id);
        EXPECT_EQ(e.name, c.want.name) << c.id;
        EXPECT_EQ(e.id, c.want.id) << c.id;
        EXPECT_EQ(e.level, c.want.level) << c.id;
        EXPECT_EQ(e.klevel, c.want.klevel) << c.id;
    }
    // Configured: a later process keeps what is there.
    write_config("ulog_state=off\nulog_target=file\nklog_state=on\nvdec 8 7 7\n");
    open_log();
    EXPECT_EQ(read_area().ustate, 1);
    EXPECT_EQ(read_entry(8).level, 3);
}

TEST_F(zv_sys_log, keys_are_searched_forward_in_order) {
    struct {
        const char* text;
        uint8_t ustate, kstate, target;
        int stored_id;  // a module line that is stored (0: none)
        int lost_id;    // a module line that is consumed by the key searches (0: none)
    } cases[] = {
        // "ulog_target" before "ulog_state": its search runs to the end of the file.
        {"ulog_target=console\nulog_state=off\nklog_state=off\nvdec 8 6 6\n", 0, 1, 2, 0, 8},
        // Module lines before "klog_state" are passed over by its search.
        {"ulog_state=on\nulog_target=file\nvdec 8 6 6\nklog_state=off\nvenc 7 5 5\n", 1, 0, 2, 7, 8},
        // A key without '=' takes its default.
        {"ulog_state\nulog_target=other\nklog_state=on\nivps 13 6 6\n", 1, 1, 3, 13, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(control("logctl.reset"), "ok");
        write_config(c.text);
        open_log();
        area a = read_area();
        EXPECT_EQ(a.ustate, c.ustate) << c.text;
        EXPECT_EQ(a.kstate, c.kstate) << c.text;
        EXPECT_EQ(a.target, c.target) << c.text;
        if (c.stored_id) {
            EXPECT_EQ(read_entry(c.stored_id).id, c.stored_id) << c.text;
        }
        if (c.lost_id) {
            EXPECT_EQ(read_entry(c.lost_id).id, 0) << c.text;
        }
    }
}

TEST_F(zv_sys_log, lines_reach_the_system_log_with_per_module_levels) {
    write_config("ulog_state=on\nulog_target=file\nklog_state=on\nSYS 11 3 3\nVDEC 8 6 6\nUSER 18 7 7\n");
    std::string long_text(2000, 'x');
    int rc = on_card([&] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        ZV_SYS_SetLogTarget(SYS_LOG_TARGET_STDERR);  // the area's target decides
        ZV_SYS_SetLogLevel(SYS_LOG_EMERGENCY);       // and the module's level
        ZV_SYS_LogPrint_Ex(SYS_LOG_INFO, "VDEC", ZV_ID_VDEC, "vdec info %d\n", 1);
        ZV_SYS_LogPrint_Ex(SYS_LOG_DEBUG, "VDEC", ZV_ID_VDEC, "vdec debug\n");
        ZV_SYS_LogPrint_Ex(SYS_LOG_WARN, "MSYS", ZV_ID_SYS, "sys warning\n");
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "sys error\n");
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "NONE", 0, "module zero\n");
        ZV_SYS_LogPrint_Ex(SYS_LOG_DEBUG, "VDEC", ZV_ID_VDEC, "%s\n", long_text.c_str());
        // Lines without a module are the application's.
        ZV_SYS_SetLogLevel(SYS_LOG_DEBUG);
        ZV_SYS_LogPrint(SYS_LOG_INFO, "application line\n");
        ZV_SYS_LogPrint_Ex(SYS_LOG_INFO, "USER", ZV_ID_USER, "%s\n", long_text.c_str());
        ZV_SYS_EnableTimestamp(ZV_FALSE);
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "VDEC", ZV_ID_VDEC, "bare line\n");
        ZV_SYS_LogPrint_Ex(SYS_LOG_INFO, "VDEC", ZV_ID_VDEC, "last line\n");
        CARD_CHECK_EQ(ZV_SYS_Deinit(), 0);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    std::string text = wait_for_text(host_path(syslog_path), "last line");
    EXPECT_NE(text.find("last line"), std::string::npos) << text;
    // "<level | user facility>date Zenvra: [stamp] [tag][letter][pid] message"
    size_t at = text.find("[VDEC][I][");
    ASSERT_NE(at, std::string::npos) << text;
    size_t line_start = text.rfind('\n', at) + 1;
    std::string line = text.substr(line_start, text.find('\n', at) - line_start);
    EXPECT_EQ(line.rfind("<14>", 0), 0u) << line;
    EXPECT_NE(line.find(" Zenvra: ["), std::string::npos) << line;
    EXPECT_NE(line.find("] vdec info 1"), std::string::npos) << line;
    EXPECT_NE(text.find("[MSYS][E]["), std::string::npos);
    EXPECT_NE(text.find("] sys error"), std::string::npos);
    EXPECT_EQ(text.find("vdec debug"), std::string::npos);
    EXPECT_EQ(text.find("sys warning"), std::string::npos);
    EXPECT_EQ(text.find("module zero"), std::string::npos);
    EXPECT_NE(text.find("[USER][I]["), std::string::npos);
    EXPECT_NE(text.find("] application line"), std::string::npos) << text;
    // A message is cut to 1023 characters.
    EXPECT_NE(text.find(std::string(1023, 'x')), std::string::npos);
    EXPECT_EQ(text.find(std::string(1024, 'x')), std::string::npos);
    EXPECT_NE(text.find("<11>"), std::string::npos);
    EXPECT_NE(text.find("Zenvra: bare line"), std::string::npos) << text;
}

// A card program that returns from main or calls exit without ZV_SYS_Deinit ends with its own
// status and its output: what the console thread still had queued, its buffered stdio and a file
// it wrote with fprintf.
TEST_F(zv_sys_log, a_program_that_exits_without_deinit_ends_as_it_asks) {
    write_config("ulog_state=on\nulog_target=console\nklog_state=on\nVDEC 8 6 6\n");
    int rc = on_card([] {
        const std::string path = "/tmp/exit_without_deinit." + std::to_string(::getpid());
        int out[2];
        CARD_CHECK_EQ(::pipe(out), 0);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(ZV_SYS_EXIT_PROBE, ZV_SYS_EXIT_PROBE, path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        CARD_CHECK(child > 0);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof(buf))) != 0;) {  // to the child's end
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        int status = 0;
        CARD_CHECK_EQ(::waitpid(child, &status, 0), child);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 7)
            std::fprintf(stderr, "status %#x, output:\n%s\n", status, text.c_str());
        CARD_CHECK(WIFEXITED(status));
        CARD_CHECK_EQ(WEXITSTATUS(status), 7);
        struct stat st{};
        CARD_CHECK_EQ(::stat(path.c_str(), &st), 0);
        CARD_CHECK_EQ(st.st_size, 19);
        ::unlink(path.c_str());
        CARD_CHECK(text.find("buffered on stdout") != std::string::npos);
        CARD_CHECK(text.find("a line the console had queued") != std::string::npos);
        CARD_CHECK(text.find("terminate called") == std::string::npos);
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(zv_sys_log, console_lines_and_a_full_drain_at_stop) {
    write_config("ulog_state=on\nulog_target=console\nklog_state=on\nVDEC 8 6 6\n");
    std::string out_file = host_path("/tmp/console.txt");
    int rc = on_card([] {
        ::setenv("zv_syslog_buffer_size", "65536", 1);
        // Standard error: a pipe of one page, read only after the lines are queued.
        int fds[2];
        CARD_CHECK(::pipe(fds) == 0);
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        std::thread reader([fd = fds[0]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            int out = ::open("/tmp/console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof(buf))) > 0) (void)!::write(out, buf, static_cast<size_t>(n));
            ::close(out);
        });
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        std::string filler(900, 'f');
        for (int i = 0; i < 30; ++i)
            ZV_SYS_LogPrint_Ex(SYS_LOG_WARN, "VDEC", ZV_ID_VDEC, "line %02d %s\n", i, filler.c_str());
        ZV_SYS_EnableTimestamp(ZV_FALSE);
        ZV_SYS_LogPrint_Ex(SYS_LOG_INFO, "VDEC", ZV_ID_VDEC, "plain message\n");
        ZV_SYS_LogPrint_Ex(SYS_LOG_DEBUG, "VDEC", ZV_ID_VDEC, "filtered message\n");
        ZV_SYS_Deinit();  // everything queued is written before the console thread ends
        ::close(2);
        reader.join();
        return 0;
    });
    ASSERT_EQ(rc, 0);
    std::string text = read_file(out_file);
    for (int i = 0; i < 30; ++i) {
        char want[32];
        std::snprintf(want, sizeof(want), "] line %02d ", i);
        EXPECT_NE(text.find(want), std::string::npos) << want;
    }
    EXPECT_NE(text.find(" Zenvra: ["), std::string::npos);
    EXPECT_NE(text.find("[VDEC][W]["), std::string::npos);
    // Without the time stamp the line is the message alone.
    EXPECT_NE(text.find("\nplain message\n"), std::string::npos) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    EXPECT_EQ(text.find("filtered message"), std::string::npos);
}

TEST_F(zv_sys_log, defaults_before_initialisation_and_the_settings) {
    int rc = on_card([] {
        // No log control area: the global level (4) and the caller's target (2) decide.
        ZV_SYS_LogPrint_Ex(SYS_LOG_WARN, "APP", ZV_ID_USER, "default warning\n");
        ZV_SYS_LogPrint_Ex(SYS_LOG_NOTICE, "APP", ZV_ID_USER, "default notice\n");
        CARD_CHECK_EQ(ZV_SYS_SetLogLevel(static_cast<ZV_LOG_LEVEL_E>(8)), -1);
        CARD_CHECK_EQ(ZV_SYS_SetLogTarget(static_cast<ZV_LOG_TARGET_E>(4)), -1);
        CARD_CHECK_EQ(ZV_SYS_SetLogTarget(SYS_LOG_TARGET_NULL), 0);
        ZV_SYS_LogPrint_Ex(SYS_LOG_WARN, "APP", ZV_ID_USER, "to nowhere\n");
        CARD_CHECK_EQ(ZV_SYS_SetLogTarget(SYS_LOG_TARGET_SYSLOG), 0);
        CARD_CHECK_EQ(ZV_SYS_SetLogLevel(SYS_LOG_DEBUG), 0);
        ZV_SYS_LogPrint_Ex(SYS_LOG_DEBUG, "APP", ZV_ID_USER, "debug after raising\n");
        ZV_SYS_LogPrint(SYS_LOG_CRITICAL, "critical through LogPrint\n");  // LogPrint takes 3..7
        ZV_SYS_LogPrint_Ex(SYS_LOG_DEBUG, "APP", ZV_ID_USER, "done\n");
        return 0;
    });
    ASSERT_EQ(rc, 0);
    std::string text = wait_for_text(host_path(syslog_path), "done");
    EXPECT_NE(text.find("default warning"), std::string::npos) << text;
    EXPECT_EQ(text.find("default notice"), std::string::npos);
    EXPECT_EQ(text.find("to nowhere"), std::string::npos);
    EXPECT_NE(text.find("debug after raising"), std::string::npos);
    EXPECT_EQ(text.find("critical through LogPrint"), std::string::npos);
    // Before the log is opened the ident is the program's name.
    EXPECT_NE(text.find("zv_sys_log_test: "), std::string::npos) << text;
    EXPECT_EQ(text.find("Zenvra: "), std::string::npos) << text;
}

TEST_F(zv_sys_log, a_restarted_receiver_is_reconnected) {
    write_config("ulog_state=on\nulog_target=file\nklog_state=on\nUSER 18 6 6\n");
    std::string run = s_platform->dir();
    int rc = on_card([run] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        ZV_SYS_LogPrint_Ex(SYS_LOG_INFO, "APP", ZV_ID_USER, "before restart\n");
        CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_card_svc", "zvlog.restart", "", run) == "ok");
        ZV_SYS_LogPrint_Ex(SYS_LOG_INFO, "APP", ZV_ID_USER, "after restart\n");
        ZV_SYS_Deinit();
        return 0;
    });
    ASSERT_EQ(rc, 0);
    std::string text = wait_for_text(host_path(syslog_path), "after restart");
    EXPECT_NE(text.find("before restart"), std::string::npos) << text;
    EXPECT_NE(text.find("after restart"), std::string::npos) << text;
}

}  // namespace
