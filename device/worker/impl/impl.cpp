#include "worker/impl/impl.hpp"

#include "worker/impl/route.hpp"
#include "worker/native/native.hpp"
#include "worker/runtime/runtime.hpp"

namespace quil {
namespace worker {

impl::impl(stream* owner)
    : base(owner), m_native(std::make_unique<native>(owner)), m_runtime(std::make_unique<runtime>(owner)) {}

impl::~impl() {
    m_runtime.reset();
    m_native.reset();
}

void impl::run(const void* data, const size_t& size) {
    switch (type_byte(data, size, 0)) {
    case 0:
        m_runtime->run(data, size);
        break;
    case 1:
        m_native->run(data, size);
        break;
    default:
        break;  // unknown package module: no reply
    }
}

}  // namespace worker
}  // namespace quil
