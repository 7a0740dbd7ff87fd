#pragma once

#include <cstddef>
#include <cstdint>

namespace quil {
namespace pkg {
namespace runtime {
namespace p2p {

// Peer-to-peer operation; numbers as on the wire. UNKNOWN names no operation: the api the card
// answers an undecodable request with.
enum class API : int32_t {
    P2P_SETUP_CONFIG = 0,
    P2P_START_BANDWIDTH_TEST = 1,
    P2P_REMOVE_CONFIG = 2,
    UNKNOWN = -1,
};

// Limits of the card's peer-to-peer driver records: peers of one unit, targets of one test.
constexpr size_t max_p2p_configs = 8;
constexpr size_t max_bwt_configs = 7;

// One card of a peer-to-peer unit.
struct p2p_config {
    int32_t target_id;
    uint64_t dma_pci_addr;
    uint64_t mbox_pci_addr;
    uint64_t cmm_phy_addr;
    uint32_t cmm_size;
};

// One target of a bandwidth test.
struct bwt_config {
    int32_t target_id;
    uint32_t loop_count;
    uint32_t loop_interval;
    uint32_t chunk_size;
};

// The result of a bandwidth test against one target.
struct bwt_result {
    int32_t target_id;
    uint64_t avg;
    uint64_t min;
    uint64_t max;
};

static_assert(sizeof(p2p_config) == 40, "p2p_config is 40 bytes");
static_assert(sizeof(bwt_config) == 16, "bwt_config is 16 bytes");
static_assert(sizeof(bwt_result) == 32, "bwt_result is 32 bytes");

}  // namespace p2p
}  // namespace runtime
}  // namespace pkg
}  // namespace quil
