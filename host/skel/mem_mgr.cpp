/*
 * Maps each address to its release function and drops the entry before that function runs, so one
 * registration is released at most once. All methods take the same lock.
 */
#include "mem_mgr.hpp"

namespace quil::skel {

int CMemMgr::RegisterMem(uint64_t address, void* context, uint64_t memType, QUIL_SKEL_RELEASE_FUNC fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(address);
    if (it != m_entries.end()) {
        // An address registered again has its old release function run before the new entry takes
        // its place.
        const Entry old = it->second;
        m_entries.erase(it);
        if (old.fn != nullptr) old.fn(address, old.context, old.memType);
    }
    m_entries[address] = Entry{context, memType, fn};
    return 0;
}

int CMemMgr::ReleaseMem(uint64_t address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(address);
    if (it == m_entries.end()) return -1;
    const Entry entry = it->second;
    m_entries.erase(it);
    if (entry.fn != nullptr) entry.fn(address, entry.context, entry.memType);
    return 0;
}

int CMemMgr::ReleaseAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unordered_map<uint64_t, Entry> entries;
    // The swap leaves the registry empty before the first function runs; the order of release is
    // unspecified.
    entries.swap(m_entries);
    for (const auto& [address, entry] : entries)
        if (entry.fn != nullptr) entry.fn(address, entry.context, entry.memType);
    return 0;
}

size_t CMemMgr::GetCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

}  // namespace quil::skel
