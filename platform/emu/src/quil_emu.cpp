// quil_emu: starts, stops and shows the emulated platform.
//
//   quil_emu up [--cards N] [--dir DIR] [--owner PID]
//                                         start (one card by default); returns when ready; with
//                                         an owner, the platform stops when that process ends
//   quil_emu down [--dir DIR]             stop; returns when every process has ended
//   quil_emu status [--dir DIR]           what runs (exit status 3 when nothing does)
//   quil_emu run [--dir DIR] --card N [--file PATH]... -- PROGRAM ARGS
//                                         PROGRAM as a process of card N (its namespaces and
//                                         device nodes); exits with PROGRAM's status. Each
//                                         --file PATH (a file or folder of this machine) is
//                                         copied to "/opt/data/run<pid>/<name>" of the card for
//                                         the run and removed after it; an ARG equal to PATH is
//                                         replaced by that card path
//
// DIR defaults to QUIL_EMU_DIR, else $XDG_RUNTIME_DIR/quil-emu, else /tmp/quil-emu-<uid>.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quil_emu/card_ns.hpp"
#include "quil_emu/env.hpp"
#include "quil_emu/run_records.hpp"
#include "quil_emu/wire.hpp"
#include "quil_emu_client.hpp"

namespace {

using namespace quil::emu;

constexpr int ready_timeout_ms = 30000;
constexpr int down_timeout_ms = 20000;
constexpr int leftover_stop_ms = 10000;  // what a crash left running, after SIGTERM
constexpr int leftover_kill_ms = 5000;   // and after SIGKILL

int usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: quil_emu up [--cards N] [--dir DIR] [--owner PID]\n"
                 "       quil_emu down [--dir DIR]\n"
                 "       quil_emu status [--dir DIR]\n"
                 "       quil_emu run [--dir DIR] --card N [--file PATH]... -- PROGRAM [ARGS...]\n"
                 "  run --file PATH: PATH (file or folder) is copied to the card's /opt/data/run<pid>/<name> for\n"
                 "  the run and removed after it; an ARG equal to PATH becomes that card path\n");
    return to == stderr ? 2 : 0;
}

void print_log_tail(const std::string& dir) {
    std::ifstream in(dir + "/bus.log");
    std::deque<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
        if (lines.size() > 20) lines.pop_front();
    }
    for (const auto& l : lines) std::fprintf(stderr, "  %s\n", l.c_str());
}

// The bus (which starts the rest of the platform's programs from its own folder): beside this
// program in a build tree or where QUIL_EMU_BIN_DIR points, else in the install tree's folder of
// the platform's programs, QUIL_EMU_PROGRAMS_DIR relative to this program's folder.
std::string bus_program() {
    const std::string here = quil::emu::exe_dir();
    const std::string beside = here + "/quil_emu_bus";
    const char* bin_dir = std::getenv("QUIL_EMU_BIN_DIR");
    if ((bin_dir && *bin_dir) || ::access(beside.c_str(), X_OK) == 0) return beside;
    return here + "/" QUIL_EMU_PROGRAMS_DIR "/quil_emu_bus";
}

void remove_stale(const std::string& dir) {
    ::unlink(bus_socket(dir).c_str());
    ::unlink((dir + "/bus.pid").c_str());
}

int up(const std::string& dir_arg, int cards, pid_t owner) {
    ::umask(077);
    if (wire::make_dirs(dir_arg) < 0) {
        std::fprintf(stderr, "quil_emu: cannot create %s: %s\n", dir_arg.c_str(), strerror(errno));
        return 1;
    }
    // Only a folder of our own that nobody else can enter: another user could have planted it.
    std::string why;
    if (wire::check_private_dir(dir_arg, &why) < 0) {
        std::fprintf(stderr, "quil_emu: refusing run directory %s: it %s\n", dir_arg.c_str(), why.c_str());
        return 1;
    }
    char real[PATH_MAX];
    if (!::realpath(dir_arg.c_str(), real)) {
        std::fprintf(stderr, "quil_emu: %s: %s\n", dir_arg.c_str(), strerror(errno));
        return 1;
    }
    std::string dir = real;
    if (dir != dir_arg && wire::check_private_dir(dir, &why) < 0) {
        std::fprintf(stderr, "quil_emu: refusing run directory %s: it %s\n", dir.c_str(), why.c_str());
        return 1;
    }
    if (client::ping(dir) > 0) {
        std::fprintf(stderr, "quil_emu: already running in %s\n", dir.c_str());
        return 1;
    }
    remove_stale(dir);
    std::string exe = bus_program();
    std::string log = dir + "/bus.log";
    std::string cards_text = std::to_string(cards);
    std::string owner_text = std::to_string(owner);
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) < 0) return 1;
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        ::setsid();
        int null_fd = ::open("/dev/null", O_RDONLY);
        int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        if (log_fd >= 0) {
            ::dup2(log_fd, 1);
            ::dup2(log_fd, 2);
        }
        if (pipefd[1] == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(pipefd[1], 3);
        ::execl(exe.c_str(), "quil_emu_bus", "--dir", dir.c_str(), "--cards", cards_text.c_str(), "--ready-fd", "3",
                "--owner", owner_text.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "quil_emu: exec %s: %s\n", exe.c_str(), strerror(errno));
        _exit(127);
    }
    ::close(pipefd[1]);
    char buf[256] = {};
    long n = 0;
    if (wire::wait_readable(pipefd[0], ready_timeout_ms) == 1) n = ::read(pipefd[0], buf, sizeof(buf) - 1);
    ::close(pipefd[0]);
    if (n > 0 && std::strncmp(buf, "ready", 5) == 0) {
        std::printf("quil_emu: platform up in %s with %d card(s)\n", dir.c_str(), cards);
        return 0;
    }
    std::fprintf(stderr, "quil_emu: platform did not start: %s\n", n > 0 ? buf : "no answer\n");
    ::kill(pid, SIGTERM);
    print_log_tail(dir);
    return 1;
}

// An existing run dir that is not ours is not talked to: its socket and pid file could be planted.
bool foreign(const std::string& dir) {
    std::string why;
    if (::access(dir.c_str(), F_OK) != 0 || wire::check_private_dir(dir, &why) == 0) return false;
    std::fprintf(stderr, "quil_emu: refusing run directory %s: it %s\n", dir.c_str(), why.c_str());
    return true;
}

// Ends what the run dir's records name and is still running: SIGTERM, then SIGKILL after the
// stop bound. What is left after that is named; true when nothing is.
bool end_leftovers(const std::string& dir) {
    std::vector<records::process> left = records::live_processes(dir);
    if (left.empty()) return true;
    for (const auto& p : left) {
        std::fprintf(stderr, "quil_emu: ending %s (pid %d)\n", p.what.c_str(), static_cast<int>(p.pid));
        ::kill(p.pid, SIGTERM);
    }
    auto wait_gone = [&left](int ms) {
        for (int waited = 0;; waited += 20) {
            std::vector<records::process> still;
            for (const auto& p : left)
                if (records::alive(p)) still.push_back(p);
            left.swap(still);
            if (left.empty() || waited >= ms) return left.empty();
            ::usleep(20000);
        }
    };
    if (wait_gone(leftover_stop_ms)) return true;
    for (const auto& p : left) ::kill(p.pid, SIGKILL);
    if (wait_gone(leftover_kill_ms)) return true;
    for (const auto& p : left)
        std::fprintf(stderr, "quil_emu: could not end %s (pid %d)\n", p.what.c_str(), static_cast<int>(p.pid));
    return false;
}

// Stops the bus (which stops its card kernels, and they their card's processes), then ends
// whatever a crash left running, and removes what the platform made once nothing runs.
int down(const std::string& dir_arg) {
    if (foreign(dir_arg)) return 1;
    char real[PATH_MAX];
    const std::string dir = ::realpath(dir_arg.c_str(), real) ? std::string(real) : dir_arg;
    bool was_up = client::ping(dir) > 0;
    bool stopped = true;
    if (was_up) {
        int rc = client::shutdown(dir, down_timeout_ms);
        if (rc != 0) {
            std::fprintf(stderr, "quil_emu: platform did not stop (%s)\n", strerror(-rc));
            stopped = false;
        }
    }
    bool ended = end_leftovers(dir);
    if (ended) records::remove_made(dir);
    if (!ended) {
        std::fprintf(stderr, "quil_emu: processes of %s are still running; their files stay\n", dir.c_str());
        return 1;
    }
    if (!was_up) {
        std::printf("quil_emu: not running in %s\n", dir.c_str());
        return 0;
    }
    std::printf("quil_emu: platform down in %s%s\n", dir.c_str(), stopped ? "" : " (the rest ended by force)");
    return stopped ? 0 : 1;
}

int status(const std::string& dir) {
    if (foreign(dir)) return 1;
    std::string text = client::status(dir);
    if (text.empty()) {
        std::printf("quil_emu: not running in %s\n", dir.c_str());
        return 3;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}

// Copies each host path of `files` into `dest` (a folder of the card's "/opt/data", seen from
// here) and replaces the program arguments equal to a path by its card path. Symbolic links are
// copied as links, never followed; a path whose name is empty, "." or ".." is refused.
int hand_files(const std::vector<std::string>& files, const std::string& dest, const std::string& card_dest, int card,
               char** argv) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (::mkdir(dest.c_str(), 0700) < 0) {
        std::fprintf(stderr, "quil_emu: cannot make %s: %s\n", dest.c_str(), std::strerror(errno));
        return 1;
    }
    for (const std::string& f : files) {
        const std::string name = fs::path(f).lexically_normal().filename().string();
        if (name.empty() || name == "." || name == "..") {
            std::fprintf(stderr, "quil_emu: --file %s names no file or folder\n", f.c_str());
            return 2;
        }
        const fs::file_status st = fs::symlink_status(f, ec);
        if (ec || !(fs::is_regular_file(st) || fs::is_directory(st))) {
            std::fprintf(stderr, "quil_emu: --file %s is not a readable file or folder\n", f.c_str());
            return 2;
        }
        const std::string to = dest + "/" + name;
        if (fs::exists(fs::symlink_status(to, ec))) {
            std::fprintf(stderr, "quil_emu: --file %s: a file named %s is handed already\n", f.c_str(), name.c_str());
            return 2;
        }
        fs::copy(f, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            std::fprintf(stderr, "quil_emu: cannot copy %s to card %d: %s\n", f.c_str(), card, ec.message().c_str());
            return 1;
        }
        const std::string card_path = card_dest + "/" + name;
        std::fprintf(stderr, "quil_emu: %s is %s on card %d\n", f.c_str(), card_path.c_str(), card);
        for (char** a = argv; *a; ++a)
            if (f == *a) *a = ::strdup(card_path.c_str());
    }
    return 0;
}

// Runs argv as a process of `card` of the platform in `dir`: the card's namespaces, its device
// nodes through QUIL_EMU_DIR and QUIL_EMU_CARD. Answers only when it cannot start the program.
// With files to hand over, the program runs as a child and the copies go when it has ended.
int run(const std::string& dir, int card, const std::vector<std::string>& files, char** argv) {
    if (client::status(dir).empty()) {
        std::fprintf(stderr, "quil_emu: not running in %s\n", dir.c_str());
        return 3;
    }
    const pid_t holder = card_ns_holder(dir, card);
    if (holder < 0) {
        std::fprintf(stderr, "quil_emu: card %d is not running in %s\n", card, dir.c_str());
        return 3;
    }
    ::setenv(dir_env, dir.c_str(), 1);
    ::setenv(card_env, std::to_string(card).c_str(), 1);
    const auto start = [&] {
        // entering the card's mount namespace moves the process to its root: back to the
        // caller's folder where the card sees it, so that relative paths name what they named
        char cwd[PATH_MAX];
        const bool had_cwd = ::getcwd(cwd, sizeof(cwd)) != nullptr;
        // a PROGRAM given by a path is resolved here, where the caller's folder and its links
        // are seen; the card may see neither. Held open too, for a file that the card cannot see.
        char resolved[PATH_MAX];
        const bool by_path = std::strchr(argv[0], '/') != nullptr;
        const bool have_resolved = by_path && ::realpath(argv[0], resolved) != nullptr;
        const int prog_fd = have_resolved ? ::open(resolved, O_RDONLY | O_CLOEXEC) : -1;
        if (join_card_namespace(holder) < 0) {
            std::fprintf(stderr, "quil_emu: cannot enter the namespaces of card %d: %s\n", card, std::strerror(errno));
            return 4;
        }
        if (had_cwd && ::chdir(cwd) < 0)
            std::fprintf(stderr, "quil_emu: card %d does not see the folder %s: %s starts in /\n", card, cwd, argv[0]);
        if (have_resolved) {
            ::execv(resolved, argv);
            if (errno == ENOENT && prog_fd >= 0)
                ::fexecve(prog_fd, argv, environ);
        } else {
            ::execvp(argv[0], argv);
        }
        std::fprintf(stderr, "quil_emu: cannot run %s: %s\n", argv[0], std::strerror(errno));
        return 127;
    };
    if (files.empty()) return start();
    const std::string leaf = "/run" + std::to_string(::getpid());
    const std::string dest = card_root(dir, card) + "/opt/data" + leaf;
    int rc = hand_files(files, dest, "/opt/data" + leaf, card, argv);
    if (rc == 0) {
        // Ctrl-C reaches the program (same process group); this process stays to clean up.
        struct sigaction ignore{}, old_int{}, old_quit{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGINT, &ignore, &old_int);
        ::sigaction(SIGQUIT, &ignore, &old_quit);
        const pid_t child = ::fork();
        if (child == 0) {
            ::sigaction(SIGINT, &old_int, nullptr);
            ::sigaction(SIGQUIT, &old_quit, nullptr);
            ::_exit(start());
        }
        int st = 0;
        if (child < 0) {
            std::fprintf(stderr, "quil_emu: cannot start %s: %s\n", argv[0], std::strerror(errno));
            rc = 1;
        } else {
            while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
            }
            rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dest, ec);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    std::string dir = run_dir();
    int cards = 1;
    int card = 0;
    pid_t owner = 0;
    char** program = nullptr;
    std::vector<std::string> files;
    if (cmd == "-h" || cmd == "--help") return usage(stdout);
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return usage(stdout);
        if (arg == "--" && cmd == "run") {
            if (i + 1 < argc) program = argv + i + 1;
            break;
        }
        if (arg == "--card" && i + 1 < argc && cmd == "run") {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end || v < 1 || v > max_cards) {
                std::fprintf(stderr, "quil_emu: --card takes 1 to %d\n", max_cards);
                return 2;
            }
            card = static_cast<int>(v);
        } else if (arg == "--file" && i + 1 < argc && cmd == "run") {
            files.emplace_back(argv[++i]);
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--cards" && i + 1 < argc && cmd == "up") {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end || v < 1 || v > max_cards) {
                std::fprintf(stderr, "quil_emu: --cards takes 1 to %d\n", max_cards);
                return 2;
            }
            cards = static_cast<int>(v);
        } else if (arg == "--owner" && i + 1 < argc && cmd == "up") {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end || v < 1 || v > INT_MAX || (::kill(static_cast<pid_t>(v), 0) < 0 && errno == ESRCH)) {
                std::fprintf(stderr, "quil_emu: --owner takes the pid of a running process\n");
                return 2;
            }
            owner = static_cast<pid_t>(v);
        } else {
            return usage();
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (cmd == "up") return up(dir, cards, owner);
    if (cmd == "down") return down(dir);
    if (cmd == "status") return status(dir);
    if (cmd == "run") return card && program ? run(dir, card, files, program) : usage();
    return usage();
}
