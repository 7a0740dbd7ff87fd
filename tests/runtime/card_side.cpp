/*
 * Steers and observes the card side of an emulated platform from the test process. The switches
 * are plain files in a card's data directory under the run directory, so setting one needs no
 * connection to the daemon. Processes are found by scanning /proc: command line, environment and
 * stat must all fit, and the pid lookups and the count share that one scan. Nothing is cached
 * between calls, so a pid or count describes only the moment of the scan and may be out of date
 * when the caller uses it.
 */
#include "card_side.hpp"

#include "quil_emu/card_ns.hpp"

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "quil_emu_client.hpp"

namespace rt_e2e {

namespace {
std::string card_data(const std::string& run, int card) {
    return run + "/card" + std::to_string(card) + "/root/opt/data/";
}

// The file's bytes; what was read when it went away meanwhile (a /proc entry of a process that
// ends while it is read fails with ESRCH).
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buf[4096];
    try {
        // A short last read sets the fail state but still leaves bytes in buf, so gcount decides
        // whether they are kept. With 5000 bytes the first pass appends 4096, the second fails
        // with 904 and appends them, and the third gets 0 and ends the loop. A file that can't be
        // opened gives an empty string.
        while (in.read(buf, sizeof buf) || in.gcount() > 0)
            text.append(buf, static_cast<size_t>(in.gcount()));
    } catch (const std::exception&) {
    }
    return text;
}
}  // namespace

bool real_card_built() { return QUIL_RT_REAL_CARD != 0; }

quil::emu::testing::platform::options card_options(int cards, bool test_daemon) {
    quil::emu::testing::platform::options o;
    o.cards = cards;
    // Without the test daemon no card.conf is added here.
    if (test_daemon)
        o.files.push_back({"card.conf", std::string("daemon.program = ") + QUIL_RT_TEST_DAEMON + "\n" +
                                            "heartbeat.interval_ms = 1000\nheartbeat.misses = 30\n"
                                            // an allocation held by a test waits for it, not a clock
                                            "host.ack_timeout_ms = 60000\n"});
    return o;
}

void set_card_args(const std::string& run, int card, const std::vector<std::string>& args) {
    std::filesystem::create_directories(card_data(run, card));
    // Truncation makes each call replace the earlier list; an empty list leaves an empty file. One
    // argument goes on each line, so an argument must not contain a newline.
    std::ofstream out(card_data(run, card) + "rt_test_card.args", std::ios::trunc);
    for (const auto& a : args)
        out << a << "\n";
}

void set_card_end(const std::string& run, int card, bool start) {
    const std::string marker = card_data(run, card) + "rt_test_card.none";
    if (start) {
        // The result is ignored because the marker may not exist, which makes repeated calls
        // harmless.
        std::remove(marker.c_str());
    } else {
        std::filesystem::create_directories(card_data(run, card));
        std::ofstream(marker) << "";
    }
}

void hold_allocations(const std::string& run, int card, bool hold) {
    const std::string marker = card_data(run, card) + "rt_test_card.hold";
    if (hold) {
        std::filesystem::create_directories(card_data(run, card));
        std::ofstream(marker) << "";
    } else {
        std::remove(marker.c_str());
    }
}

bool allocation_held(const std::string& run, int card) {
    const std::string held = card_data(run, card) + "rt_test_card.held";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Looks once more after the loop, so a marker that appears during the last sleep still counts
    // although the time is up.
    return std::filesystem::exists(held);
}

namespace {

struct candidate {
    pid_t pid;
    pid_t parent;
    unsigned long long start;
};

// The live processes of `card` of the platform in `run` whose command line holds one of `names`,
// without those forked by another of them.
std::vector<candidate> card_candidates(const std::string& run, int card, const std::vector<std::string>& names) {
    // Compared below with whole environment entries, not substrings, so card 1 does not match a
    // process of card 10.
    const std::string want_card = "QUIL_EMU_CARD=" + std::to_string(card);
    const std::string want_dir = "QUIL_EMU_DIR=" + run;
    DIR* d = ::opendir("/proc");
    std::vector<candidate> candidates;
    if (d == nullptr)
        return candidates;
    while (dirent* e = ::readdir(d)) {
        // atoi gives 0 for entries that are not processes, such as "self" or "meminfo", and the
        // next test drops them.
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        const std::string cmdline = file_text("/proc/" + std::string(e->d_name) + "/cmdline");
        bool named = false;
        // The command line is searched as one block, NUL separators included, so a name matches in
        // any argument and also as part of a longer path.
        for (const auto& n : names)
            named = named || cmdline.find(n) != std::string::npos;
        if (!named)
            continue;
        const std::string env = file_text("/proc/" + std::string(e->d_name) + "/environ");
        bool card_ok = false, dir_ok = false;
        // environ holds NUL-terminated entries. The last one may lack its terminator when the read
        // was cut short; it is still compared before the loop ends.
        for (size_t p = 0; p < env.size();) {
            const size_t end = env.find('\0', p);
            const std::string var = env.substr(p, end == std::string::npos ? std::string::npos : end - p);
            card_ok = card_ok || var == want_card;
            dir_ok = dir_ok || var == want_dir;
            if (end == std::string::npos)
                break;
            p = end + 1;
        }
        if (!card_ok || !dir_ok)
            continue;
        // A process of an earlier activation may still be ending: a zombie is skipped, and of
        // the live ones the newest (latest start time) is the one serving now.
        const std::string stat = file_text("/proc/" + std::string(e->d_name) + "/stat");
        // The command name in parentheses may itself contain spaces or ")", so fields are counted
        // from the last ")". The state letter stands two characters after it.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X')
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long start = 0;
        pid_t parent = 0;
        // Numbering starts at 3 because the stream begins at the state, the third field of stat.
        // In "812 (a b) S 700 ..." the stream starts at "S", so i == 4 reads the parent 700; field
        // 22 is the start time in clock ticks since boot.
        for (int i = 3; i <= 22 && fields >> field; ++i) {
            if (i == 4)
                parent = static_cast<pid_t>(std::atoi(field.c_str()));
            if (i == 22)
                start = std::strtoull(field.c_str(), nullptr, 10);
        }
        candidates.push_back({pid, parent, start});
    }
    ::closedir(d);
    // A process forked by a candidate without exec (a spawn guard) carries its command line too:
    // only processes whose parent is not a candidate count.
    std::vector<candidate> own;
    // Done after the scan, since a child can be listed before its parent. For candidates 500
    // (parent 1) and 510 (parent 500), only 500 is kept.
    for (const candidate& c : candidates) {
        bool forked = false;
        for (const candidate& other : candidates)
            forked = forked || other.pid == c.parent;
        if (!forked)
            own.push_back(c);
    }
    return own;
}

}  // namespace

pid_t card_process(const std::string& run, int card, const std::vector<std::string>& names) {
    pid_t found = -1;
    unsigned long long found_start = 0;
    for (const candidate& c : card_candidates(run, card, names)) {
        // Start times are in ticks, so two processes can share one; the higher pid then wins.
        if (found < 0 || c.start > found_start || (c.start == found_start && c.pid > found)) {
            found = c.pid;
            found_start = c.start;
        }
    }
    return found;
}

pid_t daemon_pid(const std::string& run, int card) {
    return card_process(run, card, {"quil_daemon", "quil_rt_test_daemon"});
}

pid_t card_end_pid(const std::string& run, int card) {
    return card_process(run, card, {"quil_worker", "quil_rt_fake_card"});
}

pid_t machine_pid(const std::string& run, int card, pid_t card_pid) {
    const pid_t holder = quil::emu::card_ns_holder(run, card);
    // Without a holder there is no pid namespace to translate through, and every failure is
    // reduced to -1.
    const pid_t pid = holder > 0 ? quil::emu::machine_pid_of(holder, card_pid) : -1;
    return pid > 0 ? pid : -1;
}

size_t card_end_count(const std::string& run, int card) {
    return card_candidates(run, card, {"quil_worker", "quil_rt_fake_card"}).size();
}

bool stop_process(pid_t pid, int bound_ms) {
    // The process is never resumed here, not even when the wait below fails, so the caller has to
    // send SIGCONT if it should run on.
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (;;) {
        // Both start afresh on each pass, because a thread seen running earlier may have stopped
        // since. `any` keeps an empty listing from passing as "all stopped".
        bool all = true, any = false;
        if (DIR* d = ::opendir(tasks.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (e->d_name[0] == '.')
                    continue;
                const std::string stat = file_text(tasks + "/" + e->d_name + "/stat");
                const size_t close = stat.rfind(')');
                if (close == std::string::npos || close + 2 >= stat.size())
                    continue;  // the thread ended meanwhile
                any = true;
                // 'T' is stopped by a signal, 't' stopped by a tracer.
                all = all && (stat[close + 2] == 'T' || stat[close + 2] == 't');
            }
            ::closedir(d);
        }
        if (any && all)
            return true;
        // No readable thread means the process is gone, so waiting longer is pointless.
        if (!any || std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

long host_driver_stat(const std::string& run, int card, const std::string& key) {
    std::istringstream text(quil::emu::client::node_control(0, "/dev/quil_host", "", "", run));
    // The colon closes the number, so "card 1:" does not match the line of card 10.
    const std::string tag = "card " + std::to_string(card) + ":";
    for (std::string line; std::getline(text, line);) {
        if (line.find(tag) == std::string::npos)
            continue;
        const size_t at = line.find(key + "=");
        // Skips the key and its "=": for "acks=12" parsing starts 5 characters after the match and
        // stops at the first non-digit, giving 12.
        if (at != std::string::npos)
            return std::strtol(line.c_str() + at + key.size() + 1, nullptr, 10);
    }
    return -1;
}

}  // namespace rt_e2e
