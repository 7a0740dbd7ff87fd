// Board services beside the register windows: fixed-rate clocks, reset lines, operating points,
// frequency scaling and the bus bandwidth limiter. One registry per kernel: a new kernel starts
// with an empty one.
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "state.hpp"

namespace quil::kern {

namespace {

// Keeps the board's clocks, reset lines, operating points, frequency-scaling devices and bandwidth
// limiters in one registry under g_mtx. The board side fills and inspects it through kernel
// methods, while driver code reaches the same entries through the extern "C" functions, which look
// the kernel up with the_kernel(). Clocks and reset lines must be added before a driver asks for
// them by name. The handles a driver gets point back to their registry entry, so later calls find
// it without a lookup, and they are valid only until that entry is removed or the registry is
// emptied. Model hooks and frequency targets run with g_mtx released.
struct clock_entry {
    ZV_OSAL_CLK_T handle{};
    uint64_t rate = 0;
    int enabled = 0;
};
struct reset_entry {
    // Lives inside the entry, and its rst field points back to the entry; set_reset depends on
    // that link.
    ZV_OSAL_RESET_T handle{};
    // Starts at 0, so a first deassert is no change: it is not counted and does not reach the
    // hook.
    int asserted = 0;
    unsigned toggles = 0;
    std::function<void(bool)> on_change;  // the hardware model behind the line
};
struct devfreq_entry {
    ZV_OSAL_DEVFREQ_T handle{};
    ZV_OSAL_PLATFORM_DEVICE_T* dev = nullptr;
    // The driver's own profile, kept by pointer and not copied, so it has to stay alive until the
    // device is removed.
    ZV_OSAL_DEVFREQ_PROFILE_T* profile = nullptr;
    std::string governor;
};

// Clock, reset and frequency-scaling entries are held by unique_ptr because their handles are
// given out by address: adding further names must not move them.
struct registry {
    const kernel::impl* owner = nullptr;
    std::map<std::string, std::unique_ptr<clock_entry>> clocks;
    std::map<std::string, std::unique_ptr<reset_entry>> resets;
    std::map<const void*, std::map<unsigned long, unsigned long>> opps;  // device -> freq -> volt
    std::map<const void*, std::unique_ptr<devfreq_entry>> devfreqs;      // by device
    std::map<int, bw_limiter_state> limiters;
    bool limiter_fail = false;
};

std::mutex g_mtx;  // guards g_reg
registry g_reg;

// The registry of the running kernel (emptied when another kernel took over). Holds g_mtx.
registry& reg_locked(const kernel::impl* k) {
    // Emptying destroys the entries behind handles given out for the previous owner. Queries go
    // through here too, so even a read with a different kernel pointer clears the registry.
    if (g_reg.owner != k) {
        g_reg = registry{};
        g_reg.owner = k;
    }
    return g_reg;
}

}  // namespace

void forget_board(const kernel::impl* k) {
    std::lock_guard<std::mutex> lock(g_mtx);
    // The owner check keeps a late call for an old kernel from clearing a newer one's entries.
    // Clearing here also matters because a new kernel may be allocated at the old address, which
    // reg_locked could not tell apart.
    if (g_reg.owner == k) g_reg = registry{};
}

void kernel::add_clock(const std::string& name, uint64_t rate) {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& e = reg_locked(m_impl.get()).clocks[name];
    // Adding a known name again only changes its rate: the enable count and the handles already
    // given out stay as they are.
    if (!e) e = std::make_unique<clock_entry>();
    e->handle.clk = e.get();
    e->rate = rate;
}

void kernel::add_reset(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& e = reg_locked(m_impl.get()).resets[name];
    if (!e) e = std::make_unique<reset_entry>();
    e->handle.rst = e.get();
}

int kernel::clock_enables(const std::string& name) const {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& r = reg_locked(m_impl.get());
    auto it = r.clocks.find(name);
    return it == r.clocks.end() ? -1 : it->second->enabled;
}

int kernel::reset_toggles(const std::string& name) const {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& r = reg_locked(m_impl.get());
    auto it = r.resets.find(name);
    return it == r.resets.end() ? -1 : static_cast<int>(it->second->toggles);
}

void kernel::add_reset(const std::string& name, std::function<void(bool asserted)> on_change) {
    // Creates the entry if needed, and must come before the lock below because it takes g_mtx
    // itself and the mutex is not recursive.
    add_reset(name);
    std::lock_guard<std::mutex> lock(g_mtx);
    reg_locked(m_impl.get()).resets[name]->on_change = std::move(on_change);
}

bw_limiter_state kernel::bw_limiter(int id) const {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& r = reg_locked(m_impl.get());
    auto it = r.limiters.find(id);
    return it == r.limiters.end() ? bw_limiter_state{} : it->second;
}

void kernel::bw_limiter_fail(bool fail) {
    std::lock_guard<std::mutex> lock(g_mtx);
    reg_locked(m_impl.get()).limiter_fail = fail;
}

int kernel::devfreq_request(const std::string& device, unsigned long freq) {
    ZV_OSAL_PLATFORM_DEVICE_T* dev = nullptr;
    ZV_OSAL_DEVFREQ_PROFILE_T* profile = nullptr;
    {
        // Only the two pointers are taken under the lock. The target runs after its release, since
        // a target that calls the clock functions here would otherwise deadlock on g_mtx.
        std::lock_guard<std::mutex> lock(g_mtx);
        for (auto& kv : reg_locked(m_impl.get()).devfreqs)
            if (kv.second->dev->name && device == kv.second->dev->name) {
                dev = kv.second->dev;
                profile = kv.second->profile;
            }
    }
    if (!dev) return -ENOENT;
    // The target gets the address of a local copy, so a frequency it writes back does not reach
    // the caller.
    unsigned long f = freq;
    return profile->target(dev, &f, 0);
}

}  // namespace quil::kern

using namespace quil::kern;

extern "C" {

ZV_OSAL_CLK_T* ZV_OSAL_DEV_devm_clk_get(ZV_OSAL_PLATFORM_DEVICE_T* dev, const char* name) {
    // The device is only checked for null. Lookup is by name alone, so devices asking for the same
    // name share one handle and one enable count.
    if (!dev || !name) return static_cast<ZV_OSAL_CLK_T*>(ERR_PTR(-EINVAL));
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& r = reg_locked(the_kernel());
    auto it = r.clocks.find(name);
    if (it == r.clocks.end()) return static_cast<ZV_OSAL_CLK_T*>(ERR_PTR(-ENOENT));
    return &it->second->handle;
}

u64 ZV_OSAL_DEV_clk_get_rate(ZV_OSAL_CLK_T* clk) {
    if (IS_ERR_OR_NULL(clk) || !clk->clk) return 0;
    std::lock_guard<std::mutex> lock(g_mtx);
    return static_cast<clock_entry*>(clk->clk)->rate;
}

int ZV_OSAL_DEV_clk_prepare_enable(ZV_OSAL_CLK_T* clk) {
    if (IS_ERR_OR_NULL(clk) || !clk->clk) return -EINVAL;
    std::lock_guard<std::mutex> lock(g_mtx);
    ++static_cast<clock_entry*>(clk->clk)->enabled;
    return 0;
}

void ZV_OSAL_DEV_clk_disable_unprepare(ZV_OSAL_CLK_T* clk) {
    if (IS_ERR_OR_NULL(clk) || !clk->clk) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    auto* e = static_cast<clock_entry*>(clk->clk);
    // The count stops at 0, so a surplus disable does not cancel a later enable.
    if (e->enabled > 0) --e->enabled;
}

ZV_OSAL_RESET_T* ZV_OSAL_DEV_devm_reset_control_get(ZV_OSAL_PLATFORM_DEVICE_T* dev, const char* name) {
    if (!dev || !name) return static_cast<ZV_OSAL_RESET_T*>(ERR_PTR(-EINVAL));
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& r = reg_locked(the_kernel());
    auto it = r.resets.find(name);
    if (it == r.resets.end()) return static_cast<ZV_OSAL_RESET_T*>(ERR_PTR(-ENOENT));
    return &it->second->handle;
}

// Counts and reports changes of level, not calls: from the initial state, assert, assert, deassert
// gives two toggles and the hook calls true, false.
static int set_reset(ZV_OSAL_RESET_T* rst, int level) {
    if (IS_ERR_OR_NULL(rst) || !rst->rst) return -EINVAL;
    std::function<void(bool)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        auto* e = static_cast<reset_entry*>(rst->rst);
        if (e->asserted != level) {
            ++e->toggles;
            // Copied while locked, so the call below does not touch the entry, which another
            // thread could replace or remove meanwhile.
            hook = e->on_change;
        }
        e->asserted = level;
    }
    if (hook) hook(level != 0);  // outside the registry's lock: the model takes its own
    return 0;
}
int ZV_OSAL_DEV_reset_control_assert(ZV_OSAL_RESET_T* rst) { return set_reset(rst, 1); }
int ZV_OSAL_DEV_reset_control_deassert(ZV_OSAL_RESET_T* rst) { return set_reset(rst, 0); }

int ZV_OSAL_DEV_pm_opp_add(ZV_OSAL_PLATFORM_DEVICE_T* dev, unsigned long freq, unsigned long volt) {
    if (!dev || freq == 0) return -EINVAL;
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& table = reg_locked(the_kernel()).opps[dev];
    // The first voltage of a frequency stays; a second add is refused even with a different
    // voltage.
    if (table.count(freq)) return -EEXIST;
    table[freq] = volt;
    return 0;
}

int ZV_OSAL_DEV_pm_opp_get_opp_count(ZV_OSAL_PLATFORM_DEVICE_T* dev) {
    if (!dev) return -EINVAL;
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& r = reg_locked(the_kernel());
    auto it = r.opps.find(dev);
    return it == r.opps.end() ? 0 : static_cast<int>(it->second.size());
}

void ZV_OSAL_DEV_pm_opp_remove_all(ZV_OSAL_PLATFORM_DEVICE_T* dev) {
    std::lock_guard<std::mutex> lock(g_mtx);
    reg_locked(the_kernel()).opps.erase(dev);
}

ZV_OSAL_DEVFREQ_T* ZV_OSAL_DEV_devfreq_add_device(ZV_OSAL_PLATFORM_DEVICE_T* dev, ZV_OSAL_DEVFREQ_PROFILE_T* profile,
                                                  const char* governor, void*) {
    // Failures here are reported as a plain null, not as an ERR_PTR value. The target is checked
    // now because devfreq_request calls it unchecked.
    if (!dev || !profile || !profile->target) return nullptr;
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& e = reg_locked(the_kernel()).devfreqs[dev];
    if (e) return nullptr;
    e = std::make_unique<devfreq_entry>();
    e->handle.devfreq = e.get();
    e->dev = dev;
    e->profile = profile;
    e->governor = governor ? governor : "";
    return &e->handle;
}

int ZV_OSAL_DEV_devfreq_remove_device(ZV_OSAL_DEVFREQ_T* devfreq) {
    if (!devfreq || !devfreq->devfreq) return -EINVAL;
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& r = reg_locked(the_kernel());
    auto* e = static_cast<devfreq_entry*>(devfreq->devfreq);
    // Erasing frees the entry and the handle inside it, so the caller's pointer is dead after a
    // return of 0.
    return r.devfreqs.erase(e->dev) ? 0 : -ENOENT;
}

int ZV_OSAL_BW_limiter_register(int id, u64 value) {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& r = reg_locked(the_kernel());
    // Tested before the lookup, so a forced failure leaves no entry behind for the id.
    if (r.limiter_fail) return -EIO;
    auto& s = r.limiters[id];
    if (s.registered) return -EEXIST;
    s.registered = true;
    s.value = value;
    ++s.registrations;
    return 0;
}

int ZV_OSAL_BW_limiter_refresh(int id) {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& r = reg_locked(the_kernel());
    auto it = r.limiters.find(id);
    if (r.limiter_fail) return -EIO;
    if (it == r.limiters.end() || !it->second.registered) return -ENOENT;
    ++it->second.refreshes;
    return 0;
}

int ZV_OSAL_BW_limiter_unregister(int id, int) {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto& r = reg_locked(the_kernel());
    auto it = r.limiters.find(id);
    if (r.limiter_fail) return -EIO;
    if (it == r.limiters.end() || !it->second.registered) return -ENOENT;
    // The entry stays, so its value and counts remain readable and the id can be registered again:
    // register, refresh, unregister, register leaves registrations at 2 and refreshes at 1.
    it->second.registered = false;
    return 0;
}

}  // extern "C"

// ---- added with zv_ive: clock rate and disable, optional reset lines, the limiter by clock ----
extern "C" {

int ZV_OSAL_DEV_clk_set_rate(ZV_OSAL_CLK_T* clk, u64 rate) {
    if (IS_ERR_OR_NULL(clk) || !clk->clk || rate == 0) return -EINVAL;
    std::lock_guard<std::mutex> lock(g_mtx);
    static_cast<clock_entry*>(clk->clk)->rate = rate;
    return 0;
}

void ZV_OSAL_DEV_clk_disable(ZV_OSAL_CLK_T* clk) { ZV_OSAL_DEV_clk_disable_unprepare(clk); }

ZV_OSAL_RESET_T* ZV_OSAL_DEV_devm_reset_control_get_optional(ZV_OSAL_PLATFORM_DEVICE_T* dev, const char* name, int) {
    ZV_OSAL_RESET_T* rst = ZV_OSAL_DEV_devm_reset_control_get(dev, name);
    // Only an unknown name turns into null; a null device or name still comes back as the -EINVAL
    // error pointer.
    return PTR_ERR(rst) == -ENOENT ? nullptr : rst;
}

int ZV_OSAL_DEV_bwlimiter_register_with_clk(int id, ZV_OSAL_CLK_T* clk) {
    if (IS_ERR_OR_NULL(clk)) return -EINVAL;
    // The limiter's value is the clock rate in whole MHz, rounded down: 400000000 Hz registers
    // 400. The rate is read and g_mtx released before the registration locks it again.
    return ZV_OSAL_BW_limiter_register(id, ZV_OSAL_DEV_clk_get_rate(clk) / 1000000u);
}

int ZV_OSAL_DEV_bwlimiter_unregister(int id, ZV_OSAL_CLK_T*) { return ZV_OSAL_BW_limiter_unregister(id, 0); }

}  // extern "C"
