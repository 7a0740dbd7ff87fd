#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quil::rt {

class context_manager;
class device;
class stream_manager;

// One context of one card: a set of streams, stream 1 the default one.
class context {
public:
    context(context_manager* manager, uint32_t id);
    ~context();
    context(const context&) = delete;
    context& operator=(const context&) = delete;

    uint32_t id() const { return m_id; }
    context_manager* manager() const { return m_manager; }
    device& get_device() const;
    stream_manager& streams() const { return *m_streams; }
    void synchronize();

private:
    context_manager* m_manager;
    uint32_t m_id;
    std::shared_ptr<stream_manager> m_streams;
};

// The contexts of one device object. Lock order: the device manager's, this manager's mutex,
// the binding map's.
class context_manager {
public:
    explicit context_manager(device* owner);
    ~context_manager();  // drops every binding that names one of its contexts
    context_manager(const context_manager&) = delete;
    context_manager& operator=(const context_manager&) = delete;

    std::shared_ptr<context> create_context();
    void create_default_context();
    bool destory_context(context* c);
    bool bind_thread(context* c);
    void synchronize();
    context* default_context() const;
    device& get_device() const { return *m_device; }

private:
    std::shared_ptr<context> create_context_locked();

    device* m_device;
    uint32_t m_next_id = 1;
    context* m_default = nullptr;
    mutable std::recursive_mutex m_mtx;  // guards everything here; held through each operation
    std::unordered_map<uint32_t, std::shared_ptr<context>> m_contexts;
};

// The calling threads' current contexts (kernel thread id -> context). A binding ends with its
// thread and with the context it names.
namespace binding {
void bind(context* c);  // the calling thread
context* current();     // the calling thread's, or null
void drop_context(const context* c);
size_t size();  // bindings held
// Makes the calling thread drop its bindings (here and in the device manager) when it ends.
void watch_thread();
}  // namespace binding

}  // namespace quil::rt
