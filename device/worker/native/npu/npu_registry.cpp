/*
 * Finds entries under the map mutex, then waits for an entry's own lock with the mutex given back,
 * so a busy handle does not block lookups of others. The lock travels in a move-only lease whose
 * destructor gives it back. Because a waiter may get the lock only after a destroy, acquire tests
 * the entry's live flag before it answers.
 */
#include "worker/native/npu/npu_registry.hpp"

#include <utility>

namespace quil {
namespace worker {

npu_registry::lease::lease(std::shared_ptr<entry> e, mode m) : m_entry(std::move(e)), m_mode(m) {}

npu_registry::lease::lease(lease&& other) noexcept
    : m_entry(std::move(other.m_entry)), m_mode(other.m_mode) {}

npu_registry::lease& npu_registry::lease::operator=(lease&& other) noexcept {
    if (this != &other) {
        release();
        m_entry = std::move(other.m_entry);
        m_mode = other.m_mode;
    }
    return *this;
}

npu_registry::lease::~lease() { release(); }

void npu_registry::lease::release() {
    if (!m_entry)
        return;
    if (m_mode == mode::exclusive)
        m_entry->use.unlock();
    else
        m_entry->use.unlock_shared();
    // Only after the unlock: once remove has erased the map's reference, this may be the last
    // owner of the entry and of the lock just used.
    m_entry.reset();
}

std::shared_ptr<std::mutex> npu_registry::lease::context(uint64_t value) const {
    if (value == 0)
        return nullptr;
    auto it = m_entry->contexts.find(value);
    return it == m_entry->contexts.end() ? nullptr : it->second;
}

void npu_registry::lease::add_context(uint64_t value) {
    auto run_lock = std::make_shared<std::mutex>();
    if (value != 0)
        m_entry->contexts.emplace(value, run_lock);
    if (!m_entry->first)
        m_entry->first = std::move(run_lock);
}

void npu_registry::add(uint64_t handle) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_entries[handle] = std::make_shared<entry>();
}

npu_registry::lease npu_registry::acquire(uint64_t handle, mode m) {
    std::shared_ptr<entry> e;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_entries.find(handle);
        if (it == m_entries.end())
            return {};
        e = it->second;
    }
    if (m == mode::exclusive)
        e->use.lock();
    else
        e->use.lock_shared();
    // Built before the live test, so the early return below unlocks through the lease's
    // destructor.
    lease l(e, m);
    if (!e->live)  // destroyed while this call waited
        return {};
    return l;
}

void npu_registry::remove(lease& l, uint64_t handle) {
    l.m_entry->live = false;
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_entries.find(handle);
    // A value added again meanwhile has a new entry, which must stay.
    if (it != m_entries.end() && it->second == l.m_entry)
        m_entries.erase(it);
}

}  // namespace worker
}  // namespace quil
