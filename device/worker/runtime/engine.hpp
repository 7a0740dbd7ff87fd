#pragma once

// Engine service: its table is filled by the model handlers; until then every engine request is
// answered with its API id (255 when it does not decode) and status -1.

#include "runtime/engine.hpp"
#include "worker/impl/base.hpp"
#include "worker/impl/dispatch.hpp"

namespace quil {
namespace worker {

class engine : public base {
public:
    explicit engine(stream* owner);
    ~engine() override;
    using base::run;
    void run(const void* data, const size_t& size) override;

private:
    runtime_api<pkg::runtime::engine::API, pkg::device::engine_response, pkg::device::engine_request> m_api;
};

}  // namespace worker
}  // namespace quil
