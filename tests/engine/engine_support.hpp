#pragma once

// The engine end-to-end tests and benchmark: card buffers, model files on the host and models in
// card memory.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "quil_rt_api.h"
#include "quil_rt_engine_api.h"

namespace engine_e2e {

// A card buffer, freed with the object.
class card_buffer {
public:
    explicit card_buffer(size_t size) : m_size(size) {
        if (quilrtMalloc(&m_addr, size, QUIL_MEM_MALLOC_HUGE_FIRST) != 0)
            m_addr = nullptr;
    }
    ~card_buffer() { release(); }
    card_buffer(const card_buffer&) = delete;
    card_buffer& operator=(const card_buffer&) = delete;
    void* get() const { return m_addr; }
    size_t size() const { return m_size; }
    bool write(const void* data, size_t size) const {
        return m_addr != nullptr && quilrtMemcpy(m_addr, data, size, QUIL_MEMCPY_HOST_TO_DEVICE) == 0;
    }
    bool write(const std::string& bytes) const { return write(bytes.data(), bytes.size()); }
    std::vector<uint8_t> read(size_t size) const {
        std::vector<uint8_t> out(size);
        if (m_addr == nullptr || quilrtMemcpy(out.data(), m_addr, size, QUIL_MEMCPY_DEVICE_TO_HOST) != 0)
            out.clear();
        return out;
    }
    void release() {
        if (m_addr != nullptr)
            quilrtFree(m_addr);
        m_addr = nullptr;
    }

private:
    void* m_addr = nullptr;
    size_t m_size;
};

// A model file in a private temporary folder, removed with the object.
class model_file {
public:
    explicit model_file(const std::string& bytes) {
        char dir[] = "/tmp/quil-engine-e2e.XXXXXX";
        if (::mkdtemp(dir) != nullptr)
            m_dir = dir;
        m_path = m_dir + "/model.bin";
        std::ofstream(m_path, std::ios::binary) << bytes;
    }
    ~model_file() {
        std::remove(m_path.c_str());
        std::remove((m_dir + "/link").c_str());
        ::rmdir(m_dir.c_str());
    }
    model_file(const model_file&) = delete;
    model_file& operator=(const model_file&) = delete;
    const char* path() const { return m_path.c_str(); }
    // A symbolic link to the file, in the same folder.
    std::string link() const {
        const std::string l = m_dir + "/link";
        (void)::symlink(m_path.c_str(), l.c_str());
        return l;
    }

private:
    std::string m_dir;
    std::string m_path;
};

// `bytes` loaded from a card buffer of its own, freed once the load was answered.
inline quilError load_from_memory(const std::string& bytes, u64* id) {
    card_buffer image(bytes.size());
    if (!image.write(bytes))
        return -1;
    return quilrtEngineLoadFromMem(image.get(), bytes.size(), id);
}

inline std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

inline std::vector<uint8_t> plus(std::vector<uint8_t> v, int add) {
    for (auto& b : v)
        b = static_cast<uint8_t>(b + add);
    return v;
}

}  // namespace engine_e2e
