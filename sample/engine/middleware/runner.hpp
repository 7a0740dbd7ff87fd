// The benchmark's view of a model on a card, whichever host API runs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace middleware {

class runner {
public:
    virtual ~runner() = default;

    // Runtime, card and NPU in vNPU mode `kind`.
    virtual bool init(const std::string& config_file, const uint32_t& device_index, const uint32_t& kind) = 0;
    // Undoes load, prepare and init.
    virtual bool final() = 0;
    // The model on the card, with its execution context.
    virtual bool load(const std::string& model_path) = 0;
    // Shape group, batch size and one card buffer per input and output.
    virtual bool prepare(const bool& input_cached, const bool& output_cached, const uint32_t& group,
                         const uint32_t& batch) = 0;
    // One synchronous inference.
    virtual bool run(const bool& parallel) = 0;

    virtual uint32_t get_input_count() const = 0;
    virtual uint32_t get_output_count() const = 0;
    virtual std::string get_input_name(const uint32_t& index) const = 0;
    virtual std::string get_output_name(const uint32_t& index) const = 0;
    virtual void* get_input_pointer(const uint32_t& index) const = 0;
    virtual void* get_output_pointer(const uint32_t& index) const = 0;
    // Bytes of one batch item of the tensor.
    virtual uintmax_t get_input_size(const uint32_t& index) const = 0;
    virtual uintmax_t get_output_size(const uint32_t& index) const = 0;
    virtual uintmax_t get_shape_group_count() const = 0;

    virtual bool flush_input() const = 0;
    virtual bool invalidate_output() const = 0;
    // Input tensors from files to the card; output tensors compared with files or written to them.
    virtual bool feed(const std::string& input_folder, const std::string& stimulus_name) const = 0;
    virtual bool verify(const std::string& output_folder, const std::string& stimulus_name) const = 0;
    virtual bool save(const std::string& output_folder, const std::string& stimulus_name) const = 0;

    virtual std::string get_library_version() const = 0;
    virtual std::string get_model_version() const = 0;
    virtual int32_t get_model_type() const = 0;
    virtual int32_t get_npu_type() const = 0;
    virtual int32_t get_batch_size() const = 0;
    virtual intmax_t get_sys_usage() const = 0;
    virtual intmax_t get_cmm_usage() const = 0;
    virtual void sleep_for(uint32_t ms) const;
    // The NPU cores the loaded model may run on.
    virtual bool set_affinity(const uint32_t& mask) = 0;

    // The stimulus names of a list file, one a line; empty when it cannot be read.
    static std::vector<std::string> read(const std::string& list_file);
    // Exactly `size` bytes of `binary_file`.
    static bool read(const std::string& binary_file, void* address, const uintmax_t& size);
    static bool write(const std::string& file, const void* data, const uintmax_t& size);
    // Bit for bit; the first difference is logged.
    static bool verify(const void* dst, const void* src, const uintmax_t& size);
};

}  // namespace middleware
