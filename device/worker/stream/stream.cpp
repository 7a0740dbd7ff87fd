#include "worker/stream/stream.hpp"

#include <cstring>
#include <exception>
#include <string>

#include "worker/impl/impl.hpp"
#include "logger.hpp"
#include "worker/port/port.hpp"
#include "quil_package.hpp"

namespace quil {
namespace worker {

namespace {

constexpr const char* tag = "stream";
constexpr uint32_t control_mask = 0xc0ffffff;
constexpr uint32_t control_type = 0x00030000;  // runtime, system, control

}  // namespace

stream::stream(port* owner) : m_port(owner), m_impl(std::make_shared<worker::impl>(this)) {
    m_port->register_sink(this);
}

stream::~stream() {
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // each pool held only here runs its queue and joins its thread as it goes
        while (!m_thread_pool.empty())
            m_thread_pool.erase(m_thread_pool.begin());
    }
    m_impl.reset();
}

void stream::on_channel_data(std::shared_ptr<channel_data> data) {
    if (!data || !data->data || data->size == 0)
        return;
    uint32_t type;
    std::memcpy(&type, data->data, sizeof type);
    if ((type & control_mask) == control_type) {
        try {
            m_impl->run(data->data, data->size);
        } catch (const std::exception& e) {
            QUIL_LOG(spdlog::level::err, tag, "control package of context({}) failed: {}", data->context, e.what());
        } catch (...) {
            QUIL_LOG(spdlog::level::err, tag, "control package of context({}) failed", data->context);
        }
        return;
    }
    std::shared_ptr<thread_pool> pool = find_task(data);
    pool->enqueue([this, data] {
        try {
            impl(data);
        } catch (const std::exception& e) {
            QUIL_LOG(spdlog::level::err, tag, "package of context({}) failed: {}", data->context, e.what());
        } catch (...) {
            QUIL_LOG(spdlog::level::err, tag, "package of context({}) failed", data->context);
        }
    });
}

void stream::ack(const void* data, size_t size, int64_t flag, int32_t timeout) {
    (void)m_port->send(data, size, flag, timeout);
}

std::shared_ptr<thread_pool> stream::make_pool_locked(uint32_t context) {
    auto pool = std::make_shared<thread_pool>(1, "s" + std::to_string(context));
    m_thread_pool.emplace(context, pool);
    return pool;
}

bool stream::on_context_create(uint32_t context) {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_thread_pool.find(context) == m_thread_pool.end())
        make_pool_locked(context);
    return true;
}

bool stream::on_context_destroy(uint32_t context) {
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_thread_pool.find(context);
    if (it == m_thread_pool.end()) {
        QUIL_LOG(spdlog::level::warn, tag, "context({}) not created", context);
        return true;
    }
    m_thread_pool.erase(it);  // the last reference runs the queue and joins the thread
    return true;
}

std::shared_ptr<thread_pool> stream::find_task(std::shared_ptr<channel_data> data) {
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_thread_pool.find(data->context);
    if (it != m_thread_pool.end())
        return it->second;
    QUIL_LOG(spdlog::level::warn, tag, "not found context({}) thread, will create automic", data->context);
    return make_pool_locked(data->context);
}

void stream::impl(std::shared_ptr<channel_data> data) { m_impl->run(data->data, data->size); }

}  // namespace worker
}  // namespace quil
