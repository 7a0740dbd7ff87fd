#pragma once

// Small blocks given back for reuse: the shared records of received packages come from here, so a
// package in flight costs no allocation once as many were in flight before.

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace quil {

class block_cache {
public:
    static constexpr size_t block = 128;  // bytes a block holds
    static constexpr size_t kept = 256;   // blocks kept at most; more go back to the heap

    block_cache() { m_free.reserve(kept); }
    ~block_cache() {
        for (void* p : m_free)
            ::operator delete(p);
    }
    block_cache(const block_cache&) = delete;
    block_cache& operator=(const block_cache&) = delete;

    void* take() {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (!m_free.empty()) {
                void* p = m_free.back();
                m_free.pop_back();
                return p;
            }
        }
        return ::operator new(block);
    }
    void give(void* p) {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (m_free.size() < kept) {
                m_free.push_back(p);  // reserved: never allocates
                return;
            }
        }
        ::operator delete(p);
    }

    // The process's cache of package records; never destroyed, as records may outlive statics.
    static block_cache& records() {
        static auto* cache = new block_cache;
        return *cache;
    }

private:
    std::mutex m_mtx;
    std::vector<void*> m_free;
};

// An allocator over block_cache::records() for objects that fit a block (a shared pointer's
// control block with its record, made by std::allocate_shared); larger ones go to the heap.
template <class T>
struct record_allocator {
    using value_type = T;
    record_allocator() = default;
    template <class U>
    record_allocator(const record_allocator<U>&) {}
    static constexpr bool cached(size_t n) {
        return n * sizeof(T) <= block_cache::block && alignof(T) <= alignof(std::max_align_t);
    }
    T* allocate(size_t n) {
        return static_cast<T*>(cached(n) ? block_cache::records().take() : ::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (cached(n))
            block_cache::records().give(p);
        else
            ::operator delete(p);
    }
    template <class U>
    bool operator==(const record_allocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const record_allocator<U>&) const {
        return false;
    }
};

}  // namespace quil
