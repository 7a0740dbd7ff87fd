// quil_benchmark: loads a compiled model on a card through the runtime's engine API or the NPU
// proxy, runs it and prints the timing statistics; in feed mode runs it on stimulus files and
// saves or verifies the outputs.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/config.hpp"
#include "middleware/quil_native_runner.hpp"
#include "middleware/quil_runtime_runner.hpp"
#include "statistics.hpp"
#include "utilities/timer.hpp"

namespace {

constexpr const char* k_tool_version = "0.0.1";

// The runner's type codes start at 0, so code 0 stands for one core and code 2 for three. Any
// other code gives an empty string rather than a null pointer, which keeps the result fit for the
// banner's %s.
const char* model_type_text(int32_t type) {
    switch (type) {
    case 0: return "1 Core";
    case 1: return "2 Core";
    case 2: return "3 Core";
    default: return "";
    }
}

// Needs a prepared runner: main calls it after load, prepare and the group check, because the
// type, batch size, group count and memory figure come from the runner and not from the options.
void print_banner(const common::config& cfg, const middleware::runner& r) {
    std::printf("   Run ZvModel:\n");
    std::printf("         model: %s\n", cfg.model_path.c_str());
    std::printf("          type: %s\n", model_type_text(r.get_model_type()));
    // The mode is the one the runner reports, not cfg.vnpu_mode. The returned string is a
    // temporary that lives until printf has finished, so its c_str() is valid here.
    std::printf("          vnpu: %s\n", common::get_visual_mode_string(static_cast<uint32_t>(r.get_npu_type())).c_str());
    std::printf("        warmup: %d\n", static_cast<int>(cfg.warmup_count));
    std::printf("        repeat: %d\n", static_cast<int>(cfg.repeat_count));
    if (cfg.has_sleep_times) std::printf("         sleep: %dms\n", static_cast<int>(cfg.sleep_times));
    // A batch of 0, the option's default, means no size was chosen; the size then shown after
    // "auto" is the one the runner reports.
    if (cfg.batch != 0)
        std::printf("         batch: %d\n", r.get_batch_size());
    else
        std::printf("         batch: { auto: %d }\n", r.get_batch_size());
    // The option counts groups from 0 and the banner from 1: group 0 of a model with 3 groups
    // prints as 1/3.
    if (cfg.has_group)
        std::printf("  shape groups: %d/%lu\n", static_cast<int>(cfg.group + 1),
                    static_cast<unsigned long>(r.get_shape_group_count()));
    std::printf("    quilrt ver: %s\n", r.get_library_version().c_str());
    std::printf("   morvane2 ver: %s\n", r.get_model_version().c_str());
    std::printf("      tool ver: %s\n", k_tool_version);
    std::printf("      cmm size: %lu Bytes\n", static_cast<unsigned long>(r.get_cmm_usage()));
    std::fflush(stdout);
}

// Warm-up runs, then the timed runs, each followed by the pause when one was asked for.
struct run_loop {
    // All three members are references, so the runner, the configuration and the sample vector
    // must outlive this object. The call operator can be const and still append to costs, since
    // constness does not reach through a reference.
    middleware::runner& runner;
    const common::config& cfg;
    std::vector<float>& costs;

    // Returns 0 when every run succeeded and -1 at the first failure. Samples are appended and
    // never cleared here, so repeated calls add up in the same vector.
    int operator()() const {
        for (uint32_t i = 0; i < cfg.warmup_count; ++i) {
            if (!runner.run(cfg.parallel_mode)) {
                std::fprintf(stderr, "[ERROR] Warmup model {%s} failed.\n", cfg.model_path.c_str());
                return -1;
            }
            if (cfg.has_sleep_times) runner.sleep_for(cfg.sleep_times);
        }
        for (uint32_t i = 0; i < cfg.repeat_count; ++i) {
            utilities::timer t;
            const bool ok = runner.run(cfg.parallel_mode);
            // Stopped before the result is looked at, so error output, the push_back and the pause
            // stay outside the measured time. A failed run leaves no sample.
            t.stop();
            if (!ok) {
                std::fprintf(stderr, "[ERROR] Run model {%s} failed.\n", cfg.model_path.c_str());
                return -1;
            }
            costs.push_back(t.elapsed());
            if (cfg.has_sleep_times) runner.sleep_for(cfg.sleep_times);
        }
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The constructor ends the process itself for help or a bad command line. check() has to
    // follow before any use, as it sets feed_mode and replaces the affinity default.
    common::config cfg(argc, argv);
    if (!cfg.check()) return -1;

    std::unique_ptr<middleware::runner> runner;
    if (cfg.api == 1)
        runner = std::make_unique<middleware::native_runner>();
    else
        runner = std::make_unique<middleware::runtime_runner>();

    // The order is fixed from here on: init, load, the affinity of the loaded model, prepare, and
    // only then the group check, feeding and running. Each failure ends the program with -1.
    if (!runner->init(cfg.config_file, static_cast<uint32_t>(cfg.device_index), cfg.vnpu_mode)) {
        std::fprintf(stderr, "[ERROR] Init failed.\n");
        return -1;
    }
    if (!runner->load(cfg.model_path)) {
        std::fprintf(stderr, "[ERROR] Loading model {%s} failed.\n", cfg.model_path.c_str());
        return -1;
    }
    // The affinity the options validated applies to the loaded model.
    if (cfg.has_affinity && !runner->set_affinity(cfg.affinity)) {
        std::fprintf(stderr, "[ERROR] Set affinity {%u} for model {%s} failed.\n", cfg.affinity, cfg.model_path.c_str());
        return -1;
    }
    if (!runner->prepare(cfg.feed_mode, cfg.feed_mode, cfg.group, cfg.batch)) {
        std::fprintf(stderr, "[ERROR] Prepare for model {%s} failed.\n", cfg.model_path.c_str());
        return -1;
    }
    // The group count is known once prepare has the model's IO information.
    if (cfg.has_group && cfg.group >= runner->get_shape_group_count()) {
        std::fprintf(stderr, "[ERROR] Selected shape group index {%d vs. %lu} is out of range.\n",
                     static_cast<int>(cfg.group), static_cast<unsigned long>(runner->get_shape_group_count()));
        return -1;
    }

    std::vector<float> costs;
    float cost_min = 0, cost_max = 0, cost_average = 0;
    const run_loop run{*runner, cfg, costs};
    // Without feed mode the model runs on whatever input prepare left in place, and nothing is
    // read, saved or verified. Statistics appear only if the whole loop succeeded.
    if (!cfg.feed_mode) {
        print_banner(cfg, *runner);
        costs.reserve(cfg.repeat_count);
        const int rc = run();
        if (rc == 0) display_costs(costs, cost_min, cost_max, cost_average);
        return rc;
    }

    const std::vector<std::string> stimuli = middleware::runner::read(cfg.list_file);
    if (stimuli.empty()) {
        std::fprintf(stderr, "[ERROR] Read stimulus list{%s} failed.\n", cfg.list_file.c_str());
        return -1;
    }
    // The factor is widened before multiplying, so the product is formed in size_t: 10 repeats on
    // 3 stimuli reserve room for 30 samples.
    costs.reserve(static_cast<size_t>(cfg.repeat_count) * stimuli.size());
    std::vector<std::string> failed;
    // Each stimulus gets its own warm-up and timed runs, and its outputs are checked or saved
    // once, after the last run. A failed feed or run stops the program at once, whereas a failed
    // verify or save is only noted, so the remaining stimuli are still processed.
    for (const std::string& stimulus : stimuli) {
        if (!runner->feed(cfg.input_folder, stimulus)) {
            std::fprintf(stderr, "[ERROR] Feed stimulus failed.\n");
            return -1;
        }
        if (const int rc = run(); rc != 0) return rc;
        if (cfg.has_verify_mode_flag) {
            if (!runner->verify(cfg.output_folder, stimulus)) failed.push_back(stimulus);
        } else if (!runner->save(cfg.output_folder, stimulus)) {
            std::fprintf(stderr, "[ERROR] Save stimulus failed.\n");
            failed.push_back(stimulus);
        }
    }
    if (!costs.empty()) display_costs(costs, cost_min, cost_max, cost_average);
    // The verdict covers every stimulus: each that failed is named.
    for (const std::string& stimulus : failed) std::fprintf(stderr, "[ERROR] Stimulus {%s} failed.\n", stimulus.c_str());
    if (!failed.empty()) {
        std::fprintf(stderr, cfg.has_verify_mode_flag ? "[ERROR] Verify ground truth failed.\n"
                                                      : "[ERROR] Save output failed.\n");
        std::fflush(stderr);
        return -1;
    }
    // Reached only with an empty failed list, which is why the same count can stand for both the
    // passed and the total stimuli.
    if (cfg.has_verify_mode_flag)
        std::printf("[INFO] Verify ground truth passed: %zu of %zu stimuli equal the expected outputs in {%s}.\n",
                    stimuli.size(), stimuli.size(), cfg.output_folder.c_str());
    else
        std::printf("[INFO] Outputs of %zu stimuli saved in {%s}.\n", stimuli.size(), cfg.output_folder.c_str());
    std::fflush(stdout);
    return 0;
}
