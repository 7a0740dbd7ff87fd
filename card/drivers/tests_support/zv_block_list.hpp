// The card's block list ("/proc/zv_proc/mem_cmm_info") read by a card process: whether a block
// starts at an address. A block freed by its owner while an engine job holds its reference stays
// listed until the job has ended.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "zv_sys_api.h"

namespace zv::test {

inline bool block_listed(ZV_U64 phys) {
    std::ifstream in("/proc/zv_proc/mem_cmm_info");
    std::stringstream text;
    text << in.rdbuf();
    char key[40];
    std::snprintf(key, sizeof(key), "phys(0x%08lX,", static_cast<unsigned long>(phys));
    return text.str().find(key) != std::string::npos;
}

// Waits (bounded; the bound ends a hung job only) until no block starts at `phys`.
inline bool block_gone(ZV_U64 phys) {
    for (int i = 0; i < 60000; ++i) {
        if (!block_listed(phys)) return true;
        ::usleep(1000);
    }
    return false;
}

}  // namespace zv::test
