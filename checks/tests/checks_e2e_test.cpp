// The card check programs run as a user runs them, on an emulated card of this test: each ends
// with "UT PASS" and status 0, whole and one case at a time; the start-up failures; and the run
// cases compare the whole output (a program built with one byte of the expected output changed
// fails them).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emu_fixture.hpp"
#include "run_program.hpp"

namespace {

using quil::test::program_result;
using quil::test::run_program;

constexpr const char* k_pass = "============= UT PASS =============";
constexpr const char* k_fail = "============= UT FAIL =============";

class ChecksOnCard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = quil::emu::testing::platform::start(1, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override { ASSERT_TRUE(s_platform); }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

std::string report(const program_result& r) {
    return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

// The case names GoogleTest lists for `program`, as filters ("quilrtDeviceTest.CaseNN_...").
std::vector<std::string> cases_of(const std::string& program) {
    const program_result r = run_program(program, {"--gtest_list_tests"});
    std::vector<std::string> cases;
    std::string suite;
    for (const std::string& line : quil::test::lines_of(r.out)) {
        if (line.rfind("quilrtDeviceTest.", 0) == 0) suite = "quilrtDeviceTest.";
        else if (!suite.empty() && line.rfind("  Case", 0) == 0) cases.push_back(suite + line.substr(2));
    }
    return cases;
}

struct program_row {
    const char* name;
    const char* path;
    size_t cases;
};

const program_row k_programs[] = {
    {"quil_ut_npu", QUIL_UT_NPU, 20},
    {"quil_ut_rt_engine", QUIL_UT_RT_ENGINE, 11},
    {"quil_ut_rt_memory", QUIL_UT_RT_MEMORY, 11},
};

class EachProgram : public ChecksOnCard, public ::testing::WithParamInterface<program_row> {};

TEST_P(EachProgram, PassesWholeOnTheCard) {
    const program_row& p = GetParam();
    const program_result r = run_program(p.path, {});
    EXPECT_EQ(r.status, 0) << report(r);
    EXPECT_TRUE(r.contains("device index: 0, bus number: 1\n")) << report(r);
    const auto lines = quil::test::lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), k_pass) << report(r);
    EXPECT_TRUE(r.contains("[  PASSED  ] " + std::to_string(p.cases) + " tests.")) << report(r);
}

TEST_P(EachProgram, EveryCasePassesAlone) {
    const program_row& p = GetParam();
    const std::vector<std::string> cases = cases_of(p.path);
    ASSERT_EQ(cases.size(), p.cases);
    for (const std::string& c : cases) {
        const program_result r = run_program(p.path, {"--gtest_filter=" + c});
        EXPECT_EQ(r.status, 0) << c << "\n" << report(r);
        EXPECT_TRUE(r.contains("[  PASSED  ] 1 test.")) << c << "\n" << report(r);
        EXPECT_TRUE(r.contains(k_pass)) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, EachProgram, ::testing::ValuesIn(k_programs),
                         [](const ::testing::TestParamInfo<program_row>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '_') ch = 'X';
                             return n;
                         });

TEST_F(ChecksOnCard, StartUpChoosesTheCardByItsPosition) {
    struct row {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // lines the output must hold
        bool runs;                        // GoogleTest ran cases
    };
    const std::string one_case = "--gtest_filter=*Case02*";
    const std::vector<row> rows = {
        {{"-d", "1"}, 1, {"device index 1 is out of connected device num 1"}, false},
        {{"--device=-1"}, 1, {"device index -1 is out of connected device num 1"}, false},
        {{"-d", "x", one_case}, 0, {"device index: 0, bus number: 1", k_pass}, true},
        {{"--device", "0", "--unknown-option", one_case}, 0, {"device index: 0, bus number: 1", k_pass}, true},
        // the last occurrence counts; a GoogleTest flag still reaches GoogleTest
        {{"-d", "5", "-d", "0", one_case, "--gtest_repeat=2"}, 0, {"device index: 0, bus number: 1", k_pass}, true},
        {{"--gtest_list_tests"}, 0, {"  Case01_QUIL_ENGINE_NPUReset", k_pass}, false},
    };
    for (const row& r : rows) {
        std::string name;
        for (const auto& a : r.args) name += a + " ";
        const program_result res = run_program(QUIL_UT_NPU, r.args);
        EXPECT_EQ(res.status, r.status) << name << report(res);
        const auto lines = quil::test::lines_of(res.out);
        for (const std::string& want : r.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << name << "needs: " << want << report(res);
        EXPECT_EQ(res.contains("[==========]"), r.runs) << name << report(res);
        if (r.status != 0) {
            EXPECT_FALSE(res.contains("UT PASS")) << name;
        }
        if (r.args.back() == "--gtest_repeat=2") {
            EXPECT_TRUE(res.contains("Repeating all tests (iteration 2)")) << report(res);
        }
    }
}

TEST_F(ChecksOnCard, AChangedByteOfTheExpectedOutputFailsTheRunCases) {
    struct row {
        const char* path;
        const char* filter;
    };
    const row rows[] = {
        {QUIL_UT_NPU_FLIPPED, "*Case18_ZV_ENGINE_RunSync"},
        {QUIL_UT_NPU_FLIPPED, "*Case19_ZV_ENGINE_RunSyncV2"},
        {QUIL_UT_NPU_FLIPPED, "*Case20_QUIL_ENGINE_RunGroupIOSync"},
        {QUIL_UT_RT_ENGINE_FLIPPED, "*Case11_quilrtEngineExecute"},
    };
    for (const row& r : rows) {
        const program_result res = run_program(r.path, {std::string("--gtest_filter=") + r.filter});
        EXPECT_EQ(res.status, 1) << r.filter << report(res);
        EXPECT_TRUE(res.contains("memcmp(prob_0_bin, hw_prob_0_bin.data(), prob_0_bin_size)")) << report(res);
        EXPECT_TRUE(res.contains("[  FAILED  ] 1 test")) << report(res);
        const auto lines = quil::test::lines_of(res.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), k_fail) << report(res);
    }
    // The same programs pass their other cases: only the comparison differs.
    const program_result other = run_program(QUIL_UT_RT_ENGINE_FLIPPED, {"--gtest_filter=*Case10*"});
    EXPECT_EQ(other.status, 0) << report(other);
}

// Without a platform the runtime cannot come up: the start-up failure, before any GoogleTest output.
TEST(ChecksWithoutCard, StartUpFailsBeforeAnyCase) {
    char dir[] = "/tmp/quil-checks-nocard.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    for (const char* program : {QUIL_UT_NPU, QUIL_UT_RT_ENGINE, QUIL_UT_RT_MEMORY}) {
        const program_result r = run_program(program, {}, {{"QUIL_EMU_DIR", dir}});
        EXPECT_EQ(r.status, 1) << program << report(r);
        EXPECT_TRUE(r.contains("quil init fail, ret = 0x") || r.contains("no device is connected\n")) << report(r);
        EXPECT_FALSE(r.contains("[==========]")) << report(r);
        EXPECT_FALSE(r.contains("UT PASS")) << report(r);
    }
    ::rmdir(dir);
}

}  // namespace
