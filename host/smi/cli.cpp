// The command line of quil_smi, built with the args parser library: global options, at most one
// command with its own options, help and bash completion. The command bodies run while their words
// are parsed.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>

#include <args.hxx>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli.hpp"
#include "single_proc.hpp"
#include "smi.hpp"

void quil_smi_show_vdec_proc();
void quil_smi_show_venc_proc();
void quil_smi_show_jenc_proc();
void quil_smi_show_ivps_proc();
void quil_smi_show_rgn_proc();
void quil_smi_show_ive_proc();
void quil_smi_show_pool_proc();
void quil_smi_show_link_proc();
void quil_smi_show_cmm_proc();

namespace quil::smi {

namespace {

struct flag_spec {
    const char* name;  // long name, without "--"
    const char* help;
};

const flag_spec k_info_flags[] = {{"temp", "Show SoC temperature"}, {"mem", "Show memory usage"},
                                  {"cmm", "Show CMM usage"},        {"cpu", "Show CPU usage"},
                                  {"npu", "Show NPU usage"}};

const char* const k_log_type_help =
    "Specifies which logs to dump by a combination (bitwise OR) value of blow:\n"
    "  -1: all (default)  0x01: daemon  0x02: worker  0x10: syslog  0x20: kernel";

void run_command(const command_line& cl);

// The long-named flags of a command, in one group of which exactly one must be given; the name
// of those given are `given()`.
class one_of {
public:
    one_of(args::Subparser& parser, const flag_spec* specs, size_t count)
        : m_group(parser, "", args::Group::Validators::Xor) {
        for (size_t i = 0; i < count; ++i)
            m_flags.push_back(std::make_unique<args::Flag>(m_group, specs[i].name, specs[i].help,
                                                           args::Matcher{std::string(specs[i].name)}));
    }
    std::vector<std::string> given() const {
        std::vector<std::string> names;
        for (const auto& f : m_flags)
            if (*f)
                names.push_back(f->Name());
        return names;
    }

private:
    args::Group m_group;
    std::vector<std::unique_ptr<args::Flag>> m_flags;
};

}  // namespace

command_line parse_command_line(const std::vector<std::string>& argv, bool act) {
    command_line cl;
    args::ArgumentParser parser("quil-smi System Management Interface " QUIL_SMI_VERSION, "");
    args::CompletionFlag completion(parser, {"complete"});
    args::Group commands(parser, "Commands", args::Group::Validators::AtMostOne);
    args::ValueFlag<uint32_t> device(parser, "", "Card index [0, connected cards number - 1]", {'d', "device"}, 0,
                                     args::Options::Global);
    args::ActionFlag version(parser, "version", "Show quil-smi version", {'v', "version"}, [&] {
        cl.version = true;
        if (act) {
            printf("QUIL-SMI " QUIL_SMI_VERSION " BUILD: Mar 26 2025 02:27:24\n");
            fflush(stdout);
            g_exit = true;
        }
    });
    // what every command does once its words are parsed
    const auto finish = [&](const char* name) {
        cl.command = name;
        cl.device = args::get(device);
        if (act)
            run_command(cl);
        if (act)
            g_exit = true;
    };
    args::Command info(commands, "info", "Show device information", [&](args::Subparser& sub) {
        one_of group(sub, k_info_flags, sizeof k_info_flags / sizeof k_info_flags[0]);
        sub.Parse();
        cl.group = group.given();
        finish("info");
    });
    args::Command proc(commands, "proc", "cat device proc", [&](args::Subparser& sub) {
        flag_spec specs[9];
        for (size_t i = 0; i < 9; ++i)
            specs[i] = {k_proc_flags[i].flag, k_proc_flags[i].command};
        one_of group(sub, specs, 9);
        sub.Parse();
        cl.group = group.given();
        finish("proc");
    });
    args::Command set(commands, "set", "Set", [&](args::Subparser& sub) {
        args::Group group(sub, "", args::Group::Validators::Xor);
        const std::unordered_map<uint32_t, uint32_t> freqs{
            {1200000, 1200000}, {1400000, 1400000}, {1700000, 1700000}};
        args::MapFlag<uint32_t, uint32_t> freq(group, "MHz", "Set CPU frequency in MHz", {'f', "freq"}, freqs);
        sub.Parse();
        cl.freq = args::get(freq);
        cl.group = {"freq"};
        finish("set");
    });
    args::Command log(commands, "log", "Dump logs from device", [&](args::Subparser& sub) {
        args::ValueFlag<int32_t> type(sub, "mask", k_log_type_help, {'t', "type"}, -1);
        args::ValueFlag<std::string> output(sub, "path", "Specifies the path to save dump logs (default: ./)",
                                            {'o', "output"}, "./");
        sub.Parse();
        cl.log_type = args::get(type);
        cl.log_output = args::get(output);
        finish("log");
    });
    args::Command sh(commands, "sh", "Execute a shell command", [&](args::Subparser& sub) {
        args::Positional<std::string> cmd(sub, "cmd", "Shell command (its output within 3 s, else the call fails)",
                                          args::Options::Required);
        args::PositionalList<std::string> list(sub, "args", "Shell command arguments");
        sub.Parse();
        cl.has_sh_cmd = true;
        cl.sh_cmd = args::get(cmd);
        cl.sh_args = args::get(list);
        finish("sh");
    });
    args::Command reboot(commands, "reboot", "reboot device", [&](args::Subparser& sub) {
        sub.Parse();
        finish("reboot");
    });
    args::HelpFlag help(parser, "help", "Show this help menu", {'h', "help"});

    args::HelpParams& params = parser.helpParams;
    params.width = 160;
    params.progindent = 0;
    params.descriptionindent = 0;
    params.flagindent = 0;
    params.eachgroupindent = 4;
    params.showTerminator = true;
    params.showProglineOptions = true;
    params.showProglinePositionals = false;
    params.showCommandChildren = true;
    params.proglineShowFlags = true;
    params.addChoices = true;
    params.usageString = "usage:";
    params.choiceString = ". One of: ";
    params.proglineCommand = "<command> [<args>]";
    params.proglineOptions = "";
    params.optionsString = "";
    parser.RequireCommand(false);

    parser.Prog(argv.empty() ? std::string("quil_smi") : argv[0]);
    const std::vector<std::string> words(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    try {
        parser.ParseArgs(words);
        cl.device = args::get(device);  // given without a command: the status table ignores it
    } catch (const args::Help&) {
        cl.outcome = command_line::help;
        cl.text = parser.Help();
    } catch (const args::Completion& e) {
        cl.outcome = command_line::completion;
        cl.text = e.what();
    }
    return cl;
}

namespace {

void run_command(const command_line& cl) {
    if (!check_if_specify_a_device(cl.device))
        return;
    const std::string& c = cl.command;
    if (c == "info") {
        static const struct {
            const char* flag;
            void (*fn)();
        } table[] = {{"temp", quil_smi_show_temperature},
                     {"mem", quil_smi_show_mem_info},
                     {"cmm", quil_smi_show_cmm_info},
                     {"cpu", quil_smi_show_top_avg_cpu},
                     {"npu", quil_smi_show_top_avg_npu}};
        for (const auto& t : table)
            if (cl.group[0] == t.flag)
                t.fn();
    } else if (c == "proc") {
        static void (*const table[9])() = {quil_smi_show_vdec_proc, quil_smi_show_venc_proc, quil_smi_show_jenc_proc,
                                           quil_smi_show_ivps_proc, quil_smi_show_rgn_proc,  quil_smi_show_ive_proc,
                                           quil_smi_show_pool_proc, quil_smi_show_link_proc, quil_smi_show_cmm_proc};
        for (size_t i = 0; i < 9; ++i)
            if (cl.group[0] == k_proc_flags[i].flag)
                table[i]();
    } else if (c == "set") {
        quil_smi_set_cpu_freq(cl.freq);
    } else if (c == "log") {
        quil_smi_dump_device_log(static_cast<quilrtLogKind>(cl.log_type), cl.log_output.c_str());
    } else if (c == "sh") {
        std::vector<const char*> args;
        for (const auto& a : cl.sh_args)
            args.push_back(a.c_str());
        quil_smi_execute_shell_cmd(cl.sh_cmd.c_str(), args.empty() ? nullptr : args.data(), args.size());
    } else if (c == "reboot") {
        printf("Do you want to reboot device %d ? (y/n): ", static_cast<int>(cl.device));
        fflush(stdout);
        char answer = 0;
        if (scanf(" %c", &answer) == 1 && (answer == 'y' || answer == 'Y'))
            quil_smi_reboot_device();
    }
}

volatile sig_atomic_t g_signals = 0;

void exit_handler(int) {
    g_exit = true;
    if (++g_signals > 2)
        _Exit(1);
}

void install_signal_handler() {
    signal(SIGINT, exit_handler);
    signal(SIGQUIT, exit_handler);
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = 0;
    if (sigemptyset(&sa.sa_mask) == -1 || sigaction(SIGPIPE, &sa, nullptr) == -1) {
        perror("failed to ignore SIGPIPE, sigaction");
        exit(1);
    }
}

}  // namespace

}  // namespace quil::smi

namespace {

// The platform this run talks to, as the guard's instance: an emulated platform's run dir
// (QUIL_EMU_DIR, resolved), or none for the machine's own cards.
std::string platform_instance() {
    const char* dir = std::getenv("QUIL_EMU_DIR");
    if (!dir || !*dir)
        return std::string();
    char real[PATH_MAX];
    return ::realpath(dir, real) ? std::string(real) : std::string(dir);
}

}  // namespace

int quil_smi_main(int argc, char** argv) {
    using namespace quil::smi;
    // one instance per user and platform: another user's tool, or one talking to another
    // emulated platform, does not hold this one; a refused run ends with status 1
    quil::single_proc guard(argc > 0 ? argv[0] : "quil_smi", 0x71736d69, quil::single_proc::scope::user,
                            platform_instance(), 1);
    install_signal_handler();
    command_line cl;
    try {
        cl = parse_command_line(std::vector<std::string>(argv, argv + argc), true);
    } catch (const args::Error& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (cl.outcome != command_line::run) {  // help or completion
        fputs(cl.text.c_str(), stdout);
        fflush(stdout);
        return 0;
    }
    if (!g_exit)
        quil_smi_show_info();
    fflush(stdout);
    return quil_smi_status();
}
