#pragma once

// Runs every package of the host process: control packages at once on the listener thread that
// received them, all others on the single-thread pool of the host context their head names.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "worker/channel/channel.hpp"
#include "thread_pool.hpp"

namespace quil {
namespace worker {

class port;
class impl;

// The answer path of every module.
class istream {
public:
    virtual void ack(const void* data, size_t size, int64_t flag, int32_t timeout) = 0;
    virtual ~istream() = default;
};

class stream : public sinker, public istream {
public:
    explicit stream(port* owner);
    ~stream() override;
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;

    void on_channel_data(std::shared_ptr<channel_data> data) override;
    void ack(const void* data, size_t size, int64_t flag, int32_t timeout) override;

    bool on_context_create(uint32_t context);
    bool on_context_destroy(uint32_t context);  // returns once the context's queue has run
    std::shared_ptr<thread_pool> find_task(std::shared_ptr<channel_data> data);
    void impl(std::shared_ptr<channel_data> data);

private:
    std::shared_ptr<thread_pool> make_pool_locked(uint32_t context);

    std::mutex m_mtx;  // guards m_thread_pool, held for every lookup, creation and removal
    std::unordered_map<uint32_t, std::shared_ptr<thread_pool>> m_thread_pool;
    port* m_port;
    std::shared_ptr<worker::impl> m_impl;
};

}  // namespace worker
}  // namespace quil
