#pragma once

// The host objects behind the engine API's IO-info and IO handles. The table owns them; a handle
// that is not in it (never made, already destroyed, forged) is refused, never dereferenced.

#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine_exchange.hpp"
#include "runtime/engine.hpp"

namespace quil::rt::engine {

template <typename T>
class object_table {
public:
    static object_table& get() {
        static object_table* instance = new object_table;  // outlives every object at exit
        return *instance;
    }
    // The handle of the new object.
    void* add(std::shared_ptr<T> object) {
        void* handle = object.get();
        std::lock_guard<std::mutex> lock(m_mtx);
        m_objects[handle] = std::move(object);
        return handle;
    }
    std::shared_ptr<T> find(const void* handle) {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_objects.find(handle);
        return it == m_objects.end() ? nullptr : it->second;
    }
    // False when the handle names no object. A query under way keeps its object until it ends.
    bool remove(const void* handle) {
        std::shared_ptr<T> gone;
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_objects.find(handle);
        if (it == m_objects.end())
            return false;
        gone = std::move(it->second);
        m_objects.erase(it);
        return true;
    }

private:
    std::mutex m_mtx;  // guards m_objects
    std::unordered_map<const void*, std::shared_ptr<T>> m_objects;
};

using io_info_table = object_table<quil::pkg::runtime::engine::meta>;  // quilrtEngineIOInfo
using io_table = object_table<quil::pkg::runtime::engine::desc>;       // quilrtEngineIO

// The object behind the handle argument `name`, or null with the code in `rc`: the null-pointer
// code for a null handle, the invalid-argument code for one the table does not hold.
template <typename T>
std::shared_ptr<T> find_object(const char* func, const char* name, const void* handle, quilError& rc) {
    if (handle == nullptr) {
        rc = null_pointer(func, name);
        return nullptr;
    }
    std::shared_ptr<T> object = object_table<T>::get().find(handle);
    if (!object)
        rc = invalid_value(func, name, reinterpret_cast<uintptr_t>(handle));
    return object;
}

}  // namespace quil::rt::engine
