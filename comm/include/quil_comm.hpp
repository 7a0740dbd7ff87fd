#pragma once

// The host-card transport: one instance per host process and card, created by
// quil_create_comm_instance and held under shared ownership.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#define QUIL_COMM_API __attribute__((visibility("default")))

namespace quil {
namespace comm {

enum COMM_TYPE : int32_t {
    COMM_TYPE_PCIE = 0,
    COMM_TYPE_SOCKET = 1,
    COMM_TYPE_BUTT = 2,
};

enum SOCKET_TYPE : int32_t {
    SOCKET_TYPE_SERVER = 0,
    SOCKET_TYPE_CLIENT = 1,
    SOCKET_TYPE_BUTT = 2,
};

// Transfer flags of send and recv. The PCIe transport adds RAWDATA (a transfer of any payload
// with the id 0xffffffff); the socket transport ignores the flag.
enum : int32_t {
    PCIE_MSG = 0,
    PCIE_DMA = 1,
};
constexpr int64_t RAWDATA = 0x82658768658465LL;

union comm_args_t {
    struct {
        bool handshake;    // run the three-way handshake in open
        int32_t target;    // host: the card's device id (> 0); card: 0, the host
        int32_t port[4];   // the four message ports, in the host's order
    } pcie;
    struct {
        SOCKET_TYPE type;
        char ip[24];       // peer address, NUL-terminated; empty for this machine
        int32_t port;
    } socket;
};

// One attribute: alternative 0 signed, 1 unsigned, 2 a COMM_TYPE; test index() before use.
using attr_value = std::variant<int32_t, uint32_t, COMM_TYPE>;

// Attribute keys.
constexpr const char* ATTR_TYPE = "comm.type";
constexpr const char* ATTR_DMA_BUF_SIZE = "comm.attr.dma_buf_size";
// Largest transfer a receiver accepts (unsigned, bytes); larger announcements are refused.
constexpr const char* ATTR_MAX_TRANSFER = "comm.attr.max_transfer_size";
// Read only, PCIe: unsigned 1 while the link is down (closed, or the peer hung up), else 0.
constexpr const char* ATTR_LINK_DOWN = "comm.attr.link_down";
// Socket transport: the address both sockets bind (text is not an attr_value, so this is a
// number: an IPv4 address in host byte order); default 127.0.0.1.
constexpr const char* ATTR_SOCKET_BIND_ADDR = "comm.attr.socket_bind_addr";

// Card side of a transport that serves memory-copy frames: asked for the card range
// [phy, phy + size) of every copy before a byte of it moves. An empty hold refuses the copy, which
// the host's copy then reports as failed; any other is kept until the copy has ended (its last
// byte moved, or the copy failed), so the range can be kept from going meanwhile. Unset: every
// range passes.
using copy_hold = std::shared_ptr<void>;
using copy_range_check = std::function<copy_hold(uint64_t phy, uint64_t size)>;

class icomm {
public:
    virtual ~icomm() = default;
    virtual bool open(const comm_args_t* args) = 0;
    virtual void close() = 0;
    // Bytes sent (== size) or 0 on failure. timeout_ms -1 waits for ever.
    virtual size_t send(const void* data, size_t size, int64_t flag, int32_t timeout_ms) = 0;
    // Bytes received with *buffer set (give it back with free), or 0 and no buffer.
    virtual size_t recv(void** buffer, int64_t flag, int32_t timeout_ms) = 0;
    virtual void free(void* buffer) = 0;
    virtual bool get_attr(const char* name, attr_value& value) = 0;
    virtual bool set_attr(const char* name, const attr_value& value) = 0;
    // Installs the check of copy frames (before open); false: this transport moves no copies.
    virtual bool set_copy_check(copy_range_check check) {
        (void)check;
        return false;
    }
};

}  // namespace comm
}  // namespace quil

// A closed transport of the kind, or an empty pointer for any other kind.
QUIL_COMM_API std::shared_ptr<quil::comm::icomm> quil_create_comm_instance(quil::comm::COMM_TYPE type);
