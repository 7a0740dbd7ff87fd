// Model loading and unloading: from a model file on the host or an image in card memory.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_exchange.hpp"
#include "quil_rt_api.h"
#include "quil_rt_engine_api.h"
#include "res_guard.hpp"

namespace quil::rt::engine {
namespace {

// Every request carries a 32-bit image size to the card: larger ones are refused, never cut.
constexpr uint64_t max_model_size = 0xFFFFFFFFull;

quilError invalid_size(const char* func, uint64_t size) {
    RT_LOG_AT(spdlog::level::err, TAG, func, "Invalid model size({}).", size);
    return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
}

quilError load_from_file(const char* func, const char* path, u64* model_id) {
    if (path == nullptr)
        return null_pointer(func, "modelPath");
    if (model_id == nullptr)
        return null_pointer(func, "modelId");
    struct stat st {};
    // A missing path or one that is not a regular file, such as a directory, is sorted out before
    // the open and gets the illegal-parameter code.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        RT_LOG_AT(spdlog::level::err, TAG, func, "Model file({}) not found.", path);
        return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
    }
    // non-blocking: a path swapped for a fifo since the stat must not hold the call
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Reached when the file exists but cannot be opened, for example for lack of read permission;
    // hence a different code.
    if (fd < 0) {
        RT_LOG_AT(spdlog::level::err, TAG, func, "Load model file({}) failed.", path);
        return QUIL_ERR_ENGINE_OPEN;
    }
    // Locals are destroyed in reverse order, so the guards release the card memory first, then the
    // mapping, then the descriptor, on whichever return is taken.
    quil::res_guard close_fd([fd] { ::close(fd); });
    // the file opened is the one measured
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        RT_LOG_AT(spdlog::level::err, TAG, func, "Model file({}) not found.", path);
        return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    // 4294967295 bytes still pass; one more is refused, before anything is mapped or allocated.
    if (size > max_model_size)
        return invalid_size(func, size);
    // mmap rejects a length of 0, so an empty file skips the call and takes the same failure path,
    // ending in the open code.
    void* mapped = size == 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        RT_LOG_AT(spdlog::level::err, TAG, func, "Map model file({}) failed.", path);
        return QUIL_ERR_ENGINE_OPEN;
    }
    quil::res_guard unmap([mapped, size] { ::munmap(mapped, size); });
    void* card = nullptr;  // only a non-zero address counts
    (void)quilrtMalloc(&card, size, QUIL_MEM_MALLOC_HUGE_FIRST);
    // The allocator's own code is dropped; card was null beforehand, so null here means no memory
    // was obtained.
    if (card == nullptr) {
        RT_LOG_AT(spdlog::level::err, TAG, func, "Malloc for model({}) failed.", path);
        return QUIL_ERR_MEMORY_EXECUTE_FAIL;
    }
    // The card copy is also freed after a successful load: it has to last only until
    // quilrtEngineLoadFromMem returns.
    quil::res_guard free_card([card] { (void)quilrtFree(card); });
    if (quilrtMemcpy(card, mapped, size, QUIL_MEMCPY_HOST_TO_DEVICE) != 0) {
        RT_LOG_AT(spdlog::level::err, TAG, func, "Send model({}) to device failed.", path);
        return QUIL_ERR_MEMORY_EXECUTE_FAIL;
    }
    // This goes through the exported call, so that call's start line and checks run as well; the
    // size tests there cannot fail, as size is already between 1 and the maximum. The model id is
    // written there.
    return quilrtEngineLoadFromMem(card, size, model_id);
}

}  // namespace
}  // namespace quil::rt::engine

using namespace quil::rt::engine;

quilError quilrtEngineLoadFromFile(const char* modelPath, u64* modelId) {
    return exported(__func__, [&](const char* func) { return load_from_file(func, modelPath, modelId); });
}

quilError quilrtEngineLoadFromMem(const void* model, u64 size, u64* modelId) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (model == nullptr)
            return null_pointer(func, "model", QUIL_ERR_ENGINE_ILLEGAL_PARAM);
        // An empty image gives the illegal-parameter code here, while an empty file fails earlier
        // with the open code.
        if (size == 0 || size > max_model_size)
            return invalid_size(func, size);
        if (modelId == nullptr)
            return null_pointer(func, "modelId");
        // The address is passed on as it is and must already be card memory; only load_from_file
        // copies from the host.
        return load(model, size, modelId);
    });
}

quilError quilrtEngineUnload(u64 modelId) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (modelId == 0)
            return invalid_model_id(func, modelId);
        return unload(modelId);
    });
}
