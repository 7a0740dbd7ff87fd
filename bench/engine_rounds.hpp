#pragma once

// Model load and run round trips of quil_rt_bench: through the host engine runtime, and the same
// load and run made on the card by a card process.

#include <functional>
#include <string>

namespace engine_bench {

struct result {
    double load_us;      // median of a load (the image already in card memory) and its unload
    double run_us;       // median of one synchronous run
    double run_cpu_us;   // CPU per run of the calling process and every process of the platform
};

// On card 1, in a card process started for it; call before this process activates the card.
bool card_rounds(const std::string& model, int rounds, result& out);
// From this process through quilrtEngine*, on the card of the current context; `more`, when
// given, is called once after the timed runs with the run itself (false when it fails).
bool host_rounds(const std::string& model, int rounds, result& out,
                 const std::function<void(const std::function<bool()>& run)>& more = nullptr);

}  // namespace engine_bench
