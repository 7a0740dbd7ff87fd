#pragma once

// Linked frames into this process's encoder channels (venc_link.cpp).

#include <cstdint>

namespace quil::venc::link {

// Channel `chn` receives (on) or no longer receives (off) the frames its linked source hands
// over; the first bind opens the receiver. False when the receiver refuses (logged).
bool bind(int32_t chn, bool on);
// Ends the receiver: every channel unbound, waiting frames dropped.
void stop();

}  // namespace quil::venc::link
