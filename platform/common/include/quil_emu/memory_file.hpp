#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quil::emu {

// A physical memory file: sparse, file offset = physical address.
class memory_file {
public:
    // Opens (and with `create`, creates and sizes) the file. Null and -errno on failure.
    static std::shared_ptr<memory_file> open(const std::string& path, uint64_t size, bool create,
                                             int* error = nullptr);
    ~memory_file();
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;

    int fd() const { return m_fd; }
    uint64_t size() const { return m_size; }
    dev_t dev() const { return m_dev; }
    ino_t ino() const { return m_ino; }
    const std::string& path() const { return m_path; }

    // The whole file mapped shared into this process (made on first use); null on failure.
    uint8_t* base();
    // True when [addr, addr + len) lies in the file and len > 0.
    bool contains(uint64_t addr, uint64_t len) const;

    // Backs a range with storage now, so that a full disk fails here rather than as SIGBUS later.
    int reserve(uint64_t addr, uint64_t len);
    // Gives a range's storage back; it reads as zero afterwards. The watchers are told.
    void release(uint64_t addr, uint64_t len);

    // `fn(addr, len)` runs on every release from this process from now on, until unwatched (an
    // id > 0). Once unwatch_releases returns, it runs no more.
    using release_fn = std::function<void(uint64_t addr, uint64_t len)>;
    uint64_t watch_releases(release_fn fn);
    void unwatch_releases(uint64_t id);

private:
    memory_file() = default;

    int m_fd = -1;
    uint64_t m_size = 0;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    std::string m_path;
    std::mutex m_base_mtx;      // guards m_base
    uint8_t* m_base = nullptr;
    std::mutex m_watch_mtx;  // guards the two below, held while the watchers run
    std::map<uint64_t, release_fn> m_watchers;
    uint64_t m_next_watch = 0;
};

}  // namespace quil::emu
