#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace quil::skel {

using QUIL_SKEL_RELEASE_FUNC = void (*)(uint64_t address, void* context, uint64_t memType);

// One instance per process of T, built on first use.
template <typename T>
class CSingleton {
public:
    static T& GetInstance() {
        static T instance;
        return instance;
    }
};

// Release registry: the address of every record handed to the caller, with the function that
// frees it. Release functions run with the registry's lock held and must not call it.
class CMemMgr {
public:
    virtual ~CMemMgr() = default;  // frees the map only; nothing is released at exit

    int RegisterMem(uint64_t address, void* context, uint64_t memType, QUIL_SKEL_RELEASE_FUNC fn);
    int ReleaseMem(uint64_t address);  // -1 for an unknown address
    int ReleaseAll();
    size_t GetCount();

private:
    struct Entry {
        void* context;
        uint64_t memType;
        QUIL_SKEL_RELEASE_FUNC fn;
    };
    std::mutex m_mutex;                          // guards m_entries
    std::unordered_map<uint64_t, Entry> m_entries;
};

}  // namespace quil::skel
