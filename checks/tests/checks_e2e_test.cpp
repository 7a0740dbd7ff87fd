// The card check programs run as a user runs them, on an emulated card of this test: each ends
// with "UT PASS" and status 0, whole and one case at a time; the start-up failures; and the run
// cases compare the whole output (a program built with one byte of the expected output changed
// fails them).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "emu_fixture.hpp"
#include "run_program.hpp"

namespace {

using quil::test::program_result;
using quil::test::run_program;

// Runs the check programs as child processes and judges them by exit status and captured output.
// One table of programs and case names feeds two parameterized suites: the first runs each program
// whole, the second runs each case in a process of its own. Tests that need a card take it from a
// shared fixture and start programs through a helper that retries a failed activation. The last
// test starts the programs directly, with no platform behind them. A closing PASS or FAIL line is
// checked along with the status, so both must agree.
constexpr const char* k_pass = "============= UT PASS =============";
constexpr const char* k_fail = "============= UT FAIL =============";
// The latency cases time 5 copies a measurement here instead of 100: the same paths, in a time a
// loaded machine keeps.
const std::map<std::string, std::string> k_env = {{"QUIL_UT_LATENCY_COPIES", "5"}};

class ChecksOnCard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = quil::emu::testing::platform::start(1, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    // A fatal assertion in SetUpTestSuite returns from that function alone, so the pointer is
    // checked again here before a test body runs.
    void SetUp() override { ASSERT_TRUE(s_platform); }

    // Static because GoogleTest's suite hooks are static. Each suite derived from this fixture
    // starts its own platform and resets it at its end, so the suites use this one pointer in
    // turn.
    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

// A run of a check program on the card. A card that could not be activated in time (the worker
// of a heavily loaded machine missing the link's handshake) is tried again, at most three times:
// activation is not what these tests look at.
program_result run_check(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {}) {
    program_result r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = run_program(path, args, env, 290000);
        // The retry depends on this message alone, not on the status: a run that fails for another
        // reason leaves the loop at once and is reported. After a third failed activation the last
        // result is returned as it is, and the caller's checks fail on it.
        if (!r.contains("active device, ret = 0x")) break;
    }
    return r;
}

std::string report(const program_result& r) {
    return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

// The case names GoogleTest lists for `program`, in its order.
std::vector<std::string> cases_of(const std::string& program) {
    // A listing that fails or prints nothing gives an empty vector, which then differs from the
    // table's names in the caller's comparison.
    const program_result r = run_program(program, {"--gtest_list_tests"});
    std::vector<std::string> cases;
    bool in_suite = false;
    for (const std::string& line : quil::test::lines_of(r.out)) {
        // The program prints lines of its own around the listing, so nothing is collected until
        // the suite's line is seen. GoogleTest indents case names by two spaces: "
        // Case01_quilrtMalloc" is stored as "Case01_quilrtMalloc".
        if (line.rfind("quilrtDeviceTest.", 0) == 0) in_suite = true;
        else if (in_suite && line.rfind("  Case", 0) == 0) cases.push_back(line.substr(2));
    }
    return cases;
}

struct program_row {
    const char* name;
    const char* path;
    // Also the source of the expected pass count and of the single-case filters, so adding,
    // renaming or reordering a case in a program needs the same change here.
    std::vector<std::string> cases;  // in the order they must run
};

const std::vector<program_row>& programs() {
    // Built on the first call, so the table does not depend on the initialization order of
    // namespace-scope objects.
    static const std::vector<program_row> rows = {
        {"quil_ut_npu",
         QUIL_UT_NPU,
         {"Case01_QUIL_ENGINE_NPUReset", "Case02_QUIL_ENGINE_GetVersion", "Case03_QUIL_EngineInitDeinit",
          "Case04_QUIL_ENGINE_GetVNPUAttr", "Case05_QUIL_ENGINE_GetModelType", "Case06_QUIL_ENGINE_CreateHandle",
          "Case07_QUIL_ENGINE_CreateHandleV2", "Case08_QUIL_ENGINE_CreateContext", "Case09_QUIL_ENGINE_CreateContextV2",
          "Case10_QUIL_ENGINE_GetHandleModelType", "Case11_QUIL_ENGINE_GetModelToolsVersion",
          "Case12_QUIL_ENGINE_GetCMMUsage", "Case13_QUIL_ENGINE_GetGroupIOInfoCount", "Case14_QUIL_ENGINE_SetAffinity",
          "Case15_QUIL_ENGINE_GetAffinity", "Case16_ZV_ENGINE_GetIOInfo", "Case17_QUIL_ENGINE_GetGroupIOInfo",
          "Case18_ZV_ENGINE_RunSync", "Case19_ZV_ENGINE_RunSyncV2", "Case20_QUIL_ENGINE_RunGroupIOSync"}},
        {"quil_ut_rt_engine",
         QUIL_UT_RT_ENGINE,
         {"Case01_QUIL_EngineInitFinal", "Case02_quilrtEngineGetVNpuKind", "Case03_quilrtEngineGetModelTypeFromMem",
          "Case04_quilrtEngineLoadFromMem", "Case05_quilrtEngineCreateContext",
          "Case06_quilrtEngineGetModelTypeFromModelId", "Case07_quilrtEngineGetModelCompilerVersion",
          "Case08_quilrtEngineGetUsageFromModelId", "Case09_quilrtEngineSetGetAffinity", "Case10_quilrtEngineGetIOInfo",
          "Case11_quilrtEngineExecute"}},
        {"quil_ut_rt_memory",
         QUIL_UT_RT_MEMORY,
         {"Case01_quilrtMalloc", "Case02_quilrtMallocCached", "Case03_quilrtMemcpy", "Case04_quilrtMemcpyCached",
          "Case05_quilrtMemcmp", "Case06_quilrtMemcpyFromHostPhyToDevice", "Case07_quilrtMemcpyFromHostToDeviceLatency",
          "Case08_quilrtMemcpyFromDeviceToHostLatency", "Case09_quilrtMemcpyFromDeviceToDeviceLatency",
          "Case10_quilrtMemcpyRandom", "Case11_quilrtMemcpyCachedRandom"}},
    };
    return rows;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's test name. The cast is
// needed because isalnum is undefined for negative char values.
std::string test_name(const std::string& text) {
    std::string n = text;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// GoogleTest finds this overload by argument-dependent lookup; without it a failing parameter
// would be printed as raw bytes.
void PrintTo(const program_row& row, std::ostream* os) { *os << row.name; }

// WithParamInterface adds only the parameter, since ChecksOnCard already derives from Test and
// TestWithParam would bring in a second Test base.
class EachProgram : public ChecksOnCard, public ::testing::WithParamInterface<program_row> {};

TEST_P(EachProgram, PassesWholeWithItsCasesInOrder) {
    const program_row& p = GetParam();
    // Not fatal, so the whole run below still takes place and reports its output when the names
    // differ.
    EXPECT_EQ(cases_of(p.path), p.cases);
    const program_result r = run_check(p.path, {}, k_env);
    EXPECT_EQ(r.status, 0) << report(r);
    EXPECT_TRUE(r.contains("device index: 0, bus number: 1\n")) << report(r);
    const auto lines = quil::test::lines_of(r.out);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), k_pass) << report(r);
    // Status 0 alone would not show that every case ran; the count does, for example "20 tests."
    // for quil_ut_npu.
    EXPECT_TRUE(r.contains("[  PASSED  ] " + std::to_string(p.cases.size()) + " tests.")) << report(r);
}

INSTANTIATE_TEST_SUITE_P(Checks, EachProgram, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<program_row>& info) { return test_name(info.param.name); });

// Every case of every program run alone through the GoogleTest filter, five cases a test.
struct case_row {
    const char* path;
    std::string name;
    std::vector<std::string> cases;
};

std::vector<case_row> every_case() {
    constexpr size_t per_test = 5;
    std::vector<case_row> rows;
    for (const program_row& p : programs()) {
        // The 20 cases of quil_ut_npu give four rows; the 11 of each other program give three, of
        // 5, 5 and 1.
        for (size_t i = 0; i < p.cases.size(); i += per_test) {
            // Drops the eight characters of "quil_ut_" and adds the first case's number:
            // quil_ut_npu at i = 5 becomes "npu_Case06". The names must stay unique within the
            // suite, and a program name shorter than eight characters would make substr throw.
            case_row row{p.path, std::string(p.name).substr(8) + "_" + p.cases[i].substr(0, 6), {}};
            for (size_t k = i; k < p.cases.size() && k < i + per_test; ++k) row.cases.push_back(p.cases[k]);
            rows.push_back(row);
        }
    }
    return rows;
}

void PrintTo(const case_row& row, std::ostream* os) { *os << row.name; }

class EachCase : public ChecksOnCard, public ::testing::WithParamInterface<case_row> {};

TEST_P(EachCase, PassesAlone) {
    for (const std::string& c : GetParam().cases) {
        // The filter has no wildcard and must match the full name, so
        // Case06_QUIL_ENGINE_CreateHandle does not also select a longer name.
        const program_result r = run_check(GetParam().path, {"--gtest_filter=quilrtDeviceTest." + c}, k_env);
        EXPECT_EQ(r.status, 0) << c << "\n" << report(r);
        // A filter that matches nothing makes GoogleTest report "0 tests.", so this line catches a
        // misspelled case name that the status could let through.
        EXPECT_TRUE(r.contains("[  PASSED  ] 1 test.")) << c << "\n" << report(r);
        const auto lines = quil::test::lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << c;
        EXPECT_EQ(lines.back(), k_pass) << c << "\n" << report(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, EachCase, ::testing::ValuesIn(every_case()),
                         [](const ::testing::TestParamInfo<case_row>& info) { return test_name(info.param.name); });

TEST_F(ChecksOnCard, StartUpChoosesTheCardByItsPosition) {
    struct row {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // lines the output must hold
        bool runs;                        // GoogleTest ran cases
    };
    const std::string one_case = "--gtest_filter=*Case02*";
    // With one card connected only position 0 is valid, so 1 and -1 are refused. The text "x"
    // still selects card 0, and an unknown option does not stop the run.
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
        const program_result res = run_check(QUIL_UT_NPU, r.args);
        EXPECT_EQ(res.status, r.status) << name << report(res);
        const auto lines = quil::test::lines_of(res.out);
        // Compares whole lines, so extra text before or after the wanted words counts as a miss.
        for (const std::string& want : r.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << name << "needs: " << want << report(res);
        // GoogleTest prints this banner when it runs tests but not when it lists them, which is
        // why the listing row ends with PASS and still has runs false.
        EXPECT_EQ(res.contains("[==========]"), r.runs) << name << report(res);
        if (r.status != 0) {
            EXPECT_FALSE(res.contains("UT PASS")) << name;
        }
        // Every row has at least one argument, so back() is valid. The second iteration shows that
        // the flag got past the program's own option parsing.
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
        const program_result res = run_check(r.path, {std::string("--gtest_filter=") + r.filter});
        EXPECT_EQ(res.status, 1) << r.filter << report(res);
        // GoogleTest prints the text of the failed expression, which ties the failure to the
        // output comparison and not to an earlier step. Renaming those variables in the check
        // programs means changing this string too.
        EXPECT_TRUE(res.contains("memcmp(prob_0_bin, hw_prob_0_bin.data(), prob_0_bin_size)")) << report(res);
        EXPECT_TRUE(res.contains("[  FAILED  ] 1 test")) << report(res);
        const auto lines = quil::test::lines_of(res.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), k_fail) << report(res);
    }
    // The same programs pass their other cases: only the comparison differs.
    const program_result other = run_check(QUIL_UT_RT_ENGINE_FLIPPED, {"--gtest_filter=*Case10*"});
    EXPECT_EQ(other.status, 0) << report(other);
}

// Without a platform the runtime cannot come up: the start-up failure, before any GoogleTest output.
TEST(ChecksWithoutCard, StartUpFailsBeforeAnyCase) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/quil-checks-nocard.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    for (const char* program : {QUIL_UT_NPU, QUIL_UT_RT_ENGINE, QUIL_UT_RT_MEMORY}) {
        // The environment names a fresh, empty directory, so no running platform is found there.
        const program_result r = run_program(program, {}, {{"QUIL_EMU_DIR", dir}});
        EXPECT_EQ(r.status, 1) << program << report(r);
        // Either message is accepted: initialization itself fails, or it succeeds and finds no
        // card.
        EXPECT_TRUE(r.contains("quil init fail, ret = 0x") || r.contains("no device is connected\n")) << report(r);
        EXPECT_FALSE(r.contains("[==========]")) << report(r);
        EXPECT_FALSE(r.contains("UT PASS")) << report(r);
    }
    ::rmdir(dir);
}

}  // namespace
