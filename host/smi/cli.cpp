// The command line of quil_smi: global options, at most one command with its own options, help
// and bash completion. The command bodies run once their words are parsed.
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <string>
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

struct command_spec {
    const char* name;
    const char* help;
};
const command_spec k_commands[] = {{"info", "Show device information"}, {"proc", "cat device proc"},
                                   {"set", "Set"},
                                   {"log", "Dump logs from device"},
                                   {"sh", "Execute a shell command"},
                                   {"reboot", "reboot device"}};

const char* const k_log_type_help =
    "Specifies which logs to dump by a combination (bitwise OR) value of blow:\n"
    "  -1: all (default)  0x01: daemon  0x02: worker  0x10: syslog  0x20: kernel";

const uint32_t k_freqs[] = {1200000, 1400000, 1700000};

struct parse_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whole decimal numbers only, as the parser's standard reader takes them.
template <typename T>
T read_number(const std::string& value_name, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const bool is_signed = std::is_signed<T>::value;
    if (text.empty() || (!is_signed && text[0] == '-'))
        throw parse_error("Argument '" + value_name + "' received invalid value type '" + text + "'");
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == ' ' || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max()))
        throw parse_error("Argument '" + value_name + "' received invalid value type '" + text + "'");
    return static_cast<T>(v);
}

std::string top_help(const std::string& prog) {
    std::string h = "usage: " + prog + " [-d <>] [-v] [-h] <command> [<args>]\n\n";
    h += "quil-smi System Management Interface " QUIL_SMI_VERSION "\n\n";
    h += "    Commands\n";
    for (const auto& c : k_commands) {
        char line[160];
        std::snprintf(line, sizeof line, "        %-28s %s\n", c.name, c.help);
        h += line;
    }
    h += "    -d[], --device=[]            Card index [0, connected cards number - 1]\n";
    h += "    -v, --version                Show quil-smi version\n";
    h += "    -h, --help                   Show this help menu\n";
    h += "    \"--\" can be used to terminate flag options and force all following arguments to be treated as "
         "positional options\n";
    return h;
}

std::string command_help(const std::string& prog, const std::string& command) {
    std::string h = "usage: " + prog + " " + command + " {OPTIONS}\n\n";
    auto add = [&h](const std::string& names, const std::string& help) {
        char line[512];
        std::snprintf(line, sizeof line, "    %-28s %s\n", names.c_str(), help.c_str());
        h += line;
    };
    if (command == "info") {
        for (const auto& f : k_info_flags)
            add(std::string("--") + f.name, f.help);
    } else if (command == "proc") {
        for (const auto& f : k_proc_flags)
            add(std::string("--") + f.flag, f.command);
    } else if (command == "set") {
        add("-f[MHz], --freq=[MHz]", "Set CPU frequency in MHz. One of: 1200000, 1400000, 1700000");
    } else if (command == "log") {
        add("-t[mask], --type=[mask]", k_log_type_help);
        add("-o[path], --output=[path]", "Specifies the path to save dump logs (default: ./)");
    } else if (command == "sh") {
        add("cmd", "Shell command");
        add("args...", "Shell command arguments");
    }
    add("-d[], --device=[]", "Card index [0, connected cards number - 1]");
    add("-h, --help", "Show this help menu");
    return h;
}

// Candidates for word `index` of `words` (word 0 the program).
std::string complete(const std::vector<std::string>& words, size_t index) {
    const std::string prefix = index < words.size() ? words[index] : std::string();
    std::string command;
    for (size_t i = 1; i < index && i < words.size(); ++i)
        for (const auto& c : k_commands)
            if (words[i] == c.name && command.empty())
                command = c.name;
    std::vector<std::string> all;
    if (!prefix.empty() && prefix[0] == '-') {
        all = {"-d", "--device", "-h", "--help"};
        if (command.empty()) {
            all.insert(all.end(), {"-v", "--version"});
        } else if (command == "info") {
            for (const auto& f : k_info_flags)
                all.push_back(std::string("--") + f.name);
        } else if (command == "proc") {
            for (const auto& f : k_proc_flags)
                all.push_back(std::string("--") + f.flag);
        } else if (command == "set") {
            all.insert(all.end(), {"-f", "--freq"});
        } else if (command == "log") {
            all.insert(all.end(), {"-t", "--type", "-o", "--output"});
        }
    } else if (command.empty()) {
        for (const auto& c : k_commands)
            all.push_back(c.name);
    }
    std::string out;
    for (const auto& w : all) {
        if (w.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (!out.empty())
            out += "\n";
        out += w;
    }
    return out;
}

bool is_command(const std::string& w) {
    for (const auto& c : k_commands)
        if (w == c.name)
            return true;
    return false;
}

// A value flag's value: "-x V", "-xV", "--name V" or "--name=V"; true when `words[i]` is that flag.
bool value_of(const std::vector<std::string>& words, size_t& i, const char* shrt, const char* lng,
              std::string& value) {
    const std::string& w = words[i];
    const std::string s = std::string("-") + shrt, l = std::string("--") + lng;
    if (w == s || w == l) {
        if (i + 1 >= words.size())
            throw parse_error("Flag '" + (w == s ? std::string(shrt) : std::string(lng)) +
                              "' requires an argument but received none");
        value = words[++i];
        return true;
    }
    if (w.size() > s.size() && w.compare(0, s.size(), s) == 0 && w[1] != '-') {
        value = w.substr(s.size());
        return true;
    }
    if (w.compare(0, l.size() + 1, l + "=") == 0) {
        value = w.substr(l.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

command_line parse_command_line(const std::vector<std::string>& argv) {
    command_line cl;
    const std::string prog = argv.empty() ? std::string("quil_smi") : argv[0];
    std::vector<std::string> words(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    size_t i = 0;
    std::string value;
    // global options, up to the command
    for (; i < words.size() && cl.command.empty(); ++i) {
        const std::string& w = words[i];
        if (w == "--complete") {
            if (i + 2 >= words.size())
                throw parse_error("Flag 'complete' requires an argument but received none");
            if (words[i + 1] != "bash")
                throw parse_error("unknown shell type " + words[i + 1]);
            const size_t index = read_number<uint32_t>("index", words[i + 2]);
            std::vector<std::string> line(words.begin() + static_cast<long>(i) + 3, words.end());
            cl.outcome = command_line::completion;
            cl.text = complete(line, index);
            return cl;
        }
        if (w == "-h" || w == "--help") {
            cl.outcome = command_line::help;
            cl.text = top_help(prog);
            return cl;
        }
        if (w == "-v" || w == "--version") {
            cl.version = true;
        } else if (value_of(words, i, "d", "device", value)) {
            cl.device = read_number<uint32_t>("", value);
        } else if (w == "--") {
            if (i + 1 < words.size())
                throw parse_error("Unknown command: " + words[i + 1]);
        } else if (!w.empty() && w[0] == '-') {
            throw parse_error("Flag could not be matched: '" + w.substr(w.find_first_not_of('-')) + "'");
        } else if (is_command(w)) {
            cl.command = w;
        } else {
            throw parse_error("Unknown command: " + w);
        }
    }
    if (cl.command.empty())
        return cl;
    bool positional_only = false;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        const bool flag = !positional_only && w.size() > 1 && w[0] == '-';
        if (flag && w == "--") {
            positional_only = true;
        } else if (flag && (w == "-h" || w == "--help")) {
            cl.outcome = command_line::help;
            cl.text = command_help(prog, cl.command);
            return cl;
        } else if (flag && value_of(words, i, "d", "device", value)) {
            cl.device = read_number<uint32_t>("", value);
        } else if (flag && cl.command == "info" && w.rfind("--", 0) == 0 &&
                   [&] {
                       for (const auto& f : k_info_flags)
                           if (w.substr(2) == f.name)
                               return true;
                       return false;
                   }()) {
            cl.group.push_back(w.substr(2));
        } else if (flag && cl.command == "proc" && w.rfind("--", 0) == 0 &&
                   [&] {
                       for (const auto& f : k_proc_flags)
                           if (w.substr(2) == f.flag)
                               return true;
                       return false;
                   }()) {
            cl.group.push_back(w.substr(2));
        } else if (flag && cl.command == "set" && value_of(words, i, "f", "freq", value)) {
            bool known = false;
            for (uint32_t f : k_freqs)
                known = known || value == std::to_string(f);
            if (!known)
                throw parse_error("Could not find key '" + value + "' in map for arg 'MHz'");
            cl.freq = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            cl.group.push_back("freq");
        } else if (flag && cl.command == "log" && value_of(words, i, "t", "type", value)) {
            cl.log_type = read_number<int32_t>("mask", value);
        } else if (flag && cl.command == "log" && value_of(words, i, "o", "output", value)) {
            cl.log_output = value;
        } else if (flag) {
            throw parse_error("Flag could not be matched: '" + w.substr(w.find_first_not_of('-')) + "'");
        } else if (cl.command == "sh") {
            if (!cl.has_sh_cmd) {
                cl.sh_cmd = w;
                cl.has_sh_cmd = true;
            } else {
                cl.sh_args.push_back(w);
            }
        } else {
            throw parse_error("Passed in argument, but no positional arguments were ready to receive it: " + w);
        }
    }
    if ((cl.command == "info" || cl.command == "proc" || cl.command == "set") && cl.group.size() != 1)
        throw parse_error("Group validation failed somewhere!");
    if (cl.command == "sh" && !cl.has_sh_cmd)
        throw parse_error("Option 'cmd' is required");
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

int quil_smi_main(int argc, char** argv) {
    using namespace quil::smi;
    quil::single_proc guard(argc > 0 ? argv[0] : "quil_smi", 0x71736d69);
    install_signal_handler();
    command_line cl;
    try {
        cl = parse_command_line(std::vector<std::string>(argv, argv + argc));
    } catch (const parse_error& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (cl.outcome == command_line::help) {
        fputs(cl.text.c_str(), stdout);
        fflush(stdout);
        return 0;
    }
    if (cl.outcome == command_line::completion) {
        fputs(cl.text.c_str(), stdout);
        fflush(stdout);
        return 0;
    }
    if (cl.version) {
        printf("QUIL-SMI " QUIL_SMI_VERSION " BUILD: Mar 26 2025 02:27:24\n");
        fflush(stdout);
        g_exit = true;
    }
    if (!cl.command.empty()) {
        run_command(cl);
        g_exit = true;
    }
    if (!g_exit)
        quil_smi_show_info();
    fflush(stdout);
    return 0;
}
