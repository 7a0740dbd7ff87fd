#pragma once

// The lite pipeline's process-wide system object: card modules up and down in a fixed order,
// the decoder clock, and the host record of card links between module end points.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "quillite/types.hpp"
#include "singleton.hpp"
#include "zv_mod_id.h"

namespace quillite {

struct msys_attr {
    uint32_t modules;  // module bits (types.hpp)
    uint32_t vdec_grp_num;
    uint32_t venc_thread_num;
    ZV_VDEC_HWCLK_E vdec_clk;
};

// The card links made by this process. A pair is recorded only while the card holds it.
class linker {
public:
    int32_t link(const ZV_MOD_INFO_T& src, const ZV_MOD_INFO_T& dst);
    int32_t unlink(const ZV_MOD_INFO_T& src, const ZV_MOD_INFO_T& dst);
    int32_t unlink(const ZV_MOD_INFO_T& src);  // every destination of one source
    int32_t unlink();                          // every pair

    struct hash_fn {
        size_t operator()(const ZV_MOD_INFO_T& m) const {
            return static_cast<size_t>(static_cast<int64_t>(static_cast<int32_t>(m.enModId) ^ m.s32GrpId ^ m.s32ChnId));
        }
    };
    struct hash_equal {
        bool operator()(const ZV_MOD_INFO_T& a, const ZV_MOD_INFO_T& b) const {
            return a.enModId == b.enModId && a.s32GrpId == b.s32GrpId && a.s32ChnId == b.s32ChnId;
        }
    };
    using dst_set = std::unordered_set<ZV_MOD_INFO_T, hash_fn, hash_equal>;

    size_t pair_count();

private:
    // Unlinks every destination of `dsts` on the card; keeps those the card refused.
    int32_t unlink_all_locked(const ZV_MOD_INFO_T& src, dst_set& dsts);

    std::mutex m_mtx;  // guards m_links; held for each whole operation, card calls included
    std::unordered_map<ZV_MOD_INFO_T, dst_set, hash_fn, hash_equal> m_links;
};

class msys : public quil::singleton<msys> {
public:
    msys() = default;
    virtual ~msys() = default;  // drops what is left without card calls

    int32_t init(const msys_attr& attr);
    int32_t deinit();
    int32_t link(const ZV_MOD_INFO_T& src, const ZV_MOD_INFO_T& dst) { return m_linker.link(src, dst); }
    int32_t unlink(const ZV_MOD_INFO_T& src, const ZV_MOD_INFO_T& dst) { return m_linker.unlink(src, dst); }
    int32_t set_vdec_clk(ZV_VDEC_HWCLK_E clk);
    linker& links() { return m_linker; }

private:
    linker m_linker;
    std::list<std::function<int32_t()>> m_deinits;  // in the order the modules came up
};

}  // namespace quillite
