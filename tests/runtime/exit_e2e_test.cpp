// A host process that ends without quilFinalize (return from main, exit from any thread,
// quick_exit) in every state of the runtime: it ends with its own status and nothing on standard
// error, and its card's worker ends as it does after a finalised host.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "quil_emu/card_ns.hpp"

namespace {

namespace emu = quil::emu::testing;
namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

template <class Pred>
bool eventually(Pred pred, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A process that has ended (gone, or a zombie not yet collected by its parent).
bool ended(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

// The log file of a running worker, from its command line (its four ports).
std::string worker_log(const std::string& run, pid_t pid) {
    const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::stringstream ss(cmdline);
    for (std::string a; std::getline(ss, a, '\0');)
        args.push_back(a);
    if (args.size() < 5)
        return {};
    return quil::emu::card_root(run, 1) + "/opt/data/quilLog/quil_worker/quil_worker_port" + args[1] + "_" +
           args[2] + "_" + args[3] + "_" + args[4] + ".log";
}

class ExitE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = emu::platform::start(rt_e2e::card_options(1, false), &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        char dir[] = "/tmp/quil-rt-exit.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_config = m_dir + "/config.json";
        std::ofstream(m_config) << "{\"log\": {\"host\": {\"path\": \"" << m_dir << "/host/quil_logs.txt\"}}}";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static inline std::unique_ptr<emu::platform> s_platform;
    std::string m_dir;
    std::string m_config;
};

struct exit_case {
    const char* how;      // the helper's case
    bool activates;       // a worker serves it
    bool teardown_logged; // the runtime's exit-time teardown ran (not with quick_exit)
    bool background;      // card processes left by a shell command, which end with the worker
};

TEST_F(ExitE2E, AHostThatNeverFinalizesEndsCleanlyAndSoDoesItsWorker) {
    const exit_case cases[] = {
        {"init only", false, true, false},
        {"set device", true, true, false},
        {"memory held", true, true, false},
        {"model loaded", true, true, false},
        {"exit from a second thread", true, true, false},
        {"quick_exit", true, false, false},
        {"background shell", true, true, true},
    };
    for (const exit_case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string err_file = m_dir + "/stderr", out_file = m_dir + "/stdout", log_file = m_dir + "/host/quil_logs.txt";
        std::remove(log_file.c_str());
        int to_host[2], from_host[2];
        ASSERT_EQ(::pipe(to_host), 0);
        ASSERT_EQ(::pipe(from_host), 0);
        const std::string how = c.how, config = m_config;
        auto host = emu::run_as_host([&] {
            std::FILE* err = std::fopen(err_file.c_str(), "w");
            std::FILE* out = std::fopen(out_file.c_str(), "w");
            if (err == nullptr || out == nullptr)
                return 126;
            ::dup2(to_host[0], 0);
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(err), 2);
            ::dup2(from_host[1], 3);
            for (int fd : {to_host[0], to_host[1], from_host[0], from_host[1]})
                if (fd > 3)
                    ::close(fd);
            ::execl(QUIL_RT_EXIT_HOST, QUIL_RT_EXIT_HOST, how.c_str(), config.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        ::close(to_host[0]);
        ::close(from_host[1]);

        // "ready": the state is reached
        std::string out;
        pollfd p{from_host[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[64];
            const ssize_t n = ::read(from_host[0], buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        ::close(from_host[0]);
        if (out != "ready\n") {
            ::close(to_host[1]);
            ADD_FAILURE() << "not ready: '" << out << "', status " << host->wait(10000) << ", stderr: "
                          << read_file(err_file);
            continue;
        }
        const pid_t worker = c.activates ? rt_e2e::card_end_pid(s_platform->dir(), 1) : -1;
        const std::string wlog = worker > 0 ? worker_log(s_platform->dir(), worker) : std::string();
        if (c.activates) {
            EXPECT_GT(worker, 0) << "no worker serves the host";
        }
        std::vector<pid_t> left;
        if (c.background) {
            std::ifstream in(quil::emu::card_root(s_platform->dir(), 1) + "/tmp/background_sleeps");
            for (pid_t p = 0; in >> p;)
                left.push_back(rt_e2e::machine_pid(s_platform->dir(), 1, p));  // pids on the card
            EXPECT_EQ(left.size(), 2u);
            for (pid_t p : left)
                EXPECT_FALSE(ended(p)) << "sleep " << p << " ended with its command";
        }

        // go: the host ends the case's way
        ASSERT_EQ(::write(to_host[1], "g", 1), 1);
        ::close(to_host[1]);
        EXPECT_EQ(host->wait(60000), 0) << "stderr: " << read_file(err_file);
        EXPECT_EQ(read_file(err_file), "");
        if (c.teardown_logged) {
            EXPECT_NE(read_file(log_file).find("initialization(s) not finalized"), std::string::npos)
                << read_file(log_file);
        }

        if (worker > 0) {
            EXPECT_TRUE(eventually([&] { return ended(worker); }, 30000)) << "the worker outlives its host";
            // its last line is from one of its own ends: the link gone, or the daemon's SIGTERM
            const std::string log = read_file(wlog);
            EXPECT_TRUE(log.find("worker ends") != std::string::npos ||
                        log.find("SigTerm Catch signal 15") != std::string::npos)
                << wlog << ":\n" << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        }
        for (pid_t p : left) {
            EXPECT_TRUE(eventually([&] { return ended(p); }, 30000)) << "sleep " << p << " outlives the worker";
            int status = 0;
            if (p > 0)
                (void)::waitpid(p, &status, WNOHANG);  // a zombie of ours: this process is the platform's subreaper
        }
    }
}

}  // namespace
