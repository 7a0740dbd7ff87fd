// The card's "top" in batch mode (-b, -n N accepted; one report): the memory line of the card's
// "/proc/meminfo", the CPU shares of the machine's "/proc/stat" since boot, the load line of
// "/proc/loadavg", and this process's own row.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

unsigned long long field(const std::string& text, const char* key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
}

std::string slurp(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.empty() || a[0] != '-' || a.find_first_not_of("-bn0123456789") != std::string::npos) {
            std::fprintf(stderr, "top: unrecognized option '%s'\nusage: top [-b] [-n COUNT]\n", argv[i]);
            return 1;
        }
        if (a == "-n" && i + 1 < argc) ++i;
    }
    const std::string mem = slurp("/proc/meminfo");
    const unsigned long long total = field(mem, "MemTotal:"), free_kb = field(mem, "MemFree:");
    std::printf("Mem: %lluK used, %lluK free, 0K shrd, %lluK buff, %lluK cached\n", total > free_kb ? total - free_kb : 0,
                free_kb, field(mem, "Buffers:"), field(mem, "Cached:"));

    unsigned long long v[8] = {};  // user nice system idle iowait irq softirq steal
    {
        std::ifstream stat("/proc/stat");
        std::string cpu;
        stat >> cpu;
        for (auto& x : v) stat >> x;
    }
    unsigned long long sum = 0;
    for (auto x : v) sum += x;
    auto pct = [sum](unsigned long long x) { return sum ? static_cast<unsigned>(x * 100 / sum) : 0u; };
    std::printf("CPU: %3u%% usr %3u%% sys %3u%% nic %3u%% idle %3u%% io %3u%% irq %3u%% sirq\n", pct(v[0]), pct(v[2]),
                pct(v[1]), pct(v[3]), pct(v[4]), pct(v[5]), pct(v[6]));

    std::string load = slurp("/proc/loadavg");
    while (!load.empty() && load.back() == '\n') load.pop_back();
    std::printf("Load average: %s\n", load.c_str());
    std::printf("  PID  PPID USER     STAT   VSZ %%VSZ CPU %%CPU COMMAND\n");
    std::printf("%5d %5d %-8u R        0   0%%   0   0%% top -bn1\n", static_cast<int>(::getpid()),
                static_cast<int>(::getppid()), static_cast<unsigned>(::getuid()));
    return 0;
}
