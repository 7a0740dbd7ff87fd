#pragma once

// Card memory named by physical address in a host request: the check that the range lies in a
// block the card memory driver allocated, and a mapping of such a range for one call.

#include <cstdint>

#include "zv_sys_api.h"

namespace quil {
namespace worker {

// True when [phy, phy + size) lies inside one block that the card memory driver allocated to
// this process (and so below 4 GiB in size).
inline bool allocated(uint64_t phy, uint64_t size) {
    if (phy == 0 || size == 0 || size > UINT32_MAX)
        return false;
    ZV_S32 type = 0;
    ZV_VOID* vir = nullptr;
    ZV_U32 left = 0;  // bytes from phy to the block's end
    return ZV_SYS_MemGetBlockInfoByPhy(phy, &type, &vir, &left) == 0 && size <= left;
}

// A non-cached mapping of one request's range, undone at scope exit.
class temp_map {
public:
    temp_map(uint64_t phy, uint32_t size) : m_size(size), m_vir(ZV_SYS_Mmap(phy, size)) {}
    ~temp_map() {
        if (m_vir)
            (void)ZV_SYS_Munmap(m_vir, m_size);
    }
    temp_map(const temp_map&) = delete;
    temp_map& operator=(const temp_map&) = delete;
    void* get() const { return m_vir; }
    int32_t unmap() {  // the unmap's result
        void* v = m_vir;
        m_vir = nullptr;
        return ZV_SYS_Munmap(v, m_size);
    }

private:
    uint32_t m_size;
    void* m_vir;
};

}  // namespace worker
}  // namespace quil
