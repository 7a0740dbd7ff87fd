#include "worker/runtime/system.hpp"

#include "worker/impl/route.hpp"
#include "logger.hpp"
#include "worker/runtime/control.hpp"
#include "worker/runtime/latency.hpp"
#include "worker/runtime/log.hpp"

namespace quil {
namespace worker {

system::system(stream* owner)
    : base(owner),
      m_log(std::make_unique<log>(owner)),
      m_control(std::make_unique<control>(owner)),
      m_latency(std::make_unique<latency>(owner)) {}

system::~system() {
    m_latency.reset();
    m_control.reset();
    m_log.reset();
}

void system::run(const void* data, const size_t& size) {
    switch (type_byte(data, size, 2)) {
    case 0:
        QUIL_LOG(spdlog::level::err, "system", "quil::pkg::runtime::system::module::ALIVE unreachable here.");
        break;
    case 1:
        m_latency->run(data, size);
        break;
    case 2:
        m_log->run(data, size);
        break;
    case 3:
        m_control->run(data, size);
        break;
    default:
        break;  // unknown system module: no reply
    }
}

}  // namespace worker
}  // namespace quil
