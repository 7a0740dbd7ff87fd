// The benches' command line and exit status: every bench answers -h with its usage and runs
// nothing, and a case that fails makes the bench exit 1 with the case named, while goals (met or
// missed) only print their verdicts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct result {
    int status;
    std::string out;
};

// Runs `cmd` through the shell with stderr joined to stdout; every bench bounds its own waits.
result shell(const std::string& cmd) {
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), p)) out += buf;
    const int st = ::pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::vector<std::string> benches() {
    std::vector<std::string> out;
    std::stringstream list(QUIL_BENCHES);
    std::string path;
    while (std::getline(list, path, ':'))  // the build's bench paths, ':' between them
        if (!path.empty()) out.push_back(path);
    return out;
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(BenchCli, EveryBenchAnswersHelpWithItsUsageAndRunsNothing) {
    const std::vector<std::string> all = benches();
    ASSERT_GE(all.size(), 10u);
    for (const std::string& b : all) {
        for (const char* flag : {"-h", "--help --rounds 1"}) {
            const result r = shell("timeout 60 " + b + " " + flag);
            EXPECT_EQ(r.status, 0) << b << " " << flag << ": " << r.out;
            EXPECT_EQ(r.out.rfind("usage: " + name_of(b), 0), 0u) << r.out;
            EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
            // nothing started, nothing measured
            EXPECT_EQ(r.out.find("platform up"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("\ngoal "), std::string::npos) << r.out;  // no verdict line
        }
    }
}

// The timer bench is the shortest: a case forced to fail gives exit status 1 and names the
// case; the same run unforced exits 0 whatever its goals' verdicts.
TEST(BenchCli, AFailedCaseGivesExitStatusOneAndGoalsDoNot) {
    const std::string timer = QUIL_TIMER_BENCH;
    const result forced = shell("QUIL_BENCH_FAIL_CASE=idle timeout 240 " + timer + " --seconds 1");
    EXPECT_EQ(forced.status, 1) << forced.out;
    EXPECT_NE(forced.out.find("case idle, counter not mapped: failed"), std::string::npos) << forced.out;
    EXPECT_NE(forced.out.find("1 cases failed"), std::string::npos) << forced.out;

    const result plain = shell("timeout 240 " + timer + " --seconds 1");
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_NE(plain.out.find("goal card kernel CPU, idle: "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find(" 0 cases failed"), std::string::npos) << plain.out;
    // one verdict per goal, each with its figure and limit
    size_t verdicts = 0;
    for (size_t at = plain.out.find("\ngoal "); at != std::string::npos; at = plain.out.find("\ngoal ", at + 1)) {
        const std::string line = plain.out.substr(at + 1, plain.out.find('\n', at + 1) - at - 1);
        EXPECT_TRUE(line.find(": met (") != std::string::npos || line.find(": missed (") != std::string::npos) << line;
        EXPECT_NE(line.find(", limit "), std::string::npos) << line;
        ++verdicts;
    }
    EXPECT_EQ(verdicts, 7u) << plain.out;
}

}  // namespace
