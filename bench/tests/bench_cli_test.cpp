// The benches' command line and exit status: every bench answers -h with its usage and runs
// nothing, refuses an unknown option with the usage, and a case that fails makes the bench exit 1
// with the case named, while goals (met or missed) only print their verdicts; the platform's
// lines stay out of the figures, and a bench whose reader went away removes its run folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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

TEST(BenchCli, EveryBenchRefusesAnUnknownOptionWithItsUsage) {
    for (const std::string& b : benches()) {
        for (const char* args : {"--bogus", "--rounds"}) {
            const result r = shell("timeout 60 " + b + " " + args);
            EXPECT_EQ(r.status, 2) << b << " " << args << ": " << r.out;
            const std::string why = std::string(args) == "--bogus" ? "unknown option --bogus" : "a value is needed after";
            // a bench without --rounds refuses it as unknown
            EXPECT_TRUE(r.out.find(why) != std::string::npos || r.out.find("unknown option --rounds") != std::string::npos)
                << b << ": " << r.out;
            EXPECT_NE(r.out.find("usage: " + name_of(b)), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("platform up"), std::string::npos) << r.out;
        }
    }
}

// A value that is not a whole number in the option's range is refused with the usage (status 2)
// before anything starts, where benches used to run with a value of their own in its place
// (`--runs -5` ran 20 runs, `--rounds abc` one round, `--rounds 0` ten).
TEST(BenchCli, EveryBenchRefusesABadValueWithItsUsage) {
    size_t tried = 0;
    for (const std::string& b : benches()) {
        const std::string usage = shell("timeout 60 " + b + " -h").out;
        // the numeric options the usage names: "[--name N]" (R rounds, S seconds, P processes, BYTES sizes)
        std::vector<std::string> options;
        for (size_t at = usage.find("[--"); at != std::string::npos; at = usage.find("[--", at + 1)) {
            const size_t sp = usage.find(' ', at), close = usage.find(']', at);
            if (sp == std::string::npos || close == std::string::npos || sp > close) continue;
            const std::string value = usage.substr(sp + 1, close - sp - 1);
            if (value == "N" || value == "R" || value == "S" || value == "P" || value == "BYTES")
                options.push_back(usage.substr(at + 1, sp - at - 1));
        }
        for (const std::string& o : options) {
            const bool counted = o == "--rounds" || o == "--runs" || o == "--frames";
            for (const char* v : {"-5", "abc", "7x", "", counted ? "0" : "-1"}) {
                const result r = shell("timeout 60 " + b + " " + o + " '" + v + "'");
                EXPECT_EQ(r.status, 2) << b << " " << o << " '" << v << "': " << r.out;
                EXPECT_NE(r.out.find(o + " takes a"), std::string::npos) << b << ": " << r.out;
                EXPECT_NE(r.out.find("usage: " + name_of(b)), std::string::npos) << r.out;
                EXPECT_EQ(r.out.find("platform up"), std::string::npos) << r.out;
                ++tried;
            }
        }
    }
    EXPECT_GE(tried, 60u);
}

// A bench whose standard output closes under it (`| true`) ends by SIGPIPE as before, having
// stopped its platform and removed its run folder; the platform's lines were on standard error.
// So does one whose standard error goes into the closed pipe too (`2>&1 | head -1`), where the
// folder used to be left when main() ended while the stop was under way.
TEST(BenchCli, ABenchEndedBySigpipeWithItsStandardErrorTooRemovesItsRunFolder) {
    std::string engine;
    for (const std::string& b : benches())
        if (name_of(b) == "quil_engine_bench") engine = b;
    ASSERT_FALSE(engine.empty());
    for (int run = 0; run < 3; ++run) {
        const result r =
            shell("timeout 240 bash -c '" + engine + " --runs 200 2>&1 | head -3; echo \"${PIPESTATUS[0]}\"'");
        const size_t at = r.out.find("platform up in ");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string dir = r.out.substr(at + 15, r.out.find(' ', at + 15) - at - 15);
        // ended by SIGPIPE, or 1 when its card process met the closed pipe first (the run failed)
        EXPECT_TRUE(r.out.find("\n141\n") != std::string::npos || r.out.find("\n1\n") != std::string::npos) << r.out;
        struct stat st {};
        EXPECT_NE(::stat(dir.c_str(), &st), 0) << dir << " is left: " << r.out;
    }
}

TEST(BenchCli, ABenchEndedBySigpipeRemovesItsRunFolder) {
    char err[] = "/tmp/bench_cli_err.XXXXXX";
    const int fd = ::mkstemp(err);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string timer = QUIL_TIMER_BENCH;
    const result r = shell("timeout 240 bash -c '" + timer + " --seconds 1 2>" + err + " | true; echo \"${PIPESTATUS[0]}\"'");
    std::ifstream in(err);
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(err);
    EXPECT_EQ(r.out, "141\n") << "ended by SIGPIPE: " << r.out << lines;
    const size_t at = lines.find("platform up in ");
    ASSERT_NE(at, std::string::npos) << lines;
    const std::string dir = lines.substr(at + 15, lines.find(' ', at + 15) - at - 15);
    struct stat st {};
    EXPECT_NE(::stat(dir.c_str(), &st), 0) << dir << " is left: " << lines;
}

// The timer bench is the shortest: a case forced to fail gives exit status 1 and names the
// case; the same run unforced exits 0 whatever its goals' verdicts.
TEST(BenchCli, AFailedCaseGivesExitStatusOneAndGoalsDoNot) {
    const std::string timer = QUIL_TIMER_BENCH;
    const result forced = shell("QUIL_BENCH_FAIL_CASE=idle timeout 240 " + timer + " --seconds 1");
    EXPECT_EQ(forced.status, 1) << forced.out;
    EXPECT_NE(forced.out.find("case idle, counter not mapped: failed"), std::string::npos) << forced.out;
    EXPECT_NE(forced.out.find("1 cases failed"), std::string::npos) << forced.out;

    const result plain = shell("{ timeout 240 " + timer + " --seconds 1 2>/dev/null; }");
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(plain.out.find("quil_emu:"), std::string::npos) << "the platform's lines are not figures: " << plain.out;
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
