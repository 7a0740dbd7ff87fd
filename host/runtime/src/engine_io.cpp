// IO buffer objects: card buffers bound to a model's inputs and outputs, by slot index or name.
// Nothing here reaches the card.

#include <cstring>

#include "engine_exchange.hpp"
#include "engine_objects.hpp"
#include "quil_rt_engine_api.h"

namespace quil::rt::engine {
namespace {

using slots = std::vector<eng::buffer>;

// A slot named by index (`name` null) or by name, or null after the lookup message.
eng::buffer* slot_of(const char* lookup, slots& list, u32 index, const char* name, quilError& rc) {
    // A null name is what selects the index path, so callers keyed by name must have ruled out
    // null beforehand. On success rc is left as it was.
    if (name == nullptr) {
        if (index < list.size())
            return &list[index];
        rc = invalid_value(lookup, "index", index);
        return nullptr;
    }
    // The first match wins: if two slots share a name, the later one can be reached only by index.
    for (auto& s : list)
        if (s.name == name)
            return &s;
    rc = invalid_value(lookup, "name", name);
    return nullptr;
}

// The slot one of the eight buffer calls names, after the checks they share (the IO object, the
// name when keyed by name, the buffer pointer) and the call's own `check`; null with the code in
// `rc`. `by_name`: the key is `name`, else `index`.
template <typename Check>
eng::buffer* slot_for(const char* func, const char* lookup, quilrtEngineIO handle, bool input, bool by_name,
                      u32 index, const char* name, bool no_buffer, Check&& check, std::shared_ptr<eng::desc>& io,
                      quilError& rc) {
    // The share goes into the caller's io and not into a local, because the returned slot points
    // into this object. Were it released on return, a destroy on another thread could free the
    // slot before the caller used it.
    io = find_object<eng::desc>(func, "io", handle, rc);
    if (!io)
        return nullptr;
    // Without this test a null name would reach slot_of as a request by index, and since the
    // by-name calls pass index 0, slot 0 would be picked without an error.
    if (by_name && name == nullptr) {
        rc = null_pointer(func, "name");
        return nullptr;
    }
    if (no_buffer) {
        rc = null_pointer(func, "dataBuffer");
        return nullptr;
    }
    // The call's own check runs after the buffer pointer test and before the lookup: a null buffer
    // with size 0 reports the pointer, and size 0 with a bad index reports the size.
    if ((rc = check()) != 0)
        return nullptr;
    // The name is passed on only when it is the key, as slot_of would otherwise ignore the index.
    // Lookup failures are logged under the inner name in lookup, the earlier ones under func.
    return slot_of(lookup, input ? io->inputs : io->outputs, index, by_name ? name : nullptr, rc);
}

quilError set_buffer(const char* func, quilrtEngineIO handle, bool input, bool by_name, u32 index, const char* name,
                     const void* data, u64 size) {
    // func comes from the exported wrapper, as __func__ here would name this shared helper in the
    // log.
    return exported(func, [&](const char* f) -> quilError {
        quilError rc = 0;
        std::shared_ptr<eng::desc> io;
        eng::buffer* slot = slot_for(
            f, input ? "set_input" : "set_output", handle, input, by_name, index, name, data == nullptr,
            [&]() -> quilError { return size != 0 ? 0 : invalid_value(f, "buffer size", size); }, io, rc);
        if (slot == nullptr)
            return rc;
        // Only the address is recorded; nothing is copied or owned, so the memory must still be
        // valid when the IO object is executed. Setting a slot again replaces the earlier binding.
        slot->address = reinterpret_cast<uintptr_t>(data);
        slot->size = size;
        return 0;
    });
}

quilError get_buffer(const char* func, quilrtEngineIO handle, bool input, bool by_name, u32 index, const char* name,
                     void** data, u64* size) {
    return exported(func, [&](const char* f) -> quilError {
        quilError rc = 0;
        std::shared_ptr<eng::desc> io;
        eng::buffer* slot = slot_for(
            f, input ? "get_input" : "get_output", handle, input, by_name, index, name, data == nullptr,
            [&]() -> quilError {
                // A null size gives the illegal-parameter code, while a null data pointer gives
                // the null-pointer code from slot_for.
                return size != nullptr ? 0 : null_pointer(f, "size", QUIL_ERR_ENGINE_ILLEGAL_PARAM);
            },
            io, rc);
        // On failure neither *data nor *size has been touched.
        if (slot == nullptr)
            return rc;
        *data = reinterpret_cast<void*>(static_cast<uintptr_t>(slot->address));
        *size = slot->size;
        // A slot that was never bound is no error: it gives a null pointer and size 0, the values
        // it was created with.
        return 0;
    });
}

}  // namespace

}  // namespace quil::rt::engine

using namespace quil::rt::engine;

quilError quilrtEngineCreateIO(quilrtEngineIOInfo info, quilrtEngineIO* io) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (info == nullptr)
            return null_pointer(func, "info");
        if (io == nullptr)
            return null_pointer(func, "io");
        quilError rc = 0;
        // The info handle is looked up in its own table, and the share in m keeps its tensor lists
        // alive while the slots are built.
        std::shared_ptr<eng::meta> m = find_object<eng::meta>(func, "info", info, rc);
        if (!m)
            return rc;
        auto d = std::make_shared<eng::desc>();
        // Batch stays 0 until quilrtEngineSetDynamicBatchSize stores another value.
        d->batch = 0;
        // One unbound slot is made per tensor in the same order, so index i here means the same
        // tensor as index i in the info queries.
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
        // Null is tested apart from the table, so it gets the null-pointer code; remove would
        // merely answer false and lead to the illegal-parameter code.
        if (io == nullptr)
            return null_pointer(func, "io");
        // Only the table's share is dropped: an execute already holding the object finishes with
        // it, while a second destroy of the same handle is refused. The bound card buffers are not
        // freed.
        return io_table::get().remove(io) ? 0 : invalid_value(func, "io", reinterpret_cast<uintptr_t>(io));
    });
}

quilError quilrtEngineSetInputBufferByIndex(quilrtEngineIO io, u32 index, const void* dataBuffer, u64 size) {
    // The two flags are input and by_name; with by_name false the null name is not an error.
    return set_buffer(__func__, io, true, false, index, nullptr, dataBuffer, size);
}
quilError quilrtEngineSetOutputBufferByIndex(quilrtEngineIO io, u32 index, const void* dataBuffer, u64 size) {
    return set_buffer(__func__, io, false, false, index, nullptr, dataBuffer, size);
}
quilError quilrtEngineSetInputBufferByName(quilrtEngineIO io, const char* name, const void* dataBuffer, u64 size) {
    // Index 0 only fills the parameter, as the lookup goes by name and does not read it.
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
        auto d = find_object<eng::desc>(func, "io", io, rc);
        if (!d)
            return rc;
        // The value is stored unchecked and no request is sent; it is part of the object that a
        // later execute is given. Storing 0 restores the initial state.
        d->batch = batchSize;
        return 0;
    });
}
