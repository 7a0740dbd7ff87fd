#pragma once

// Log dump: the card log folders chosen by the request's type bits, packed into one gzip tar
// archive and returned with its name; failures come back as "failed.txt" with the reason.

#include <cstdint>
#include <string>

#include "worker/impl/base.hpp"

namespace quil {
namespace worker {

enum log_type_e : uint32_t {
    log_daemon = 0x01,
    log_worker = 0x02,
    log_syslog = 0x10,
    log_kernel = 0x20,
};

class log : public base {
public:
    explicit log(stream* owner) : base(owner) {}
    using base::run;
    void run(const void* data, const size_t& size) override { DUMP(data, size); }
    void DUMP(const void* data, const size_t& size);
};

}  // namespace worker
}  // namespace quil
