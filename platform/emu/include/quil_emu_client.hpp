#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Requests to a running emulated platform, for quil_emu, tests and the host driver stand-in.
// `run` is the run directory (default: the one of this process, see quil_emu/env.hpp).
namespace quil::emu::client {

// A set of message ports of one card. The set lives as long as this object (or the process):
// destroying it releases the ports, and both sides then read them as invalid (-3).
class port_set {
public:
    ~port_set();
    port_set(const port_set&) = delete;
    port_set& operator=(const port_set&) = delete;

    int32_t card() const { return m_card; }
    uint64_t id() const { return m_id; }
    // Port numbers, the same on both sides: the host opens them with ZV_PCIe_OpenMsgPort(card, p),
    // a card process (QUIL_EMU_CARD=card) with ZV_PCIe_OpenMsgPort(0, p).
    const std::vector<int32_t>& ports() const { return m_ports; }
    // Releases the set now; 0 or -errno.
    int release();

private:
    friend std::unique_ptr<port_set> allocate_ports(int32_t, uint32_t, int*, const std::string&);
    port_set() = default;
    int m_sock = -1;
    int32_t m_card = 0;
    uint64_t m_id = 0;
    std::vector<int32_t> m_ports;
};

// Allocates `count` (1..16) connected ports of `card`; null and -errno in `error` on failure.
std::unique_ptr<port_set> allocate_ports(int32_t card, uint32_t count = 4, int* error = nullptr,
                                         const std::string& run = std::string());

// The bus pid when the platform answers within `timeout_ms`, else -errno.
int ping(const std::string& run = std::string(), int timeout_ms = 2000);
// What runs, as text; empty when the platform does not answer.
std::string status(const std::string& run = std::string(), int timeout_ms = 2000);
// Asks the platform to stop and waits until the bus has gone (bounded); 0 or -errno.
int shutdown(const std::string& run = std::string(), int timeout_ms = 15000);

// A driver's fault switch or statistics (empty key) on a served node of `card` (0: host).
// Returns the driver's answer ("ok", the statistics, or "error: ...").
std::string node_control(int32_t card, const std::string& node, const std::string& key,
                         const std::string& value = std::string(), const std::string& run = std::string());

}  // namespace quil::emu::client
