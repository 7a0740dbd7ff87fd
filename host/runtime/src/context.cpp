#include "context.hpp"

#include <vector>

#include "device.hpp"
#include "device_manager.hpp"
#include "quil_rt_api.h"
#include "registry.hpp"
#include "rt_util.hpp"
#include "stream.hpp"

namespace quil::rt {

namespace {
constexpr const char* TAG = "context";
constexpr const char* TAG_MANAGER = "context manager";

struct binding_map {
    std::mutex mtx;  // guards map
    std::unordered_map<uint32_t, context*> map;
};

binding_map& bindings() {
    static binding_map* instance = new binding_map;  // used by thread ends after static destruction
    return *instance;
}

// Ends the calling thread's bindings with the thread.
struct thread_watch {
    bool armed = false;
    ~thread_watch() {
        if (!armed)
            return;
        const uint32_t tid = kernel_tid();
        {
            binding_map& b = bindings();
            std::lock_guard<std::mutex> lock(b.mtx);
            b.map.erase(tid);
        }
        device_manager::forget_thread(tid);
    }
};
thread_local thread_watch t_watch;
}  // namespace

namespace binding {
void watch_thread() { t_watch.armed = true; }

void bind(context* c) {
    watch_thread();
    binding_map& b = bindings();
    std::lock_guard<std::mutex> lock(b.mtx);
    b.map[kernel_tid()] = c;
}

context* current() {
    binding_map& b = bindings();
    std::lock_guard<std::mutex> lock(b.mtx);
    auto it = b.map.find(kernel_tid());
    return it == b.map.end() ? nullptr : it->second;
}

size_t size() {
    binding_map& b = bindings();
    std::lock_guard<std::mutex> lock(b.mtx);
    return b.map.size();
}

void drop_context(const context* c) {
    binding_map& b = bindings();
    std::lock_guard<std::mutex> lock(b.mtx);
    for (auto it = b.map.begin(); it != b.map.end();)
        it = it->second == c ? b.map.erase(it) : std::next(it);
}
}  // namespace binding

context::context(context_manager* manager, uint32_t id) : m_manager(manager), m_id(id) {
    m_streams = std::make_shared<stream_manager>(this);
}

context::~context() {
    registry<context>::get().remove(this);
    binding::drop_context(this);
    m_streams.reset();
}

device& context::get_device() const { return m_manager->get_device(); }

void context::synchronize() { m_streams->synchronize(); }

context_manager::context_manager(device* owner) : m_device(owner) {}

context_manager::~context_manager() {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    for (auto& entry : m_contexts)
        binding::drop_context(entry.second.get());
    m_default = nullptr;
    m_contexts.clear();
}

std::shared_ptr<context> context_manager::create_context_locked() {
    const uint32_t tid = kernel_tid();
    const uint32_t id = m_next_id;
    auto c = std::make_shared<context>(this, id);
    registry<context>::get().add(c);
    RT_LOG_I(TAG_MANAGER, "context {} is created, bind to thread {}", id, tid);
    m_contexts.emplace(id, c);
    binding::bind(c.get());
    const quilError rc = quilrtControlCreateContext(id);
    if (rc != 0)
        RT_LOG_E(TAG_MANAGER, "control: create context({}) failed, ret {:#x}", id, static_cast<uint32_t>(rc));
    ++m_next_id;
    return c;
}

std::shared_ptr<context> context_manager::create_context() {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    return create_context_locked();
}

void context_manager::create_default_context() {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    if (m_default == nullptr)
        m_default = create_context_locked().get();
}

context* context_manager::default_context() const {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    return m_default;
}

bool context_manager::destory_context(context* c) {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    auto it = m_contexts.find(c->id());
    if (it == m_contexts.end() || it->second.get() != c) {
        RT_LOG_E(TAG_MANAGER, "unknown context {}", c->id());
        return false;
    }
    if (c == m_default) {
        RT_LOG_E(TAG_MANAGER, "default context cannot be destoried");
        return false;
    }
    const uint32_t id = c->id();
    c->synchronize();
    const quilError rc = quilrtControlDestroyContext(id);
    if (rc != 0)
        RT_LOG_E(TAG_MANAGER, "control: destroy context({}) failed, ret {:#x}", id, static_cast<uint32_t>(rc));
    binding::drop_context(c);
    std::shared_ptr<context> last = std::move(it->second);
    m_contexts.erase(it);
    last.reset();
    RT_LOG_I(TAG_MANAGER, "context {} is destoried", id);
    return true;
}

bool context_manager::bind_thread(context* c) {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    auto it = m_contexts.find(c->id());
    if (it == m_contexts.end() || it->second.get() != c) {
        RT_LOG_E(TAG_MANAGER, "unknown context {}", c->id());
        return false;
    }
    binding::bind(c);
    RT_LOG_I(TAG_MANAGER, "bind context {} to thread {}", c->id(), kernel_tid());
    return true;
}

void context_manager::synchronize() {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    for (auto& entry : m_contexts)
        entry.second->synchronize();
}

}  // namespace quil::rt

using quil::rt::context;
using quil::rt::guarded;
using quil::rt::registry;

namespace {
constexpr const char* TAG = "context";
constexpr quilError FAILED = QUIL_ERR_CONTEXT_NULL_POINTER;
constexpr quilError NO_MEMORY = QUIL_ERR_CONTEXT_CREATE;
}  // namespace

quilError quilrtCreateContext(quilrtContext* out, s32 device) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (out == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_CONTEXT_NULL_POINTER;
        }
        auto& manager = quil::rt::device_manager::get_instance();
        if (manager.is_actived(device)) {
            manager.bind_thread(quil::rt::kernel_tid(), device);
        } else {
            const quilError rc = manager.active(device);
            if (rc != 0)
                return rc;
        }
        std::shared_ptr<quil::rt::device> d = manager.find(device);
        std::shared_ptr<context> c = d ? d->contexts().create_context() : nullptr;
        if (!c)
            return QUIL_ERR_CONTEXT_CREATE;
        *out = c.get();
        return 0;
    });
}

quilError quilrtDestroyContext(quilrtContext handle) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (handle == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_CONTEXT_NULL_POINTER;
        }
        std::shared_ptr<context> c = registry<context>::get().find(handle);
        if (!c) {
            RT_LOG_E(TAG, "unknown context {:#x}", reinterpret_cast<uintptr_t>(handle));
            return QUIL_ERR_CONTEXT_DESTROY;
        }
        // `c` keeps the context alive through the call; it goes when `c` does
        return c->manager()->destory_context(c.get()) ? 0 : QUIL_ERR_CONTEXT_DESTROY;
    });
}

quilError quilrtGetContextId(quilrtContext handle, s32* id) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (handle == nullptr || id == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_CONTEXT_NULL_POINTER;
        }
        std::shared_ptr<context> c = registry<context>::get().find(handle);
        if (!c) {
            RT_LOG_E(TAG, "unknown context {:#x}", reinterpret_cast<uintptr_t>(handle));
            return QUIL_ERR_CONTEXT_NULL_POINTER;
        }
        *id = static_cast<s32>(c->id());
        return 0;
    });
}

quilError quilrtGetDefaultContext(quilrtContext* out, s32 device) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (out == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_CONTEXT_NULL_POINTER;
        }
        auto& manager = quil::rt::device_manager::get_instance();
        std::shared_ptr<quil::rt::device> d = manager.is_actived(device) ? manager.find(device) : nullptr;
        if (!d) {
            RT_LOG_E(TAG, "device {} is not actived", device);
            return QUIL_ERR_DEVICE_NOT_ACTIVE;
        }
        *out = d->contexts().default_context();
        return 0;
    });
}

quilError quilrtSetCurrentContext(quilrtContext handle) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (handle == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_CONTEXT_NULL_POINTER;
        }
        std::shared_ptr<context> c = registry<context>::get().find(handle);
        if (!c || !c->manager()->bind_thread(c.get())) {
            if (!c)
                RT_LOG_E(TAG, "unknown context {:#x}", reinterpret_cast<uintptr_t>(handle));
            return QUIL_ERR_CONTEXT_BIND_THREAD;
        }
        return 0;
    });
}

quilError quilrtGetCurrentContext(quilrtContext* out) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (out == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_CONTEXT_NULL_POINTER;
        }
        context* c = quil::rt::binding::current();
        *out = c;
        if (c == nullptr) {
            RT_LOG_E(TAG, "thread {} hasn't binded any context yet", quil::rt::kernel_tid());
            return QUIL_ERR_CONTEXT_NO_BIND_CONTEXT;
        }
        return 0;
    });
}
