// libzv_ivps of the emulated card: a range of card memory mapped for the CPU through "/dev/mem",
// for the calls the library works itself (drawing, the pyramid's masks and bottom level).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdint>

#include "quil_dev.h"

namespace zv_ivps {

class card_map {
public:
    // Maps [phy, phy + len); `at()` is null when the range is not card memory.
    card_map(uint64_t phy, uint64_t len) {
        if (phy == 0 || len == 0) return;
        const uint64_t first = phy & ~uint64_t(4095);
        m_len = (phy - first + len + 4095) & ~uint64_t(4095);
        m_fd = quil_dev_open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
        if (m_fd < 0) return;
        void* m = quil_dev_mmap(nullptr, m_len, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, static_cast<off_t>(first));
        if (m == MAP_FAILED) return;
        m_base = static_cast<uint8_t*>(m);
        m_at = m_base + (phy - first);
    }
    ~card_map() {
        if (m_base) quil_dev_munmap(m_base, m_len);
        if (m_fd >= 0) quil_dev_close(m_fd);
    }
    card_map(const card_map&) = delete;
    card_map& operator=(const card_map&) = delete;

    uint8_t* at() const { return m_at; }

private:
    int m_fd = -1;
    uint8_t* m_base = nullptr;
    uint8_t* m_at = nullptr;
    uint64_t m_len = 0;
};

}  // namespace zv_ivps
