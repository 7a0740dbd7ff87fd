#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "quil_dev_server.hpp"

namespace quil::emu::vdec {

// The decoder driver's group ids, 0 to 163 card-wide: a process reserves an id it names or
// has the driver choose the lowest free one; an id is held by the open file that reserved it
// and is freed by a release from that file or when the file goes away. A group id is its
// process's group card-wide: links and link dispatches name it by the id.
class group_ids {
public:
    static constexpr unsigned count = 164;
    static bool serves(unsigned long code);
    long ioctl(uint64_t file, dev::caller& who, unsigned long code, uint64_t arg);
    void drop_file(uint64_t file);
    // The process that holds id `id` (its pid on the card, as the link table knows processes), 0
    // when it is free (or out of range).
    pid_t holder(uint32_t id);
    // "grp_ids=<held>".
    std::string stats();

private:
    std::mutex m_mtx;  // guards m_holder and m_pid
    uint64_t m_holder[count] = {};  // the holding file, 0 for a free id
    pid_t m_pid[count] = {};        // the process of the holding file, its pid on the card
};

}  // namespace quil::emu::vdec
