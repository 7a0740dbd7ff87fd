// The benchmark's option set: read from the command line, then checked and completed.
#pragma once

#include <cstdint>
#include <string>

namespace common {

constexpr const char* MODEL_PATH_STR = "model";
constexpr const char* REPEAT_COUNT_STR = "repeat";
constexpr const char* WARMUP_COUNT_STR = "warmup";
constexpr const char* SLEEP_TIMES_STR = "sleep";
constexpr const char* VISUAL_NPU_MODE_STR = "vnpu";
constexpr const char* AFFINITY_STR = "affinity";
constexpr const char* PARALLEL_MODE_STR = "parallel";
constexpr const char* BATCH_STR = "batch";
constexpr const char* SHAPE_GROUP_STR = "group";
constexpr const char* INPUT_FOLDER_STR = "input-folder";
constexpr const char* OUTPUT_FOLDER_STR = "output-folder";
constexpr const char* LIST_FILE_STR = "list";
constexpr const char* VERIFY_MODE_STR = "verify";
constexpr const char* CONFIG_PATH_STR = "config";
constexpr const char* DEVICE_INDEX_STR = "device";
constexpr const char* VISUAL_NPU_HELP_STR = "type of Visual-NPU inited {0=Disable, 1=STD, 2=BigLittle, 3=LittleBig}";
constexpr const char* CONFIG_FILE_DEFAULT = "/usr/local/quil/quil.json";

struct config {
    std::string model_path;
    bool feed_mode = false;
    bool has_repeat_count = false;
    uint32_t repeat_count = 0;
    bool has_warmup_count = false;
    uint32_t warmup_count = 0;
    bool has_sleep_times = false;
    uint32_t sleep_times = 0;
    bool has_vnpu_mode = false;
    uint32_t vnpu_mode = 0;
    bool has_affinity = false;
    uint32_t affinity = 0;
    bool has_parallel_mode = false;
    bool parallel_mode = false;
    bool has_batch = false;
    uint32_t batch = 0;
    bool has_group = false;
    uint32_t group = 0;
    bool has_input_folder = false;
    std::string input_folder;
    bool has_output_folder = false;
    std::string output_folder;
    bool has_list_file = false;
    std::string list_file;
    bool has_verify_mode_flag = false;
    bool has_config_file = false;
    std::string config_file;
    bool has_device_index = false;
    int32_t device_index = 0;
    bool has_api = false;
    int32_t api = 0;

    // Parses the command line; a bad one ends the process (status 1; 0 for help or no argument).
    config(int argc, char** argv);
    config() = default;
    // Validates, completes the affinity and the feed mode; prints every finding to standard error.
    bool check();
};

// The name of a vNPU mode; empty for a value that names none.
std::string get_visual_mode_string(const uint32_t& mode);

}  // namespace common
