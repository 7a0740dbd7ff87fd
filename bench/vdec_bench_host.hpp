#pragma once

// quil_vdec_bench's host rows: each stream decoded from the host through QUIL_VDEC_* on card 1
// (its worker running), frames per second as the median of `rounds` rounds after a warm-up;
// 0 for a stream whose rounds failed. With `grouped`: that stream also through counts[i] groups
// at once, the frames/s of all of them in (*group_fps)[i] (0 where a count failed).

#include <cstdint>
#include <string>
#include <vector>

namespace vdec_bench {

struct stream {
    std::string name;
    int payload = 0;  // the payload type of the group
    bool jpeg = false;
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> packets;  // one per frame for JPEG, the stream for video
    int frames = 0;
};

std::vector<double> host_fps(const std::vector<stream>& streams, int rounds, const stream* grouped = nullptr,
                             const std::vector<int>& counts = {}, std::vector<double>* group_fps = nullptr);

}  // namespace vdec_bench
