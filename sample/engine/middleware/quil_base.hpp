// The card set-up shared by the runners (counted per process) and the tensor files of feed mode.
#pragma once

#include <functional>
#include <string>

#include "runner.hpp"

namespace middleware {

class quil_base : public runner {
public:
    using npu_func = std::function<bool()>;

    bool flush_input() const override { return true; }
    bool invalidate_output() const override { return true; }
    bool feed(const std::string& input_folder, const std::string& stimulus_name) const override;
    bool verify(const std::string& output_folder, const std::string& stimulus_name) const override;
    bool save(const std::string& output_folder, const std::string& stimulus_name) const override;

    // The file of a tensor: folder "/" stimulus "/" name ".bin"; a name holding a slash has every
    // character but letters, digits, "-" and "_" replaced by "_".
    static std::string tensor_file(const std::string& folder, const std::string& stimulus, const std::string& tensor);

    static bool feed(const std::string& folder, const std::string& stimulus, const std::string& tensor, void* address,
                     const uintmax_t& size);
    static bool verify(const std::string& folder, const std::string& stimulus, const std::string& tensor,
                       void* address, const uintmax_t& size);
    static bool save(const std::string& folder, const std::string& stimulus, const std::string& tensor, void* address,
                     const uintmax_t& size);

protected:
    // The first init brings up the runtime, selects the card and runs `func`; later ones count.
    static bool init(const std::string& config, const uint32_t& index, const npu_func& func);
    // The last final runs `func` and ends the runtime.
    static bool final(const npu_func& func);
};

}  // namespace middleware
