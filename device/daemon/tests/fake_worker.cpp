// A stand-in for quil_worker in the daemon's tests. It writes what it was started with to
// "/tmp/fake_worker/<pid>" (the card's "/tmp"): its arguments, its card, the descriptors it
// inherited beyond 0..2, its blocked signals, when it started and its parent. The log level
// argument picks a behaviour: 98 ends at once with status 3, 99 ignores SIGTERM; any other value
// waits for a signal.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool decimal(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

std::string inherited_fds() {
    std::string list;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return "?";
    while (dirent* e = ::readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(d)) continue;
        char target[256] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
        list += std::string(e->d_name) + "=" + (n > 0 ? target : "?") + ",";
    }
    ::closedir(d);
    return list.empty() ? "none" : list;
}

std::string status_field(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return line.substr(line.find_first_not_of(" \t", std::strlen(name)));
    return "?";
}

long long started_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 7 ? argv[6] : "";
    if (mode == "99") ::signal(SIGTERM, SIG_IGN);
    std::ostringstream rec;
    for (int i = 0; i < argc; ++i) rec << (i ? " " : "") << argv[i];
    bool valid = argc == 7;
    for (int i = 1; valid && i < argc; ++i) valid = decimal(argv[i]);
    const char* card = std::getenv("QUIL_EMU_CARD");
    char cwd[512] = {};
    rec << "\nvalid=" << (valid ? 1 : 0) << "\ncard=" << (card ? card : "") << "\ncwd=" << (::getcwd(cwd, sizeof(cwd)) ? cwd : "?")
        << "\nfds=" << inherited_fds() << "\nblocked=" << status_field("SigBlk:") << "\nstarted=" << started_ns()
        << "\nppid=" << ::getppid() << "\n";

    ::mkdir("/tmp/fake_worker", 0755);
    const std::string path = "/tmp/fake_worker/" + std::to_string(::getpid());
    {
        std::ofstream out(path + ".part");
        out << rec.str();
    }
    ::rename((path + ".part").c_str(), path.c_str());
    if (!valid) return 2;
    if (mode == "98") return 3;
    for (;;) ::pause();
}
