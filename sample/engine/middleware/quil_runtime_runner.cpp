/*
 * Runs one model on an NPU card through the QUILRT runtime. The calls build on each other: init,
 * load, prepare, then repeated run calls, with final releasing what they made. The shared state
 * sits in a private impl, where a zero id or null handle marks a step not done, and later steps
 * test for it and refuse with a log line. prepare sizes card buffers for the chosen shape group
 * and batch and binds them to the IO handle, so run only names the model, context, group and IO.
 * Queries read the same state and return an empty, null, zero or negative value without it.
 */
#include "quil_runtime_runner.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "quil_rt_api.h"
#include "quil_rt_engine_api.h"
#include "utilities/log.hpp"

namespace middleware {

namespace {
const utilities::log glog;
using level = utilities::log::type;

// Follows symbolic links, so a link to a regular file passes; a missing path, a directory and an
// empty file are rejected. The size and type are read only after stat succeeds.
bool usable_model_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// A card allocation takes a 32-bit size.
bool fits_card_buffer(uint64_t size) { return size <= UINT32_MAX; }
}  // namespace

// The handles and buffers behind the public methods. It owns what the runtime hands out, and final
// is the place where that is given back.
struct runtime_runner::impl {
    // Zero-based shape group set by prepare; sizes are queried for it and run executes it, so the
    // two have to agree.
    int32_t group_ = 0;
    // Set by prepare to at least 1, because allocate divides by it.
    uint32_t batch_ = 0;
    // Zero means no model is loaded; load, need_model, run and final all rely on that.
    uint64_t model_id_ = 0;
    uint64_t context_id_ = 0;
    quilrtEngineIOInfo info_ = nullptr;
    // Null until prepare creates it, which is how run tells that prepare is still due.
    quilrtEngineIO io_ = nullptr;
    // Card addresses by tensor index. The vectors do not free them; final does, and a null entry
    // means there is nothing to free.
    std::vector<void*> inputs_, outputs_;
    // Bytes of the whole batch, index for index with the pointers above.
    std::vector<uint64_t> inputs_size_, outputs_size_;
    bool is_initialized_ = false;

    // Guard for the queries on inputs, outputs and shape groups. It logs an error each time it
    // fails, so it is not a silent probe.
    bool need_info() const {
        if (info_ == nullptr) glog.print(level::error, "Model io info is not set, prepare first.\n");
        return info_ != nullptr;
    }
    bool need_model() const {
        if (model_id_ == 0) glog.print(level::error, "Model id is not set, load model first.\n");
        return model_id_ != 0;
    }

    // Static so that it can be handed to the base's final as a callback without an object.
    static bool npu_final() {
        const quilError rc = quilrtEngineFinalize();
        if (rc != 0) {
            glog.print(level::error, "Final QUILRT Engine failed{0x%08X}.\n", static_cast<unsigned>(rc));
            return false;
        }
        glog.print(level::info, "QUILRT Engine finalized.\n");
        return true;
    }

    // Buffers of one side: sizes from the IO information times the batch.
    bool allocate(bool input, uint32_t count) {
        auto& buffers = input ? inputs_ : outputs_;
        auto& sizes = input ? inputs_size_ : outputs_size_;
        // Every entry starts as null before the first allocation, so after a failure halfway final
        // frees just the buffers that were obtained.
        buffers.assign(count, nullptr);
        sizes.assign(count, 0);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t one = input ? quilrtEngineGetInputSizeByIndex(info_, group_, static_cast<s32>(i))
                                       : quilrtEngineGetOutputSizeByIndex(info_, group_, static_cast<s32>(i));
            // A size of 0 is taken as a failed query, since this call has no separate error code.
            if (one == 0) {
                glog.print(level::error, input ? "Get model input{index: %d} size failed.\n"
                                               : "Get model output{index: %d} size failed.\n",
                           static_cast<int>(i));
                return false;
            }
            // Dividing first keeps the product from wrapping in 64 bits. For example, 2147483648
            // bytes times batch 2 is 4294967296, one more than a 32-bit size can hold, so it is
            // refused.
            if (one > UINT64_MAX / batch_ || !fits_card_buffer(one * batch_)) {
                glog.print(level::error, "Tensor{index: %d} of %lu Bytes times batch %u does not fit a card buffer.\n",
                           static_cast<int>(i), static_cast<unsigned long>(one), batch_);
                return false;
            }
            // With 150528 bytes an item and batch 2 this is 301056.
            sizes[i] = one * batch_;
            const quilError rc = quilrtMalloc(&buffers[i], sizes[i], static_cast<quilrtMemMallocPolicy>(0));
            if (rc != 0) {
                // Reset so that final does not try to free whatever a failed call left here.
                buffers[i] = nullptr;
                glog.print(level::error, "Memory allocation for tensor{index: %d} failed{0x%08X}.\n", static_cast<int>(i),
                           static_cast<unsigned>(rc));
                return false;
            }
            glog.print(level::info, "Memory for tensor{index: %d} is allocated.\n", static_cast<int>(i));
            // The cast to unsigned loses nothing, because the size has passed fits_card_buffer.
            glog.print(level::info, "Set tensor { index: %d, address: %p, size: %u Bytes }.\n", static_cast<int>(i),
                       buffers[i], static_cast<unsigned>(sizes[i]));
        }
        return true;
    }

    // Releases in stages: card buffers, IO information and IO handle, the model, and last the base
    // with the engine. A failure is remembered in the result but does not stop the remaining
    // steps. Calling it again, or without a successful init, does nothing and returns true, so the
    // destructor may follow an explicit call.
    bool final() {
        if (!is_initialized_) return true;
        bool ok = true;
        // Runs as soon as a model is loaded, even if prepare was never reached; the buffer vectors
        // are then empty.
        if (model_id_ != 0) {
            for (auto* side : {&inputs_, &outputs_})
                for (void*& p : *side) {
                    if (p != nullptr && quilrtFree(p) != 0) ok = false;
                    // Cleared even when the free failed, so no later call hands out or frees the
                    // old address.
                    p = nullptr;
                }
            if (quilrtEngineDestroyIOInfo(info_) != 0) ok = false;
            if (quilrtEngineDestroyIO(io_) != 0) ok = false;
            if (quilrtEngineUnload(model_id_) != 0) ok = false;
            info_ = nullptr;
            io_ = nullptr;
            // Back to zero, so that load accepts a new model after another init.
            model_id_ = 0;
        }
        // Comes after the model is unloaded, since npu_final shuts down the engine the calls above
        // depend on.
        if (!quil_base::final(npu_final)) ok = false;
        is_initialized_ = false;
        return ok;
    }
};

runtime_runner::runtime_runner() : impl_(std::make_unique<impl>()) {}

// An exception leaving a destructor would end the program, so it is swallowed here, and the result
// of final is lost. Callers who need the result call final themselves first.
runtime_runner::~runtime_runner() {
    try {
        impl_->final();
    } catch (...) {
    }
}

bool runtime_runner::init(const std::string& config_file, const uint32_t& device_index, const uint32_t& kind) {
    // Kinds 0 to 3 are accepted; the check comes before anything is started, so a refusal leaves
    // no state behind.
    if (kind > 3) {
        glog.print(level::error, "Specified NPU kind{%d} is out of range{total %d}.\n", static_cast<int>(kind), 4);
        return false;
    }
    // The engine start is passed to the base's init as a callback. It captures kind by value, so
    // it does not depend on the caller's reference.
    const npu_func setup = [kind] {
        const quilError rc = quilrtEngineInit(static_cast<quilrtEngineVNpuKind>(kind));
        if (rc != 0) {
            glog.print(level::error, "Init QUILRT Engine as kind{%d} failed{0x%08X}.\n", static_cast<int>(kind),
                       static_cast<unsigned>(rc));
            return false;
        }
        glog.print(level::info, "QUILRT Engine inited.\n");
        return true;
    };
    if (!quil_base::init(config_file, device_index, setup)) return false;
    // Set only once the base and the engine are up; until then load refuses and final has nothing
    // to do.
    impl_->is_initialized_ = true;
    return true;
}

bool runtime_runner::final() { return impl_->final(); }

// Checks the order of calls and the file before the runtime sees the path. One runner holds one
// model at a time, so a second load is refused until final has run.
bool runtime_runner::load(const std::string& model_path) {
    if (!impl_->is_initialized_) {
        glog.print(level::error, "quil is not initialized.\n");
        return false;
    }
    if (impl_->model_id_ != 0) {
        glog.print(level::error, "Model is already loaded.\n");
        return false;
    }
    if (!usable_model_file(model_path)) {
        glog.print(level::error, "Model file{%s} error, please check it.\n", model_path.c_str());
        return false;
    }
    if (quilrtEngineLoadFromFile(model_path.c_str(), &impl_->model_id_) != 0) {
        // The id is forced back to zero in case the failed call wrote to it, because any other
        // value would count as a loaded model.
        impl_->model_id_ = 0;
        glog.print(level::error, "Create model{%s} handle failed.\n", model_path.c_str());
        return false;
    }
    if (quilrtEngineCreateContext(impl_->model_id_, &impl_->context_id_) != 0) {
        glog.print(level::error, "Create model{%s} context failed.\n", model_path.c_str());
        // The model id stays set here, so final still unloads the model.
        return false;
    }
    return true;
}

// Ignores the two cache flags. It fetches the IO information first, because the group check, the
// tensor counts and the sizes all come from it, then allocates, creates the IO handle and binds
// the buffers to it.
bool runtime_runner::prepare(const bool&, const bool&, const uint32_t& group, const uint32_t& batch) {
    impl& m = *impl_;
    if (m.model_id_ == 0) {
        glog.print(level::error, "Model id is not set, load model first.\n");
        return false;
    }
    quilError rc = quilrtEngineGetIOInfo(m.model_id_, &m.info_);
    if (rc != 0) {
        m.info_ = nullptr;
        glog.print(level::error, "Get model io info failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return false;
    }
    s32 total = 0;
    rc = quilrtEngineGetShapeGroupsCount(m.info_, &total);
    if (rc != 0) {
        glog.print(level::error, "Get model shape group count failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return false;
    }
    // Groups count from zero: with a total of 3, group 2 is the last one and group 3 is refused.
    if (group >= static_cast<uint32_t>(total)) {
        glog.print(level::error, "Model group{%d} is out of range{total %d}.\n", static_cast<int>(group), total);
        return false;
    }
    m.group_ = static_cast<int32_t>(group);
    // A batch of 0 leaves the choice to the runner, which takes 1. This has to precede allocate,
    // which multiplies and divides by the batch.
    m.batch_ = batch == 0 ? 1 : batch;
    const uint32_t inputs = quilrtEngineGetNumInputs(m.info_);
    if (inputs == 0) {
        glog.print(level::error, "Get model input count failed.\n");
        return false;
    }
    const uint32_t outputs = quilrtEngineGetNumOutputs(m.info_);
    if (outputs == 0) {
        glog.print(level::error, "Get model output count failed.\n");
        return false;
    }
    // Outputs are not tried once the inputs have failed. Buffers already obtained stay in the
    // vectors for final to free.
    if (!m.allocate(true, inputs) || !m.allocate(false, outputs)) return false;
    rc = quilrtEngineCreateIO(m.info_, &m.io_);
    if (rc != 0) {
        // Null again, so run refuses instead of executing with a half-made handle.
        m.io_ = nullptr;
        glog.print(level::error, "Create model io failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return false;
    }
    glog.print(level::info, "QUILRT Engine inited.\n");
    for (uint32_t i = 0; i < inputs; ++i) {
        // Binds by tensor index with the size of the whole batch, the same number the buffer was
        // allocated with.
        rc = quilrtEngineSetInputBufferByIndex(m.io_, i, m.inputs_[i], m.inputs_size_[i]);
        if (rc != 0) {
            glog.print(level::error, "Set input buffer{index: %d} failed{0x%08X}.\n", static_cast<int>(i),
                       static_cast<unsigned>(rc));
            return false;
        }
    }
    for (uint32_t i = 0; i < outputs; ++i) {
        rc = quilrtEngineSetOutputBufferByIndex(m.io_, i, m.outputs_[i], m.outputs_size_[i]);
        if (rc != 0) {
            glog.print(level::error, "Set output buffer{index: %d} failed{0x%08X}.\n", static_cast<int>(i),
                       static_cast<unsigned>(rc));
            return false;
        }
    }
    // Tells the runtime how many items the bound buffers hold; it is the batch their sizes were
    // multiplied by.
    rc = quilrtEngineSetDynamicBatchSize(m.io_, m.batch_);
    if (rc != 0) {
        glog.print(level::error, "Set batch size{%d} failed{0x%08X}.\n", static_cast<int>(m.batch_),
                   static_cast<unsigned>(rc));
        return false;
    }
    return true;
}

// Ignores its flag. Input data must already be in the card buffers that prepare bound, and the
// results land in the bound output buffers.
bool runtime_runner::run(const bool&) {
    const impl& m = *impl_;
    if (m.model_id_ == 0 || m.context_id_ == 0) {
        glog.print(level::error, "Model id is not set, load model first.\n");
        return false;
    }
    if (m.io_ == nullptr) {
        glog.print(level::error, "Model io is not set, prepare first.\n");
        return false;
    }
    const quilError rc = quilrtEngineExecute(m.model_id_, m.context_id_, static_cast<u32>(m.group_), m.io_);
    if (rc != 0) {
        glog.print(level::error, "Run model failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return false;
    }
    glog.print(level::info, "Running done.\n");
    return true;
}

uint32_t runtime_runner::get_input_count() const {
    return impl_->need_info() ? quilrtEngineGetNumInputs(impl_->info_) : 0;
}

uint32_t runtime_runner::get_output_count() const {
    return impl_->need_info() ? quilrtEngineGetNumOutputs(impl_->info_) : 0;
}

// An index past the end gives an empty string, the same answer as a missing IO information or a
// null name. The null test matters because a std::string must not be built from a null pointer.
std::string runtime_runner::get_input_name(const uint32_t& index) const {
    if (!impl_->need_info() || index >= quilrtEngineGetNumInputs(impl_->info_)) return std::string();
    const char* name = quilrtEngineGetInputNameByIndex(impl_->info_, static_cast<s32>(index));
    return name != nullptr ? name : std::string();
}

std::string runtime_runner::get_output_name(const uint32_t& index) const {
    if (!impl_->need_info() || index >= quilrtEngineGetNumOutputs(impl_->info_)) return std::string();
    const char* name = quilrtEngineGetOutputNameByIndex(impl_->info_, static_cast<s32>(index));
    return name != nullptr ? name : std::string();
}

// Returns the card address held by this runner; it stays valid until final, and the caller must
// not free it.
void* runtime_runner::get_input_pointer(const uint32_t& index) const {
    if (!impl_->need_info()) return nullptr;
    return index < impl_->inputs_.size() ? impl_->inputs_[index] : nullptr;
}

void* runtime_runner::get_output_pointer(const uint32_t& index) const {
    if (!impl_->need_info()) return nullptr;
    return index < impl_->outputs_.size() ? impl_->outputs_[index] : nullptr;
}

// Size of one batch item for the prepared group. The buffer behind get_input_pointer is larger by
// the batch factor: with batch 2, a tensor of 150528 bytes has a buffer of 301056.
uintmax_t runtime_runner::get_input_size(const uint32_t& index) const {
    if (!impl_->need_info() || index >= quilrtEngineGetNumInputs(impl_->info_)) return 0;
    return quilrtEngineGetInputSizeByIndex(impl_->info_, impl_->group_, static_cast<s32>(index));
}

uintmax_t runtime_runner::get_output_size(const uint32_t& index) const {
    if (!impl_->need_info() || index >= quilrtEngineGetNumOutputs(impl_->info_)) return 0;
    return quilrtEngineGetOutputSizeByIndex(impl_->info_, impl_->group_, static_cast<s32>(index));
}

uintmax_t runtime_runner::get_shape_group_count() const {
    if (!impl_->need_info()) return 0;
    s32 count = 0;
    const quilError rc = quilrtEngineGetShapeGroupsCount(impl_->info_, &count);
    if (rc != 0) {
        glog.print(level::error, "Get model shape group count failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return 0;
    }
    return static_cast<uintmax_t>(count);
}

// Needs neither init nor a loaded model on this side. Parts 1, 0 and 0 give "1.0.0".
std::string runtime_runner::get_library_version() const {
    s32 major = 0, minor = 0, patch = 0;
    const quilError rc = quilrtGetVersion(&major, &minor, &patch);
    if (rc != 0) {
        glog.print(level::error, "Get library version failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return std::string();
    }
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string runtime_runner::get_model_version() const {
    if (!impl_->need_model()) return std::string();
    const char* version = quilrtEngineGetModelCompilerVersion(impl_->model_id_);
    return version != nullptr ? version : std::string();
}

// The runtime's enum value as a number; -1 stands for no model or a failed query.
int32_t runtime_runner::get_model_type() const {
    if (!impl_->need_model()) return -1;
    quilrtEngineModelKind type = QUIL_MODEL_TYPE_1CORE;
    const quilError rc = quilrtEngineGetModelTypeFromModelId(impl_->model_id_, &type);
    if (rc != 0) {
        glog.print(level::error, "Get model type failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return -1;
    }
    return static_cast<int32_t>(type);
}

int32_t runtime_runner::get_npu_type() const {
    if (!impl_->is_initialized_) {
        glog.print(level::error, "quil is not initialized.\n");
        return 0;
    }
    // Only a starting value for the call to overwrite; it is not returned when the query fails.
    quilrtEngineVNpuKind kind = QUIL_VNPU_DISABLE;
    const quilError rc = quilrtEngineGetVNpuKind(&kind);
    if (rc != 0) {
        glog.print(level::error, "Get visual NPU type failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return -1;
    }
    return static_cast<int32_t>(kind);
}

// The batch that prepare settled on, so a requested 0 reads back as 1.
int32_t runtime_runner::get_batch_size() const {
    if (!impl_->need_model()) return -1;
    return static_cast<int32_t>(impl_->batch_);
}

// The runtime reports both usage figures in one call; this method keeps the first and
// get_cmm_usage the second.
intmax_t runtime_runner::get_sys_usage() const {
    if (!impl_->need_model()) return -1;
    u64 sys = 0, cmm = 0;
    const quilError rc = quilrtEngineGetUsageFromModelId(impl_->model_id_, &sys, &cmm);
    if (rc != 0) {
        glog.print(level::error, "Get model usage failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return -1;
    }
    return static_cast<intmax_t>(sys);
}

intmax_t runtime_runner::get_cmm_usage() const {
    if (!impl_->need_model()) return -1;
    u64 sys = 0, cmm = 0;
    const quilError rc = quilrtEngineGetUsageFromModelId(impl_->model_id_, &sys, &cmm);
    if (rc != 0) {
        glog.print(level::error, "Get model usage failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return -1;
    }
    return static_cast<intmax_t>(cmm);
}

// Needs a loaded model, because the mask is set per model id. The mask is passed on unchecked, and
// a value the runtime rejects is logged with its error code.
bool runtime_runner::set_affinity(const uint32_t& mask) {
    if (!impl_->need_model()) return false;
    const quilError rc = quilrtEngineSetAffinity(impl_->model_id_, mask);
    if (rc != 0) {
        glog.print(level::error, "Set model affinity{%u} failed{0x%08X}.\n", mask, static_cast<unsigned>(rc));
        return false;
    }
    return true;
}

}  // namespace middleware
