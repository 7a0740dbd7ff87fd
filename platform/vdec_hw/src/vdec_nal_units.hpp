#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// H.264 and HEVC NAL units given without start codes lie end to end in the stream buffer. The
// model tells them apart by their syntax: a non-VCL unit (parameter sets, SEI, delimiters, filler)
// ends where its RBSP trailing bits end.
namespace quil::hw::vdec {

struct nal_span {
    size_t begin, end;  // offsets of the header byte and after the last byte
    uint32_t type;
};

// Splits bytes [at, end) of `p` into whole non-VCL units; false when they are not such units
// (out is then empty).
bool split_h264_units(const uint8_t* p, size_t at, size_t end, std::vector<nal_span>& out);

// The last sequence parameter set in [from, end) from which whole non-VCL units reach `end`,
// with those units; false when there is none.
bool last_h264_param_sets(const uint8_t* p, size_t from, size_t end, std::vector<nal_span>& out);

// The same for HEVC units (two-byte headers; video, sequence and picture parameter sets,
// delimiters, ends of sequence and stream, filler, SEI).
bool split_hevc_units(const uint8_t* p, size_t at, size_t end, std::vector<nal_span>& out);

// The last video parameter set in [from, end) from which whole non-VCL HEVC units reach `end`,
// with those units; false when there is none.
bool last_hevc_param_sets(const uint8_t* p, size_t from, size_t end, std::vector<nal_span>& out);

}  // namespace quil::hw::vdec
