#pragma once

// The host objects behind the engine API's IO-info and IO handles. The table owns them; a handle
// that is not in it (never made, already destroyed, forged) is refused, never dereferenced.

#include <memory>
#include <mutex>
#include <unordered_map>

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

}  // namespace quil::rt::engine
