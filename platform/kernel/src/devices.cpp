// Character devices of the modules, served through the device-node seam: per-open files,
// release when the file closes or its process dies, user copies and mappings during calls,
// level-triggered readiness.
#include <linux/capability.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "quil_emu/log.hpp"
#include "state.hpp"

namespace quil::kern {

namespace emudev = emu::dev;

call_context& context() {
    thread_local call_context ctx;
    return ctx;
}

// The memory area of one mmap entry call: what the driver remapped.
struct vm_area {
    unsigned long start = 0;
    unsigned long end = 0;
    std::vector<std::pair<uint64_t, uint64_t>> segments;  // {phys, length}
    int prot_mode = 0;                                    // 0 cached, 1 non-cached, 2 write-combined
};

struct osal_file : emudev::file {
    std::shared_ptr<device_entry> entry;
    ZV_OSAL_FILE_T f{};
    pid_t opener = 0;       // as the card sees it
    pid_t opener_host = 0;  // as this process sees it
    bool opened = false;  // the driver's open succeeded: it gets a release
    std::shared_ptr<waker> wake_target = std::make_shared<waker>();

    ~osal_file() override {
        {
            std::lock_guard<std::mutex> lock(wake_target->mtx);
            wake_target->f = nullptr;
        }
        if (!entry) return;
        // Release runs as the process that opened the file (which may be gone by now).
        if (opened && entry->dev->fops && entry->dev->fops->release) {
            context_scope scope(nullptr, opener, this, opener_host);
            entry->dev->fops->release(&f);
        }
        kernel::impl* k = the_kernel();
        if (!k) return;
        ZV_OSAL_DEV_T* to_free = nullptr;
        {
            std::lock_guard<std::mutex> lock(k->mtx);
            if (--entry->files == 0 && entry->destroy_pending) to_free = entry->dev;
        }
        ZV_OSAL_MEM_kfree(to_free);
    }

    long ioctl(emudev::caller& who, unsigned long request, uint64_t arg) override {
        if (kernel::impl* k = the_kernel()) k->note_call();  // the card is in use: the timer model keeps up
        context_scope scope(who, this);
        ZV_OSAL_FILEOPS_T* ops = entry->dev->fops;
        if (!ops || !ops->unlocked_ioctl) return -ENOTTY;
        return seam_result(ops->unlocked_ioctl(static_cast<unsigned int>(request), static_cast<unsigned long>(arg), &f));
    }

    long read(emudev::caller& who, uint64_t buf, uint64_t len, uint64_t& pos) override {
        context_scope scope(who, this);
        ZV_OSAL_FILEOPS_T* ops = entry->dev->fops;
        if (!ops || !ops->read) return -EINVAL;
        long off = static_cast<long>(pos);
        int n = ops->read(reinterpret_cast<char*>(buf), static_cast<int>(std::min<uint64_t>(len, INT32_MAX)), &off, &f);
        if (n >= 0) pos = static_cast<uint64_t>(off);
        return n;
    }

    long write(emudev::caller& who, uint64_t buf, uint64_t len, uint64_t& pos) override {
        context_scope scope(who, this);
        ZV_OSAL_FILEOPS_T* ops = entry->dev->fops;
        if (!ops || !ops->write) return -EINVAL;
        long off = static_cast<long>(pos);
        int n = ops->write(reinterpret_cast<const char*>(buf), static_cast<int>(std::min<uint64_t>(len, INT32_MAX)),
                           &off, &f);
        if (n >= 0) pos = static_cast<uint64_t>(off);
        return n;
    }

    uint32_t poll(emudev::caller& who) override {
        context_scope scope(who, this);
        ZV_OSAL_FILEOPS_T* ops = entry->dev->fops;
        if (!ops || !ops->poll) return POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
        ZV_OSAL_POLL_T table{this, nullptr};
        return ops->poll(&table, &f);
    }

    // Runs the driver's mmap entry for [0, length) at page offset `pgoff`; 0 or -errno.
    int map_area(uint64_t length, uint64_t pgoff, vm_area& vm) {
        ZV_OSAL_FILEOPS_T* ops = entry->dev->fops;
        if (!ops || !ops->mmap) return -ENODEV;
        vm.start = 0;
        vm.end = static_cast<unsigned long>((length + 4095) / 4096 * 4096);
        ZV_OSAL_VM_T handle{&vm};
        int rc = ops->mmap(&handle, vm.start, vm.end, static_cast<unsigned long>(pgoff), &f);
        if (rc != 0) return rc < 0 ? rc : -EINVAL;
        if (vm.segments.empty()) return -EINVAL;
        return 0;
    }

    int mmap(emudev::caller& who, const emudev::mmap_request& req, emudev::mmap_answer& ans) override {
        context_scope scope(who, this);
        vm_area vm;
        int rc = map_area(req.length, req.offset / 4096, vm);
        if (rc < 0) return rc;
        kernel::impl* k = the_kernel();
        if (!k) return -ENODEV;
        ans.mem = k->opts.card_mem;
        ans.segments = vm.segments;
        return 0;
    }
};

namespace {

std::string node_of_device(const char* name) { return std::string("/dev/") + name; }

int open_device(const std::shared_ptr<device_entry>& entry, emudev::caller& who, int flags,
                std::unique_ptr<emudev::file>& out) {
    kernel::impl* k = the_kernel();
    if (!k) return -ENODEV;
    {
        std::lock_guard<std::mutex> lock(k->mtx);
        if (!entry->registered) return -ENODEV;
        ++entry->files;
    }
    auto f = std::make_unique<osal_file>();
    f->entry = entry;
    f->opener = who.own_pid();
    f->opener_host = who.pid();
    f->f.f_flags = static_cast<unsigned int>(flags);
    f->f.filp = f.get();
    f->f.dev = entry->dev;
    f->wake_target->f = f.get();
    context_scope scope(who, f.get());
    ZV_OSAL_FILEOPS_T* ops = entry->dev->fops;
    int rc = (ops && ops->open) ? ops->open(&f->f) : 0;
    if (rc != 0) return rc < 0 ? rc : -EIO;  // not opened: dropped without a release
    f->opened = true;
    out = std::move(f);
    return 0;
}

}  // namespace

int kernel::impl::serve(const std::string& node,
                        std::function<int(emudev::caller&, int, std::unique_ptr<emudev::file>&)> open,
                        bool release_unawaited) {
    if (!srv) return 0;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (std::find(served.begin(), served.end(), node) != served.end()) return 0;
        served.push_back(node);
    }
    emudev::node n;
    n.path = node;
    n.open = std::move(open);
    n.release_unawaited = release_unawaited;
    int rc = srv->add(std::move(n));
    if (rc < 0) {
        std::lock_guard<std::mutex> lock(mtx);
        served.erase(std::find(served.begin(), served.end(), node));
    }
    return rc;
}

namespace {

// "/dev/mem": mappings of card physical memory at offset = physical address. The models of the
// windows mapped learn of each mapping and of the release of its file.
struct mem_file : emudev::file {
    ~mem_file() override {
        for (auto& hook : m_mapped) hook(-1);
    }

    int mmap(emudev::caller&, const emudev::mmap_request& req, emudev::mmap_answer& ans) override {
        kernel::impl* k = the_kernel();
        if (!k) return -ENODEV;
        if (req.length > UINT64_MAX - 4095) return -EINVAL;
        uint64_t len = (req.length + 4095) / 4096 * 4096;
        if (req.offset % 4096 || !k->opts.card_mem->contains(req.offset, len)) return -EINVAL;
        ans.mem = k->opts.card_mem;
        ans.segments.emplace_back(req.offset, len);
        auto hooks = k->user_map_hooks(req.offset, len);
        for (auto& hook : hooks) hook(+1);
        std::lock_guard<std::mutex> lock(m_mtx);
        for (auto& hook : hooks) m_mapped.push_back(std::move(hook));
        return 0;
    }

private:
    std::mutex m_mtx;  // guards m_mapped
    std::vector<std::function<void(int)>> m_mapped;  // one per window mapping made through this file
};

}  // namespace

// A release only tells the window models that the file's mappings went, which no caller waits
// for: a card process's close returns without its answer.
int serve_mem_node(kernel::impl& k) {
    return k.serve(
        "/dev/mem",
        [](emudev::caller&, int, std::unique_ptr<emudev::file>& out) {
            out = std::make_unique<mem_file>();
            return 0;
        },
        true);
}

void wait_queue::wake_all() {
    std::vector<std::shared_ptr<waker>> targets;
    {
        std::lock_guard<std::mutex> lock(mtx);
        ++seq;
        for (auto it = pollers.begin(); it != pollers.end();) {
            if (auto w = it->lock()) {
                targets.push_back(std::move(w));
                ++it;
            } else {
                it = pollers.erase(it);
            }
        }
    }
    cv.notify_all();
    for (auto& w : targets) {
        std::lock_guard<std::mutex> lock(w->mtx);
        if (w->f) w->f->wake();
    }
}

}  // namespace quil::kern

using namespace quil::kern;

namespace {

// The names of caller processes, read from "/proc/<pid>/comm" once per process: an entry holds a
// pidfd of its process and is dropped once that process has ended, so a reused pid is read anew.
// A name the process sets after its first call here is not seen.
struct name_cache {
    struct entry {
        int pidfd = -1;
        std::string comm;
    };
    static constexpr size_t max_entries = 64;
    std::mutex mtx;  // guards entries
    std::unordered_map<pid_t, entry> entries;
};

name_cache& names() {
    static name_cache* c = new name_cache;  // outlives every caller, even at exit
    return *c;
}

bool ended(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;  // readable once the process has ended (or on error)
}

std::string read_comm(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (comm) std::getline(comm, name);
    return name;
}

// The name of caller process `pid`; empty when it cannot be read.
std::string caller_name(pid_t pid) {
    name_cache& c = names();
    {
        std::lock_guard<std::mutex> lock(c.mtx);
        auto it = c.entries.find(pid);
        if (it != c.entries.end()) {
            if (!ended(it->second.pidfd)) return it->second.comm;
            ::close(it->second.pidfd);
            c.entries.erase(it);
        }
    }
    // The pidfd is taken before the name: a name read after it belongs to its process.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::string name = read_comm(pid);
    if (pidfd < 0) return name;
    if (name.empty() || ended(pidfd)) {
        ::close(pidfd);
        return name;
    }
    std::lock_guard<std::mutex> lock(c.mtx);
    if (c.entries.size() >= name_cache::max_entries) {
        for (auto it = c.entries.begin(); it != c.entries.end();) {
            if (ended(it->second.pidfd)) {
                ::close(it->second.pidfd);
                it = c.entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (c.entries.size() >= name_cache::max_entries || !c.entries.emplace(pid, name_cache::entry{pidfd, name}).second)
        ::close(pidfd);
    return name;
}

}  // namespace

extern "C" {

// ---- devices ----

ZV_OSAL_DEV_T* ZV_OSAL_DEV_createdev(const char* name) {
    if (!name || !*name) return nullptr;
    auto* dev = static_cast<ZV_OSAL_DEV_T*>(ZV_OSAL_MEM_kzalloc(sizeof(ZV_OSAL_DEV_T), 0));
    if (!dev) return nullptr;
    std::strncpy(dev->name, name, sizeof(dev->name) - 1);
    return dev;
}

int ZV_OSAL_DEV_destroydev(ZV_OSAL_DEV_T* dev) {
    if (!dev) return -EINVAL;
    kernel::impl* k = the_kernel();
    if (k) {
        std::lock_guard<std::mutex> lock(k->mtx);
        auto it = k->devices.find(node_of_device(dev->name));
        if (it != k->devices.end() && it->second->dev == dev) {
            it->second->registered = false;
            if (it->second->files > 0) {
                it->second->destroy_pending = true;  // freed by the last release
                k->devices.erase(it);
                return 0;
            }
            k->devices.erase(it);
        }
    }
    ZV_OSAL_MEM_kfree(dev);
    return 0;
}

int ZV_OSAL_DEV_device_register(ZV_OSAL_DEV_T* dev) {
    kernel::impl* k = the_kernel();
    if (!dev || !dev->name[0] || std::strchr(dev->name, '/')) return -EINVAL;
    if (!k) return -ENODEV;
    std::string node = node_of_device(dev->name);
    std::shared_ptr<device_entry> entry;
    {
        std::lock_guard<std::mutex> lock(k->mtx);
        auto it = k->devices.find(node);
        if (it != k->devices.end() && it->second->registered) return -EEXIST;
        entry = std::make_shared<device_entry>();
        entry->node = node;
        entry->dev = dev;
        entry->registered = true;
        k->devices[node] = entry;
    }
    // The node always opens the device registered under its name now.
    int rc = k->serve(node, [node](quil::emu::dev::caller& who, int flags, std::unique_ptr<quil::emu::dev::file>& out) {
        kernel::impl* kk = the_kernel();
        if (!kk) return -ENODEV;
        std::shared_ptr<device_entry> e;
        {
            std::lock_guard<std::mutex> lock(kk->mtx);
            auto it = kk->devices.find(node);
            if (it == kk->devices.end()) return -ENODEV;
            e = it->second;
        }
        return open_device(e, who, flags, out);
    });
    if (rc < 0) {
        std::lock_guard<std::mutex> lock(k->mtx);
        k->devices.erase(node);
        klog(3, fmt::format("device {}: not served: {}", node, strerror(-rc)));
        return rc;
    }
    klog(6, fmt::format("device {} registered", node));
    return 0;
}

void ZV_OSAL_DEV_device_unregister(ZV_OSAL_DEV_T* dev) {
    kernel::impl* k = the_kernel();
    if (!dev || !k) return;
    std::lock_guard<std::mutex> lock(k->mtx);
    auto it = k->devices.find(node_of_device(dev->name));
    if (it != k->devices.end() && it->second->dev == dev) it->second->registered = false;
}

// ---- user copies ----

unsigned long ZV_OSAL_DEV_copy_from_user(void* to, const void* from, unsigned long n) {
    if (n == 0) return 0;
    call_context& ctx = context();
    if (!ctx.caller || !to) return n;
    return ctx.caller->read(reinterpret_cast<uintptr_t>(from), to, n) == 0 ? 0 : n;
}

unsigned long ZV_OSAL_DEV_copy_to_user(void* to, const void* from, unsigned long n) {
    if (n == 0) return 0;
    call_context& ctx = context();
    if (!ctx.caller || !from) return n;
    return ctx.caller->write(reinterpret_cast<uintptr_t>(to), from, n) == 0 ? 0 : n;
}

// ---- poll ----

void ZV_OSAL_poll_wait(ZV_OSAL_POLL_T* table, ZV_OSAL_SYNC_wait_t* wait) {
    if (!table || !table->poll_table || !wait) return;
    auto* f = static_cast<osal_file*>(table->poll_table);
    auto* q = static_cast<wait_queue*>(wait->wait);
    if (!q) {
        ZV_OSAL_SYNC_waitqueue_init(wait);
        q = static_cast<wait_queue*>(wait->wait);
    }
    std::lock_guard<std::mutex> lock(q->mtx);
    for (auto& w : q->pollers)
        if (w.lock() == f->wake_target) return;
    q->pollers.push_back(f->wake_target);
}

// ---- user mappings ----

void ZV_OSAL_DEV_pgprot_cached(ZV_OSAL_VM_T* vm) {
    if (vm && vm->vm) static_cast<vm_area*>(vm->vm)->prot_mode = 0;
}
void ZV_OSAL_DEV_pgprot_noncached(ZV_OSAL_VM_T* vm) {
    if (vm && vm->vm) static_cast<vm_area*>(vm->vm)->prot_mode = 1;
}
void ZV_OSAL_DEV_pgprot_writecombine(ZV_OSAL_VM_T* vm) {
    if (vm && vm->vm) static_cast<vm_area*>(vm->vm)->prot_mode = 2;
}

int ZV_OSAL_DEV_remap_pfn_range(ZV_OSAL_VM_T* vm, unsigned long addr, unsigned long pfn, unsigned long size) {
    kernel::impl* k = the_kernel();
    if (!vm || !vm->vm || !k) return -EINVAL;
    auto* area = static_cast<vm_area*>(vm->vm);
    uint64_t phys = static_cast<uint64_t>(pfn) * 4096;
    if (size == 0 || size % 4096 || addr < area->start || addr + size > area->end ||
        !k->opts.card_mem->contains(phys, size))
        return -EINVAL;
    if (!area->segments.empty() && area->segments.back().first + area->segments.back().second == phys)
        area->segments.back().second += size;
    else
        area->segments.emplace_back(phys, size);
    return 0;
}

unsigned long ZV_OSAL_MEM_AddrMmap(void* filp, unsigned long, unsigned long len, unsigned long prot, unsigned long,
                                   unsigned long pgoff) {
    call_context& ctx = context();
    kernel::impl* k = the_kernel();
    if (!filp || !ctx.caller || !k) return static_cast<unsigned long>(-EINVAL);
    if (len == 0 || pgoff % 4096) return static_cast<unsigned long>(-EINVAL);
    auto* f = static_cast<osal_file*>(filp);
    vm_area vm;
    int rc = f->map_area(len, pgoff / 4096, vm);
    if (rc < 0) return static_cast<unsigned long>(rc);
    if (vm.segments.size() != 1) return static_cast<unsigned long>(-EINVAL);  // one contiguous range per map
    int mprot = ((prot & ZV_OSAL_PROT_READ) ? PROT_READ : 0) | ((prot & ZV_OSAL_PROT_WRITE) ? PROT_WRITE : 0);
    uint64_t addr = 0;
    rc = ctx.caller->map(*k->opts.card_mem, vm.segments[0].first, vm.segments[0].second, mprot, &addr);
    if (rc < 0) return static_cast<unsigned long>(rc);
    return static_cast<unsigned long>(addr);
}

int ZV_OSAL_MEM_AddrMunmap(unsigned long addr, unsigned long len) {
    // The seam has no way yet to remove a mapping from the caller during a call.
    klog(3, fmt::format("osal: AddrMunmap({:#x}, {:#x}) is not supported yet", addr, len));
    return -ENOSYS;
}

int ZV_OSAL_MEM_VirtAddrIsValid(unsigned long start, unsigned long end) {
    call_context& ctx = context();
    if (!ctx.caller || end <= start) return -EFAULT;
    // A range inside one mapping of card memory that the caller's seam made (the mappings the
    // drivers hand out) is answered by the seam from its own records in one callback. The
    // caller's /proc maps, which the kernel writes out line by line, cost about 0.7 ms for a
    // worker's 700 mappings on a loaded machine, and are read only for other ranges.
    kernel::impl* k = the_kernel();
    uint64_t offset = 0;
    if (k && k->opts.card_mem && ctx.caller->translate(*k->opts.card_mem, start, end - start, &offset) == 0)
        return 0;
    FILE* maps = std::fopen(("/proc/" + std::to_string(ctx.caller->pid()) + "/maps").c_str(), "re");
    if (!maps) return -EFAULT;
    // The lines are sorted by address: reading ends at the first gap or once the range is covered.
    unsigned long covered = start;
    char line[512];
    bool valid = false;
    while (!valid && std::fgets(line, sizeof line, maps)) {
        const size_t n = std::strlen(line);
        const bool whole = n > 0 && line[n - 1] == '\n';
        unsigned long a = 0, b = 0;
        if (std::sscanf(line, "%lx-%lx", &a, &b) == 2) {
            if (a > covered) break;
            if (b > covered) covered = b;
            valid = covered >= end;
        }
        if (!whole) {  // the rest of a line longer than the buffer (a long path) is skipped
            int c = 0;
            while ((c = std::fgetc(maps)) != EOF && c != '\n') continue;
        }
    }
    std::fclose(maps);
    return valid ? 0 : -EFAULT;
}

u64 ZV_OSAL_MEM_VirtToPhys(unsigned long uaddr) {
    call_context& ctx = context();
    kernel::impl* k = the_kernel();
    if (!ctx.caller || !k) return 0;
    uint64_t offset = 0;
    if (ctx.caller->translate(*k->opts.card_mem, uaddr, 1, &offset) < 0) return 0;
    return offset;
}

int ZV_OSAL_MEM_FlushUserRange(unsigned long uaddr, unsigned long size) {
    return ZV_OSAL_MEM_VirtAddrIsValid(uaddr, uaddr + size);
}

// ---- current task ----


namespace {

// An id of the kernel's own (a kernel thread, the kernel itself). Where the callers' ids are
// those of a card's PID namespace, the kernel's lie beyond any pid there (the system's largest
// pid is below 2^22).
constexpr pid_t kernel_id_base = 1 << 22;

int kernel_id(pid_t id) {
    kernel::impl* k = the_kernel();
    return static_cast<int>(k && k->opts.card_pids ? id + kernel_id_base : id);
}

}  // namespace

int ZV_OSAL_get_current_tgid(void) {
    call_context& ctx = context();
    if (ctx.tgid > 0) return ctx.tgid;
    if (current_task()) return kernel_id(current_task()->tid);  // a kernel thread is a process of its own
    return kernel_id(getpid());
}

int ZV_OSAL_get_current_pid(void) {
    call_context& ctx = context();
    if (ctx.tgid > 0) return ctx.tgid;  // the seam does not tell the calling thread
    return kernel_id(gettid());
}

void ZV_OSAL_get_current(ZV_OSAL_CURRENT_T* cur) {
    if (!cur) return;
    std::memset(cur, 0, sizeof(*cur));
    cur->tgid = ZV_OSAL_get_current_tgid();
    cur->pid = ZV_OSAL_get_current_pid();
    std::string name;
    if (context().host > 0 && context().host != ::getpid()) name = caller_name(context().host);
    if (name.empty()) {
        // A kernel thread or the kernel itself: the running thread's own name.
        char own[17] = {};
        if (::prctl(PR_GET_NAME, own, 0, 0, 0) == 0) name = own;
        else if (current_task()) name = current_task()->name;
    }
    std::strncpy(cur->comm, name.c_str(), sizeof(cur->comm) - 1);
}

int ZV_OSAL_capable(int cap) {
    if (cap < 0 || cap > 63) return 0;
    // Asked of the process at each call (one system call): a process may drop or raise its
    // effective capabilities at any time.
    const pid_t host = context().host > 0 ? context().host : ::getpid();
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, host};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &head, data) != 0) return 0;
    return (data[cap / 32].effective >> (cap % 32)) & 1u ? 1 : 0;
}

}  // extern "C"
