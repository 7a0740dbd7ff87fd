// The runner over the NPU proxy (QUIL_ENGINE_*).
#pragma once

#include <memory>

#include "quil_base.hpp"

namespace middleware {

// One instance holds at most one loaded model. Call init, load and prepare in that order before
// run or the tensor getters; called too early, they log an error and return false, 0, null or an
// empty value. Nothing here locks the instance's own state.
class native_runner : public quil_base {
public:
    native_runner();
    // Defined in the .cpp file, where impl is complete, because unique_ptr cannot delete an
    // incomplete type.
    ~native_runner() override;

    bool init(const std::string& config_file, const uint32_t& device_index, const uint32_t& kind) override;
    bool final() override;
    bool load(const std::string& model_path) override;
    bool prepare(const bool& input_cached, const bool& output_cached, const uint32_t& group,
                 const uint32_t& batch) override;
    bool run(const bool& parallel) override;
    uint32_t get_input_count() const override;
    uint32_t get_output_count() const override;
    std::string get_input_name(const uint32_t& index) const override;
    std::string get_output_name(const uint32_t& index) const override;
    void* get_input_pointer(const uint32_t& index) const override;
    void* get_output_pointer(const uint32_t& index) const override;
    uintmax_t get_input_size(const uint32_t& index) const override;
    uintmax_t get_output_size(const uint32_t& index) const override;
    uintmax_t get_shape_group_count() const override;
    std::string get_library_version() const override;
    std::string get_model_version() const override;
    int32_t get_model_type() const override;
    int32_t get_npu_type() const override;
    int32_t get_batch_size() const override;
    intmax_t get_sys_usage() const override;
    intmax_t get_cmm_usage() const override;
    bool set_affinity(const uint32_t& mask) override;

    struct impl;

private:
    // Sole owner of the engine state, which keeps the engine headers out of this one; it is
    // created in the constructor and is never null afterwards.
    std::unique_ptr<impl> impl_;
};

}  // namespace middleware
