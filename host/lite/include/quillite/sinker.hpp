#pragma once

#include <cstdint>

#include "quillite/types.hpp"

namespace quillite {

// A receiver of one channel's results, called on the channel's dispatch thread while the
// dispatcher holds its sink mutex. A sink that keeps a frame copies the record and takes its
// own pool references; one that keeps stream bytes copies them.
class sinker {
public:
    virtual ~sinker() = default;
    // 0 when the sink took the record; the dispatchers ignore the status.
    virtual int32_t recv_frame(const quillite_frame& frame) = 0;
};

}  // namespace quillite
