#pragma once

// The routing root: byte 0 of the head's type picks runtime (0) or native (1); other values are
// dropped without a reply.

#include <memory>

#include "worker/impl/base.hpp"

namespace quil {
namespace worker {

class native;
class runtime;

class impl : public base {
public:
    explicit impl(stream* owner);
    ~impl() override;
    using base::run;
    void run(const void* data, const size_t& size) override;

private:
    std::unique_ptr<native> m_native;
    std::unique_ptr<runtime> m_runtime;
};

}  // namespace worker
}  // namespace quil
