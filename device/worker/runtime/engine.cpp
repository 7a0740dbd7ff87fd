#include "worker/runtime/engine.hpp"

#include "logger.hpp"

namespace quil {
namespace worker {

namespace {
constexpr int32_t undecodable = 255;  // the engine API id is one byte wide
}

engine::engine(stream* owner) : base(owner), m_api("engine", {}, undecodable) {
    QUIL_LOG(spdlog::level::debug, "engine", "quilrt engine constructed...");
}

engine::~engine() { QUIL_LOG(spdlog::level::debug, "engine", "quilrt engine destroyed..."); }

void engine::run(const void* data, const size_t& size) {
    QUIL_LOG(spdlog::level::debug, "engine", "quilrt engine workload dispatching...");
    m_api.run(m_stream, data, size);
}

}  // namespace worker
}  // namespace quil
