#include "common.hpp"

#include <iterator>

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

namespace {

// In the order a thread may nest them: the initialisation lock first, the heap's last.
area_mutex* const k_fork_order[] = {&g_init_mutex, &g_mem_mutex,  &g_link_mutex,    &g_pts_mutex,
                                    &g_pool_mutex, &g_timer64_mutex, &g_osmem_mutex};

void lock_all() {
    for (area_mutex* m : k_fork_order) m->fork_lock();
}
void unlock_all() {
    for (auto it = std::rbegin(k_fork_order); it != std::rend(k_fork_order); ++it) (*it)->fork_unlock();
}

}  // namespace

void guard_area_mutexes_across_fork() {
    static const bool registered = [] {
        ::pthread_atfork(lock_all, unlock_all, unlock_all);
        return true;
    }();
    (void)registered;
}

int dev_ioctl(int fd, unsigned long request, void* arg) { return quil_dev_ioctl(fd, request, arg); }

}  // namespace zv::sys
