#pragma once

// The engine handles and contexts this worker handed to its host, by value. A value from the host
// reaches the engine only through a lease on a live entry: a destroyed or forged value finds no
// entry and is answered with the invalid-handle status, and a destroy (exclusive lease) waits for
// every call that holds the handle (shared lease) to end.
//
// Lock order: the registry's map mutex, then an entry's use lock, then a context's run lock. The
// map mutex is never held while waiting for an entry.

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace quil {
namespace worker {

class npu_registry {
    struct entry {
        std::shared_mutex use;  // shared: queries and runs; exclusive: context creation, affinity, destroy
        bool live = true;       // written under an exclusive `use`
        // contexts of the handle with their run locks: changed under an exclusive `use` only
        std::unordered_map<uint64_t, std::shared_ptr<std::mutex>> contexts;
        std::shared_ptr<std::mutex> first;  // run lock of the handle's first context, null while it has none
    };

public:
    enum class mode { shared, exclusive };

    // A handle held for one call; empty when the value is not a live handle.
    class lease {
    public:
        lease() = default;
        lease(lease&& other) noexcept;
        lease& operator=(lease&& other) noexcept;
        ~lease();
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;

        explicit operator bool() const { return m_entry != nullptr; }
        // The run lock of context `value` of this handle; null when it is none of its contexts.
        std::shared_ptr<std::mutex> context(uint64_t value) const;
        // The run lock of the handle's first context; null while it has none.
        std::shared_ptr<std::mutex> first_context() const { return m_entry->first; }

        // Exclusive lease only: records a context created on the handle (`value` 0: one the host
        // cannot name, made by the engine inside the handle).
        void add_context(uint64_t value);

    private:
        friend class npu_registry;
        lease(std::shared_ptr<entry> e, mode m);
        void release();
        std::shared_ptr<entry> m_entry;
        mode m_mode = mode::shared;
    };

    // Records a handle the engine created.
    void add(uint64_t handle);
    // Holds handle `handle` for one call (waits while another call holds it exclusively).
    lease acquire(uint64_t handle, mode m);
    // Exclusive lease only: the engine destroyed the handle; later acquires find nothing.
    void remove(lease& l, uint64_t handle);

private:
    std::mutex m_mtx;  // guards m_entries
    std::unordered_map<uint64_t, std::shared_ptr<entry>> m_entries;
};

}  // namespace worker
}  // namespace quil
