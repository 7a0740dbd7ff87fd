#pragma once

// IO information of the process's model handles, rebuilt on the host from the card's meta
// packages and kept per handle and IO group until the handle is destroyed.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "native/type.hpp"
#include "quil_npu_type.h"

namespace quil {
namespace npu {

// Frees a record built by decode_info and everything it points to.
void release_info(ZV_ENGINE_IO_INFO_T* info);
// The host record of one IO information reply; null when a package does not hold its count of
// well-formed records.
ZV_ENGINE_IO_INFO_T* decode_info(const pkg::uint8_array& inputs, uint32_t input_count,
                                   const pkg::uint8_array& outputs, uint32_t output_count, uint32_t max_batch,
                                   int32_t dynamic_batch);
// Fills `count` metas from one meta package; false when it is not `count` records of at least
// 89 bytes, each with a terminated name and at most 8 dimensions.
bool decode_meta(ZV_ENGINE_IOMETA_T* metas, const pkg::uint8_array& package, uint32_t count);
// Writes a record to the log at debug level.
void dump_io_info(const ZV_ENGINE_IO_INFO_T* info);

class info_map_holder {
public:
    using group_map = std::map<uint32_t, ZV_ENGINE_IO_INFO_T*>;  // owned records
    ~info_map_holder();  // releases every record

    std::map<uint64_t, group_map> m_map;
};

// The process's cache and the mutex that guards both of its map levels.
std::shared_ptr<info_map_holder>& info_cache();
std::mutex& info_cache_mutex();

}  // namespace npu
}  // namespace quil
