// The module host: module registry, parameters, load order, kernel log.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "quil_emu/log.hpp"
#include "state.hpp"
#include "zv_osal_host.h"

namespace quil::kern {

namespace {

std::atomic<kernel::impl*> g_kernel{nullptr};
constexpr int hook_close_ms = 120000;  // a pass of a model on a loaded machine ends well within
constexpr size_t log_keep = 4096;

// Keeps the line as "<level>line" in the last log_keep lines. Drivers write debug lines on their
// task paths: once the ring is full, a line reuses the storage of the one it replaces.
void log_sink(int level, const char* line) {
    kernel::impl* k = g_kernel.load();
    const char mark[4] = {'<', static_cast<char>('0' + (level < 0 ? 0 : level > 7 ? 7 : level)), '>', '\0'};
    if (!k) {
        std::string text = std::string(mark) + line + '\n';
        ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
        (void)ignored;
        return;
    }
    std::lock_guard<std::mutex> lock(k->log_mtx);
    if (level <= k->opts.console_level) {
        std::string out = fmt::format("card{} kernel: {}\n", k->opts.card, line);
        ssize_t ignored = ::write(STDERR_FILENO, out.data(), out.size());
        (void)ignored;
    }
    std::string* slot = nullptr;
    if (k->log.size() < log_keep) {
        k->log.emplace_back();
        slot = &k->log.back();
    } else {
        slot = &k->log[k->log_first];
        k->log_first = (k->log_first + 1) % log_keep;
    }
    slot->assign(mark);
    slot->append(line);
    if (k->log_fd >= 0) {
        slot->push_back('\n');
        ssize_t ignored = ::write(k->log_fd, slot->data(), slot->size());
        (void)ignored;
        slot->pop_back();
    }
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// "module.param=value" into its three parts; false when malformed.
bool split_param(const std::string& text, std::string& mod, std::string& name, std::string& value) {
    size_t eq = text.find('=');
    size_t dot = text.find('.');
    if (eq == std::string::npos || dot == std::string::npos || dot > eq || dot == 0 || dot + 1 == eq) return false;
    mod = text.substr(0, dot);
    name = text.substr(dot + 1, eq - dot - 1);
    value = text.substr(eq + 1);
    return true;
}

bool parse_long(const std::string& text, long long min, long long max, long long& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

bool parse_ulong(const std::string& text, unsigned long long max, unsigned long long& out) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

size_t param_bytes(const zv_module_param& p) {
    size_t one = 0;
    switch (p.type) {
    case ZV_PARAM_INT: one = sizeof(int); break;
    case ZV_PARAM_UINT: one = sizeof(unsigned int); break;
    case ZV_PARAM_LONG: one = sizeof(long); break;
    case ZV_PARAM_ULONG: one = sizeof(unsigned long); break;
    case ZV_PARAM_BOOL: one = sizeof(bool); break;
    case ZV_PARAM_CHARP: one = sizeof(char*); break;
    case ZV_PARAM_STRING: return p.string_len;
    }
    return one * (p.elements ? p.elements : 1);
}

}  // namespace

kernel::impl* the_kernel() { return g_kernel.load(); }

void klog(int level, const std::string& text) { log_sink(level, text.c_str()); }

std::map<std::string, module_record>& module_registry() {
    static auto* registry = new std::map<std::string, module_record>();
    return *registry;
}
std::mutex& module_registry_mutex() {
    static auto* mtx = new std::mutex();
    return *mtx;
}

long seam_result(long rc) {
    // The seam reports results in -4095..-1 as errno; driver codes such as 0x800B0314 must
    // arrive with their 32 bits, as the ioctl's int result of a real kernel gives them.
    if (rc < -4095 && rc >= INT32_MIN) return static_cast<long>(static_cast<uint32_t>(rc));
    return rc;
}

// ---- parameters ----

int kernel::impl::apply_params(module_record& mod, const std::vector<std::pair<std::string, std::string>>& given) {
    // Every load starts from the values the module was linked with.
    for (size_t i = 0; i < mod.params.size() && i < mod.defaults.size(); ++i) {
        std::memcpy(mod.params[i]->value, mod.defaults[i].data(), mod.defaults[i].size());
        if (mod.params[i]->count) *mod.params[i]->count = mod.default_counts[i];
    }
    for (const auto& entry : given) {
        const std::string& name = entry.first;
        const std::string& value = entry.second;
        auto it = std::find_if(mod.params.begin(), mod.params.end(),
                               [&](const zv_module_param* p) { return name == p->name; });
        if (it == mod.params.end()) {
            klog(4, fmt::format("{}: unknown parameter '{}' ignored", mod.name, name));
            continue;
        }
        const zv_module_param& p = **it;
        std::vector<std::string> items;
        if (p.elements) {
            std::stringstream in(value);
            std::string item;
            while (std::getline(in, item, ',')) items.push_back(item);
            if (items.size() > p.elements) {
                klog(3, fmt::format("{}: parameter {} takes at most {} values", mod.name, name, p.elements));
                return -EINVAL;
            }
        } else {
            items.push_back(value);
        }
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string& v = items[i];
            bool ok = true;
            long long sv = 0;
            unsigned long long uv = 0;
            switch (p.type) {
            case ZV_PARAM_INT:
                ok = parse_long(v, INT_MIN, INT_MAX, sv);
                if (ok) static_cast<int*>(p.value)[i] = static_cast<int>(sv);
                break;
            case ZV_PARAM_UINT:
                ok = parse_ulong(v, UINT_MAX, uv);
                if (ok) static_cast<unsigned int*>(p.value)[i] = static_cast<unsigned int>(uv);
                break;
            case ZV_PARAM_LONG:
                ok = parse_long(v, LONG_MIN, LONG_MAX, sv);
                if (ok) static_cast<long*>(p.value)[i] = static_cast<long>(sv);
                break;
            case ZV_PARAM_ULONG:
                ok = parse_ulong(v, ULONG_MAX, uv);
                if (ok) static_cast<unsigned long*>(p.value)[i] = static_cast<unsigned long>(uv);
                break;
            case ZV_PARAM_BOOL:
                if (v == "1" || v == "y" || v == "Y" || v == "on" || v == "true") static_cast<bool*>(p.value)[i] = true;
                else if (v == "0" || v == "n" || v == "N" || v == "off" || v == "false") static_cast<bool*>(p.value)[i] = false;
                else ok = false;
                break;
            case ZV_PARAM_CHARP: {
                std::lock_guard<std::mutex> lock(mtx);
                param_storage.push_back(v);
                static_cast<char**>(p.value)[i] = param_storage.back().data();
                break;
            }
            case ZV_PARAM_STRING:
                if (v.size() + 1 > p.string_len) {
                    klog(3, fmt::format("{}: string parameter {} too long (max {})", mod.name, name, p.string_len - 1));
                    return -ENOSPC;
                }
                std::memcpy(p.value, v.c_str(), v.size() + 1);
                break;
            }
            if (!ok) {
                klog(3, fmt::format("{}: invalid value '{}' for parameter {}", mod.name, v, name));
                return -EINVAL;
            }
        }
        if (p.elements && p.count) *p.count = static_cast<unsigned int>(items.size());
        klog(6, fmt::format("{}: {}={}", mod.name, name, value));
    }
    return 0;
}

int kernel::impl::load_one(module_record& mod, std::vector<std::string>& failed) {
    for (const auto& dep : mod.deps) {
        if (std::find(loaded.begin(), loaded.end(), dep) == loaded.end()) {
            klog(3, fmt::format("{}: needs module {}, which is not loaded", mod.name, dep));
            failed.push_back(mod.name);
            return -ENOENT;
        }
    }
    // Parameters: the file first, then the given ones.
    std::vector<std::pair<std::string, std::string>> given;
    for (const auto& file : opts.param_files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            line = trim(line.substr(0, line.find('#')));
            std::istringstream words(line);
            std::string word, module_name;
            words >> word >> module_name;
            if (word != "options" || module_name != mod.name) continue;
            while (words >> word) {
                size_t eq = word.find('=');
                if (eq == std::string::npos || eq == 0) continue;
                given.emplace_back(word.substr(0, eq), word.substr(eq + 1));
            }
        }
    }
    for (const auto& text : opts.params) {
        std::string m, n, v;
        if (!split_param(text, m, n, v)) {
            klog(4, fmt::format("malformed module parameter '{}' ignored", text));
            continue;
        }
        if (m == mod.name) given.emplace_back(n, v);
    }
    int rc = apply_params(mod, given);
    if (rc == 0 && mod.init) rc = mod.init();
    if (rc != 0) {
        klog(3, fmt::format("{}: load failed ({})", mod.name, rc));
        failed.push_back(mod.name);
        return rc < 0 ? rc : -EINVAL;
    }
    std::lock_guard<std::mutex> lock(mtx);
    loaded.push_back(mod.name);
    klog(6, fmt::format("{}: loaded", mod.name));
    return 0;
}

// ---- kernel ----

std::unique_ptr<kernel> kernel::create(const options& opts, emu::dev::server* srv, int* error) {
    auto fail = [&](int rc) {
        if (error) *error = rc;
        return std::unique_ptr<kernel>();
    };
    if (!opts.card_mem) return fail(-EINVAL);
    auto p = std::make_unique<impl>();
    p->opts = opts;
    p->srv = srv;
    p->base = opts.card_mem->base();
    if (!p->base) return fail(-ENOMEM);
    if (!opts.log_file.empty()) {
        p->log_fd = ::open(opts.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (p->log_fd < 0) QUIL_EMU_LOG(warn, tag, "kernel log {}: {}", opts.log_file, strerror(errno));
    }
    impl* expected = nullptr;
    if (!g_kernel.compare_exchange_strong(expected, p.get())) {
        if (p->log_fd >= 0) ::close(p->log_fd);
        return fail(-EBUSY);
    }
    zv_osal_set_log_sink(log_sink);
    open_hooks(*p);
    p->timers = make_timer_service();
    p->system_wq = make_work_pool("kworker", 2);
    int rc = serve_mem_node(*p);
    if (rc < 0) klog(3, fmt::format("/dev/mem not served: {}", strerror(-rc)));
    return std::unique_ptr<kernel>(new kernel(std::move(p)));
}

kernel::kernel(std::unique_ptr<impl> p) : m_impl(std::move(p)) {}

kernel::~kernel() {
    unload();
    // A model's pass still running on a command-DMA thread raises its interrupt here: it ends
    // before the kernel goes. One that never ends keeps the kernel's state (leaked, not freed).
    if (!close_hooks(hook_close_ms)) {
        klog(3, "register hooks still running at shutdown: kernel state left in place");
        zv_osal_set_log_sink(nullptr);
        g_kernel.store(nullptr);
        (void)m_impl.release();
        return;
    }
    stop_all_irqs(*m_impl);
    stop_work_pool(*m_impl->system_wq);
    stop_timer_service(*m_impl->timers);
    zv_osal_set_log_sink(nullptr);
    g_kernel.store(nullptr);
    forget_board(m_impl.get());
    if (m_impl->log_fd >= 0) ::close(m_impl->log_fd);
}

int kernel::load() {
    // Order: dependencies first; among free modules, by name.
    std::vector<module_record*> order;
    {
        std::lock_guard<std::mutex> lock(module_registry_mutex());
        std::set<std::string> placed;
        auto& reg = module_registry();
        bool progress = true;
        while (order.size() < reg.size() && progress) {
            progress = false;
            for (auto& [name, mod] : reg) {
                if (placed.count(name)) continue;
                bool ready = std::all_of(mod.deps.begin(), mod.deps.end(), [&](const std::string& d) {
                    return placed.count(d) || !reg.count(d);  // an unlinked dependency fails at load
                });
                if (!ready) continue;
                order.push_back(&mod);
                placed.insert(name);
                progress = true;
                break;
            }
        }
        for (auto& [name, mod] : reg)
            if (!placed.count(name)) {
                klog(3, fmt::format("{}: circular module dependencies", name));
                order.push_back(&mod);
            }
    }
    int first = 0;
    std::vector<std::string> failed;
    for (module_record* mod : order) {
        {
            std::lock_guard<std::mutex> lock(m_impl->mtx);
            auto& l = m_impl->loaded;
            if (std::find(l.begin(), l.end(), mod->name) != l.end()) continue;
        }
        int rc = m_impl->load_one(*mod, failed);
        if (rc != 0 && first == 0) first = rc;
    }
    return first;
}

void kernel::unload() {
    for (;;) {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(m_impl->mtx);
            if (m_impl->loaded.empty()) return;
            name = m_impl->loaded.back();
            m_impl->loaded.pop_back();
        }
        zv_module_exit_fn fn = nullptr;
        {
            std::lock_guard<std::mutex> lock(module_registry_mutex());
            auto it = module_registry().find(name);
            if (it != module_registry().end()) fn = it->second.exit_fn;
        }
        if (fn) fn();
        klog(6, fmt::format("{}: unloaded", name));
    }
}

std::vector<std::string> kernel::linked_modules() const {
    std::lock_guard<std::mutex> lock(module_registry_mutex());
    std::vector<std::string> out;
    for (auto& kv : module_registry()) out.push_back(kv.first);
    return out;
}

std::vector<std::string> kernel::loaded_modules() const {
    std::lock_guard<std::mutex> lock(m_impl->mtx);
    return m_impl->loaded;
}

uint8_t* kernel::phys(uint64_t addr, uint64_t len) const {
    if (!m_impl->opts.card_mem->contains(addr, len)) return nullptr;
    return m_impl->base + addr;
}

const std::shared_ptr<emu::memory_file>& kernel::card_memory() const { return m_impl->opts.card_mem; }
int32_t kernel::card() const { return m_impl->opts.card; }
int kernel::raise_irq(unsigned irq) { return raise_irq_line(*m_impl, irq); }

std::vector<std::string> kernel::log_lines() const {
    std::lock_guard<std::mutex> lock(m_impl->log_mtx);
    const auto& log = m_impl->log;
    std::vector<std::string> lines(log.begin() + static_cast<std::ptrdiff_t>(m_impl->log_first), log.end());
    lines.insert(lines.end(), log.begin(), log.begin() + static_cast<std::ptrdiff_t>(m_impl->log_first));
    return lines;
}

std::vector<std::string> kernel::nodes() const {
    std::lock_guard<std::mutex> lock(m_impl->mtx);
    std::vector<std::string> out;
    for (auto& kv : m_impl->devices)
        if (kv.second->registered) out.push_back(kv.first);
    for (auto& kv : m_impl->procs)
        if (!kv.second->removed) out.push_back(kv.first);
    return out;
}

}  // namespace quil::kern

// ---- registration by the modules' constructors ----

extern "C" {

void zv_module_register(const char* module, zv_module_init_fn init, zv_module_exit_fn exit_fn) {
    using namespace quil::kern;
    std::lock_guard<std::mutex> lock(module_registry_mutex());
    module_record& rec = module_registry()[module];
    rec.name = module;
    if (init) rec.init = init;
    if (exit_fn) rec.exit_fn = exit_fn;
}

void zv_module_register_softdep(const char* module, const char* deps) {
    using namespace quil::kern;
    std::lock_guard<std::mutex> lock(module_registry_mutex());
    module_record& rec = module_registry()[module];
    rec.name = module;
    std::istringstream words(deps ? deps : "");
    std::string word;
    bool pre = false;
    while (words >> word) {
        if (word == "pre:") pre = true;
        else if (word == "post:") pre = false;
        else if (pre) rec.deps.push_back(word);
    }
}

void zv_module_register_param(const struct zv_module_param* param) {
    using namespace quil::kern;
    std::lock_guard<std::mutex> lock(module_registry_mutex());
    module_record& rec = module_registry()[param->module];
    rec.name = param->module;
    rec.params.push_back(param);
    const auto* bytes = static_cast<const uint8_t*>(param->value);
    rec.defaults.emplace_back(bytes, bytes + param_bytes(*param));
    rec.default_counts.push_back(param->count ? *param->count : 0);
}

}  // extern "C"
