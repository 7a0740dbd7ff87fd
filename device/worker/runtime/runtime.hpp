#pragma once

// The runtime router: byte 1 of the head's type picks the system facade (0), memory (1),
// engine (2) or p2p (3); other values are dropped without a reply.

#include <memory>

#include "worker/impl/base.hpp"

namespace quil {
namespace worker {

class system;
class memory;
class engine;
class p2p;

class runtime : public base {
public:
    explicit runtime(stream* owner);
    ~runtime() override;
    using base::run;
    void run(const void* data, const size_t& size) override;

private:
    std::unique_ptr<system> m_system;
    std::unique_ptr<memory> m_memory;
    std::unique_ptr<engine> m_engine;
    std::unique_ptr<p2p> m_p2p;
};

}  // namespace worker
}  // namespace quil
