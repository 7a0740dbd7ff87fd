// Proc entries of the modules, served as "/proc/zv_proc/<name>": a read runs the entry's read
// handler once per open (at position 0, like a sequence file) and hands out the text; a write
// runs the write handler with the caller's buffer.
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "state.hpp"

namespace quil::kern {

namespace {

constexpr const char* proc_root = "/proc/zv_proc/";

// "zv_proc/x" and "x" both name "/proc/zv_proc/x"; null for names that leave the folder.
bool proc_node(const char* name, std::string& node) {
    if (!name || !*name) return false;
    std::string n = name;
    if (n.rfind("zv_proc/", 0) == 0) n = n.substr(8);
    if (n.empty() || n.find("..") != std::string::npos || n[0] == '/' || n.back() == '/') return false;
    node = proc_root + n;
    return true;
}

struct proc_file : emu::dev::file {
    std::shared_ptr<proc_entry> pe;
    pid_t opener = 0;
    std::mutex mtx;  // guards text and made
    std::string text;
    bool made = false;

    long read(emu::dev::caller& who, uint64_t buf, uint64_t len, uint64_t& pos) override {
        std::lock_guard<std::mutex> lock(mtx);
        if (!made || pos == 0) {
            std::lock_guard<std::mutex> read_lock(pe->read_mtx);
            if (pe->removed || !pe->entry->read) return pe->removed ? -ENODEV : -EINVAL;
            context_scope scope(who, nullptr);
            text.clear();
            pe->entry->seqfile = &text;
            int rc = pe->entry->read(pe->entry);
            pe->entry->seqfile = nullptr;
            if (rc < 0) return rc;
            made = true;
        }
        if (pos >= text.size()) return 0;
        uint64_t n = std::min<uint64_t>(len, text.size() - pos);
        if (who.write(buf, text.data() + pos, n) < 0) return -EFAULT;
        pos += n;
        return static_cast<long>(n);
    }

    long write(emu::dev::caller& who, uint64_t buf, uint64_t len, uint64_t& pos) override {
        std::lock_guard<std::mutex> read_lock(pe->read_mtx);
        if (pe->removed) return -ENODEV;
        if (!pe->entry->write) return -EINVAL;
        context_scope scope(who, nullptr);
        long long p = static_cast<long long>(pos);
        int n = pe->entry->write(pe->entry, reinterpret_cast<const char*>(buf),
                                 static_cast<int>(std::min<uint64_t>(len, INT32_MAX)), &p);
        if (n >= 0) pos = static_cast<uint64_t>(p);
        return n;
    }
};

}  // namespace

}  // namespace quil::kern

using namespace quil::kern;

extern "C" {

ZV_OSAL_PROC_ENTRY_T* ZV_OSAL_DBG_create_proc_entry(const char* name, ZV_OSAL_PROC_ENTRY_T*) {
    kernel::impl* k = the_kernel();
    std::string node;
    if (!k || !proc_node(name, node) || std::strlen(name) >= sizeof(ZV_OSAL_PROC_ENTRY_T::name)) return nullptr;
    auto* entry = static_cast<ZV_OSAL_PROC_ENTRY_T*>(ZV_OSAL_MEM_kzalloc(sizeof(ZV_OSAL_PROC_ENTRY_T), 0));
    if (!entry) return nullptr;
    std::strncpy(entry->name, name, sizeof(entry->name) - 1);
    auto pe = std::make_shared<proc_entry>();
    pe->node = node;
    pe->name = name;
    pe->entry = entry;
    entry->entry = pe.get();
    {
        std::lock_guard<std::mutex> lock(k->mtx);
        auto it = k->procs.find(node);
        if (it != k->procs.end() && !it->second->removed) {
            ZV_OSAL_MEM_kfree(entry);
            return nullptr;
        }
        k->procs[node] = pe;
    }
    int rc = k->serve(node, [node](quil::emu::dev::caller& who, int flags, std::unique_ptr<quil::emu::dev::file>& out) {
        kernel::impl* kk = the_kernel();
        if (!kk) return -ENODEV;
        std::shared_ptr<proc_entry> p;
        {
            std::lock_guard<std::mutex> lock(kk->mtx);
            auto it = kk->procs.find(node);
            if (it == kk->procs.end() || it->second->removed) return -ENOENT;
            p = it->second;
        }
        int mode = flags & O_ACCMODE;
        if ((mode != O_WRONLY && !p->entry->read) || (mode != O_RDONLY && !p->entry->write)) return -EACCES;
        auto f = std::make_unique<proc_file>();
        f->pe = p;
        f->opener = who.pid();
        out = std::move(f);
        return 0;
    });
    if (rc < 0) {
        std::lock_guard<std::mutex> lock(k->mtx);
        k->procs.erase(node);
        ZV_OSAL_MEM_kfree(entry);
        return nullptr;
    }
    return entry;
}

void ZV_OSAL_DBG_remove_proc_entry(const char* name, ZV_OSAL_PROC_ENTRY_T*) {
    kernel::impl* k = the_kernel();
    std::string node;
    if (!k || !proc_node(name, node)) return;
    std::shared_ptr<proc_entry> pe;
    {
        std::lock_guard<std::mutex> lock(k->mtx);
        auto it = k->procs.find(node);
        if (it == k->procs.end()) return;
        pe = it->second;
        k->procs.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(pe->read_mtx);  // reads under way finish first
        pe->removed = true;
    }
    ZV_OSAL_MEM_kfree(pe->entry);
    pe->entry = nullptr;
}

int ZV_OSAL_DBG_seq_printf(void* seqfile, const char* fmt, ...) {
    if (!seqfile || !fmt) return -EINVAL;
    auto* out = static_cast<std::string*>(seqfile);
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n > 0) {
        size_t at = out->size();
        out->resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(out->data() + at, static_cast<size_t>(n) + 1, fmt, args);
        out->resize(at + static_cast<size_t>(n));
    }
    va_end(args);
    return n < 0 ? -EINVAL : 0;
}

}  // extern "C"
