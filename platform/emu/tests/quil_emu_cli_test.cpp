// quil_emu up, status and down as a user runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

}  // namespace
