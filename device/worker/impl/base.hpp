#pragma once

#include <cstddef>
#include <memory>

#include "worker/channel/channel.hpp"

namespace quil {
namespace worker {

class stream;

// A node of the routing tree: routers, services and native module objects.
class base {
public:
    explicit base(stream* owner) : m_stream(owner) {}
    virtual ~base() = default;
    base(const base&) = delete;
    base& operator=(const base&) = delete;

    virtual void run(std::shared_ptr<channel_data>) {}
    // `data` is a received package, head first; `size` its length.
    virtual void run(const void* data, const size_t& size) = 0;

protected:
    stream* m_stream;
};

}  // namespace worker
}  // namespace quil
