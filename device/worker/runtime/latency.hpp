#pragma once

// Latency echo: the request's bytes come back unchanged under the request's head.

#include "worker/impl/base.hpp"

namespace quil {
namespace worker {

class latency : public base {
public:
    explicit latency(stream* owner) : base(owner) {}
    using base::run;
    void run(const void* data, const size_t& size) override;
};

}  // namespace worker
}  // namespace quil
