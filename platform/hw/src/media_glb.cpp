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
    uint32_t enabled() const override {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_enable;
    }
    uint32_t pending(uint64_t clear_word) const override {
        std::lock_guard<std::mutex> lock(m_mtx);
        return clear_word == glb_int_clear0 ? m_pending[0] : clear_word == glb_int_clear1 ? m_pending[1] : 0;
    }
    void raise(uint32_t bits) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_pending[0] |= bits;
        m_pending[1] |= bits;
        store(glb_int_clear0, m_pending[0]);
        store(glb_int_clear1, m_pending[1]);
    }
    void wrote(uint64_t offset, uint32_t value) {
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_writes[{offset, value}];
        // The per-bit words keep the bits the write did not name.
        if (offset == glb_int_enable) {
            m_enable |= value;
            store(offset, m_enable);
        } else if (offset == glb_int_clear0 || offset == glb_int_clear1) {
            uint32_t& p = m_pending[offset == glb_int_clear0 ? 0 : 1];
            p &= ~value;
            store(offset, p);
        }
    }
    void set_words(uint8_t* words) { m_words = words; }

private:
    void store(uint64_t offset, uint32_t value) {
        if (m_words) *reinterpret_cast<volatile uint32_t*>(m_words + offset) = value;
    }

    mutable std::mutex m_mtx;  // guards m_writes, m_enable, m_pending and the per-bit words
    uint8_t* m_words = nullptr;
    uint32_t m_enable = 0;
    uint32_t m_pending[2] = {0, 0};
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
    made->set_words(k.phys(glb_phys, glb_size));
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
