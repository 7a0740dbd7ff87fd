// quil_emu up, status and down as a user runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace
