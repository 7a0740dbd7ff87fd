// quil_emu up, status and down as a user runs them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "emu_fixture.hpp"
#include "quil_emu/card_ns.hpp"
#include "quil_emu_client.hpp"

namespace {

struct result {
    int status;
    std::string out;
};

// Runs quil_emu; every command of it bounds its own waits.
result quil_emu(const std::string& args) {
    std::string cmd = std::string(QUIL_EMU_EXE) + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), p)) out += buf;
    int st = ::pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST(QuilEmuCli, UpStatusDownLeaveNothingBehind) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // the bus is reaped here once it has stopped
    char templ[] = "/tmp/quil-emu-cli.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string dir = templ;

    result up = quil_emu("up --cards 2 --dir " + dir);
    ASSERT_EQ(up.status, 0) << up.out;
    int bus = quil::emu::client::ping(dir);
    ASSERT_GT(bus, 0);

    result again = quil_emu("up --dir " + dir);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("already running"), std::string::npos) << again.out;

    {
        auto ports = quil::emu::client::allocate_ports(2, 4, nullptr, dir);
        ASSERT_TRUE(ports);
        EXPECT_EQ(ports->ports().size(), 4u);
        int error = 0;
        EXPECT_FALSE(quil::emu::client::allocate_ports(3, 4, &error, dir));  // only two cards
        EXPECT_EQ(error, -EINVAL);
        result st = quil_emu("status --dir " + dir);
        EXPECT_EQ(st.status, 0);
        EXPECT_NE(st.out.find("card 1: kernel pid"), std::string::npos) << st.out;
        EXPECT_NE(st.out.find("card 2: kernel pid"), std::string::npos) << st.out;
        EXPECT_NE(st.out.find("port sets 1"), std::string::npos) << st.out;
    }

    result down = quil_emu("down --dir " + dir);
    EXPECT_EQ(down.status, 0) << down.out;
    int status = 0;
    EXPECT_EQ(::waitpid(bus, &status, 0), bus);  // down returned after the bus had ended
    EXPECT_EQ(::kill(bus, 0), -1);
    // Only the log stays.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), "bus.log") << entry.path();

    result st = quil_emu("status --dir " + dir);
    EXPECT_EQ(st.status, 3);
    EXPECT_NE(st.out.find("not running"), std::string::npos);
    EXPECT_EQ(quil_emu("down --dir " + dir).status, 0);  // stopping a stopped platform is fine
    EXPECT_EQ(quil_emu("up --cards 0 --dir " + dir).status, 2);
    std::filesystem::remove_all(dir);
}

// A platform started with an owner stops by itself when the owner ends, however it ends.
TEST(QuilEmuCli, AnOwnedPlatformStopsWhenItsOwnerEnds) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    char templ[] = "/tmp/quil-emu-cli.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string dir = templ;
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    result up = quil_emu("up --dir " + dir + " --owner " + std::to_string(owner));
    ASSERT_EQ(up.status, 0) << up.out;
    const int bus = quil::emu::client::ping(dir);
    ASSERT_GT(bus, 0);
    ::kill(owner, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    // the bus ends on its own; waitpid blocks until it does (the test's time-out ends a hang)
    EXPECT_EQ(::waitpid(bus, &status, 0), bus);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(quil_emu("status --dir " + dir).status, 3);
    // an owner that is not running is refused before anything starts
    EXPECT_EQ(quil_emu("up --dir " + dir + " --owner " + std::to_string(owner)).status, 2);
    EXPECT_EQ(quil_emu("up --dir " + dir + " --owner 0").status, 2);
    EXPECT_EQ(quil::emu::client::ping(dir, 200) > 0, false);
    std::filesystem::remove_all(dir);
}

// A run directory that another user could have planted, or that others can enter, is refused.
TEST(QuilEmuCli, UpRefusesRunDirectoryItDoesNotOwn) {
    struct refused_case {
        const char* name;
        bool needs_root;
        std::function<void(const std::string& dir)> plant;  // makes `dir`
        const char* reason;
    };
    const std::vector<refused_case> cases = {
        {"open to others", false, [](const std::string& d) { ::mkdir(d.c_str(), 0700); ::chmod(d.c_str(), 0777); },
         "open to group or others"},
        {"open to group", false, [](const std::string& d) { ::mkdir(d.c_str(), 0700); ::chmod(d.c_str(), 0750); },
         "open to group or others"},
        {"a link to a private folder", false,
         [](const std::string& d) {
             ::mkdir((d + ".target").c_str(), 0700);
             ::symlink((d + ".target").c_str(), d.c_str());
         },
         "symbolic link"},
        {"another user's", true,
         [](const std::string& d) {
             ::mkdir(d.c_str(), 0700);
             if (::chown(d.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         "belongs to uid 65534"},
    };
    char templ[] = "/tmp/quil-emu-cli.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string base = templ;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;
        const std::string dir = base + "/run";
        c.plant(dir);
        result up = quil_emu("up --dir " + dir);
        EXPECT_EQ(up.status, 1) << up.out;
        EXPECT_NE(up.out.find("refusing run directory"), std::string::npos) << up.out;
        EXPECT_NE(up.out.find(c.reason), std::string::npos) << up.out;
        EXPECT_FALSE(std::filesystem::exists(dir + "/host"));  // nothing was made in it
        for (const char* cmd : {"down", "status"}) {  // nor is a socket or pid file in it trusted
            result other = quil_emu(std::string(cmd) + " --dir " + dir);
            EXPECT_EQ(other.status, 1) << cmd << ": " << other.out;
            EXPECT_NE(other.out.find("refusing run directory"), std::string::npos) << other.out;
        }
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(dir + ".target");
        ::unlink(dir.c_str());
    }
    std::filesystem::remove_all(base);
}

// Inside its own run directory the platform makes its files afresh, never through a link left
// there, and its sockets are closed to others whatever the umask.
TEST(QuilEmuCli, UpMakesFilesAfreshAndSocketsPrivate) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    char templ[] = "/tmp/quil-emu-cli.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string dir = templ;
    const std::string victim = dir + ".victim";
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(::mkdir((dir + "/host").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/host/mem").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/bus.pid").c_str()), 0);

    mode_t old_mask = ::umask(0);
    result up = quil_emu("up --dir " + dir);
    ::umask(old_mask);
    ASSERT_EQ(up.status, 0) << up.out;
    int bus = quil::emu::client::ping(dir);
    EXPECT_GT(bus, 0);

    struct stat st{};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);  // the link's target was left alone
    ASSERT_EQ(::lstat((dir + "/host/mem").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    for (const std::string& sock : {dir + "/bus.sock", dir + "/host/nodes/dev/zv_mmb_dev",
                                   dir + "/card1/nodes/dev/zv_mmb_dev"}) {
        ASSERT_EQ(::lstat(sock.c_str(), &st), 0) << sock;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << sock;
        EXPECT_EQ(st.st_mode & 077, 0u) << sock;
    }
    EXPECT_EQ(quil_emu("down --dir " + dir).status, 0);
    int status = 0;
    ::waitpid(bus, &status, 0);
    std::filesystem::remove_all(dir);
    ::unlink(victim.c_str());
}

// The processes of run `dir` that still run, as the system shows them: the bus, the card kernels
// and namespace holders name the run dir on their command line, the daemon and the workers in
// their environment. A zombie has ended.
std::vector<std::string> processes_of(const std::string& dir) {
    auto read_all = [](const std::string& path) {  // a process may end while it is read
        std::string text;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
        return text;
    };
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = read_all(entry.path() / "cmdline"), env = read_all(entry.path() / "environ");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        bool ours = cmd.find("--dir " + dir + " ") != std::string::npos ||
                    env.find(std::string("QUIL_EMU_DIR=") + dir + '\0') != std::string::npos;
        std::string stat = read_all(entry.path() / "stat");
        size_t close = stat.rfind(')');
        if (!ours || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        found.push_back(name + " " + cmd);
    }
    return found;
}

// After a card kernel or the bus died, "down" ends every process of the run that is left (the
// daemon and a worker among them), waits until they are gone, and leaves only the log.
TEST(QuilEmuCli, DownEndsWhatACrashLeftAndRemovesItsFiles) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct crash_case {
        const char* name;
        std::string pid_file;  // of the process killed
    };
    const crash_case cases[] = {{"card kernel", "card1/kernel.pid"}, {"bus", "bus.pid"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char templ[] = "/tmp/quil-emu-cli.XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        const std::string dir = templ;
        { std::ofstream(dir + "/card2.conf.keep") << "mine"; }  // a file of the user's stays
        result up = quil_emu("up --cards 2 --dir " + dir);
        ASSERT_EQ(up.status, 0) << up.out;
        // A card process of the run besides the daemon, as a worker is: in card 1's namespaces,
        // started for this run, and not a child of the card kernel.
        ::setenv("QUIL_EMU_DIR", dir.c_str(), 1);
        auto card_proc = quil::emu::testing::run_as_card(1, [] {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));  // its environment names the run
            return 1;
        });
        ::unsetenv("QUIL_EMU_DIR");
        ASSERT_TRUE(card_proc);
        auto running = [&] {
            for (const auto& p : processes_of(dir))
                if (p.rfind(std::to_string(card_proc->pid()) + " ", 0) == 0) return true;
            return false;
        };
        for (int i = 0; i < 1000 && !running(); ++i) ::usleep(10000);
        ASSERT_TRUE(running());
        pid_t victim = 0;
        { std::ifstream(dir + "/" + c.pid_file) >> victim; }
        ASSERT_GT(victim, 0);
        ASSERT_EQ(::kill(victim, SIGKILL), 0);

        result down = quil_emu("down --dir " + dir);
        EXPECT_EQ(down.status, 0) << down.out;
        // A dead card kernel takes its card with it (the card's first process ends with it, and
        // every process of the card's PID namespace with that); a dead bus makes the card kernels
        // stop their cards themselves. What "down" finds left depends on how far they got.
        EXPECT_EQ(card_proc->wait(10000), -2);  // ended by a signal
        std::vector<std::string> left = processes_of(dir);
        EXPECT_TRUE(left.empty()) << left.size() << " left, first: " << (left.empty() ? "" : left[0]);
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            entries.push_back(entry.path().filename());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"bus.log", "card2.conf.keep"})) << down.out;
        EXPECT_EQ(quil_emu("down --dir " + dir).status, 0);  // again: nothing to do
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::filesystem::remove_all(dir);
    }
}

// A record whose pid is now another process's (its start time differs) is not trusted: that
// process is left alone, and the stale record goes.
TEST(QuilEmuCli, DownSignalsNoProcessThatARecordDoesNotMatch) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    char templ[] = "/tmp/quil-emu-cli.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string dir = templ;
    pid_t bystander = ::fork();
    ASSERT_GE(bystander, 0);
    if (bystander == 0) {
        ::pause();
        _exit(0);
    }
    // A bus record with the bystander's pid but another start time.
    { std::ofstream(dir + "/bus.pid") << bystander << " 1\n"; }
    result down = quil_emu("down --dir " + dir);
    EXPECT_EQ(down.status, 0) << down.out;
    EXPECT_EQ(::kill(bystander, 0), 0);  // untouched
    int status = 0;
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0);
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, &status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/bus.pid"));
    std::filesystem::remove_all(dir);
}

// quil_emu run: the program runs as a card process (the card's variables and its own "/tmp")
// and its exit status comes back; bad uses are refused.
TEST(QuilEmuCli, RunStartsAProgramAsACardProcess) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    char templ[] = "/tmp/quil-emu-cli.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string dir = templ;
    EXPECT_EQ(quil_emu("run --dir " + dir + " --card 1 -- true").status, 3);  // nothing runs there
    ASSERT_EQ(quil_emu("up --dir " + dir).status, 0);
    const std::string marker = "quil-emu-run-" + std::to_string(::getpid());
    result r = quil_emu("run --dir " + dir + " --card 1 -- /bin/sh -c 'echo card=$QUIL_EMU_CARD; touch /tmp/" + marker +
                        "; exit 7'");
    EXPECT_EQ(r.status, 7) << r.out;
    EXPECT_NE(r.out.find("card=1"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(quil::emu::card_root(dir, 1) + "/tmp/" + marker));  // the card's /tmp
    EXPECT_FALSE(std::filesystem::exists("/tmp/" + marker));
    EXPECT_EQ(quil_emu("run --dir " + dir + " --card 2 -- true").status, 3);  // one card only
    EXPECT_EQ(quil_emu("run --dir " + dir + " --card 1").status, 2);          // no program
    EXPECT_EQ(quil_emu("run --dir " + dir + " --card 1 -- /nonexistent/program").status, 127);
    // the program starts in the caller's folder where the card sees it: a relative path works
    {
        const std::string here = std::filesystem::current_path().string();
        std::filesystem::current_path("/usr");
        result rel = quil_emu("run --dir " + dir + " --card 1 -- bin/sh -c pwd");
        std::filesystem::current_path(here);
        EXPECT_EQ(rel.status, 0) << rel.out;
        EXPECT_EQ(rel.out, "/usr\n");
    }
    // from a folder that the card does not see (the host's /tmp), through a link in it: the
    // program is found where the caller's path leads, not looked up from "/"
    {
        const std::string here = std::filesystem::current_path().string();
        char unseen_templ[] = "/tmp/quil-emu-unseen.XXXXXX";  // not the run dir, which the card sees
        ASSERT_NE(::mkdtemp(unseen_templ), nullptr);
        const std::string unseen = unseen_templ;
        std::filesystem::create_symlink("/usr/bin", unseen + "/build");
        std::filesystem::current_path(unseen);
        result rel = quil_emu("run --dir " + dir + " --card 1 -- build/env sh -c 'exit 4'");
        std::filesystem::current_path(here);
        EXPECT_EQ(rel.status, 4) << rel.out;
        EXPECT_NE(rel.out.find("does not see the folder"), std::string::npos) << rel.out;
        std::filesystem::remove_all(unseen);
    }
    EXPECT_EQ(quil_emu("down --dir " + dir).status, 0);
    std::filesystem::remove_all(dir);
}

// quil_emu run --file: a host file and a folder reach the card program at the card path the
// run prints, an argument naming a handed path is replaced by its card path, the copies go
// when the program ends, and a path that is not there is refused before the program starts.
TEST(QuilEmuCli, RunHandsHostFilesToTheCardProgram) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    char templ[] = "/tmp/quil-emu-cli.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string dir = templ;
    // under /tmp: the machine's /tmp is not the card's, so only a handed copy is readable there
    // (the run dir stays reachable from the card: the files live in a folder of their own)
    char data_templ[] = "/tmp/quil-emu-cli-data.XXXXXX";
    ASSERT_NE(::mkdtemp(data_templ), nullptr);
    const std::string data = data_templ, file = data + "/clip.bin", folder = data + "/media";
    std::filesystem::create_directories(folder + "/sub");
    std::ofstream(file) << "clip-bytes";
    std::ofstream(folder + "/sub/a.txt") << "folder-bytes";
    ASSERT_EQ(quil_emu("up --dir " + dir).status, 0);
    result r = quil_emu("run --dir " + dir + " --card 1 --file " + file + " --file " + folder +
                        " -- /bin/sh -c 'cat \"$0\"; echo; cat \"$1\"/sub/a.txt; echo; echo arg0=$0' " + file + " " +
                        folder);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("clip-bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("folder-bytes"), std::string::npos) << r.out;
    const std::string arg0 = r.out.substr(r.out.find("arg0=") + 5, r.out.find('\n', r.out.find("arg0=")) - r.out.find("arg0=") - 5);
    EXPECT_EQ(arg0.rfind("/opt/data/run", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(file + " is " + arg0 + " on card 1"), std::string::npos) << r.out;
    // the copies are gone (the card's own log folders stay), the originals stay
    const auto handed_left = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(quil::emu::card_root(dir, 1) + "/opt/data"))
            n += e.path().filename().string().rfind("run", 0) == 0;
        return n;
    };
    EXPECT_EQ(handed_left(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder + "/sub/a.txt"));
    // the program's status still comes back
    EXPECT_EQ(quil_emu("run --dir " + dir + " --card 1 --file " + file + " -- /bin/sh -c 'exit 5'").status, 5);
    result missing = quil_emu("run --dir " + dir + " --card 1 --file " + data + "/none -- /bin/sh -c 'echo ran'");
    EXPECT_EQ(missing.status, 2) << missing.out;
    EXPECT_EQ(missing.out.find("ran"), std::string::npos) << missing.out;
    EXPECT_EQ(quil_emu("run --dir " + dir + " --card 1 --file / -- true").status, 2);
    EXPECT_EQ(handed_left(), 0);
    EXPECT_EQ(quil_emu("down --dir " + dir).status, 0);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(data);
}

}  // namespace
