// quil_benchmark end to end on an emulated card of this test, through both APIs, with the
// reference model: the banner and the statistics, batch sizes, and feed mode saving and verifying
// the outputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "emu_fixture.hpp"
#include "run_program.hpp"

namespace {

namespace fs = std::filesystem;
using quil::test::program_result;
using quil::test::run_program;

// Defined before k_model, which is built from it; within one source file such constants are
// initialised from top to bottom.
const std::string k_dir = QUIL_REFERENCE_DIR;
const std::string k_model = k_dir + "/reference.zvmodel";

// A file that cannot be opened reads as an empty string, so a caller that depends on the content
// has to check it.
std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, closed
// at the end of the statement, so the bytes are written out before the benchmark starts.
void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string report(const program_result& r) {
    return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

// A run on the card. A card that could not be selected in time (the worker of a heavily loaded
// machine missing the link's handshake) is tried again, at most three times.
program_result run_on_card(const std::vector<std::string>& args) {
    program_result r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = run_program(QUIL_BENCHMARK, args, {}, 240000);
        // Only this one message leads to another attempt. Every other outcome is returned at once,
        // so a real failure is not hidden by a retry, and after the third attempt the last result
        // goes to the test as it is.
        if (!r.contains("[ERROR] Set quil device as index{")) break;
    }
    return r;
}

// Compares whole lines, so the leading spaces in the expected texts count.
bool has_line(const program_result& r, const std::string& line) {
    const auto lines = quil::test::lines_of(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The same for stderr. The tests keep the two apart: the runner's own log lines are looked for on
// stdout, the program's final verdicts on stderr.
bool has_err_line(const program_result& r, const std::string& line) {
    const auto lines = quil::test::lines_of(r.err);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One emulated card serves the whole suite, while each test gets a temporary folder of its own, so
// files made by one test cannot satisfy another.
class BenchmarkOnCard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = quil::emu::testing::platform::start(1, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        // Repeats the suite's check, because a fatal failure here keeps the test body from running
        // without a card.
        ASSERT_TRUE(s_platform);
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // created.
        char dir[] = "/tmp/quil-benchmark-e2e.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override {
        // With an error code, a folder that cannot be removed does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // Stimuli s0 and s1 with the reference input, the expected outputs beside them, and a list of both.
    void make_stimuli() {
        const std::string data = bytes_of(k_dir + "/data_0.bin");
        // Catches a missing or altered reference input here, where the cause is plain, rather than
        // in a later benchmark failure.
        ASSERT_EQ(data.size(), 150528u);
        for (const char* s : {"s0", "s1"}) {
            put(m_dir + "/in/" + s + "/data.bin", data);
            put(m_dir + "/expected/" + s + "/prob.bin", bytes_of(k_dir + "/prob_0.bin"));
        }
        put(m_dir + "/list.txt", "s0\ns1\n");
    }
    // API "0" selects the runtime runner and "1" the native one. The out folder lies under m_dir;
    // the program writes the outputs there, or compares against it when the caller adds --verify.
    std::vector<std::string> feed_args(const std::string& api, const std::string& out) const {
        return {"-m", k_model, "-x", api, "-i", m_dir + "/in", "-o", m_dir + "/" + out, "-l", m_dir + "/list.txt"};
    }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
    std::string m_dir;
};

// The short form, expected after a few runs, with exactly three decimals.
const std::regex k_short_stats(R"(  min = +[0-9]+\.[0-9]{3} ms   max = +[0-9]+\.[0-9]{3} ms   avg = +[0-9]+\.[0-9]{3} ms)");
// The long form adds a median, and the line matched by k_percent_stats goes with it.
const std::regex k_long_stats(
    R"(  min = +[0-9.]+ ms   max = +[0-9.]+ ms   avg = +[0-9.]+ ms  median = +[0-9.]+ ms)");
const std::regex k_percent_stats(R"(   5% = +[0-9.]+ ms   90% = +[0-9.]+ ms   95% = +[0-9.]+ ms     99% = +[0-9.]+ ms)");

// regex_match has to cover the whole line, so a short pattern does not match a long statistics
// line that merely begins the same way.
bool has_match(const program_result& r, const std::regex& re) {
    for (const std::string& line : quil::test::lines_of(r.out))
        if (std::regex_match(line, re)) return true;
    return false;
}

// Each row is one command line with the banner lines it must produce. Besides the rows' own lines,
// every run has to show the same model details, whichever API is used.
TEST_F(BenchmarkOnCard, BannerAndStatisticsThroughBothApis) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
        // True where enough runs are made for the median and percentile lines to appear, here the
        // row with 100.
        bool long_form;
    };
    // Two conversions show up in these rows: batch 0 is reported as { auto: 1 }, and the
    // zero-based group 2 of three is printed as 3/3.
    const std::vector<row> rows = {
        {"runtime, batch 0", {"-x", "0", "-r", "3", "-b", "0"},
         {"        repeat: 3", "         batch: { auto: 1 }", "    quilrt ver: 1.0.0", "          vnpu: Disable"}, false},
        {"runtime, batch 2, group 3 of 3, sleep 0", {"-x", "0", "-r", "2", "-b", "2", "-g", "2", "-s", "0"},
         {"         batch: 2", "  shape groups: 3/3", "         sleep: 0ms"}, false},
        {"native, batch 0", {"-x", "1", "-r", "3"}, {"         batch: { auto: 1 }", "          vnpu: Disable"}, false},
        {"native, batch 2, standard mode, affinity 5", {"-x", "1", "-r", "2", "-b", "2", "-v", "1", "-a", "5"},
         {"         batch: 2", "          vnpu: Standard"}, false},
        {"runtime, 100 runs", {"-x", "0", "-r", "100", "-w", "0", "-v", "2"}, {"          vnpu: BigLittle"}, true},
    };
    for (const row& r : rows) {
        std::vector<std::string> args{"-m", k_model};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const program_result res = run_on_card(args);
        // EXPECT rather than ASSERT, so one failing row does not hide the result of the next ones.
        EXPECT_EQ(res.status, 0) << r.name << "\n" << report(res);
        // These describe the reference model and the libraries, so they have to change together
        // with them.
        for (const std::string& line :
             {std::string("   Run ZvModel:"), "         model: " + k_model, std::string("          type: 1 Core"),
              std::string("   morvane2 ver: 2.4-beta3 7e1d09a4"), std::string("      tool ver: 0.0.1"),
              std::string("      cmm size: 20618160 Bytes")})
            EXPECT_TRUE(has_line(res, line)) << r.name << ": needs " << line << "\n" << report(res);
        for (const std::string& line : r.lines)
            EXPECT_TRUE(has_line(res, line)) << r.name << ": needs " << line << "\n" << report(res);
        if (r.long_form) {
            EXPECT_TRUE(has_match(res, k_long_stats)) << report(res);
            EXPECT_TRUE(has_match(res, k_percent_stats)) << report(res);
        } else {
            EXPECT_TRUE(has_match(res, k_short_stats)) << r.name << "\n" << report(res);
        }
    }
    // The native API reports the card engine's version behind the library's.
    const program_result native = run_on_card({"-m", k_model, "-x", "1", "-r", "1"});
    // Looks for a part of the line, not all of it: the space after 1.0.0 shows that something
    // follows, and the engine's version itself is left open.
    EXPECT_TRUE(native.contains("    quilrt ver: 1.0.0 ")) << report(native);
}

// The reference model has three groups, numbered 0 to 2, so 3 is the smallest value that must
// fail. Both APIs have to give the same message.
TEST_F(BenchmarkOnCard, AGroupOutOfRangeIsRefused) {
    for (const char* api : {"0", "1"}) {
        const program_result res = run_on_card({"-m", k_model, "-x", api, "-g", "3"});
        // An exit value of -1 is seen as 255, because only its low eight bits reach the parent
        // process.
        EXPECT_EQ(res.status, 255) << report(res);
        EXPECT_TRUE(has_line(res, "[ERROR] Model group{3} is out of range{total 3}.")) << report(res);
        EXPECT_TRUE(has_err_line(res, "[ERROR] Prepare for model {" + k_model + "} failed.")) << report(res);
    }
}

// Goes from good to bad on the same files: both stimuli match, then the installed set is checked,
// then s1 is spoiled, and last s0 instead of s1.
TEST_F(BenchmarkOnCard, FeedModeVerifiesEveryStimulusBitForBit) {
    make_stimuli();
    for (const char* api : {"0", "1"}) {
        // With --verify the output folder is the one compared against, so it has to be the folder
        // make_stimuli filled.
        std::vector<std::string> args = feed_args(api, "expected");
        args.push_back("--verify");
        const program_result pass = run_on_card(args);
        EXPECT_EQ(pass.status, 0) << api << "\n" << report(pass);
        EXPECT_TRUE(has_match(pass, k_short_stats)) << report(pass);
        EXPECT_FALSE(pass.contains("Run ZvModel")) << "feed mode has no banner";
        EXPECT_TRUE(has_line(pass, "[INFO] Verify ground truth passed: 2 of 2 stimuli equal the expected outputs in {" +
                                       m_dir + "/expected}."))
            << report(pass);
    }
    // the stimulus set made beside the reference model (and installed with it) verifies too
    const std::string set = k_dir + "/stimuli";
    // No -x is given, so this run also covers the program's default API.
    const program_result built = run_on_card(
        {"-m", k_model, "-i", set + "/in", "-o", set + "/expected", "-l", set + "/list.txt", "--verify"});
    EXPECT_EQ(built.status, 0) << report(built);
    EXPECT_TRUE(built.contains("[INFO] Verify ground truth passed: 1 of 1 stimuli")) << report(built);
    // One byte of s1's expected output changed: that stimulus fails and is named, s0 is not.
    std::string changed = bytes_of(k_dir + "/prob_0.bin");
    // Flipping a bit changes the byte whatever its value was, so the files are sure to differ at
    // offset 7 and nowhere else.
    changed[7] = static_cast<char>(changed[7] ^ 0x20);
    put(m_dir + "/expected/s1/prob.bin", changed);
    for (const char* api : {"0", "1"}) {
        std::vector<std::string> args = feed_args(api, "expected");
        args.push_back("--verify");
        const program_result fail = run_on_card(args);
        EXPECT_EQ(fail.status, 255) << api << "\n" << report(fail);
        // The text ends before the two byte values, which depend on the reference output; the
        // offset 0x7 is the index changed above.
        EXPECT_TRUE(fail.contains("[ERROR] Verify stimulus failed{offset: 0x7; ")) << report(fail);
        EXPECT_TRUE(has_line(fail, "[ERROR] Verify tensor {name: prob} failed.")) << report(fail);
        EXPECT_TRUE(has_err_line(fail, "[ERROR] Stimulus {s1} failed.")) << report(fail);
        // Shows that the failure is tied to its own stimulus and does not spread to the one that
        // matched.
        EXPECT_FALSE(has_err_line(fail, "[ERROR] Stimulus {s0} failed.")) << report(fail);
        EXPECT_TRUE(has_err_line(fail, "[ERROR] Verify ground truth failed.")) << report(fail);
        EXPECT_TRUE(has_match(fail, k_short_stats)) << "the statistics still cover every run\n" << report(fail);
    }
    // The first stimulus failing and the last passing fails the run as well.
    put(m_dir + "/expected/s0/prob.bin", changed);
    // With s1 restored, the only mismatch comes first. A program that kept just the result of the
    // last stimulus would wrongly report success here.
    put(m_dir + "/expected/s1/prob.bin", bytes_of(k_dir + "/prob_0.bin"));
    std::vector<std::string> args = feed_args("0", "expected");
    args.push_back("--verify");
    const program_result first = run_on_card(args);
    EXPECT_EQ(first.status, 255) << report(first);
    EXPECT_TRUE(has_err_line(first, "[ERROR] Stimulus {s0} failed.")) << report(first);
}

TEST_F(BenchmarkOnCard, FeedModeSavesTheOutputs) {
    make_stimuli();
    const std::string expected = bytes_of(k_dir + "/prob_0.bin");
    for (const char* api : {"0", "1"}) {
        // A folder for each API, so the second run cannot pass on files the first one left, and
        // the folder is absent at the start of both.
        const std::string out = std::string("saved") + api;
        const program_result res = run_on_card(feed_args(api, out));
        EXPECT_EQ(res.status, 0) << api << "\n" << report(res);
        // A missing output folder is only a warning: the status above is still 0 and the files are
        // expected to be there afterwards.
        EXPECT_TRUE(has_err_line(res, "[WARNING] Model output folder {" + m_dir + "/" + out + "} is not exists."))
            << report(res);
        for (const char* s : {"s0", "s1"})
            EXPECT_EQ(bytes_of(m_dir + "/" + out + "/" + s + "/prob.bin"), expected) << api << " " << s;
        EXPECT_TRUE(has_line(res, "[INFO] Outputs of 2 stimuli saved in {" + m_dir + "/" + out + "}.")) << report(res);
    }
}

// The first stimulus is intact and the second is one byte short, so the feed has to stop partway
// and the whole run has to fail.
TEST_F(BenchmarkOnCard, AShortStimulusFileStopsTheFeed) {
    make_stimuli();
    // Dropping the first byte leaves 150527 of 150528 bytes, the closest a file can come without
    // fitting.
    put(m_dir + "/in/s1/data.bin", bytes_of(k_dir + "/data_0.bin").substr(1));
    for (const char* api : {"0", "1"}) {
        const program_result res = run_on_card(feed_args(api, "saved"));
        EXPECT_EQ(res.status, 255) << api << "\n" << report(res);
        // The size check in runner::read prints both numbers, and the next two checks follow the
        // failure up through the tensor to the program's verdict.
        EXPECT_TRUE(res.contains("specified{file: 150527 vs tensor: 150528}.")) << report(res);
        EXPECT_TRUE(has_line(res, "[ERROR] Feed tensor {idx: 0, name: data} failed.")) << report(res);
        EXPECT_TRUE(has_err_line(res, "[ERROR] Feed stimulus failed.")) << report(res);
    }
}

}  // namespace
