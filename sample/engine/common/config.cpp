/*
 * Turns the command line into the settings the benchmark runs with, in two stages. The constructor
 * declares the options, parses them and copies every value together with a flag telling whether
 * the user gave it; it ends the process on help or a parse error. check() then uses those flags to
 * settle what depends on several options, namely the affinity and feed mode, and tests the paths
 * on disk. It reports problems on stderr and returns false, leaving the exit to its caller.
 */
#include "config.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "utilities/cmdline.hpp"

namespace common {

namespace {

// The error_code overload does not throw on a file system error; a path that cannot be examined
// counts as absent.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

// Used for the banner as well as for the affinity error in check(). An unknown mode gives an empty
// string.
std::string get_visual_mode_string(const uint32_t& mode) {
    switch (mode) {
    case 0: return "Disable";
    case 1: return "Standard";
    case 2: return "BigLittle";
    case 3: return "LittleBig";
    default: return std::string();
    }
}

config::config(int argc, char** argv) {
    utilities::cmdline::parser p;
    // The largest signed 32-bit value. Counts up to it fit the uint32_t fields and also stay
    // positive when the banner casts them to int.
    constexpr int64_t most = 2147483647;
    p.add_string(MODEL_PATH_STR, 'm', "path to a model file", true);
    p.add_int(REPEAT_COUNT_STR, 'r', "repeat times running a model", false, 1, 1, most);
    p.add_int(WARMUP_COUNT_STR, 'w', "repeat times before running a model to warming up", false, 1, 0, most);
    p.add_int(SLEEP_TIMES_STR, 's', "sleep millisecond after running a model once", false, 0, 0, most);
    p.add_int(VISUAL_NPU_MODE_STR, 'v', VISUAL_NPU_HELP_STR, false, 0, 0, 3);
    // A mask of three bits, so 1 to 7 covers every non-empty combination. Which of them a vnpu
    // mode accepts is decided in check().
    p.add_int(AFFINITY_STR, 'a', "npu affinity when running a model", false, 7, 1, 7);
    p.add_int(PARALLEL_MODE_STR, 'p', "parallel run model using all affinity npu cores", false, 0, 0, 1);
    p.add_int(BATCH_STR, 'b', "the batch will running", false, 0, 0, 100);
    // No bounds are given, as the number of groups depends on the model; main compares the index
    // with the runner's count after prepare.
    p.add_int(SHAPE_GROUP_STR, 'g', "the selected group of shapes", false, 0);
    p.add_string(INPUT_FOLDER_STR, 'i', "the folder of each inputs (folders) located", false);
    p.add_string(OUTPUT_FOLDER_STR, 'o',
                 "the folder of each outputs (folders) will saved in; with --verify, the folder that holds the "
                 "expected outputs (nothing is saved)",
                 false);
    p.add_string(LIST_FILE_STR, 'l', "the list of inputs which will test", false);
    p.add_string(CONFIG_PATH_STR, 'c', "quil config file \"quil.json\" path", false, CONFIG_FILE_DEFAULT);
    p.add_int(DEVICE_INDEX_STR, 'd', "quil device index", false, 0, 0, 31);
    p.add_int("api", 'x', "api, 0=\"quil runtime\", 1=\"quil native\"", false, 0, 0, 1);
    p.add_flag(VERIFY_MODE_STR, 0,
               "verify outputs after running model: compare them byte for byte with the expected outputs in "
               "--output-folder");
    if (!p.has_option("help")) p.add_flag("help", '?', "print this message");

    // -h as well as -? and --help: the word a user tries first
    bool short_help = false;
    // The raw arguments are scanned because no option is declared with the letter h. Only an
    // argument that is exactly "-h" counts.
    for (int i = 1; i < argc; ++i)
        short_help = short_help || std::string(argv[i]) == "-h";
    const bool parsed = p.parse(argc, argv);  // also names the program in the usage
    // Help is tested before the parse error, so asking for it works even though the required model
    // path is absent. A bare call without arguments is treated as a request for help too and exits
    // with 0, while other parse errors exit with 1.
    if ((argc == 1 && !parsed) || short_help || p.exist("help")) {
        std::fputs(p.usage().c_str(), stderr);
        std::exit(0);
    }
    if (!parsed) {
        std::fprintf(stderr, "%s\n%s", p.error().c_str(), p.usage().c_str());
        std::exit(1);
    }
    model_path = p.get_string(MODEL_PATH_STR);
    // An option left out still yields its default, so only the has_ flag tells the two cases
    // apart: both no -r and "-r 1" give a repeat_count of 1, but only the latter sets
    // has_repeat_count, which check() looks at.
    has_repeat_count = p.exist(REPEAT_COUNT_STR);
    repeat_count = static_cast<uint32_t>(p.get_int(REPEAT_COUNT_STR));
    has_warmup_count = p.exist(WARMUP_COUNT_STR);
    warmup_count = static_cast<uint32_t>(p.get_int(WARMUP_COUNT_STR));
    has_sleep_times = p.exist(SLEEP_TIMES_STR);
    sleep_times = static_cast<uint32_t>(p.get_int(SLEEP_TIMES_STR));
    has_vnpu_mode = p.exist(VISUAL_NPU_MODE_STR);
    vnpu_mode = static_cast<uint32_t>(p.get_int(VISUAL_NPU_MODE_STR));
    has_affinity = p.exist(AFFINITY_STR);
    affinity = static_cast<uint32_t>(p.get_int(AFFINITY_STR));
    has_parallel_mode = p.exist(PARALLEL_MODE_STR);
    parallel_mode = p.get_int(PARALLEL_MODE_STR) != 0;
    has_batch = p.exist(BATCH_STR);
    batch = static_cast<uint32_t>(p.get_int(BATCH_STR));
    has_group = p.exist(SHAPE_GROUP_STR);
    group = static_cast<uint32_t>(p.get_int(SHAPE_GROUP_STR));
    has_input_folder = p.exist(INPUT_FOLDER_STR);
    input_folder = p.get_string(INPUT_FOLDER_STR);
    has_output_folder = p.exist(OUTPUT_FOLDER_STR);
    output_folder = p.get_string(OUTPUT_FOLDER_STR);
    has_list_file = p.exist(LIST_FILE_STR);
    list_file = p.get_string(LIST_FILE_STR);
    has_config_file = p.exist(CONFIG_PATH_STR);
    config_file = p.get_string(CONFIG_PATH_STR);
    has_device_index = p.exist(DEVICE_INDEX_STR);
    device_index = static_cast<int32_t>(p.get_int(DEVICE_INDEX_STR));
    has_api = p.exist("api");
    api = static_cast<int32_t>(p.get_int("api"));
    has_verify_mode_flag = p.exist(VERIFY_MODE_STR);
}

// Must run once before the settings are used. Warnings do not change the result; only errors
// return false.
bool config::check() {
    if (!exists(model_path)) {
        std::fprintf(stderr, "[ERROR] Model file {%s} is not exists.\n", model_path.c_str());
        return false;
    }

    // Replaces the parser's default of 7, which the bit tests below would refuse for modes 0, 2
    // and 3. has_affinity stays false, so main does not pass this value to the runner.
    if (!has_affinity) {
        affinity = vnpu_mode == 1 ? 7 : 1;
    } else {
        const char* pattern = nullptr;
        // With mode 0 only affinity 1 passes: 3 & 0b110 is 2, so 3 is refused. Modes 2 and 3 leave
        // out the third bit: 3 passes, but 5 & 0b100 is 4 and is refused. Mode 1 takes any mask.
        if (vnpu_mode == 0 && (affinity & 0b110) != 0) pattern = "0b11X";
        if ((vnpu_mode == 2 || vnpu_mode == 3) && (affinity & 0b100) != 0) pattern = "0b1XX";
        if (pattern != nullptr) {
            std::fprintf(stderr, "[ERROR] Model affinity cannot be set as { %s } with visual npu mode { %s }.\n",
                         pattern, get_visual_mode_string(vnpu_mode).c_str());
            return false;
        }
    }

    // Feed mode is all or nothing: none of the three options turns it off, one alone turns it on
    // and makes the other two mandatory. With it off, --verify merely draws a warning, since main
    // returns before it would look at the flag.
    if (!has_input_folder && !has_output_folder && !has_list_file) {
        feed_mode = false;
        if (has_verify_mode_flag) {
            std::fprintf(stderr,
                         "[WARNING] Option { --%s } will be ignored, this option only takes effect when options "
                         "{ --%s, --%s, --%s } be specified.\n",
                         VERIFY_MODE_STR, INPUT_FOLDER_STR, OUTPUT_FOLDER_STR, LIST_FILE_STR);
            std::fflush(stderr);
        }
        return true;
    }
    feed_mode = true;
    bool missing = false;
    const std::pair<bool, const char*> group[] = {
        {has_input_folder, INPUT_FOLDER_STR}, {has_output_folder, OUTPUT_FOLDER_STR}, {has_list_file, LIST_FILE_STR}};
    // Goes through all three before giving up, so one attempt names every option still to be
    // added.
    for (const auto& [given, name] : group) {
        if (!given) {
            std::fprintf(stderr, "[ERROR] Must have option --%s when wants feed data and gets inference result.\n", name);
            missing = true;
        }
    }
    std::fflush(stderr);
    if (missing) {
        std::fprintf(stderr,
                     "[ERROR] One of these options { --%s, --%s, --%s } be specified, others must be specified also.\n",
                     INPUT_FOLDER_STR, OUTPUT_FOLDER_STR, LIST_FILE_STR);
        return false;
    }

    // Both counts apply to each stimulus: 5 warm-ups and 10 repeats on a list of 50 make 750 runs.
    // The test is on the flags, so giving a count equal to its default warns as well.
    if (has_warmup_count || has_repeat_count) {
        std::fprintf(stderr, "[WARNING] One of options { --%s, --%s } be specified, and may cause huge running time costs.\n",
                     WARMUP_COUNT_STR, REPEAT_COUNT_STR);
        std::fflush(stderr);
    }
    if (!exists(list_file)) {
        std::fprintf(stderr, "[ERROR] Model input list {%s} is not exists.\n", list_file.c_str());
        return false;
    }
    if (!exists(input_folder)) {
        std::fprintf(stderr, "[ERROR] Model input folder {%s} is not exists.\n", input_folder.c_str());
        return false;
    }
    // Unlike the list and the input folder, an absent output folder is no error in itself: it is
    // created along with its missing parents, and only a failure to do so ends the check.
    if (!exists(output_folder)) {
        std::fprintf(stderr, "[WARNING] Model output folder {%s} is not exists.\n", output_folder.c_str());
        std::error_code ec;
        std::filesystem::create_directories(output_folder, ec);
        if (ec || !exists(output_folder)) {
            std::fprintf(stderr, "[ERROR] Create output folder {%s} failed.\n", output_folder.c_str());
            std::fflush(stderr);
            return false;
        }
    }
    return true;
}

}  // namespace common
