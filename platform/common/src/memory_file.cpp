#include "quil_emu/memory_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"

namespace quil::emu {

std::shared_ptr<memory_file> memory_file::open(const std::string& path, uint64_t size, bool create,
                                               int* error) {
    auto fail = [&](int err) {
        if (error) *error = -err;
        QUIL_EMU_LOG(error, "mem", "memory file {}: {}", path, strerror(err));
        return std::shared_ptr<memory_file>();
    };
    // A new file is made afresh, and an existing one is never reached through a link.
    int fd = create ? wire::create_exclusive(path, O_RDWR) : ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(create ? -fd : errno);
    if (create && ::ftruncate(fd, static_cast<off_t>(size)) < 0) {
        int err = errno;
        ::close(fd);
        return fail(err);
    }
    struct stat st{};
    if (::fstat(fd, &st) < 0) {
        int err = errno;
        ::close(fd);
        return fail(err);
    }
    if (!create && size == 0) size = static_cast<uint64_t>(st.st_size);
    if (static_cast<uint64_t>(st.st_size) < size) {
        ::close(fd);
        return fail(EINVAL);
    }
    std::shared_ptr<memory_file> mem(new memory_file());
    mem->m_fd = fd;
    mem->m_size = size;
    mem->m_dev = st.st_dev;
    mem->m_ino = st.st_ino;
    mem->m_path = path;
    return mem;
}

memory_file::~memory_file() {
    if (m_base) ::munmap(m_base, m_size);
    if (m_fd >= 0) ::close(m_fd);
}

uint8_t* memory_file::base() {
    std::lock_guard<std::mutex> lock(m_base_mtx);
    if (!m_base) {
        void* p = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, m_fd, 0);
        if (p == MAP_FAILED) {
            QUIL_EMU_LOG(error, "mem", "map {} ({:#x} bytes): {}", m_path, m_size, strerror(errno));
            return nullptr;
        }
        m_base = static_cast<uint8_t*>(p);
    }
    return m_base;
}

bool memory_file::contains(uint64_t addr, uint64_t len) const {
    return len > 0 && addr < m_size && len <= m_size - addr;
}

int memory_file::reserve(uint64_t addr, uint64_t len) {
    if (!contains(addr, len)) return -EINVAL;
    int rc;
    do {
        rc = ::fallocate(m_fd, 0, static_cast<off_t>(addr), static_cast<off_t>(len));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return 0;
    // File systems without fallocate still work; only a full one is refused.
    return errno == EOPNOTSUPP ? 0 : -errno;
}

void memory_file::release(uint64_t addr, uint64_t len) {
    if (!contains(addr, len)) return;
    if (::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(addr),
                    static_cast<off_t>(len)) < 0 && errno != EOPNOTSUPP)
        QUIL_EMU_LOG(warn, "mem", "release {:#x}+{:#x} of {}: {}", addr, len, m_path, strerror(errno));
    std::lock_guard<std::mutex> lock(m_watch_mtx);
    for (const auto& kv : m_watchers) kv.second(addr, len);
}

uint64_t memory_file::watch_releases(release_fn fn) {
    std::lock_guard<std::mutex> lock(m_watch_mtx);
    m_watchers[++m_next_watch] = std::move(fn);
    return m_next_watch;
}

void memory_file::unwatch_releases(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_watch_mtx);
    m_watchers.erase(id);
}

}  // namespace quil::emu
