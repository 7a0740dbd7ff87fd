// quil_benchmark's parts without a card: the command line and its checks (the program run as a
// user runs it), the statistics and the tensor file names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "middleware/quil_base.hpp"
#include "run_program.hpp"
#include "statistics.hpp"

namespace {

namespace fs = std::filesystem;
using quil::test::program_result;
using quil::test::run_program;

// A private folder with a model file and a stimulus list, removed with the object.
class scratch {
public:
    // mkdtemp overwrites the X characters in place, which is why the template is a writable array
    // and not a pointer to a literal.
    scratch() {
        char dir[] = "/tmp/quil-benchmark-test.XXXXXX";
        if (::mkdtemp(dir) != nullptr) m_dir = dir;
        // Both streams are temporaries that close at the end of their own statement, so the files
        // are complete on disk before a program under test looks for them.
        std::ofstream(model()) << "model";
        std::ofstream(list()) << "s0\n";
        fs::create_directories(m_dir + "/in");
        fs::create_directories(m_dir + "/out");
    }
    ~scratch() {
        // The error_code overload reports a failed removal through ec instead of throwing, because
        // an exception leaving a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string model() const { return m_dir + "/model.zvmodel"; }
    std::string list() const { return m_dir + "/list.txt"; }
    // Only joins the name and creates nothing, so rows can use it for paths that must be absent
    // ("none", "nolist", "noin") as well as for the folders made in the constructor.
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

std::string report(const program_result& r) {
    return "status " + std::to_string(r.status) + "\n--- stderr\n" + r.err + "\n--- stdout\n" + r.out;
}

// Runs the real program once per row and compares its exit status and whole standard-error lines,
// so the table pins the exact wording of the messages: rewording one in the program needs the same
// change here.
TEST(BenchmarkOptions, CommandLinesAndTheirFindings) {
    scratch s;
    // No card: a command line that passes its checks ends at the card set-up.
    char nocard[] = "/tmp/quil-benchmark-nocard.XXXXXX";
    // ASSERT leaves the test at once, since the rows count on this empty folder being there.
    ASSERT_NE(::mkdtemp(nocard), nullptr);
    const std::string m = s.model();
    const std::string init_failed = "[ERROR] Init failed.";
    // In the table, status 0 goes with showing the usage, 1 with a command line refused for an
    // option's name, presence or value, and 255 with one refused by a later check or stopped at
    // the card set-up.
    struct row {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> err_lines;  // in this order among the standard-error lines
    };
    // The affinity is a bit mask that has to suit the mode: with mode 2, affinity 4 (0b100) is
    // refused, while 3 (0b011) gets through to the card set-up and so ends with init_failed.
    const std::vector<row> rows = {
        {"no arguments: the usage", {}, 0, {"usage: quil_benchmark --model=string [options] ... "}},
        {"help", {"-?"}, 0, {"usage: quil_benchmark --model=string [options] ... "}},
        {"-h, the word users try", {"-h"}, 0, {"usage: quil_benchmark --model=string [options] ... "}},
        {"unknown option: refused with the usage", {"-m", m, "--bogus"}, 1,
         {"undefined option: --bogus", "usage: quil_benchmark --model=string [options] ... "}},
        {"long help", {"--help", "-m", m}, 0, {"usage: quil_benchmark --model=string [options] ... "}},
        {"model missing", {"-r", "2"}, 1, {"need option: --model", "usage: quil_benchmark --model=string [options] ... "}},
        {"repeat 0", {"-m", m, "-r", "0"}, 1, {"option value is invalid: --repeat=0"}},
        {"batch 101", {"-m", m, "-b", "101"}, 1, {"option value is invalid: --batch=101"}},
        {"vnpu 4", {"-m", m, "--vnpu=4"}, 1, {"option value is invalid: --vnpu=4"}},
        {"affinity 8", {"-m", m, "-a", "8"}, 1, {"option value is invalid: --affinity=8"}},
        {"device 32", {"-m", m, "-d", "32"}, 1, {"option value is invalid: --device=32"}},
        {"api 2", {"-m", m, "-x", "2"}, 1, {"option value is invalid: --api=2"}},
        {"not a number", {"-m", m, "-w", "x"}, 1, {"option value is invalid: --warmup=x"}},
        {"no model file", {"-m", s.path("none")}, 255, {"[ERROR] Model file {" + s.path("none") + "} is not exists."}},
        {"mode 0 affinity 3", {"-m", m, "-v", "0", "-a", "3"}, 255,
         {"[ERROR] Model affinity cannot be set as { 0b11X } with visual npu mode { Disable }."}},
        {"mode 2 affinity 4", {"-m", m, "-v", "2", "-a", "4"}, 255,
         {"[ERROR] Model affinity cannot be set as { 0b1XX } with visual npu mode { BigLittle }."}},
        {"mode 3 affinity 5", {"-m", m, "-v", "3", "-a", "5"}, 255,
         {"[ERROR] Model affinity cannot be set as { 0b1XX } with visual npu mode { LittleBig }."}},
        {"mode 0 affinity 1 passes", {"-m", m, "-v", "0", "-a", "1"}, 255, {init_failed}},
        {"mode 1 affinity 6 passes", {"-m", m, "-v", "1", "-a", "6"}, 255, {init_failed}},
        {"mode 2 affinity 3 passes", {"-m", m, "-v", "2", "-a", "3"}, 255, {init_failed}},
        {"only an input folder", {"-m", m, "-i", s.path("in")}, 255,
         {"[ERROR] Must have option --output-folder when wants feed data and gets inference result.",
          "[ERROR] Must have option --list when wants feed data and gets inference result.",
          "[ERROR] One of these options { --input-folder, --output-folder, --list } be specified, others must be "
          "specified also."}},
        {"no input folder", {"-m", m, "-o", s.path("out"), "-l", s.list()}, 255,
         {"[ERROR] Must have option --input-folder when wants feed data and gets inference result.",
          "[ERROR] One of these options { --input-folder, --output-folder, --list } be specified, others must be "
          "specified also."}},
        {"verify alone", {"-m", m, "--verify"}, 255,
         {"[WARNING] Option { --verify } will be ignored, this option only takes effect when options { "
          "--input-folder, --output-folder, --list } be specified.",
          init_failed}},
        {"feed with a warm-up, output folder made", {"-m", m, "-i", s.path("in"), "-o", s.path("made/out"), "-l", s.list(), "-w", "2"},
         255,
         {"[WARNING] One of options { --warmup, --repeat } be specified, and may cause huge running time costs.",
          "[WARNING] Model output folder {" + s.path("made/out") + "} is not exists.", init_failed}},
        {"no list file", {"-m", m, "-i", s.path("in"), "-o", s.path("out"), "-l", s.path("nolist")}, 255,
         {"[ERROR] Model input list {" + s.path("nolist") + "} is not exists."}},
        {"no input folder on disk", {"-m", m, "-i", s.path("noin"), "-o", s.path("out"), "-l", s.list()}, 255,
         {"[ERROR] Model input folder {" + s.path("noin") + "} is not exists."}},
    };
    for (const row& r : rows) {
        const program_result res = run_program(QUIL_BENCHMARK, r.args, {{"QUIL_EMU_DIR", nocard}}, 60000);
        // EXPECT lets the remaining rows run after a mismatch, so one run shows the state of the
        // whole table.
        EXPECT_EQ(res.status, r.status) << r.name << "\n" << report(res);
        const auto lines = quil::test::lines_of(res.err);
        // The position is kept from one wanted line to the next, which is what enforces the order.
        // Other lines may stand in between, so extra output does not fail a row.
        size_t at = 0;
        for (const std::string& want : r.err_lines) {
            while (at < lines.size() && lines[at] != want) ++at;
            // Reaching the end means the line was not found at or after the previous match. The
            // position then stays at the end, so later wanted lines of the row fail too.
            EXPECT_LT(at, lines.size()) << r.name << ": needs, in order: " << want << "\n" << report(res);
        }
        // The usage belongs on standard error even when the user asked for it, so standard output
        // has to stay empty in these rows.
        if (r.status == 0) {
            EXPECT_EQ(res.out, "") << r.name;
            EXPECT_EQ(res.err.find("[ERROR]"), std::string::npos) << r.name;
        }
    }
    // Relies on the row that passes made/out having run above. The constructor makes neither
    // "made" nor "made/out", so the program had to create both levels.
    EXPECT_TRUE(fs::is_directory(s.path("made/out"))) << "the missing output folder is made";
    // the usage says what -o is when verifying: where the expected outputs are read from
    const program_result help = run_program(QUIL_BENCHMARK, {"-?"}, {{"QUIL_EMU_DIR", nocard}}, 60000);
    EXPECT_NE(help.err.find("with --verify, the folder that holds the expected outputs"), std::string::npos) << help.err;
    EXPECT_NE(help.err.find("with the expected outputs in --output-folder"), std::string::npos) << help.err;
    ::rmdir(nocard);
}

// Takes the samples by value, so the caller's vector keeps its order whatever the callee does to
// its argument. The capture must be ended before another begins, as GoogleTest allows one
// standard-output capture at a time.
std::string costs_of(std::vector<float> samples, float& mn, float& mx, float& avg) {
    testing::internal::CaptureStdout();
    display_costs(samples, mn, mx, avg);
    return testing::internal::GetCapturedStdout();
}

// Covers both sides of the switch in layout: 99 samples give the short table, 100 the long one
// with median and percentiles.
TEST(BenchmarkStatistics, ShortFormBelowOneHundredSamplesLongFormFromThere) {
    // 99 samples: 1..99 ms in reverse order.
    std::vector<float> s99;
    // The sum of 1 to 99 is 4950, and 4950 / 99 gives the expected average of 50. Descending order
    // means that taking the first sample as the minimum would fail.
    for (int i = 99; i >= 1; --i) s99.push_back(static_cast<float>(i));
    float mn = 0, mx = 0, avg = 0;
    EXPECT_EQ(costs_of(s99, mn, mx, avg),
              "  ------------------------------------------------------\n"
              "  min =   1.000 ms   max =  99.000 ms   avg =  50.000 ms\n"
              "  ------------------------------------------------------\n\n");
    // Exact comparison works here because these whole numbers and their sum are represented
    // exactly in a float.
    EXPECT_EQ(mn, 1.0f);
    EXPECT_EQ(mx, 99.0f);
    EXPECT_EQ(avg, 50.0f);

    // 100 samples: 0..99 ms shuffled; element i of the sorted vector is i.
    std::vector<float> s100;
    // 37 and 100 share no factor, so the products modulo 100 hit each of 0 to 99 once, starting 0,
    // 37, 74, 11. The expected median is element 50 of the sorted samples, not the mean of
    // elements 49 and 50, which would print 49.500.
    for (int i = 0; i < 100; ++i) s100.push_back(static_cast<float>((i * 37) % 100));
    EXPECT_EQ(costs_of(s100, mn, mx, avg),
              "  ---------------------------------------------------------------------------\n"
              "  min =   0.000 ms   max =  99.000 ms   avg =  49.500 ms  median =  50.000 ms\n"
              "   5% =   5.000 ms   90% =  90.000 ms   95% =  95.000 ms     99% =  99.000 ms\n"
              "  ---------------------------------------------------------------------------\n\n");
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 99.0f);

    // One sample: min = max = avg.
    EXPECT_EQ(costs_of({2.5f}, mn, mx, avg),
              "  ------------------------------------------------------\n"
              "  min =   2.500 ms   max =   2.500 ms   avg =   2.500 ms\n"
              "  ------------------------------------------------------\n\n");
}

TEST(BenchmarkFiles, TensorFileNames) {
    struct row {
        const char* tensor;
        const char* file;
    };
    // The second and third rows belong together: a colon stays as it is in a name without a slash,
    // but becomes an underscore once a slash makes the name need rewriting. In the last row a
    // single backslash has the same effect; the dot is replaced too, while the dash and the
    // underscore stay.
    const row rows[] = {
        {"data", "in/s0/data.bin"},
        {"a b:c", "in/s0/a b:c.bin"},  // no slash: unchanged
        {"in/put:0", "in/s0/in_put_0.bin"},
        {"x\\y.z-w_1", "in/s0/x_y_z-w_1.bin"},
    };
    for (const row& r : rows) EXPECT_EQ(middleware::quil_base::tensor_file("in", "s0", r.tensor), r.file) << r.tensor;
}

}  // namespace
