#pragma once

// The runtime system facade: byte 2 of the head's type picks latency (1), log (2) or control
// (3); alive (0) is logged and not answered, other values are dropped.

#include <memory>

#include "worker/impl/base.hpp"

namespace quil {
namespace worker {

class log;
class control;
class latency;

class system : public base {
public:
    explicit system(stream* owner);
    ~system() override;
    using base::run;
    void run(const void* data, const size_t& size) override;

private:
    std::unique_ptr<log> m_log;
    std::unique_ptr<control> m_control;
    std::unique_ptr<latency> m_latency;
};

}  // namespace worker
}  // namespace quil
