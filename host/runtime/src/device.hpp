#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "channel.hpp"
#include "quil_comm.hpp"
#include "quil_host_driver.h"

namespace quil::rt {

class context_manager;
class device_manager;

// Card allocations made through one device object: card address -> 32-bit size.
class memory_map {
public:
    void add(uint64_t addr, uint32_t size);
    void erase(uint64_t addr);
    bool contains(uint64_t addr) const;
    void print() const;

private:
    mutable std::mutex m_mtx;  // guards m_map
    std::map<uint64_t, int32_t> m_map;
};

// The host-side object of one card: transport, channel, contexts and card allocations.
class device {
public:
    device(device_manager* manager, int32_t id, quil::comm::COMM_TYPE kind);
    // Over a transport of the caller's (tests).
    device(device_manager* manager, int32_t id, std::shared_ptr<quil::comm::icomm> comm);
    ~device();
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    bool open(const quil_device_info& info);
    void close();

    int32_t id() const { return m_id; }
    channel& get_channel() { return *m_channel; }
    const std::shared_ptr<quil::comm::icomm>& comm() const { return m_comm; }
    context_manager& contexts() { return *m_context_manager; }
    memory_map& memories() { return m_memory_map; }
    const quil_device_info& info() const { return m_info; }

private:
    device_manager* m_manager;
    int32_t m_id;
    quil::comm::COMM_TYPE m_comm_type;
    quil_device_info m_info{};
    std::shared_ptr<quil::comm::icomm> m_comm;  // declared before the channel: outlives it
    std::unique_ptr<channel> m_channel;
    std::shared_ptr<context_manager> m_context_manager;
    memory_map m_memory_map;
    bool m_open = false;
};

}  // namespace quil::rt
