#include "common.hpp"

#include "quil_dev.h"

namespace zv::sys {

area_mutex g_init_mutex("SYS_INIT_MUTEX");
area_mutex g_mem_mutex("SYS_MEM_MUTEX");
area_mutex g_link_mutex("SYS_LINK_MUTEX");
area_mutex g_pts_mutex("SYS_PTS_MUTEX");
area_mutex g_pool_mutex("SYS_POOL_MUTEX");
area_mutex g_timer64_mutex("SYS_TIMER64_MUTEX");

void area_mutex::lock(const char* func, int line) {
    if (pthread_mutex_lock(&m_mtx) != 0)
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: %s_LOCK failed.\n", func, line, m_name);
}

void area_mutex::unlock(const char* func, int line) {
    if (pthread_mutex_unlock(&m_mtx) != 0)
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: %s_UNLOCK failed.\n", func, line,
                           m_name);
}

int dev_ioctl(int fd, unsigned long request, void* arg) { return quil_dev_ioctl(fd, request, arg); }

}  // namespace zv::sys
