// Group-id requests of the decoder driver: allocate, check and reserve, release.
#include "vdec_groups.hpp"

#include <cerrno>

#include "quil_emu/log.hpp"

namespace quil::emu::vdec {

namespace {

// Keeps a table of which open file holds each group id and answers the driver's requests on it.
// Allocation, reservation and release go through ioctl, while drop_file frees what a file still
// holds. One mutex covers both arrays, so an id's holder and pid change together and holder never
// sees half an update.
constexpr const char* tag = "vdec";
constexpr unsigned long k_allocate = 0x80086B31ul, k_check_reserve = 0x40086B32ul, k_release = 0x40086B33ul;
// The driver's own answers, which the library passes on.
constexpr long k_no_free_group = 0x80080183l, k_group_exists = 0x80080116l;

}  // namespace

bool group_ids::serves(unsigned long code) { return code == k_allocate || code == k_check_reserve || code == k_release; }

long group_ids::ioctl(uint64_t file, dev::caller& who, unsigned long code, uint64_t arg) {
    if (!arg) return -EFAULT;
    std::lock_guard<std::mutex> lock(m_mtx);
    if (code == k_allocate) {
        for (uint32_t id = 0; id < count; ++id)
            if (!m_holder[id]) {
                // The id reaches the caller before it is marked as held, so a failed write leaves
                // it free instead of reserved for a caller that never learned its number.
                if (who.write(arg, &id, sizeof(id)) < 0) return -EFAULT;
                m_holder[id] = file;
                m_pid[id] = who.own_pid();
                return 0;
            }
        QUIL_EMU_LOG(info, tag, "no free group id");
        return k_no_free_group;
    }
    int32_t id = -1;
    if (who.read(arg, &id, sizeof(id)) < 0) return -EFAULT;
    // With 164 ids, 163 is the last accepted; -1 and 164 both stop here, before the value indexes
    // the arrays.
    if (id < 0 || static_cast<uint32_t>(id) >= count) {
        QUIL_EMU_LOG(warn, tag, "group id {} out of range", id);
        return -EINVAL;
    }
    uint64_t& holder = m_holder[id];
    if (code == k_check_reserve) {
        if (holder) return k_group_exists;
        holder = file;
        m_pid[id] = who.own_pid();
        return 0;
    }
    // Ownership goes by open file, not by pid. Releasing an id that is already free passes this
    // test and returns 0.
    if (holder && holder != file) {  // another process's id
        QUIL_EMU_LOG(warn, tag, "release of group id {} that the caller does not hold", id);
        return -EPERM;
    }
    holder = 0;
    m_pid[id] = 0;
    return 0;
}

void group_ids::drop_file(uint64_t file) {
    std::lock_guard<std::mutex> lock(m_mtx);
    for (uint32_t id = 0; id < count; ++id)
        if (m_holder[id] == file) {
            m_holder[id] = 0;
            m_pid[id] = 0;
        }
}

pid_t group_ids::holder(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mtx);
    // The range test comes first, so an id of 164 or more never reads past the array.
    return id < count && m_holder[id] ? m_pid[id] : 0;
}

std::string group_ids::stats() {
    std::lock_guard<std::mutex> lock(m_mtx);
    unsigned held = 0;
    for (uint64_t h : m_holder) held += h ? 1 : 0;
    return "grp_ids=" + std::to_string(held) + " ";
}

}  // namespace quil::emu::vdec
