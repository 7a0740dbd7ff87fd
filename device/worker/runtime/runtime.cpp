#include "worker/runtime/runtime.hpp"

#include "worker/impl/route.hpp"
#include "worker/runtime/engine.hpp"
#include "worker/runtime/memory.hpp"
#include "worker/runtime/p2p.hpp"
#include "worker/runtime/system.hpp"

namespace quil {
namespace worker {

runtime::runtime(stream* owner)
    : base(owner),
      m_system(std::make_unique<system>(owner)),
      m_memory(std::make_unique<memory>(owner)),
      m_engine(std::make_unique<engine>(owner)),
      m_p2p(std::make_unique<p2p>(owner)) {}

runtime::~runtime() {
    m_p2p.reset();
    m_engine.reset();
    m_memory.reset();
    m_system.reset();
}

void runtime::run(const void* data, const size_t& size) {
    switch (type_byte(data, size, 1)) {
    case 0:
        m_system->run(data, size);
        break;
    case 1:
        m_memory->run(data, size);
        break;
    case 2:
        m_engine->run(data, size);
        break;
    case 3:
        m_p2p->run(data, size);
        break;
    default:
        break;  // unknown runtime module: no reply
    }
}

}  // namespace worker
}  // namespace quil
