// quillite::linker: the host record of this process's card links.
#include "log.hpp"
#include "quil_sys_api.h"
#include "quillite/msys.hpp"

namespace quillite {

namespace {
// The LITE_ macros use k_tag unqualified, so every source that logs through them needs a constant
// with exactly this name in scope.
constexpr const char* k_tag = "quillite-link";
const int32_t k_not_linked = lite_error(0x0B, 0x81);

// Expands to three separate arguments, one for each of the three placeholders in a bracketed group
// of the log texts. The argument is evaluated three times, so pass a plain variable and no
// expression with side effects.
#define END3(m) static_cast<int>((m).enModId), (m).s32GrpId, (m).s32ChnId
}  // namespace

// The lock is held across the card call as well as the map update, so two threads cannot both find
// a pair missing and link it twice. A pair already on record answers 0 without reaching the card.
int32_t linker::link(const ZV_MOD_INFO_T& src, const ZV_MOD_INFO_T& dst) {
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_links.find(src);
    if (it != m_links.end() && it->second.count(dst)) {
        LITE_W("[{}, {}, {}] is already linked to [{}, {}, {}]", END3(src), END3(dst));
        return 0;
    }
    const int32_t rc = QUIL_SYS_Link(&src, &dst);
    if (rc != 0) {
        LITE_E("QUIL_SYS_Link: [{}, {}, {}] -> [{}, {}, {}] fail, ret = {:#x}", END3(src), END3(dst),
               static_cast<uint32_t>(rc));
        return rc;
    }
    // Recorded only after the card accepted the link, so a failed call leaves the map as it was.
    // The subscript creates the destination set on the first link of a source.
    m_links[src].insert(dst);
    LITE_I("[{}, {}, {}] -> [{}, {}, {}] is linked", END3(src), END3(dst));
    return 0;
}

// Removes one pair. Asking for a pair that is not on record is an error here, whereas unlink(src)
// treats a source without links as success.
int32_t linker::unlink(const ZV_MOD_INFO_T& src, const ZV_MOD_INFO_T& dst) {
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_links.find(src);
    if (it == m_links.end() || !it->second.count(dst)) {
        LITE_E("[{}, {}, {}] -> [{}, {}, {}] is not linked", END3(src), END3(dst));
        return k_not_linked;
    }
    const int32_t rc = QUIL_SYS_UnLink(&src, &dst);
    if (rc != 0) {
        LITE_E("QUIL_SYS_UnLink: [{}, {}, {}] -> [{}, {}, {}] fail, ret = {:#x}", END3(src), END3(dst),
               static_cast<uint32_t>(rc));
        return rc;
    }
    it->second.erase(dst);
    // No source may stay in the map with an empty set: unlink(src) takes the mere presence of the
    // key to mean that there is something to unlink.
    if (it->second.empty())
        m_links.erase(it);
    LITE_I("[{}, {}, {}] -> [{}, {}, {}] is unlinked", END3(src), END3(dst));
    return 0;
}

// The caller must hold m_mtx; locking it again here would deadlock, as std::mutex is not
// recursive. A failure does not end the loop: the failed destination stays in the set for a later
// try, and the last error is returned. With three destinations of which the second fails, one
// remains and its code is the result.
int32_t linker::unlink_all_locked(const ZV_MOD_INFO_T& src, dst_set& dsts) {
    int32_t result = 0;
    for (auto d = dsts.begin(); d != dsts.end();) {
        const ZV_MOD_INFO_T dst = *d;
        const int32_t rc = QUIL_SYS_UnLink(&src, &dst);
        if (rc != 0) {
            LITE_E("QUIL_SYS_UnLink: [{}, {}, {}] -> [{}, {}, {}] fail, ret = {:#x}", END3(src), END3(dst),
                   static_cast<uint32_t>(rc));
            result = rc;
            ++d;
            continue;
        }
        LITE_I("[{}, {}, {}] -> [{}, {}, {}] is unlinked", END3(src), END3(dst));
        // erase() returns the following element; advancing the erased iterator would be undefined.
        d = dsts.erase(d);
    }
    return result;
}

int32_t linker::unlink(const ZV_MOD_INFO_T& src) {
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_links.find(src);
    if (it == m_links.end()) {
        LITE_W("no dst are linked to [{}, {}, {}]", END3(src));
        return 0;
    }
    const int32_t rc = unlink_all_locked(src, it->second);
    if (it->second.empty())
        m_links.erase(it);
    return rc;
}

// Goes through every source even after a failure, so one stubborn link does not keep the others in
// place. Sources with failed destinations stay on record, and the last error is returned.
int32_t linker::unlink() {
    std::lock_guard<std::mutex> lock(m_mtx);
    int32_t result = 0;
    for (auto it = m_links.begin(); it != m_links.end();) {
        const int32_t rc = unlink_all_locked(it->first, it->second);
        if (rc != 0)
            result = rc;
        it = it->second.empty() ? m_links.erase(it) : std::next(it);
    }
    return result;
}

// Counts pairs, not sources: one source with two destinations and another with one give 3.
size_t linker::pair_count() {
    std::lock_guard<std::mutex> lock(m_mtx);
    size_t n = 0;
    for (const auto& e : m_links)
        n += e.second.size();
    return n;
}

}  // namespace quillite
