// quil_smi without a card: the readers over recorded card texts, the table printer and the
// command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.hpp"
#include "smi.hpp"
#include "smi_run.hpp"

namespace {

using namespace quil::smi;

const char* const k_cmm_summary =
    "---CMM_USE_INFO:\n total size=1048576KB(1024MB),used=12KB(0MB + 12KB),remain=1048564KB(1023MB + 1012KB)\n";
const char* const k_cmm_blocks =
    "   |-Block: phys(0x50000000, 0x50000FFF), cache =non-cacheable, length=4KB(0MB),    name=\"npu_e_pid12_in\"\n"
    "   |-Block: phys(0x50001000, 0x50002FFF), cache =non-cacheable, length=8KB(0MB),    name=\"npu_e_pid123\"\n"
    "   |-Block: phys(0x50003000, 0x50006FFF), cache =non-cacheable, length=16KB(0MB),    name=\"npu_e_pid12\"\n"
    "   |-Block: phys(0x50007000, 0x50007FFF), cache =cacheable, length=0KB(0MB),    name=\"npu_e_pid12_out\"\n";

TEST(SmiReaders, RecordedCardTexts) {
    // firmware: the first version number of the banner
    EXPECT_EQ(parse_firmware("zv card kernel V3.0.2_20250326020141 (build 7)\n"), "V3.0.2");
    EXPECT_EQ(parse_firmware("release 3.0.2\n"), "--");
    EXPECT_EQ(parse_firmware("V12345678901.0.1"), "V12345678901.0.");  // 15 characters at most

    // meminfo: without MemFree the used figure stays 0
    uint32_t total = 1, used = 1;
    parse_meminfo("MemTotal:        2048000 kB\nMemFree:          1024000 kB\n", total, used);
    EXPECT_EQ(total, 2048000u);
    EXPECT_EQ(used, 1024000u);
    parse_meminfo("MemTotal:        2048000 kB\nMemAvailable:   100 kB\n", total, used);
    EXPECT_EQ(total, 2048000u);
    EXPECT_EQ(used, 0u);
    parse_meminfo(nullptr, total, used);
    EXPECT_EQ(total, 0u);

    // CMM summary in KB
    parse_cmm(k_cmm_summary, total, used);
    EXPECT_EQ(total, 1048576u);
    EXPECT_EQ(used, 12u);
    parse_cmm("nothing here\n", total, used);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(used, 0u);

    // thermal: halves round up, below them down
    EXPECT_EQ(parse_temperature("45500\n"), 45500);
    EXPECT_EQ(temperature_text(45500), "46C");
    EXPECT_EQ(temperature_text(45499), "45C");
    EXPECT_EQ(temperature_text(45000), "45C");
}

TEST(SmiReaders, TopLines) {
    struct row {
        const char* text;
        double avg;
        const char* cpu;
        const char* load;
    } rows[] = {
        {"CPU:  2% usr  1% sys  0% nic 96% idle  0% io  0% irq  1% sirq\nLoad average: 0.52 0.58 0.59 2/312 1234\n", 4,
         "2% usr  1% sys  0% nic 96% idle  0% io  0% irq  1% sirq", "0.52 0.58 0.59 2/312 1234\n"},
        {"CPU:  2% usr  1% sys 96% idle\nLoad average: 1.00 1.00 1.00\n", 0, "2% usr  1% sys 96% idle",
         "1.00 1.00 1.00\n"},                                            // no "nic"
        {"CPU:  2% usr  0% nic\nLoad average: 1.00\n", 0, "2% usr  0% nic", "1.00\n"},  // no "idle"
        {"Load average: 1.00\n", 0, "", "1.00\n"},                                     // no CPU line
        {"CPU:  3% usr 0% nic 90.5% idle\n", 9.5, "3% usr 0% nic 90.5% idle\n", ""},    // no load line
    };
    for (const auto& r : rows) {
        std::string cpu = "x", load = "x";
        double avg = -1;
        parse_top(r.text, cpu, load, avg);
        EXPECT_DOUBLE_EQ(avg, r.avg) << r.text;
        EXPECT_EQ(cpu, r.cpu) << r.text;
        EXPECT_EQ(load, r.load) << r.text;
    }
}

TEST(SmiReaders, NpuTopAndBlocks) {
    std::map<std::string, std::string> npu;
    parse_npu_top("core:vnpu_stdd_1\ntime:1\nperiod:1000\nutilization:10%\n\ncore:vnpu_stdd_2\ntime:1\nperiod:1000\n"
                  "utilization:31%\n\n",
                  npu);
    ASSERT_EQ(npu.size(), 2u);
    EXPECT_EQ(npu["vnpu_stdd_1"], "10%");
    EXPECT_EQ(npu_rate_text(npu), "20%");  // the mean, truncated
    npu.clear();
    parse_npu_top("core:vnpu-Non\ntime:0\n", npu);  // no utilisation line
    EXPECT_TRUE(npu.empty());
    EXPECT_EQ(npu_rate_text(npu), "--");

    // pid 12 counts its own blocks only, not those of pid 123; empty blocks add nothing
    EXPECT_EQ(parse_npu_cmm_by_pid(k_cmm_blocks, 12), 20u);
    EXPECT_EQ(parse_npu_cmm_by_pid(k_cmm_blocks, 123), 8u);
    EXPECT_EQ(parse_npu_cmm_by_pid(k_cmm_blocks, 1), 0u);
}

std::vector<card_info> two_cards() {
    std::vector<card_info> cards(2);
    for (uint32_t i = 0; i < 2; ++i) {
        card_info& c = cards[i];
        c.card = i;
        std::snprintf(c.name, sizeof c.name, "VK460N");
        std::snprintf(c.firmware, sizeof c.firmware, "V3.0.2");
        std::snprintf(c.bus_id, sizeof c.bus_id, "0000:%02X:00.0", i + 1);
        c.mem_used = 512 + i;
        c.mem_total = 2048;
        c.cmm_used = 3;
        c.cmm_total = 1024;
        std::snprintf(c.fan, sizeof c.fan, "--");
        std::snprintf(c.temperature, sizeof c.temperature, "%s", i ? "--" : "46C");
        std::snprintf(c.pwr, sizeof c.pwr, "-- / --");
        std::snprintf(c.cpu_rate, sizeof c.cpu_rate, "4%%");
        std::snprintf(c.npu_rate, sizeof c.npu_rate, "%s", i ? "--" : "12%");
    }
    cards[0].processes.push_back({1234, "/usr/bin/app", 20});
    cards[1].processes.push_back({56, "", 0});
    cards[1].processes.push_back({7890, "/very/long/path/" + std::string(80, 'a'), 128});
    return cards;
}

std::string table_of(const std::vector<card_info>& cards) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    print_card_table(f, cards);
    fclose(f);
    std::string text(buf, size);
    free(buf);
    return text;
}

TEST(SmiTable, GoldenTwoCardsThreeProcesses) {
    const std::string expected =
        "+------------------------------------------------------------------------------------------------+\n"
        "| QUIL-SMI  V3.0.2_20250326020141                                  Driver  V3.0.2_20250326020141 |\n"
        "+-----------------------------------------+--------------+---------------------------------------+\n"
        "| Card  Name                     Firmware | Bus-Id       |                          Memory-Usage |\n"
        "| Fan   Temp                Pwr:Usage/Cap | CPU      NPU |                             CMM-Usage |\n"
        "|=========================================+==============+=======================================|\n"
        "|    0  VK460N                     V3.0.2 | 0000:01:00.0 |                512 MiB /     2048 MiB |\n"
        "|   --   46C                      -- / -- | 4%       12% |                  3 MiB /     1024 MiB |\n"
        "+-----------------------------------------+--------------+---------------------------------------+\n"
        "|    1  VK460N                     V3.0.2 | 0000:02:00.0 |                513 MiB /     2048 MiB |\n"
        "|   --    --                      -- / -- | 4%        -- |                  3 MiB /     1024 MiB |\n"
        "+-----------------------------------------+--------------+---------------------------------------+\n"
        "\n"
        "+------------------------------------------------------------------------------------------------+\n"
        "| Processes:                                                                                     |\n"
        "| Card      PID  Process Name                                                   NPU Memory Usage |\n"
        "|================================================================================================|\n"
        "|    0     1234  /usr/bin/app                                                             20 KiB |\n"
        "|    1       56                                                                            0 KiB |\n"
        "|    1     7890  /very/long/path/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa    128 KiB |\n"
        "+------------------------------------------------------------------------------------------------+\n";
    const std::string text = table_of(two_cards());
    EXPECT_EQ(text, expected);
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        const size_t len = nl - at;
        EXPECT_TRUE(len == 0 || len == 98) << "line of " << len << ": " << text.substr(at, len);
        at = nl + 1;
    }
}

TEST(SmiTable, WideValueWidensItsRowAndNoCardsNoClosingBorder) {
    auto cards = two_cards();
    cards.resize(1);
    cards[0].mem_total = 1234567890;  // wider than its 8 columns
    const std::string text = table_of(cards);
    EXPECT_NE(text.find("|                512 MiB / 1234567890 MiB |\n"), std::string::npos);
    EXPECT_EQ(text.find("| 1234567890"), std::string::npos);
    const std::string empty = table_of({});
    EXPECT_EQ(empty.find("|    0 "), std::string::npos);
    EXPECT_EQ(empty.substr(empty.size() - 99),
              "|================================================================================================|\n");
}

// --- the command line, in this process and through the program -------------------------------

std::string parse_error_of(const std::vector<std::string>& words) {
    try {
        std::vector<std::string> argv{"quil_smi"};
        argv.insert(argv.end(), words.begin(), words.end());
        parse_command_line(argv);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(SmiCommandLine, ParserErrorsAndTheirTexts) {
    struct row {
        std::vector<std::string> words;
        const char* message;
    } rows[] = {
        {{"info"}, "Group validation failed somewhere!"},
        {{"info", "--temp", "--cpu"}, "Group validation failed somewhere!"},
        {{"proc"}, "Group validation failed somewhere!"},
        {{"set"}, "Group validation failed somewhere!"},
        {{"sh"}, "Option 'cmd' is required"},
        {{"set", "-f", "1300000"}, "Could not find key '1300000' in map for arg 'MHz'"},
        {{"log", "-t", "0x10"}, "Argument 'mask' received invalid value type '0x10'"},
        {{"set", "-f", "abc"}, "Argument 'MHz' received invalid value type 'abc'"},
        {{"proc", "--vdec", "--venc"}, "Group validation failed somewhere!"},
        {{"-d", "1x"}, "Argument '' received invalid value type '1x'"},
        {{"frobnicate"}, "Unknown command: frobnicate"},
        {{"--bogus"}, "Flag could not be matched: bogus"},
        {{"info", "--temp", "--bogus"}, "Flag could not be matched: bogus"},
        // the help flag is the top parser's, not global: a command does not know it
        {{"info", "-h"}, "Flag could not be matched: 'h'"},
        // the version flag neither
        {{"reboot", "-v"}, "Flag could not be matched: 'v'"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(parse_error_of(r.words), r.message) << r.words[0];
}

TEST(SmiCommandLine, DeviceBeforeAndAfterTheCommandAndShArguments) {
    auto a = parse_command_line({"quil_smi", "info", "--temp", "-d", "1"});
    auto b = parse_command_line({"quil_smi", "-d", "1", "info", "--temp"});
    EXPECT_EQ(a.device, 1u);
    EXPECT_EQ(b.device, 1u);
    EXPECT_EQ(a.group, std::vector<std::string>{"temp"});
    auto s = parse_command_line({"quil_smi", "sh", "--", "ls", "-l", "/opt/data"});
    EXPECT_EQ(s.sh_cmd, "ls");
    EXPECT_EQ(s.sh_args, (std::vector<std::string>{"-l", "/opt/data"}));
    auto l = parse_command_line({"quil_smi", "log", "-t", "16", "-o", "/tmp/logs"});
    EXPECT_EQ(l.log_type, 16);
    EXPECT_EQ(l.log_output, "/tmp/logs");
    EXPECT_EQ(parse_command_line({"quil_smi", "log"}).log_type, -1);
    EXPECT_EQ(parse_command_line({"quil_smi", "set", "--freq=1700000"}).freq, 1700000u);
    // the library's reader takes a negative number for an unsigned one as it wraps
    EXPECT_EQ(parse_command_line({"quil_smi", "-d", "-1"}).device, 4294967295u);
    auto v = parse_command_line({"quil_smi", "-v"});
    EXPECT_TRUE(v.version);
    EXPECT_TRUE(v.command.empty());
}

// The help as the library renders it with the tool's settings: width 160, no indent before the
// usage line, the description and the flags, groups indented by 4, the commands' children shown,
// the flags in the usage line, the map's choices, and no completion flag anywhere.
TEST(SmiCommandLine, HelpText) {
    const char* const expected = R"(usage: quil_smi [<command> [<args>]] [--device] [--version] [--help]

quil-smi System Management Interface V3.0.2_20250326020141

Commands
    info                                    Show device information
        --temp                                  Show SoC temperature
        --mem                                   Show memory usage
        --cmm                                   Show CMM usage
        --cpu                                   Show CPU usage
        --npu                                   Show NPU usage
    proc                                    cat device proc
        --vdec                                  cat /proc/zv_proc/vdec
        --venc                                  cat /proc/zv_proc/venc
        --jenc                                  cat /proc/zv_proc/jenc
        --ivps                                  cat /proc/zv_proc/ivps
        --rgn                                   cat /proc/zv_proc/rgn
        --ive                                   cat /proc/zv_proc/ive
        --pool                                  cat /proc/zv_proc/pool
        --link                                  cat /proc/zv_proc/link_table
        --cmm                                   cat /proc/zv_proc/mem_cmm_info
    set                                     Set
        -f[MHz], --freq=[MHz]                   Set CPU frequency in MHz. One of: 1200000, 1400000, 1700000
    log                                     Dump logs from device
        -t[mask], --type=[mask]                 Specifies which logs to dump by a combination (bitwise OR) value of blow:
                                                  -1: all (default) 0x01: daemon 0x02: worker 0x10: syslog 0x20: kernel
        -o[path], --output=[path]               Specifies the path to save dump logs (default: ./)
    sh                                      Execute a shell command
        cmd                                     Shell command (its output within 3 s, else the call fails)
        args...                                 Shell command arguments
    reboot                                  reboot device
-d, --device                            Card index [0, connected cards number - 1]
-v, --version                           Show quil-smi version
-h, --help                              Show this help menu

)";
    const auto help = parse_command_line({"quil_smi", "-h"});
    EXPECT_EQ(help.outcome, command_line::help);
    EXPECT_EQ(help.text, expected);
    EXPECT_EQ(parse_command_line({"quil_smi", "-d", "1", "--help"}).text, expected);
    EXPECT_EQ(help.text.find("complet"), std::string::npos);
}

// No emulated platform in a run dir of this test process alone: the tool's single-instance guard
// is keyed by the platform, so runs of other test processes never meet this one's.
void point_at_no_platform() {
    const std::string dir = "/nonexistent/quil-smi-test-" + std::to_string(getpid());
    setenv("QUIL_EMU_DIR", dir.c_str(), 1);
}

// The program, with no emulated platform to reach: none of these may start the runtime, which
// would log "quil init fail".
TEST(SmiCommandLine, ProgramAnswersWithoutACard) {
    point_at_no_platform();
    struct row {
        std::vector<std::string> args;
        int status;
        const char* out;  // found in standard output
        const char* err;  // found in standard error
    } rows[] = {
        {{"info"}, 1, "", "Group validation failed somewhere!\n"},
        {{"info", "--temp", "--cpu"}, 1, "", "Group validation failed somewhere!"},
        {{"sh"}, 1, "", "Option 'cmd' is required"},
        {{"set", "-f", "1300000"}, 1, "", "1300000"},
        {{"log", "-t", "0x10"}, 1, "", "0x10"},
        {{"-v"}, 0, "QUIL-SMI V3.0.2_20250326020141 BUILD: Mar 26 2025 02:27:24\n", ""},
        {{"-h"}, 0, "usage: " QUIL_SMI_PROGRAM " [<command> [<args>]] [--device] [--version] [--help]\n", ""},
        {{"info", "-h"}, 1, "", "Flag could not be matched: 'h'\n"},
        {{"frobnicate"}, 1, "", "Unknown command: frobnicate\n"},
    };
    for (const auto& r : rows) {
        auto o = smi_test::run_smi(QUIL_SMI_PROGRAM, r.args);
        EXPECT_EQ(o.status, r.status) << r.args[0] << " " << o.out << o.err;
        EXPECT_NE(o.out.find(r.out), std::string::npos) << r.args[0] << ": " << o.out;
        EXPECT_NE(o.err.find(r.err), std::string::npos) << r.args[0] << ": " << o.err;
        EXPECT_EQ(o.out.find("quil init fail"), std::string::npos) << r.args[0];
        EXPECT_EQ(o.out.find("+-----"), std::string::npos) << r.args[0];  // no status table
    }
    auto c = smi_test::run_smi(QUIL_SMI_PROGRAM, {"--complete", "bash", "1", "quil_smi", "in"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "info");
    c = smi_test::run_smi(QUIL_SMI_PROGRAM, {"--complete", "bash", "2", "quil_smi", "info", "--t"});
    EXPECT_EQ(c.out, "--temp");
    c = smi_test::run_smi(QUIL_SMI_PROGRAM, {"--complete", "bash", "1", "quil_smi", ""});
    EXPECT_EQ(c.out, "info\nproc\nset\nlog\nsh\nreboot");
    c = smi_test::run_smi(QUIL_SMI_PROGRAM, {"--complete", "bash", "1", "quil_smi", "-"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "-d\n-v\n-h");
}

// Without a platform every card operation fails, and so does the run: status 1, the Part's log
// line kept, the runtime's hint on where it looked and how to start one on standard output.
TEST(SmiCommandLine, NoPlatformFailsTheRun) {
    point_at_no_platform();
    const struct {
        std::vector<std::string> args;
        const char* says;  // found in standard output
    } rows[] = {
        {{}, "quil init fail, ret = 0x8030010b"},
        {{"info", "--temp"}, "device index 0 is out of connected devices number 0"},
        {{"sh", "true"}, "device index 0 is out of connected devices number 0"},
        {{"-d", "3", "log"}, "device index 3 is out of connected devices number 0"},
    };
    for (const auto& r : rows) {
        const std::string what = r.args.empty() ? "status table" : r.args[0];
        auto o = smi_test::run_smi(QUIL_SMI_PROGRAM, r.args);
        EXPECT_EQ(o.status, 1) << what << ": " << o.out << o.err;
        EXPECT_NE(o.out.find(r.says), std::string::npos) << what << ": " << o.out;
        EXPECT_NE(o.out.find("quil_emu up"), std::string::npos) << what << ": " << o.out;
        EXPECT_NE(o.out.find(getenv("QUIL_EMU_DIR")), std::string::npos) << what << ": " << o.out;
    }
}

}  // namespace
