/*
 * Runs a model on the NPU through the engine calls, with all state kept in impl. The order is
 * init, load, prepare, run: load creates the handle and context from a card copy of the model
 * file, and prepare picks a shape group and allocates one card buffer per tensor. The feed, verify
 * and save of quil_base then reach those buffers through the pointer, size and name getters. final
 * undoes it in reverse, and the destructor calls it too.
 */
#include "quil_native_runner.hpp"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "quil_npu_api.h"
#include "quil_rt_api.h"
#include "utilities/file.hpp"
#include "utilities/log.hpp"
#include "utilities/scalar_guard.hpp"

namespace middleware {

namespace {
const utilities::log glog;
using level = utilities::log::type;

// Accepts only a non-empty regular file, so a directory or an empty file is refused before any
// mapping. *size is written only on success.
bool usable_model_file(const std::string& path, uint64_t* size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}
}  // namespace

// handle_, context_ and info_ are null until their step succeeds, and the methods test them to
// find out how far the runner has got. info_ is set only by prepare, which needs a handle, and
// final clears both together, so a non-null info_ implies a non-null handle_.
struct native_runner::impl {
    uint32_t group_count_ = 0;
    uint32_t group_ = 0;
    uint32_t batch_ = 0;
    ZV_ENGINE_HANDLE handle_ = nullptr;
    ZV_ENGINE_CONTEXT_T context_ = nullptr;
    ZV_ENGINE_IO_INFO_T* info_ = nullptr;
    ZV_ENGINE_IO_T io_{};
    // io_ holds raw pointers into these vectors, so they must not be resized between prepare and
    // the last run.
    std::vector<ZV_ENGINE_IO_BUFFER_T> inputs_, outputs_;
    // True while this runner holds one of the counts kept by quil_base, so that final gives it
    // back once.
    bool is_initialized_ = false;
    std::string handle_name_;  // the handle's name, alive while the card is asked

    bool need_info() const {
        if (info_ == nullptr) glog.print(level::error, "Model io info is not set, prepare first.\n");
        return info_ != nullptr;
    }
    bool need_handle() const {
        if (handle_ == nullptr) glog.print(level::error, "Model handle is not set, load model first.\n");
        return handle_ != nullptr;
    }

    // Passed to quil_base::final, which calls it only when the last counted runner leaves; the NPU
    // is shared by the process, not owned by one runner.
    static bool npu_final() {
        const s32 rc = QUIL_ENGINE_Deinit();
        if (rc != 0) {
            glog.print(level::error, "Final quil NPU failed{0x%08X}.\n", static_cast<unsigned>(rc));
            return false;
        }
        glog.print(level::info, "quil NPU finalized.\n");
        return true;
    }

    // Gives each zeroed record a card buffer for the full batch, the same nSize times batch that
    // feed, verify and save transfer. metas must have at least buffers.size() entries. On failure
    // the buffers already obtained stay recorded in phyAddr, and final frees them.
    bool allocate(std::vector<ZV_ENGINE_IO_BUFFER_T>& buffers, const ZV_ENGINE_IOMETA_T* metas) {
        for (size_t i = 0; i < buffers.size(); ++i) {
            const char* name = metas[i].pName != nullptr ? metas[i].pName : "";
            // Widened before multiplying so that the limit check sees the true product: 1500000000
            // bytes at batch 3 is 4500000000, above the 4294967295 that the 32-bit nSize can hold.
            const uint64_t size = static_cast<uint64_t>(metas[i].nSize) * batch_;
            if (size > UINT32_MAX) {
                glog.print(level::error, "Tensor {%s} of %u Bytes times batch %u does not fit a card buffer.\n", name,
                           static_cast<unsigned>(metas[i].nSize), batch_);
                return false;
            }
            ZV_ENGINE_IO_BUFFER_T& record = buffers[i];
            record.nSize = static_cast<ZV_U32>(size);
            void* address = nullptr;
            const quilError rc = quilrtMalloc(&address, record.nSize, static_cast<quilrtMemMallocPolicy>(0));
            if (rc != 0) {
                glog.print(level::error, "Memory allocation for tensor {%s} failed{0x%08X}.\n", name,
                           static_cast<unsigned>(rc));
                return false;
            }
            record.phyAddr = reinterpret_cast<ZV_U64>(address);
            glog.print(level::info, "Memory for tensor {%s} is allocated.\n", name);
            glog.print(level::info, "Set tensor { name: %s, phy: %p, vir: %p, size: %u Bytes }.\n", name, address,
                       record.pVirAddr, static_cast<unsigned>(record.nSize));
        }
        return true;
    }

    // Returns true at once if init never succeeded or final already ran, which makes the
    // destructor's call harmless after an explicit one. A failing step is remembered in ok but
    // does not stop the later ones.
    bool final() {
        if (!is_initialized_) return true;
        bool ok = true;
        // Buffers exist only after prepare, which needs a handle, so this one test covers both.
        // They and the handle must go before quil_base::final, which may end the runtime.
        if (handle_ != nullptr) {
            for (auto* side : {&inputs_, &outputs_})
                for (ZV_ENGINE_IO_BUFFER_T& b : *side) {
                    // A zero phyAddr marks a buffer that was never allocated or is already freed.
                    if (b.phyAddr != 0 && quilrtFree(reinterpret_cast<void*>(b.phyAddr)) != 0) ok = false;
                    b.phyAddr = 0;
                }
            if (QUIL_ENGINE_DestroyHandle(handle_) != 0) ok = false;
            handle_ = nullptr;
            context_ = nullptr;
            info_ = nullptr;
        }
        if (!quil_base::final(npu_final)) ok = false;
        is_initialized_ = false;
        return ok;
    }

    // Common lookup behind the name and size getters. Gives null, not an error code, when nothing
    // is prepared or index is past the end, and callers turn that into an empty name or size 0.
    const ZV_ENGINE_IOMETA_T* meta(bool input, uint32_t index) const {
        if (!need_info()) return nullptr;
        const uint32_t count = input ? info_->nInputSize : info_->nOutputSize;
        const ZV_ENGINE_IOMETA_T* metas = input ? info_->pInputs : info_->pOutputs;
        return index < count && metas != nullptr ? &metas[index] : nullptr;
    }
};

native_runner::native_runner() : impl_(std::make_unique<impl>()) {}

native_runner::~native_runner() {
    // A destructor is noexcept by default, so an exception leaving final would terminate the
    // process.
    try {
        impl_->final();
    } catch (...) {
    }
}

// kind is checked for every runner but reaches the engine only when this is the first init in the
// process, since setup runs just then. is_initialized_ is set only after the shared set-up
// succeeds, so a failed init has no count to give back.
bool native_runner::init(const std::string& config_file, const uint32_t& device_index, const uint32_t& kind) {
    if (kind > 3) {
        glog.print(level::error, "Specified NPU kind{%d} is out of range{total %d}.\n", static_cast<int>(kind), 4);
        return false;
    }
    const npu_func setup = [kind] {
        ZV_ENGINE_NPU_ATTR_T attr;
        // Clears the attribute fields not set here, so the engine does not read indeterminate
        // values.
        std::memset(&attr, 0, sizeof(attr));
        attr.eHardMode = static_cast<ZV_ENGINE_NPU_MODE_T>(kind);
        const s32 rc = QUIL_ENGINE_Init(&attr);
        if (rc != 0) {
            glog.print(level::error, "Init quil NPU as kind{%d} failed{0x%08X}.\n", static_cast<int>(kind),
                       static_cast<unsigned>(rc));
            return false;
        }
        glog.print(level::info, "quil NPU inited.\n");
        return true;
    };
    if (!quil_base::init(config_file, device_index, setup)) return false;
    impl_->is_initialized_ = true;
    return true;
}

bool native_runner::final() { return impl_->final(); }

// Copies the model file to the card and builds handle and context from that copy. It needs a prior
// init and refuses a second model until final has dropped the first.
bool native_runner::load(const std::string& model_path) {
    impl& m = *impl_;
    if (!m.is_initialized_) {
        glog.print(level::error, "quil is not initialized.\n");
        return false;
    }
    if (m.handle_ != nullptr) {
        glog.print(level::error, "Model is already loaded.\n");
        return false;
    }
    uint64_t size = 0;
    if (!usable_model_file(model_path, &size)) {
        glog.print(level::error, "Model file{%s} error, please check it.\n", model_path.c_str());
        return false;
    }
    utilities::file_mapper mapped(model_path);
    if (mapped.get() == nullptr) {
        glog.print(level::error, "Model file{%s} mapping failed.\n", model_path.c_str());
        return false;
    }
    // The mapped size replaces the one from stat, so the copy below matches the bytes actually
    // mapped even if the file changed in between.
    size = mapped.size();
    // CreateHandleV2 takes the size as a 32-bit value, so a larger file would be cut by the cast.
    if (size > UINT32_MAX) {
        glog.print(level::error, "Model file{%s} error, please check it.\n", model_path.c_str());
        return false;
    }
    // Frees the card copy on every way out, success included; it lives only for the duration of
    // this call.
    utilities::scalar_guard<void*> card(nullptr, [](void*& p) {
        if (p != nullptr) quilrtFree(p);
    });
    quilError rc = quilrtMalloc(&card.get(), size, static_cast<quilrtMemMallocPolicy>(0));
    if (rc != 0) {
        // Makes sure the guard has nothing to free after a failed allocation.
        card.get() = nullptr;
        glog.print(level::error, "Malloc on device for model file failed{0x%08X}.\n", static_cast<unsigned>(rc));
        glog.print(level::error, "Malloc on device for file{%s} failed.\n", model_path.c_str());
        return false;
    }
    rc = quilrtMemcpy(card.get(), mapped.get(), size, QUIL_MEMCPY_HOST_TO_DEVICE);
    if (rc != 0) {
        glog.print(level::error, "Send model file{%s} to device failed{0x%08X}.\n", model_path.c_str(),
                   static_cast<unsigned>(rc));
        return false;
    }
    const size_t slash = model_path.rfind('/');
    // Takes the part after the last slash: "/opt/m/net.bin" gives "quil npu net.bin". It is a
    // member because the engine receives a pointer into it, which a local string would leave
    // dangling on return.
    m.handle_name_ = "quil npu " + (slash == std::string::npos ? model_path : model_path.substr(slash + 1));
    ZV_ENGINE_HANDLE_EXTRA_T extra;
    std::memset(&extra, 0, sizeof(extra));
    extra.nNpuSet = 0;
    extra.pName = reinterpret_cast<ZV_S8*>(m.handle_name_.data());
    if (QUIL_ENGINE_CreateHandleV2(&m.handle_, card.get(), static_cast<u32>(size), &extra) != 0) {
        m.handle_ = nullptr;
        glog.print(level::error, "Create model{%s} handle failed.\n", model_path.c_str());
        return false;
    }
    if (QUIL_ENGINE_CreateContextV2(m.handle_, &m.context_) != 0) {
        m.context_ = nullptr;
        glog.print(level::error, "Create model{%s} context failed.\n", model_path.c_str());
        return false;
    }
    return true;
}

// Chooses the shape group, fetches its tensor description and allocates the buffers. The two
// caching flags are ignored here. Groups count from 0, so with a total of 3 the valid values are 0
// to 2.
bool native_runner::prepare(const bool&, const bool&, const uint32_t& group, const uint32_t& batch) {
    impl& m = *impl_;
    if (m.handle_ == nullptr) {
        glog.print(level::error, "Model handle is null.\n");
        return false;
    }
    s32 rc = QUIL_ENGINE_GetGroupIOInfoCount(m.handle_, &m.group_count_);
    if (rc != 0) {
        glog.print(level::error, "Get model shape group count failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return false;
    }
    if (group >= m.group_count_) {
        glog.print(level::error, "Model group{%d} is out of range{total %d}.\n", static_cast<int>(group),
                   static_cast<int>(m.group_count_));
        return false;
    }
    m.group_ = group;
    // A model with a single group uses the plain call, others the group call; run makes the same
    // choice from group_count_.
    if (m.group_count_ == 1) {
        rc = QUIL_ENGINE_GetIOInfo(m.handle_, &m.info_);
        if (rc != 0) {
            m.info_ = nullptr;
            glog.print(level::error, "Get model IO info failed{0x%08X}.\n", static_cast<unsigned>(rc));
            return false;
        }
    } else {
        rc = QUIL_ENGINE_GetGroupIOInfo(m.handle_, group, &m.info_);
        if (rc != 0) {
            m.info_ = nullptr;
            glog.print(level::error, "Get model group{index: %d} IO info failed{0x%08X}.\n", static_cast<int>(group),
                       static_cast<unsigned>(rc));
            return false;
        }
    }
    // A batch of 0 counts as 1; otherwise every buffer size would multiply to 0.
    m.batch_ = batch == 0 ? 1 : batch;
    m.io_.nBatchSize = m.batch_;
    ZV_ENGINE_IO_BUFFER_T zero;
    std::memset(&zero, 0, sizeof(zero));
    // Zeroed records let final tell allocated buffers from untouched ones if allocation stops half
    // way.
    m.inputs_.assign(m.info_->nInputSize, zero);
    m.outputs_.assign(m.info_->nOutputSize, zero);
    m.io_.pInputs = m.inputs_.data();
    m.io_.nInputSize = m.info_->nInputSize;
    m.io_.pOutputs = m.outputs_.data();
    m.io_.nOutputSize = m.info_->nOutputSize;
    // The outputs are not attempted once an input allocation fails.
    return m.allocate(m.inputs_, m.info_->pInputs) && m.allocate(m.outputs_, m.info_->pOutputs);
}

// Blocks until the engine's synchronous call returns, reading and writing the buffers set up by
// prepare. Inputs must be fed beforehand and outputs are read afterwards through the pointer
// getters.
bool native_runner::run(const bool& parallel) {
    impl& m = *impl_;
    m.io_.nParallelRun = parallel ? 1 : 0;
    if (m.handle_ == nullptr || m.context_ == nullptr) {
        glog.print(level::error, "Model handle is not set, load model first.\n");
        return false;
    }
    // Both sizes start at 0 and are filled by prepare, so this catches a run before it; a model
    // without inputs or without outputs is refused as well.
    if (m.io_.nInputSize == 0 || m.io_.nOutputSize == 0) {
        glog.print(level::error, "Model io is not set, prepare first.\n");
        return false;
    }
    const s32 rc = m.group_count_ == 1 ? QUIL_ENGINE_RunSyncV2(m.handle_, m.context_, &m.io_)
                                       : QUIL_ENGINE_RunGroupIOSync(m.handle_, m.context_, m.group_, &m.io_);
    if (rc != 0) {
        glog.print(level::error, "Run model failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return false;
    }
    glog.print(level::info, "Running done.\n");
    return true;
}

uint32_t native_runner::get_input_count() const { return impl_->need_info() ? impl_->info_->nInputSize : 0; }

uint32_t native_runner::get_output_count() const { return impl_->need_info() ? impl_->info_->nOutputSize : 0; }

std::string native_runner::get_input_name(const uint32_t& index) const {
    const ZV_ENGINE_IOMETA_T* m = impl_->meta(true, index);
    // A tensor without a name yields an empty string, since building std::string from a null
    // pointer is undefined.
    return m != nullptr && m->pName != nullptr ? m->pName : std::string();
}

std::string native_runner::get_output_name(const uint32_t& index) const {
    const ZV_ENGINE_IOMETA_T* m = impl_->meta(false, index);
    return m != nullptr && m->pName != nullptr ? m->pName : std::string();
}

// The result is a card address to hand to quilrtMemcpy, not one the host should read through. It
// is null when nothing is prepared or index is out of range.
void* native_runner::get_input_pointer(const uint32_t& index) const {
    if (!impl_->need_info() || index >= impl_->inputs_.size()) return nullptr;
    return reinterpret_cast<void*>(impl_->inputs_[index].phyAddr);
}

void* native_runner::get_output_pointer(const uint32_t& index) const {
    if (!impl_->need_info() || index >= impl_->outputs_.size()) return nullptr;
    return reinterpret_cast<void*>(impl_->outputs_[index].phyAddr);
}

// Size of one batch item in bytes; the buffer behind get_input_pointer is this times the batch.
uintmax_t native_runner::get_input_size(const uint32_t& index) const {
    const ZV_ENGINE_IOMETA_T* m = impl_->meta(true, index);
    return m != nullptr ? m->nSize : 0;
}

uintmax_t native_runner::get_output_size(const uint32_t& index) const {
    const ZV_ENGINE_IOMETA_T* m = impl_->meta(false, index);
    return m != nullptr ? m->nSize : 0;
}

// Asks the engine afresh instead of using group_count_, and gives 0 both before prepare and when
// the call fails.
uintmax_t native_runner::get_shape_group_count() const {
    if (!impl_->need_info()) return 0;
    ZV_U32 count = 0;
    const s32 rc = QUIL_ENGINE_GetGroupIOInfoCount(impl_->handle_, &count);
    if (rc != 0) {
        glog.print(level::error, "Get model shape group count failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return 0;
    }
    return count;
}

// Joins the runtime's three numbers and the engine's own version text: 1, 2 and 3 give "1.2.3 "
// followed by that text, or by nothing if the engine returns null.
std::string native_runner::get_library_version() const {
    s32 major = 0, minor = 0, patch = 0;
    const quilError rc = quilrtGetVersion(&major, &minor, &patch);
    if (rc != 0) {
        glog.print(level::error, "Get library version failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return std::string();
    }
    const char* engine = QUIL_ENGINE_GetVersion();
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + " " +
           (engine != nullptr ? engine : "");
}

std::string native_runner::get_model_version() const {
    if (impl_->handle_ == nullptr) {
        glog.print(level::error, "Model id is not set, load model first.\n");
        return std::string();
    }
    const char* version = QUIL_ENGINE_GetModelToolsVersion(impl_->handle_);
    return version != nullptr ? version : std::string();
}

// The engine's enum value as a plain number; -1 stands for no loaded model or a failed query.
int32_t native_runner::get_model_type() const {
    if (!impl_->need_handle()) return -1;
    ZV_ENGINE_MODEL_TYPE_T type = ZV_ENGINE_MODEL_TYPE0;
    const s32 rc = QUIL_ENGINE_GetHandleModelType(impl_->handle_, &type);
    if (rc != 0) {
        glog.print(level::error, "Get model type failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return -1;
    }
    return static_cast<int32_t>(type);
}

int32_t native_runner::get_npu_type() const {
    if (!impl_->is_initialized_) {
        glog.print(level::error, "quil is not initialized.\n");
        return 0;
    }
    ZV_ENGINE_NPU_ATTR_T attr;
    std::memset(&attr, 0, sizeof(attr));
    const s32 rc = QUIL_ENGINE_GetVNPUAttr(&attr);
    if (rc != 0) {
        glog.print(level::error, "Get visual NPU type failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return -1;
    }
    return static_cast<int32_t>(attr.eHardMode);
}

// The batch stored by prepare, so 0 never comes from a prepared runner; -1 means no model is
// loaded.
int32_t native_runner::get_batch_size() const {
    if (!impl_->need_handle()) return -1;
    return static_cast<int32_t>(impl_->batch_);
}

intmax_t native_runner::get_sys_usage() const { return impl_->need_handle() ? 0 : -1; }

// Engine-reported usage for this handle, in whatever unit nCMMSize carries; -1 separates a failure
// from a real 0.
intmax_t native_runner::get_cmm_usage() const {
    if (!impl_->need_handle()) return -1;
    ZV_ENGINE_CMM_INFO info;
    info.nCMMSize = 0;
    const s32 rc = QUIL_ENGINE_GetCMMUsage(impl_->handle_, &info);
    if (rc != 0) {
        glog.print(level::error, "Get model usage failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return -1;
    }
    return static_cast<intmax_t>(info.nCMMSize);
}

// The mask goes to the engine unchanged and applies to the loaded handle, so call it after load; a
// failure leaves the runner otherwise as it was.
bool native_runner::set_affinity(const uint32_t& mask) {
    if (!impl_->need_handle()) return false;
    const s32 rc = QUIL_ENGINE_SetAffinity(impl_->handle_, mask);
    if (rc != 0) {
        glog.print(level::error, "Set model affinity{%u} failed{0x%08X}.\n", mask, static_cast<unsigned>(rc));
        return false;
    }
    return true;
}

}  // namespace middleware
