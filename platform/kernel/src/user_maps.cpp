// User mappings during a device call: the caller's seam takes back a range it mapped.
#include "state.hpp"

extern "C" {

int ZV_OSAL_MEM_UserMunmap(unsigned long addr, unsigned long len) {
    quil::kern::call_context& ctx = quil::kern::context();
    if (!ctx.caller) return -ESRCH;
    if (len == 0 || addr % 4096) return -EINVAL;
    unsigned long pages = (len + 4095) / 4096 * 4096;
    if (pages < len) return -EINVAL;
    return ctx.caller->unmap(addr, pages);
}

int ZV_OSAL_MEM_HasUserSpace(void) { return quil::kern::context().caller ? 1 : 0; }

}  // extern "C"
