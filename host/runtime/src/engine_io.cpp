// IO buffer objects: card buffers bound to a model's inputs and outputs, by slot index or name.
// Nothing here reaches the card.

#include <cstring>

#include "engine_exchange.hpp"
#include "engine_objects.hpp"
#include "quil_rt_engine_api.h"

namespace quil::rt::engine {
namespace {

using slots = std::vector<eng::buffer>;

template <typename V>
quilError invalid(const char* lookup, const char* what, const V& value) {
    RT_LOG_AT(spdlog::level::err, TAG, lookup, "Invalid {}({}).", what, value);
    return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
}

std::shared_ptr<eng::desc> io_of(const char* func, quilrtEngineIO handle, quilError& rc) {
    if (handle == nullptr) {
        rc = null_pointer(func, "io");
        return nullptr;
    }
    std::shared_ptr<eng::desc> io = io_table::get().find(handle);
    if (!io)
        rc = invalid(func, "io", reinterpret_cast<uintptr_t>(handle));
    return io;
}

// A slot named by index (`name` null) or by name, or null after the lookup message.
eng::buffer* slot_of(const char* lookup, slots& list, u32 index, const char* name, quilError& rc) {
    if (name == nullptr) {
        if (index < list.size())
            return &list[index];
        rc = invalid(lookup, "index", index);
        return nullptr;
    }
    for (auto& s : list)
        if (s.name == name)
            return &s;
    rc = invalid(lookup, "name", name);
    return nullptr;
}

// One of the eight buffer calls. `by_name`: the key is `name`, else `index`.
quilError set_buffer(const char* func, quilrtEngineIO handle, bool input, bool by_name, u32 index, const char* name,
                     const void* data, u64 size) {
    return exported(func, [&](const char* f) -> quilError {
        quilError rc = 0;
        auto io = io_of(f, handle, rc);
        if (!io)
            return rc;
        if (by_name && name == nullptr)
            return null_pointer(f, "name");
        if (data == nullptr)
            return null_pointer(f, "dataBuffer");
        if (size == 0) {
            RT_LOG_AT(spdlog::level::err, TAG, f, "Invalid buffer size({}).", size);
            return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
        }
        eng::buffer* slot = slot_of(input ? "set_input" : "set_output", input ? io->inputs : io->outputs, index,
                                    by_name ? name : nullptr, rc);
        if (slot == nullptr)
            return rc;
        slot->address = reinterpret_cast<uintptr_t>(data);
        slot->size = size;
        return 0;
    });
}

quilError get_buffer(const char* func, quilrtEngineIO handle, bool input, bool by_name, u32 index, const char* name,
                     void** data, u64* size) {
    return exported(func, [&](const char* f) -> quilError {
        quilError rc = 0;
        auto io = io_of(f, handle, rc);
        if (!io)
            return rc;
        if (by_name && name == nullptr)
            return null_pointer(f, "name");
        if (data == nullptr)
            return null_pointer(f, "dataBuffer");
        if (size == nullptr)
            return null_pointer(f, "size", QUIL_ERR_ENGINE_ILLEGAL_PARAM);
        eng::buffer* slot = slot_of(input ? "get_input" : "get_output", input ? io->inputs : io->outputs, index,
                                    by_name ? name : nullptr, rc);
        if (slot == nullptr)
            return rc;
        *data = reinterpret_cast<void*>(static_cast<uintptr_t>(slot->address));
        *size = slot->size;
        return 0;
    });
}

}  // namespace

// The IO object of a handle for a run, or null with the code in `rc`.
std::shared_ptr<eng::desc> find_io(const char* func, quilrtEngineIO handle, quilError& rc) {
    return io_of(func, handle, rc);
}

}  // namespace quil::rt::engine

using namespace quil::rt::engine;

quilError quilrtEngineCreateIO(quilrtEngineIOInfo info, quilrtEngineIO* io) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (info == nullptr)
            return null_pointer(func, "info");
        if (io == nullptr)
            return null_pointer(func, "io");
        std::shared_ptr<eng::meta> m = io_info_table::get().find(info);
        if (!m) {
            RT_LOG_AT(spdlog::level::err, TAG, func, "Invalid {}({}).", "info", reinterpret_cast<uintptr_t>(info));
            return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
        }
        auto d = std::make_shared<eng::desc>();
        d->batch = 0;
        for (const auto& t : m->inputs)
            d->inputs.push_back(eng::buffer{t.name, 0, 0});
        for (const auto& t : m->outputs)
            d->outputs.push_back(eng::buffer{t.name, 0, 0});
        *io = io_table::get().add(std::move(d));
        return 0;
    });
}

quilError quilrtEngineDestroyIO(quilrtEngineIO io) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (io == nullptr)
            return null_pointer(func, "io");
        if (!io_table::get().remove(io)) {
            RT_LOG_AT(spdlog::level::err, TAG, func, "Invalid {}({}).", "io", reinterpret_cast<uintptr_t>(io));
            return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
        }
        return 0;
    });
}

quilError quilrtEngineSetInputBufferByIndex(quilrtEngineIO io, u32 index, const void* dataBuffer, u64 size) {
    return set_buffer(__func__, io, true, false, index, nullptr, dataBuffer, size);
}
quilError quilrtEngineSetOutputBufferByIndex(quilrtEngineIO io, u32 index, const void* dataBuffer, u64 size) {
    return set_buffer(__func__, io, false, false, index, nullptr, dataBuffer, size);
}
quilError quilrtEngineSetInputBufferByName(quilrtEngineIO io, const char* name, const void* dataBuffer, u64 size) {
    return set_buffer(__func__, io, true, true, 0, name, dataBuffer, size);
}
quilError quilrtEngineSetOutputBufferByName(quilrtEngineIO io, const char* name, const void* dataBuffer, u64 size) {
    return set_buffer(__func__, io, false, true, 0, name, dataBuffer, size);
}
quilError quilrtEngineGetInputBufferByIndex(quilrtEngineIO io, u32 index, void** dataBuffer, u64* size) {
    return get_buffer(__func__, io, true, false, index, nullptr, dataBuffer, size);
}
quilError quilrtEngineGetOutputBufferByIndex(quilrtEngineIO io, u32 index, void** dataBuffer, u64* size) {
    return get_buffer(__func__, io, false, false, index, nullptr, dataBuffer, size);
}
quilError quilrtEngineGetInputBufferByName(quilrtEngineIO io, const char* name, void** dataBuffer, u64* size) {
    return get_buffer(__func__, io, true, true, 0, name, dataBuffer, size);
}
quilError quilrtEngineGetOutputBufferByName(quilrtEngineIO io, const char* name, void** dataBuffer, u64* size) {
    return get_buffer(__func__, io, false, true, 0, name, dataBuffer, size);
}

quilError quilrtEngineSetDynamicBatchSize(quilrtEngineIO io, u32 batchSize) {
    return exported(__func__, [&](const char* func) -> quilError {
        quilError rc = 0;
        auto d = find_io(func, io, rc);
        if (!d)
            return rc;
        d->batch = batchSize;
        return 0;
    });
}
