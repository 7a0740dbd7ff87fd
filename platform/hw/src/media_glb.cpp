// The media global block shared by the media engine models.
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "quil_media_glb.hpp"

namespace quil::hw::media {

namespace {

class block : public global_block {
public:
    unsigned long writes(uint64_t offset, uint32_t bits) const override {
        std::lock_guard<std::mutex> lock(m_mtx);
        unsigned long n = 0;
        for (const auto& w : m_writes)
            if (w.first.first == offset && (w.first.second & bits) == bits) n += w.second;
        return n;
    }
    void wrote(uint64_t offset, uint32_t value) {
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_writes[{offset, value}];
    }

private:
    mutable std::mutex m_mtx;  // guards m_writes
    std::map<std::pair<uint64_t, uint32_t>, unsigned long> m_writes;
};

std::mutex g_mtx;  // guards g_blocks
// By kernel; a block lives as long as the kernel's watch holds it.
std::map<const kern::kernel*, std::weak_ptr<block>> g_blocks;

}  // namespace

std::shared_ptr<global_block> shared_block(kern::kernel& k, int* error) {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& slot = g_blocks[&k];
    if (auto b = slot.lock()) return b;
    auto made = std::make_shared<block>();
    // The hook keeps the block alive as long as the kernel's window.
    int rc = k.watch(glb_phys, glb_size,
                     kern::register_hooks{nullptr, [made](uint64_t off, uint64_t v, unsigned) {
                                              made->wrote(off, static_cast<uint32_t>(v));
                                          }});
    if (rc < 0) {
        g_blocks.erase(&k);
        if (error) *error = rc;
        return nullptr;
    }
    slot = made;
    return made;
}

}  // namespace quil::hw::media
