/*
 * Serves physical memory blocks through ioctl and mmap on an open file, and a meminfo text built
 * at open. install() registers two nodes whose callbacks refer weakly to the driver; an open
 * memory file holds it strongly and gives its blocks back when destroyed. Requests go from the
 * file, which guards its own block list, into the driver, which guards the pool, the armed faults
 * and a registry of held blocks. The file's lock is taken before the driver's, never the other way
 * round. A shared page carries the cache counters and the flags that route cache commands to the
 * driver.
 */
#include "quil_mmb_driver.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "allocator.hpp"
#include "quil_emu/log.hpp"
#include "zv_mmb_dev.h"

namespace quil::emu::mmb {

namespace {

constexpr const char* tag = "mmb";
// Also the block limit given to the allocator, so a file's block list cannot overrun sg_list in
// alloc_sg().
constexpr uint32_t max_sg = 64;

// Records of the driver's commands (little-endian).
struct sg_entry {
    uint64_t phyaddr;
    uint64_t virtaddr;
    uint32_t size;
    uint32_t pad;
};
struct scatterlist {
    int32_t num;
    int32_t size;
    sg_entry sg_list[max_sg];
};
struct cache_range {
    uint64_t phy;
    uint64_t vir;
    uint32_t size;
    uint32_t pad;
};
static_assert(sizeof(sg_entry) == 24, "sg entry is 24 bytes");
// 8 bytes of header plus 64 entries of 24 bytes: 8 + 1536 = 1544. The records are copied to and
// from callers as raw bytes, so a layout change would break them.
static_assert(sizeof(scatterlist) == 1544, "scatter list is 1544 bytes");
static_assert(offsetof(scatterlist, sg_list) == 8, "entries at offset 8");
static_assert(sizeof(cache_range) == 24, "cache record is 24 bytes");

// Dispatch compares only the number part of a request. Size and direction bits are ignored, except
// that the range query checks its size.
enum : unsigned { CMD_GET_PHY = 3, CMD_ALLOC = 4, CMD_ALLOC_CACHED = 5, CMD_FLUSH = 6, CMD_INVALIDATE = 7, CMD_ALLOC_SG = 8,
                  CMD_QUERY_RANGE = _IOC_NR(ZV_MMB_QUERY_RANGE) };
static_assert(CMD_QUERY_RANGE == 9, "the range query is command 9");

}  // namespace

// The cache commands only check the range on coherent memory: callers' seams answer them
// themselves (counted in the shared page) unless a fault switch for them is armed.
constexpr unsigned local_cmds[] = {CMD_FLUSH, CMD_INVALIDATE};

// State shared by the open files of one install(). Methods ending in _locked expect m_mtx to be
// held; the public ones that use the pool, faults or registry take it themselves and must not be
// called under it, since std::mutex is not recursive.
class driver : public std::enable_shared_from_this<driver> {
public:
    driver(const config& cfg, std::shared_ptr<dev::shared_page> page)
        : m_cfg(cfg), m_page(std::move(page)), m_pool(cfg.pool_base, cfg.pool_size) {}

    // One contiguous stretch. Its size is already in whole pages, so it goes back to the pool
    // exactly as it was taken.
    struct block {
        uint64_t phy;
        uint64_t size;
    };

    // Faults, armed by the control node, each taken once (sg_blocks stays until cleared).
    struct faults {
        unsigned fail_cmd = 0;
        // The block count wanted from the pool; 0 lets the pool choose one by size.
        uint32_t sg_blocks = 0;
        // -1 means no entry, because 0 is a valid index.
        int sg_zero_entry = -1;
        bool sg_short = false;
        bool phy_zero = false;
    };

    // Allocations of file `owner`, opened by process `pid`: the blocks go to `out` and to the
    // registry of held blocks until release.
    int alloc_contiguous(const void* owner, pid_t pid, uint64_t size, std::vector<block>& out) {
        std::lock_guard<std::mutex> lock(m_mtx);
        // A request larger than the whole pool gets -EINVAL, while one that merely finds no room
        // now gets -ENOMEM. The bound also keeps the rounding up to pages from wrapping.
        if (size == 0 || size > m_cfg.pool_size) return -EINVAL;
        uint64_t addr = m_pool.alloc(size);
        if (!addr) return -ENOMEM;
        // Must match the allocator's rounding: a request for 5000 bytes took 8192 from the pool,
        // so 8192 is reserved, recorded and later freed.
        uint64_t len = round_page(size);
        int rc = m_cfg.mem->reserve(addr, len);
        if (rc < 0) {
            m_pool.free(addr, len);
            return -ENOMEM;
        }
        out.push_back({addr, len});
        // The registry keeps a copy of the file's list, so query() can search the blocks of other
        // files without taking their locks.
        m_held[owner] = {pid, out};
        return 0;
    }

    int alloc_scattered(const void* owner, pid_t pid, uint64_t size, std::vector<block>& out) {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (size == 0 || size > m_cfg.pool_size) return -EINVAL;
        auto blocks = m_pool.alloc_scattered(size, m_faults.sg_blocks, max_sg);
        if (blocks.empty()) return -ENOMEM;
        for (auto& b : blocks) {
            if (m_cfg.mem->reserve(b.first, b.second) < 0) {
                for (auto& r : blocks) release_locked(r.first, r.second);
                return -ENOMEM;
            }
        }
        for (auto& b : blocks) out.push_back({b.first, b.second});
        m_held[owner] = {pid, out};
        return 0;
    }

    // The registry entry goes under the same lock as the blocks, so query() cannot accept a range
    // that is already free for someone else. The key is the file's address, which a later file may
    // get again, so no entry may outlive its file.
    void release(const void* owner, const std::vector<block>& blocks) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_held.erase(owner);
        for (const block& b : blocks) release_locked(b.phy, b.size);
    }

    // 0 when [phy, phy + size) lies wholly inside one block (a contiguous block or one scatter
    // entry) that a live file opened by process `pid` holds; -EACCES otherwise.
    int query(pid_t pid, uint64_t phy, uint64_t size) {
        // The sum wraps when the range runs past the end of the 64-bit space.
        if (size == 0 || phy + size < phy) return -EINVAL;
        std::lock_guard<std::mutex> lock(m_mtx);
        for (const auto& held : m_held) {
            if (held.second.pid != pid) continue;
            // The test subtracts instead of adding, so it cannot overflow. In a block at 0x10000
            // of 0x3000 bytes, phy 0x11000 is 0x1000 in and leaves 0x2000: a size of 0x2000
            // passes, 0x2001 does not. A range that runs over into a second block fails even if
            // the process holds both.
            for (const block& b : held.second.blocks)
                if (phy >= b.phy && phy - b.phy < b.size && size <= b.size - (phy - b.phy)) return 0;
        }
        return -EACCES;
    }

    // A fault armed for this command, taken now.
    bool take_fail(unsigned nr) {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_faults.fail_cmd != nr) return false;
        // Cleared through set_fail_locked() and not directly, so that the flags in the shared page
        // drop too and callers answer cache commands themselves again.
        set_fail_locked(0);
        return true;
    }
    void count_cache_op(unsigned nr) { ++m_page->counter(nr == CMD_FLUSH ? 0 : 1); }
    // Returns the faults as they stood and disarms the three one-shot ones in the same locked
    // step. sg_blocks stays in force for later allocations.
    faults take_list_faults() {
        std::lock_guard<std::mutex> lock(m_mtx);
        faults f = m_faults;
        m_faults.sg_zero_entry = -1;
        m_faults.sg_short = false;
        m_faults.phy_zero = false;
        return f;
    }

    // An empty key reads the figures; any other key arms a fault or resets them all. Base 0
    // accepts both notations, so fail_cmd with "6" or "0x6" makes the next flush fail.
    std::string control(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_mtx);
        long v = std::strtol(value.c_str(), nullptr, 0);
        if (key.empty()) {
            std::ostringstream out;
            out << "files=" << m_files << " flush=" << m_page->counter(0).load()
                << " invalidate=" << m_page->counter(1).load()
                << " free=" << m_pool.free_bytes() << " total=" << m_pool.size();
            return out.str();
        }
        if (key == "fail_cmd") set_fail_locked(static_cast<unsigned>(v));
        else if (key == "sg_blocks") m_faults.sg_blocks = static_cast<uint32_t>(v);
        else if (key == "sg_zero_entry") m_faults.sg_zero_entry = static_cast<int>(v);
        else if (key == "sg_short") m_faults.sg_short = v != 0;
        else if (key == "phy_zero") m_faults.phy_zero = v != 0;
        else if (key == "reset") m_faults = faults{}, set_fail_locked(0);
        else return "error: unknown key " + key;
        return "ok";
    }

    // Without system_kb, the machine's own text is copied minus its lines starting with "Cma", and
    // the pool's two lines follow. If the file cannot be opened, only the pool's lines remain.
    std::string meminfo() {
        if (m_cfg.system_kb) return card_meminfo();
        std::string text;
        int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
            ::close(fd);
        }
        std::istringstream in(text);
        std::string line, out;
        while (std::getline(in, line))
            if (line.compare(0, 3, "Cma") != 0) out += line + "\n";
        return out + cma_lines();
    }

    // The card kernel's own figures: its memory less what its processes and the pool's blocks use.
    std::string card_meminfo() {
        const uint64_t total = m_cfg.system_kb;
        // The callback runs before m_mtx is taken, so the configured code is not called with the
        // driver locked.
        uint64_t used = m_cfg.used_kb ? m_cfg.used_kb() : 0;
        {
            // The scope ends before cma_lines() is called, because that takes m_mtx itself and the
            // thread would block on its own lock.
            std::lock_guard<std::mutex> lock(m_mtx);
            used += (m_pool.size() - m_pool.free_bytes()) / 1024;
        }
        // Usage can exceed the configured total, as the two come from separate sources; the result
        // then stays at 0 instead of wrapping to a huge number.
        const uint64_t free_kb = used < total ? total - used : 0;
        // Label and number width add up to 24 columns in each line, 10 + 14 for MemTotal and 9 +
        // 15 for MemFree, so the figures line up, those of cma_lines() included.
        return fmt::format("MemTotal: {:>14} kB\nMemFree: {:>15} kB\nMemAvailable: {:>10} kB\nBuffers: {:>15} kB\n"
                           "Cached: {:>16} kB\n",
                           total, free_kb, free_kb, 0, 0) +
               cma_lines();
    }

    std::string cma_lines() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return fmt::format("CmaTotal: {:>14} kB\nCmaFree: {:>15} kB\n", m_pool.size() / 1024, m_pool.free_bytes() / 1024);
    }

    static uint64_t round_page(uint64_t v) { return (v + allocator::page - 1) / allocator::page * allocator::page; }

    const config m_cfg;
    const std::shared_ptr<dev::shared_page> m_page;
    // Atomic because files change it when they are created and destroyed, without holding m_mtx.
    std::atomic<int> m_files{0};

private:
    // An armed failure of a cache command must reach the driver: callers stop answering it.
    void set_fail_locked(unsigned nr) {
        m_faults.fail_cmd = nr;
        // Both flags are rewritten each time: arming flush sets index 0 and clears index 1, and
        // arming a command outside local_cmds clears both.
        for (size_t i = 0; i < std::size(local_cmds); ++i) m_page->set_remote(i, nr == local_cmds[i]);
    }

    // Needs m_mtx held. The memory is released before the range returns to the pool, and the lock
    // keeps the range from being handed out again in between.
    void release_locked(uint64_t addr, uint64_t len) {
        m_cfg.mem->release(addr, len);
        m_pool.free(addr, len);
    }

    // The blocks of a live file and the process that opened it.
    struct holding {
        pid_t pid;
        std::vector<block> blocks;
    };

    std::mutex m_mtx;  // guards m_pool, m_faults and m_held
    allocator m_pool;
    faults m_faults;
    std::map<const void*, holding> m_held;  // by file, only files with blocks
};

namespace {

// One open file, which holds at most one allocation, contiguous or scattered, until it is
// destroyed. Another allocation request in the meantime gets -EBUSY.
class mmb_file : public dev::file {
public:
    mmb_file(std::shared_ptr<driver> drv, pid_t owner) : m_drv(std::move(drv)), m_owner(owner) { ++m_drv->m_files; }
    ~mmb_file() override {
        // The blocks go back before the count drops, so once "files=0" shows, the blocks of closed
        // files are in the pool again.
        m_drv->release(this, m_blocks);
        --m_drv->m_files;
    }

    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        if (_IOC_TYPE(request) != 'H') return -ENOTTY;
        unsigned nr = _IOC_NR(request);
        // Tested before the argument is read, so an armed command answers -EIO even with a bad
        // pointer, and the fault is used up by that call.
        if (m_drv->take_fail(nr)) return -EIO;
        std::lock_guard<std::mutex> lock(m_mtx);
        switch (nr) {
        case CMD_GET_PHY: {
            // A scattered allocation has no single address to report; its addresses were given in
            // the scatter list.
            if (m_scattered || m_blocks.empty()) return -EINVAL;
            uint64_t phy = m_drv->take_list_faults().phy_zero ? 0 : m_blocks[0].phy;
            return who.write(arg, &phy, sizeof(phy));
        }
        case CMD_ALLOC:
        case CMD_ALLOC_CACHED: {
            uint64_t size = 0;
            if (who.read(arg, &size, sizeof(size)) < 0) return -EFAULT;
            if (!m_blocks.empty()) return -EBUSY;
            int rc = m_drv->alloc_contiguous(this, m_owner, size, m_blocks);
            if (rc < 0) QUIL_EMU_LOG(warn, tag, "pid {}: contiguous {:#x} bytes: {}", who.pid(), size, strerror(-rc));
            m_scattered = false;
            return rc;
        }
        case CMD_ALLOC_SG:
            return alloc_sg(who, arg);
        case CMD_QUERY_RANGE: {
            zv_mmb_range range{};
            // The size coded in the request must match, or a record of another layout would be
            // misread.
            if (_IOC_SIZE(request) != sizeof(range)) return -EINVAL;
            if (who.read(arg, &range, sizeof(range)) < 0) return -EFAULT;
            // Asks about the calling process, not the one that opened this file. The blocks may
            // belong to any live file that the process opened, so this file need not hold any
            // itself.
            int rc = m_drv->query(who.pid(), range.phy, range.size);
            if (rc < 0)
                QUIL_EMU_LOG(warn, tag, "pid {}: range {:#x}+{:#x} is in no block of the process: {}", who.pid(),
                             range.phy, range.size, strerror(-rc));
            return rc;
        }
        case CMD_FLUSH:
        case CMD_INVALIDATE: {
            cache_range range{};
            if (who.read(arg, &range, sizeof(range)) < 0) return -EFAULT;
            if (!covers(range.phy, range.size)) return -EINVAL;
            // The emulated memory is coherent: counting is all there is to do.
            m_drv->count_cache_op(nr);
            return 0;
        }
        default:
            return -ENOTTY;
        }
    }

    int mmap(dev::caller&, const dev::mmap_request& req, dev::mmap_answer& ans) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        uint64_t total = 0;
        for (const auto& b : m_blocks) total += b.size;
        // A mapping starts at offset 0 and may be shorter than the allocation but not longer: two
        // blocks of 0x80000 allow up to 0x100000 bytes.
        if (m_blocks.empty() || req.offset != 0 || req.length == 0 || req.length > total) return -EINVAL;
        ans.mem = m_drv->m_cfg.mem;
        // Segments follow the order of m_blocks, the same order in which alloc_sg() lists them, so
        // offsets in the mapping match the scatter list. The full list is given even for a shorter
        // mapping.
        for (const auto& b : m_blocks) ans.segments.emplace_back(b.phy, b.size);
        return 0;
    }

private:
    long alloc_sg(dev::caller& who, uint64_t arg) {
        scatterlist list{};
        if (who.read(arg, &list, sizeof(list)) < 0) return -EFAULT;
        if (!m_blocks.empty()) return -EBUSY;
        // The field is signed; a negative value would turn into a huge one in the cast to 64 bits
        // below.
        if (list.size <= 0) return -EINVAL;
        int rc = m_drv->alloc_scattered(this, m_owner, static_cast<uint64_t>(list.size), m_blocks);
        if (rc < 0) {
            QUIL_EMU_LOG(warn, tag, "pid {}: scatter-gather {:#x} bytes: {}", who.pid(), list.size, strerror(-rc));
            return rc;
        }
        m_scattered = true;
        driver::faults f = m_drv->take_list_faults();
        // The caller's entries came in with the record. Clearing them keeps leftovers out of the
        // unused slots and leaves virtaddr at 0 in the answer.
        std::memset(list.sg_list, 0, sizeof(list.sg_list));
        // With sg_short armed the count is one below the entries filled in: three blocks give num
        // = 2, with the third entry still present.
        list.num = static_cast<int32_t>(m_blocks.size()) - (f.sg_short ? 1 : 0);
        for (size_t i = 0; i < m_blocks.size(); ++i) {
            list.sg_list[i].phyaddr = m_blocks[i].phy;
            list.sg_list[i].size = static_cast<uint32_t>(m_blocks[i].size);
        }
        // An index past the last block changes nothing, though the fault is used up all the same.
        if (f.sg_zero_entry >= 0 && static_cast<size_t>(f.sg_zero_entry) < m_blocks.size())
            list.sg_list[f.sg_zero_entry].size = 0;
        return who.write(arg, &list, sizeof(list));
    }

    // True when [phy, phy + size) starts in a block of this file and stays within the allocation.
    bool covers(uint64_t phy, uint64_t size) const {
        if (size == 0) return false;
        uint64_t total = 0, before = 0;
        bool found = false;
        // Walks the blocks as one run in list order, so unlike query() a range may cross from one
        // block into the next. With blocks of 0x2000 and 0x1000, a range starting 0x1000 into the
        // first has before = 0x1000 and total = 0x3000, so sizes up to 0x2000 pass.
        for (const auto& b : m_blocks) {
            if (!found && phy >= b.phy && phy < b.phy + b.size) {
                found = true;
                before = total + (phy - b.phy);
            }
            total += b.size;
        }
        return found && size <= total - before;
    }

    std::shared_ptr<driver> m_drv;
    const pid_t m_owner;  // the process that opened the file
    std::mutex m_mtx;  // guards m_blocks and m_scattered
    std::vector<driver::block> m_blocks;
    bool m_scattered = false;
};

class meminfo_file : public dev::file {
public:
    explicit meminfo_file(std::string text) : m_text(std::move(text)) {}
    long read(dev::caller& who, uint64_t buf, uint64_t len, uint64_t& pos) override {
        if (pos >= m_text.size()) return 0;
        uint64_t n = std::min<uint64_t>(len, m_text.size() - pos);
        if (who.write(buf, m_text.data() + pos, n) < 0) return -EFAULT;
        // The position moves only after the copy succeeded, so a read that failed can be repeated
        // from the same place.
        pos += n;
        return static_cast<long>(n);
    }

private:
    const std::string m_text;  // taken at open, like the kernel's snapshot per read
};

}  // namespace

std::shared_ptr<driver> install(dev::server& srv, const config& cfg, int* error) {
    // `error` is optional and is written only on failure; a successful install leaves it
    // untouched.
    auto set_error = [&](int rc) {
        if (error) *error = rc;
        return std::shared_ptr<driver>();
    };
    // `mem` is tested first because contains() is called through it. Base 0 is refused because the
    // allocator returns 0 for "no room", and the alignment checks keep the blocks on page
    // boundaries.
    if (!cfg.mem || cfg.pool_base == 0 || cfg.pool_base % allocator::page || cfg.pool_size % allocator::page ||
        !cfg.mem->contains(cfg.pool_base, cfg.pool_size))
        return set_error(-EINVAL);
    int rc = 0;
    auto page = dev::shared_page::create(&rc);
    if (!page) return set_error(rc);
    auto drv = std::make_shared<driver>(cfg, page);
    // The callbacks stored in the server must not keep the driver alive. Once the returned pointer
    // and the open files are gone, lock() yields null and opens answer -ENODEV.
    std::weak_ptr<driver> weak = drv;
    dev::node mmb;
    mmb.path = "/dev/zv_mmb_dev";
    // Entries are added in the order of local_cmds, so their positions agree with the index that
    // set_fail_locked() passes to set_remote(). The two offsets say where the address and the size
    // sit in the record.
    for (unsigned nr : local_cmds)
        mmb.local.push_back({_IOW('H', nr, cache_range), offsetof(cache_range, phy), offsetof(cache_range, size)});
    mmb.page = page;
    mmb.open = [weak](dev::caller& who, int, std::unique_ptr<dev::file>& out) {
        auto d = weak.lock();
        if (!d) return -ENODEV;
        out = std::make_unique<mmb_file>(d, who.pid());
        return 0;
    };
    mmb.control = [weak](const std::string& key, const std::string& value) {
        auto d = weak.lock();
        return d ? d->control(key, value) : std::string("error: gone");
    };
    rc = srv.add(std::move(mmb));
    if (rc < 0) return set_error(rc);
    dev::node info;
    info.path = "/proc/meminfo";
    info.open = [weak](dev::caller&, int flags, std::unique_ptr<dev::file>& out) {
        auto d = weak.lock();
        if (!d) return -ENODEV;
        if ((flags & O_ACCMODE) != O_RDONLY) return -EACCES;
        out = std::make_unique<meminfo_file>(d->meminfo());
        return 0;
    };
    rc = srv.add(std::move(info));
    if (rc < 0) return set_error(rc);
    return drv;
}

}  // namespace quil::emu::mmb
