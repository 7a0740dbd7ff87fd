#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace quil::rt {

// Live objects by address: handles that come from the application are resolved here, so a stale
// or foreign handle is refused instead of dereferenced.
template <typename T>
class registry {
public:
    static registry& get() {
        static registry* instance = new registry;  // outlives every object at exit
        return *instance;
    }
    void add(const std::shared_ptr<T>& object) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_objects[object.get()] = object;
    }
    void remove(const T* object) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_objects.erase(object);
    }
    std::shared_ptr<T> find(const void* handle) {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_objects.find(static_cast<const T*>(handle));
        return it == m_objects.end() ? nullptr : it->second.lock();
    }

private:
    std::mutex m_mtx;  // guards m_objects
    std::unordered_map<const T*, std::weak_ptr<T>> m_objects;
};

}  // namespace quil::rt
